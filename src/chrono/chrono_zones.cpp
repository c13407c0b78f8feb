// The fixed time-zone table, offsets and printed names of its codes, and the user zones.

#include <time.h>

#include <cstdio>
#include <exception>
#include <limits>
#include <string_view>

#include "chrono/chrono.hpp"
#include "chrono/chrono_text.hpp"
#include "chrono/civil.hpp"

namespace brivok {

namespace {

// How getTimeZone(zone_t) and format(zone_t) treat a row: a FIXED row answers with its own offset
// and name, an OWN row answers with the stored record's offset, and a DUAL row defers to one of
// two other rows, picked by summerNow.
enum class kind_t : uint8_t {
  FIXED,  // one offset, printed by its name
  OWN,    // the record's own offset (codes 0 and 50)
  DUAL,   // standard and summer offsets, taken from the rows `standard` and `summer`
};

// One row of zoneTable. A zone code is the index of its row, so the position of a row in the table
// is its meaning.
struct ZoneRow {
  std::string_view name;        // printed name; a dual code's standard-time name
  std::string_view summerName;  // dual codes only
  int32_t offset;               // seconds east of UTC (FIXED; DUAL: the standard offset)
  int32_t summerOffset;         // DUAL only
  std::string_view match;       // lower-case text that names the code; empty: no text does
  kind_t kind;
  uint8_t standard;  // DUAL: row giving the standard offset
  uint8_t summer;    // DUAL: row giving the summer offset
};

// Index = code. Several codes print the same name (176, 178 and 183 all print UTC-4) and are
// told apart only by their match texts, which are all distinct; 86 is also named "z".
constexpr ZoneRow zoneTable[] = {
    {"", "", 0, 0, "", kind_t::OWN, 0, 0},  // 0
    {"UTC-4", "ADT", -14400, -10800, "at", kind_t::DUAL, 178, 40},  // 1
    {"UTC-6", "CDT", -21600, -18000, "ct", kind_t::DUAL, 184, 182},  // 2
    {"EST", "EDT", -18000, -14400, "et", kind_t::DUAL, 64, 60},  // 3
    {"UTC-7", "MDT", -25200, -21600, "mt", kind_t::DUAL, 192, 76},  // 4
    {"NT", "", -12600, 0, "nt", kind_t::FIXED, 0, 0},  // 5
    {"PST", "PDT", -28800, -25200, "pt", kind_t::DUAL, 82, 83},  // 6
    {"MUT", "", 14400, 0, "mut", kind_t::FIXED, 0, 0},  // 7
    {"MVT", "", 18000, 0, "mvt", kind_t::FIXED, 0, 0},  // 8
    {"MYT", "", 28800, 0, "myt", kind_t::FIXED, 0, 0},  // 9
    {"NCT", "", 39600, 0, "nct", kind_t::FIXED, 0, 0},  // 10
    {"NDT", "", -9000, 0, "ndt", kind_t::FIXED, 0, 0},  // 11
    {"NFT", "", 39600, 0, "nft", kind_t::FIXED, 0, 0},  // 12
    {"NPT", "", 20700, 0, "npt", kind_t::FIXED, 0, 0},  // 13
    {"NRT", "", 43200, 0, "nrt", kind_t::FIXED, 0, 0},  // 14
    {"NST", "", -12600, 0, "nst", kind_t::FIXED, 0, 0},  // 15
    {"PWT", "", 32400, 0, "pwt", kind_t::FIXED, 0, 0},  // 16
    {"NUT", "", -39600, 0, "nut", kind_t::FIXED, 0, 0},  // 17
    {"FET", "", 10800, 0, "fet", kind_t::FIXED, 0, 0},  // 18
    {"FJT", "", 43200, 0, "fjt", kind_t::FIXED, 0, 0},  // 19
    {"PYT", "", -14400, 0, "pyt", kind_t::FIXED, 0, 0},  // 20
    {"RET", "", 14400, 0, "ret", kind_t::FIXED, 0, 0},  // 21
    {"SBT", "", 39600, 0, "sbt", kind_t::FIXED, 0, 0},  // 22
    {"SCT", "", 14400, 0, "sct", kind_t::FIXED, 0, 0},  // 23
    {"SGT", "", 28800, 0, "sgt", kind_t::FIXED, 0, 0},  // 24
    {"SRT", "", -10800, 0, "srt", kind_t::FIXED, 0, 0},  // 25
    {"SST", "", -39600, 0, "sst", kind_t::FIXED, 0, 0},  // 26
    {"TFT", "", 18000, 0, "tft", kind_t::FIXED, 0, 0},  // 27
    {"THA", "", 25200, 0, "tha", kind_t::FIXED, 0, 0},  // 28
    {"TJT", "", 18000, 0, "tjt", kind_t::FIXED, 0, 0},  // 29
    {"TKT", "", 46800, 0, "tkt", kind_t::FIXED, 0, 0},  // 30
    {"TLT", "", 32400, 0, "tlt", kind_t::FIXED, 0, 0},  // 31
    {"TMT", "", 18000, 0, "tmt", kind_t::FIXED, 0, 0},  // 32
    {"TOT", "", 46800, 0, "tot", kind_t::FIXED, 0, 0},  // 33
    {"TRT", "", 10800, 0, "trt", kind_t::FIXED, 0, 0},  // 34
    {"TVT", "", 43200, 0, "tvt", kind_t::FIXED, 0, 0},  // 35
    {"FKT", "", -14400, 0, "fkt", kind_t::FIXED, 0, 0},  // 36
    {"FNT", "", -7200, 0, "fnt", kind_t::FIXED, 0, 0},  // 37
    {"AFT", "", 16200, 0, "aft", kind_t::FIXED, 0, 0},  // 38
    {"ACT", "", -18000, 0, "act", kind_t::FIXED, 0, 0},  // 39
    {"ADT", "", -10800, 0, "adt", kind_t::FIXED, 0, 0},  // 40
    {"AZT", "", 14400, 0, "azt", kind_t::FIXED, 0, 0},  // 41
    {"ART", "", -10800, 0, "art", kind_t::FIXED, 0, 0},  // 42
    {"BDT", "", 28800, 0, "bdt", kind_t::FIXED, 0, 0},  // 43
    {"BNT", "", 28800, 0, "", kind_t::FIXED, 0, 0},  // 44
    {"BOT", "", -14400, 0, "bot", kind_t::FIXED, 0, 0},  // 45
    {"BRT", "", -10800, 0, "brt", kind_t::FIXED, 0, 0},  // 46
    {"BTT", "", 21600, 0, "btt", kind_t::FIXED, 0, 0},  // 47
    {"CAT", "", 7200, 0, "cat", kind_t::FIXED, 0, 0},  // 48
    {"CVT", "", -3600, 0, "cvt", kind_t::FIXED, 0, 0},  // 49
    {"UTC", "", 0, 0, "", kind_t::OWN, 0, 0},  // 50
    {"CXT", "", 25200, 0, "cxt", kind_t::FIXED, 0, 0},  // 51
    {"CCT", "", 23400, 0, "cct", kind_t::FIXED, 0, 0},  // 52
    {"CET", "", 3600, 0, "cet", kind_t::FIXED, 0, 0},  // 53
    {"CIT", "", 28800, 0, "cit", kind_t::FIXED, 0, 0},  // 54
    {"CKT", "", -36000, 0, "ckt", kind_t::FIXED, 0, 0},  // 55
    {"CLT", "", -14400, 0, "clt", kind_t::FIXED, 0, 0},  // 56
    {"COT", "", -18000, 0, "cot", kind_t::FIXED, 0, 0},  // 57
    {"EAT", "", 10800, 0, "eat", kind_t::FIXED, 0, 0},  // 58
    {"ECT", "", -18000, 0, "ect", kind_t::FIXED, 0, 0},  // 59
    {"EDT", "", -14400, 0, "edt", kind_t::FIXED, 0, 0},  // 60
    {"EET", "", 7200, 0, "eet", kind_t::FIXED, 0, 0},  // 61
    {"EGT", "", -3600, 0, "egt", kind_t::FIXED, 0, 0},  // 62
    {"EIT", "", 32400, 0, "eit", kind_t::FIXED, 0, 0},  // 63
    {"EST", "", -18000, 0, "est", kind_t::FIXED, 0, 0},  // 64
    {"GET", "", 14400, 0, "get", kind_t::FIXED, 0, 0},  // 65
    {"ICT", "", 25200, 0, "ict", kind_t::FIXED, 0, 0},  // 66
    {"IDT", "", 10800, 0, "idt", kind_t::FIXED, 0, 0},  // 67
    {"GFT", "", -10800, 0, "gft", kind_t::FIXED, 0, 0},  // 68
    {"GIT", "", -32400, 0, "git", kind_t::FIXED, 0, 0},  // 69
    {"GMT", "", 0, 0, "gmt", kind_t::FIXED, 0, 0},  // 70
    {"GYT", "", -14400, 0, "gyt", kind_t::FIXED, 0, 0},  // 71
    {"HKT", "", 28800, 0, "hkt", kind_t::FIXED, 0, 0},  // 72
    {"JST", "", 32400, 0, "jst", kind_t::FIXED, 0, 0},  // 73
    {"KGT", "", 21600, 0, "kgt", kind_t::FIXED, 0, 0},  // 74
    {"KST", "", 32400, 0, "kst", kind_t::FIXED, 0, 0},  // 75
    {"MDT", "", -21600, 0, "mdt", kind_t::FIXED, 0, 0},  // 76
    {"MHT", "", 43200, 0, "mht", kind_t::FIXED, 0, 0},  // 77
    {"MIT", "", -34200, 0, "mit", kind_t::FIXED, 0, 0},  // 78
    {"MMT", "", 23400, 0, "mmt", kind_t::FIXED, 0, 0},  // 79
    {"MSK", "", 10800, 0, "msk", kind_t::FIXED, 0, 0},  // 80
    {"MSD", "", 14400, 0, "msd", kind_t::FIXED, 0, 0},  // 81
    {"PST", "", -28800, 0, "pst", kind_t::FIXED, 0, 0},  // 82
    {"PDT", "", -25200, 0, "pdt", kind_t::FIXED, 0, 0},  // 83
    {"PET", "", -18000, 0, "pet", kind_t::FIXED, 0, 0},  // 84
    {"PGT", "", 36000, 0, "pgt", kind_t::FIXED, 0, 0},  // 85
    {"UTC", "", 0, 0, "utc", kind_t::FIXED, 0, 0},  // 86
    {"PHT", "", 28800, 0, "pht", kind_t::FIXED, 0, 0},  // 87
    {"PKT", "", 18000, 0, "pkt", kind_t::FIXED, 0, 0},  // 88
    {"UYT", "", -10800, 0, "uyt", kind_t::FIXED, 0, 0},  // 89
    {"UZT", "", 18000, 0, "uzt", kind_t::FIXED, 0, 0},  // 90
    {"VET", "", -14400, 0, "vet", kind_t::FIXED, 0, 0},  // 91
    {"VUT", "", 39600, 0, "vut", kind_t::FIXED, 0, 0},  // 92
    {"WAT", "", 3600, 0, "wat", kind_t::FIXED, 0, 0},  // 93
    {"WET", "", 0, 0, "wet", kind_t::FIXED, 0, 0},  // 94
    {"WFT", "", 43200, 0, "wft", kind_t::FIXED, 0, 0},  // 95
    {"WIB", "", 25200, 0, "wib", kind_t::FIXED, 0, 0},  // 96
    {"WIT", "", 32400, 0, "wit", kind_t::FIXED, 0, 0},  // 97
    {"ACDT", "", 37800, 0, "acdt", kind_t::FIXED, 0, 0},  // 98
    {"ACST", "", 34200, 0, "acst", kind_t::FIXED, 0, 0},  // 99
    {"AEDT", "", 39600, 0, "aedt", kind_t::FIXED, 0, 0},  // 100
    {"AEST", "", 36000, 0, "aest", kind_t::FIXED, 0, 0},  // 101
    {"AKDT", "", -28800, 0, "akdt", kind_t::FIXED, 0, 0},  // 102
    {"AKST", "", -32400, 0, "akst", kind_t::FIXED, 0, 0},  // 103
    {"AMST", "", -10800, 0, "amst", kind_t::FIXED, 0, 0},  // 104
    {"AWST", "", 28800, 0, "awst", kind_t::FIXED, 0, 0},  // 105
    {"AZOT", "", -3600, 0, "azot", kind_t::FIXED, 0, 0},  // 106
    {"BRST", "", -7200, 0, "brst", kind_t::FIXED, 0, 0},  // 107
    {"CLST", "", -10800, 0, "clst", kind_t::FIXED, 0, 0},  // 108
    {"CEST", "", 7200, 0, "cest", kind_t::FIXED, 0, 0},  // 109
    {"CHOT", "", 28800, 0, "chot", kind_t::FIXED, 0, 0},  // 110
    {"CHST", "", 36000, 0, "chst", kind_t::FIXED, 0, 0},  // 111
    {"CHUT", "", 36000, 0, "chut", kind_t::FIXED, 0, 0},  // 112
    {"COST", "", -14400, 0, "cost", kind_t::FIXED, 0, 0},  // 113
    {"DAVT", "", 25200, 0, "davt", kind_t::FIXED, 0, 0},  // 114
    {"DDUT", "", 36000, 0, "ddut", kind_t::FIXED, 0, 0},  // 115
    {"EGST", "", 0, 0, "egst", kind_t::FIXED, 0, 0},  // 116
    {"EAST", "", -21600, 0, "east", kind_t::FIXED, 0, 0},  // 117
    {"EEST", "", 10800, 0, "eest", kind_t::FIXED, 0, 0},  // 118
    {"FKST", "", -10800, 0, "fkst", kind_t::FIXED, 0, 0},  // 119
    {"GAMT", "", -32400, 0, "gamt", kind_t::FIXED, 0, 0},  // 120
    {"HOVT", "", 25200, 0, "hovt", kind_t::FIXED, 0, 0},  // 121
    {"HADT", "", -32400, 0, "hadt", kind_t::FIXED, 0, 0},  // 122
    {"HAST", "", -36000, 0, "hast", kind_t::FIXED, 0, 0},  // 123
    {"IRDT", "", 16200, 0, "irdt", kind_t::FIXED, 0, 0},  // 124
    {"IRKT", "", 28800, 0, "irkt", kind_t::FIXED, 0, 0},  // 125
    {"IRST", "", 12600, 0, "irst", kind_t::FIXED, 0, 0},  // 126
    {"GILT", "", 43200, 0, "gilt", kind_t::FIXED, 0, 0},  // 127
    {"GALT", "", -21600, 0, "galt", kind_t::FIXED, 0, 0},  // 128
    {"KOST", "", 39600, 0, "kost", kind_t::FIXED, 0, 0},  // 129
    {"KRAT", "", 25200, 0, "krat", kind_t::FIXED, 0, 0},  // 130
    {"LHDT", "", 39600, 0, "lhdt", kind_t::FIXED, 0, 0},  // 131
    {"LHST", "", 37800, 0, "lhst", kind_t::FIXED, 0, 0},  // 132
    {"LINT", "", 50400, 0, "lint", kind_t::FIXED, 0, 0},  // 133
    {"MAGT", "", 39600, 0, "magt", kind_t::FIXED, 0, 0},  // 134
    {"MART", "", -34200, 0, "mart", kind_t::FIXED, 0, 0},  // 135
    {"MIST", "", 39600, 0, "mist", kind_t::FIXED, 0, 0},  // 136
    {"MAWT", "", 18000, 0, "mawt", kind_t::FIXED, 0, 0},  // 137
    {"NZDT", "", 46800, 0, "nzdt", kind_t::FIXED, 0, 0},  // 138
    {"NZST", "", 43200, 0, "nzst", kind_t::FIXED, 0, 0},  // 139
    {"PYST", "", -10800, 0, "pyst", kind_t::FIXED, 0, 0},  // 140
    {"PETT", "", 43200, 0, "pett", kind_t::FIXED, 0, 0},  // 141
    {"PMDT", "", -7200, 0, "pmdt", kind_t::FIXED, 0, 0},  // 142
    {"PMST", "", -10800, 0, "pmst", kind_t::FIXED, 0, 0},  // 143
    {"PONT", "", 39600, 0, "pont", kind_t::FIXED, 0, 0},  // 144
    {"PHOT", "", 46800, 0, "phot", kind_t::FIXED, 0, 0},  // 145
    {"PhST", "", 28800, 0, "phst", kind_t::FIXED, 0, 0},  // 146
    {"ROTT", "", -10800, 0, "rott", kind_t::FIXED, 0, 0},  // 147
    {"SLST", "", 19800, 0, "slst", kind_t::FIXED, 0, 0},  // 148
    {"SAKT", "", 39600, 0, "sakt", kind_t::FIXED, 0, 0},  // 149
    {"SAMT", "", 14400, 0, "samt", kind_t::FIXED, 0, 0},  // 150
    {"SAST", "", 7200, 0, "sast", kind_t::FIXED, 0, 0},  // 151
    {"SYOT", "", 10800, 0, "syot", kind_t::FIXED, 0, 0},  // 152
    {"TAHT", "", -36000, 0, "taht", kind_t::FIXED, 0, 0},  // 153
    {"OMST", "", 21600, 0, "omst", kind_t::FIXED, 0, 0},  // 154
    {"ORAT", "", 18000, 0, "orat", kind_t::FIXED, 0, 0},  // 155
    {"VLAT", "", 36000, 0, "vlat", kind_t::FIXED, 0, 0},  // 156
    {"VOLT", "", 14400, 0, "volt", kind_t::FIXED, 0, 0},  // 157
    {"VOST", "", 21600, 0, "vost", kind_t::FIXED, 0, 0},  // 158
    {"UYST", "", -7200, 0, "uyst", kind_t::FIXED, 0, 0},  // 159
    {"ULAT", "", 28800, 0, "ulat", kind_t::FIXED, 0, 0},  // 160
    {"USZ1", "", 7200, 0, "usz1", kind_t::FIXED, 0, 0},  // 161
    {"WAKT", "", 43200, 0, "wakt", kind_t::FIXED, 0, 0},  // 162
    {"WAST", "", 7200, 0, "wast", kind_t::FIXED, 0, 0},  // 163
    {"WEST", "", 3600, 0, "west", kind_t::FIXED, 0, 0},  // 164
    {"UTC-3", "", -10800, 0, "", kind_t::FIXED, 0, 0},  // 165
    {"YAKT", "", 32400, 0, "yakt", kind_t::FIXED, 0, 0},  // 166
    {"YEKT", "", 18000, 0, "yekt", kind_t::FIXED, 0, 0},  // 167
    {"ACWST", "", 31500, 0, "acwst", kind_t::FIXED, 0, 0},  // 168
    {"AZOST", "", 0, 0, "azost", kind_t::FIXED, 0, 0},  // 169
    {"CHADT", "", 49500, 0, "chadt", kind_t::FIXED, 0, 0},  // 170
    {"CHAST", "", 45900, 0, "chast", kind_t::FIXED, 0, 0},  // 171
    {"CHOST", "", 32400, 0, "chost", kind_t::FIXED, 0, 0},  // 172
    {"EASST", "", -18000, 0, "easst", kind_t::FIXED, 0, 0},  // 173
    {"HOVST", "", 28800, 0, "hovst", kind_t::FIXED, 0, 0},  // 174
    {"ULAST", "", 32400, 0, "ulast", kind_t::FIXED, 0, 0},  // 175
    {"UTC-4", "", -14400, 0, "amt", kind_t::FIXED, 0, 0},  // 176
    {"UTC+4", "", 14400, 0, "", kind_t::FIXED, 0, 0},  // 177
    {"UTC-4", "", -14400, 0, "ast", kind_t::FIXED, 0, 0},  // 178
    {"UTC+3", "", 10800, 0, "", kind_t::FIXED, 0, 0},  // 179
    {"UTC+1", "", 3600, 0, "bst", kind_t::FIXED, 0, 0},  // 180
    {"UTC+6", "", 21600, 0, "", kind_t::FIXED, 0, 0},  // 181
    {"UTC-5", "", -18000, 0, "cdt", kind_t::FIXED, 0, 0},  // 182
    {"UTC-4", "", -14400, 0, "", kind_t::FIXED, 0, 0},  // 183
    {"UTC-6", "", -21600, 0, "cst", kind_t::FIXED, 0, 0},  // 184
    {"UTC+8", "", 28800, 0, "", kind_t::FIXED, 0, 0},  // 185
    {"UTC-5", "", -18000, 0, "", kind_t::FIXED, 0, 0},  // 186
    {"UTC+4", "", 14400, 0, "gst", kind_t::FIXED, 0, 0},  // 187
    {"UTC-2", "", -7200, 0, "", kind_t::FIXED, 0, 0},  // 188
    {"UTC+5:30", "", 19800, 0, "ist", kind_t::FIXED, 0, 0},  // 189
    {"UTC+1", "", 3600, 0, "", kind_t::FIXED, 0, 0},  // 190
    {"UTC+2", "", 7200, 0, "", kind_t::FIXED, 0, 0},  // 191
    {"UTC-7", "", -25200, 0, "mst", kind_t::FIXED, 0, 0},  // 192
    {"UTC+8", "", 28800, 0, "", kind_t::FIXED, 0, 0},  // 193
    {"UTC-2", "", -7200, 0, "wgst", kind_t::FIXED, 0, 0},  // 194
};

// Every lookup by code checks against this count first. A code at or past it resolves to the
// stored offset in getTimeZone and prints "UTC" in format.
constexpr size_t zoneCount = sizeof(zoneTable) / sizeof(zoneTable[0]);
// Codes are plain indices, so inserting or removing a row shifts every later code. The assert pins
// the table to exactly codes 0 through 194.
static_assert(zoneCount == 195, "the zone table has one row per code 0..194");

// Both offsets of a dual code are those of its two rows.
constexpr bool dualRowsAgree() {
  // Checked at compile time for each DUAL row. Both rows it points to must be FIXED, and their
  // offsets must equal the copies kept in the DUAL row. This keeps the duplicated numbers in step
  // and guarantees that getTimeZone recurses only one level through a dual code.
  for (const ZoneRow& row : zoneTable) {
    if (row.kind != kind_t::DUAL) continue;
    // A DUAL row pointing at another DUAL or at an OWN row would send getTimeZone back to
    // summerNow or to the stored offset instead of a fixed number, so that is refused.
    if (zoneTable[row.standard].kind != kind_t::FIXED || zoneTable[row.summer].kind != kind_t::FIXED)
      return false;
    if (zoneTable[row.standard].offset != row.offset) return false;
    if (zoneTable[row.summer].offset != row.summerOffset) return false;
  }
  return true;
}
static_assert(dualRowsAgree(), "dual codes take their offsets from other rows");

// The code that setTimeZone(int) stores beside a raw offset, so a record set by number carries
// this zone code and the given offset.
constexpr uint8_t utcCode = static_cast<uint8_t>(Chrono::zone_t::UTC);

// Whether the current UTC month is June, July or August (the record's summer flag).
bool summerNow(const Chrono& chrono) {
  // A local scratch record is filled from the system clock, so the stored date dt is neither read
  // nor changed. The summer choice therefore follows the current moment, not the date held in the
  // object, and each call reads the clock again.
  Chrono::DateTime scratch;
  chrono.makeDate(chrono.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::SYSTEM),
                  scratch);
  // The dst field of the scratch record, as set by makeDate, is the whole answer; any nonzero
  // value counts as summer.
  return scratch.dst != 0;
}

}  // namespace

// Resolves a zone code to seconds east of UTC. Example: code 3 gives row 60's -14400 when
// summerNow is true, else row 64's -18000. Code 86 gives 0, and code 0 or 50 gives whatever
// dt.offset holds.
int Chrono::getTimeZone(zone_t zone) const {
  const auto code = static_cast<uint8_t>(zone);
  // Out-of-range codes are not an error: they fall back to the record's present offset, the same
  // answer as an OWN row.
  if (code >= zoneCount) return dt.offset;
  const ZoneRow& row = zoneTable[code];
  switch (row.kind) {
    case kind_t::OWN:
      return dt.offset;
    case kind_t::DUAL:
      // The two row numbers are passed as zone codes. dualRowsAgree guarantees both are FIXED, so
      // the nested call ends at row.offset.
      return getTimeZone(static_cast<zone_t>(row.standard), static_cast<zone_t>(row.summer));
    case kind_t::FIXED:
      break;
  }
  return row.offset;
}

// Only the choice between the two codes depends on the season. Each branch is then resolved like
// any other code, so passing a DUAL code here calls summerNow a second time.
int Chrono::getTimeZone(zone_t standard, zone_t summer) const {
  return getTimeZone(summerNow(*this) ? summer : standard);
}

// STORED answers from the record. SYSTEM asks civil::systemOffset on every call, so a changed
// environment is seen without restarting.
int Chrono::getTimeZone(storage_t storage) const {
  switch (storage) {
    case storage_t::STORED:
      return dt.offset;
    case storage_t::SYSTEM:
      // Reloaded on every call so that the offset follows TZ; `timezone` is the standard
      // time's distance west of UTC, daylight saving is deliberately not applied.
      return civil::systemOffset();
  }
  // Reached only for a storage value that is neither of the two cases.
  return 0;
}

// STORED hands back the raw code kept in the record, which may be 0 or any code set before. SYSTEM
// always reports the UTC code, whatever the system offset is.
Chrono::zone_t Chrono::matchTimeZone(storage_t storage) const {
  switch (storage) {
    case storage_t::STORED:
      return static_cast<zone_t>(dt.zone);
    case storage_t::SYSTEM:
      return zone_t::UTC;
  }
  return zone_t::OWN;
}

// Prints a zone code. Code 0 prints the stored offset as a number, out-of-range codes print "UTC",
// dual codes print their summer or standard name by summerNow, and every other row prints its
// name. So codes 176, 178 and 183 all print "UTC-4".
std::string Chrono::format(zone_t zone) const {
  try {
    const auto code = static_cast<uint8_t>(zone);
    // Example: with dt.offset at -16200, this gives "UTC-4:30" through format(int).
    if (code == 0) return format(static_cast<int>(dt.offset));
    if (code >= zoneCount) return "UTC";
    const ZoneRow& row = zoneTable[code];
    // The name is chosen from the current clock, so the same record can print "EST" in one season
    // and "EDT" in another without being changed.
    if (row.kind == kind_t::DUAL) {
      return std::string(summerNow(*this) ? row.summerName : row.name);
    }
    return std::string(row.name);  // code 50 prints "UTC" from its row
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
    return "UTC";
  }
}

// Builds "UTC", then a sign, whole hours and, only when the hours are not even, a colon and whole
// minutes. Leftover seconds are dropped and minutes are not zero-padded. Examples: 19800 gives
// "UTC+5:30", -34200 gives "UTC-9:30", 3630 gives "UTC+1:0", and 0 gives plain "UTC".
std::string Chrono::format(int offset) const {
  try {
    std::string text = "UTC";
    if (offset == 0) return text;
    text += offset < 0 ? '-' : '+';
    // 64-bit: the magnitude of INT_MIN does not fit an int.
    const int64_t seconds = offset < 0 ? -static_cast<int64_t>(offset) : offset;
    text += std::to_string(seconds / 3600);
    // Example: 20700 seconds is 5 hours with 2700 left, and 2700 / 60 is 45, so the text is
    // "UTC+5:45".
    if (seconds % 3600 != 0) {
      text += ':';
      text += std::to_string((seconds % 3600) / 60);
    }
    return text;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
    return "UTC";
  }
}

// Sets a raw offset under dateMutex. dateMutex is a std::mutex, so nothing called while it is held
// may lock it again on this thread.
void Chrono::setTimeZone(int offset) {
  try {
    std::lock_guard<std::mutex> lock(dateMutex);
    // The zone code is overwritten with the UTC code, so a later matchTimeZone(STORED) no longer
    // reports any earlier name.
    dt.zone = utcCode;
    dt.offset = offset;
    // The fields move by the offset: makeDate(record) adds it, the refill keeps zone and offset
    // (or empties the record when the sum is no date).
    makeDate(makeDate(dt), dt);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
}

// Resolves the code to an offset, then stores both and rebuilds the fields. For a dual code the
// season is fixed at this call: the stored int does not switch later when summerNow changes.
void Chrono::setTimeZone(zone_t zone) {
  try {
    std::lock_guard<std::mutex> lock(dateMutex);
    // Resolved while holding the lock and before dt.offset is written. For an OWN or out-of-range
    // code, getTimeZone returns the present dt.offset, so the offset stays and only the code
    // changes.
    const int offset = getTimeZone(zone);
    dt.zone = static_cast<uint8_t>(zone);
    dt.offset = offset;
    makeDate(makeDate(dt), dt);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
}

// Registers a user zone under its lower-cased name. getTimeZone(text) lowers the name it reads
// before looking it up, so a key kept with capitals could never be found.
void Chrono::addTimeZone(const std::string& name, int offset) {
  try {
    // Lower-cased on a copy: the caller's name stays as it was given.
    std::string lower = fmk != nullptr ? fmk->transform(std::string(name), Framework::transform_t::LOWER)
                                       : chrono_text::lower(name);
    // The lock is taken only after lowering, so the transform runs outside zonesMutex.
    std::lock_guard<std::mutex> lock(zonesMutex);
    userZones.emplace(std::move(lower), offset);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
}

// Adds every entry under one hold of zonesMutex, so readers in getTimeZone see none of them until
// the loop ends. Existing user zones are kept; clearTimeZones is the way to start over.
void Chrono::setTimeZones(const std::unordered_map<std::string, int>& zones) {
  try {
    std::lock_guard<std::mutex> lock(zonesMutex);
    // Names that differ only in case lower to the same key, so they compete for one entry.
    for (const auto& [name, offset] : zones) {
      std::string lower = fmk != nullptr
                              ? fmk->transform(std::string(name), Framework::transform_t::LOWER)
                              : chrono_text::lower(name);
      userZones.emplace(std::move(lower), offset);
    }
  } catch (const std::exception& error) {
    // Out of memory part-way: the entries added so far stay.
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
}

// Drops every user zone. The record's offset is not touched, so a date already set from a user
// zone keeps that offset.
void Chrono::clearTimeZones() {
  try {
    std::lock_guard<std::mutex> lock(zonesMutex);
    userZones.clear();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
}

// Scans the rows in code order and returns the first whose match text equals the word. Without fmk
// the comparison is ASCII case-insensitive. Example: "EST" gives code 64, "et" gives dual code 3,
// and "cst" gives 184. Rows with an empty match text, such as 0, 44, 50, 165 and 177, can never be
// named this way.
Chrono::zone_t Chrono::zoneByName(const std::string& word) const {
  // An empty word names nothing. Callers read OWN as "no zone found", the same answer as an
  // unknown word.
  if (word.empty()) return zone_t::OWN;
  // Match texts and the words compared with them are ASCII (the zone patterns read \w runs).
  const auto equal = [this, &word](std::string_view match) {
    return fmk != nullptr ? fmk->compare(word, std::string(match)) : chrono_text::equalNoCase(word, match);
  };
  for (size_t code = 0; code < zoneCount; ++code) {
    if (!zoneTable[code].match.empty() && equal(zoneTable[code].match)) {
      return static_cast<zone_t>(code);
    }
  }
  // "z" is tried only after every row, so a match text equal to it would win over this fallback.
  if (equal("z")) return zone_t::UTC;
  return zone_t::OWN;
}

}  // namespace brivok
