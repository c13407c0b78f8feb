// The fixed zone table, printed offsets, zone changes of the stored date and user zones.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unordered_map>

#include "chrono/chrono.hpp"

namespace brivok {
namespace {

using zone_t = Chrono::zone_t;
using storage_t = Chrono::storage_t;

// This value converts the millisecond instants below into the nanosecond values that setClock
// expects.
constexpr int64_t nanosPerMilli = 1000000;
constexpr uint64_t june15th2024 = 1718452800000;    // 2024-06-15 12:00 UTC
constexpr uint64_t january15th2024 = 1705320000000;  // 2024-01-15 12:00 UTC

// This helper casts raw numbers to zone_t so the tests can reach every table code, including
// values above the table, without named enumerators.
zone_t code(int value) { return static_cast<zone_t>(value); }

// A Chrono whose clock stands still at `ms`.
class FixedClock {
 public:
  // framework is declared before chrono, so it is built first and the pointer passed to chrono
  // refers to a constructed object; swapping the two members would break that.
  explicit FixedClock(uint64_t ms) : chrono(&framework) {
    chrono.setClock([ms] { return static_cast<int64_t>(ms) * nanosPerMilli; });
  }
  Framework framework;
  Chrono chrono;
};

// One row per zone code, in code order. The offsets are seconds, positive east of UTC: MSK is
// +10800 and EST is -18000.
struct ZoneRow {
  int code;
  const char* standardName;  // printed outside June, July and August
  const char* summerName;    // printed in June, July and August
  int standardOffset;
  int summerOffset;
  const char* match;  // the text that names the code, "" for none
  bool own;           // takes the stored offset; name as given
};

// Every code with the names and offsets it must give; dual codes switch in summer.
const ZoneRow zoneRows[] = {
    {0, "", "", 0, 0, "", true},
    {1, "UTC-4", "ADT", -14400, -10800, "at", false},
    {2, "UTC-6", "CDT", -21600, -18000, "ct", false},
    {3, "EST", "EDT", -18000, -14400, "et", false},
    {4, "UTC-7", "MDT", -25200, -21600, "mt", false},
    {5, "NT", "NT", -12600, -12600, "nt", false},
    {6, "PST", "PDT", -28800, -25200, "pt", false},
    {7, "MUT", "MUT", 14400, 14400, "mut", false},
    {8, "MVT", "MVT", 18000, 18000, "mvt", false},
    {9, "MYT", "MYT", 28800, 28800, "myt", false},
    {10, "NCT", "NCT", 39600, 39600, "nct", false},
    {11, "NDT", "NDT", -9000, -9000, "ndt", false},
    {12, "NFT", "NFT", 39600, 39600, "nft", false},
    {13, "NPT", "NPT", 20700, 20700, "npt", false},
    {14, "NRT", "NRT", 43200, 43200, "nrt", false},
    {15, "NST", "NST", -12600, -12600, "nst", false},
    {16, "PWT", "PWT", 32400, 32400, "pwt", false},
    {17, "NUT", "NUT", -39600, -39600, "nut", false},
    {18, "FET", "FET", 10800, 10800, "fet", false},
    {19, "FJT", "FJT", 43200, 43200, "fjt", false},
    {20, "PYT", "PYT", -14400, -14400, "pyt", false},
    {21, "RET", "RET", 14400, 14400, "ret", false},
    {22, "SBT", "SBT", 39600, 39600, "sbt", false},
    {23, "SCT", "SCT", 14400, 14400, "sct", false},
    {24, "SGT", "SGT", 28800, 28800, "sgt", false},
    {25, "SRT", "SRT", -10800, -10800, "srt", false},
    {26, "SST", "SST", -39600, -39600, "sst", false},
    {27, "TFT", "TFT", 18000, 18000, "tft", false},
    {28, "THA", "THA", 25200, 25200, "tha", false},
    {29, "TJT", "TJT", 18000, 18000, "tjt", false},
    {30, "TKT", "TKT", 46800, 46800, "tkt", false},
    {31, "TLT", "TLT", 32400, 32400, "tlt", false},
    {32, "TMT", "TMT", 18000, 18000, "tmt", false},
    {33, "TOT", "TOT", 46800, 46800, "tot", false},
    {34, "TRT", "TRT", 10800, 10800, "trt", false},
    {35, "TVT", "TVT", 43200, 43200, "tvt", false},
    {36, "FKT", "FKT", -14400, -14400, "fkt", false},
    {37, "FNT", "FNT", -7200, -7200, "fnt", false},
    {38, "AFT", "AFT", 16200, 16200, "aft", false},
    {39, "ACT", "ACT", -18000, -18000, "act", false},
    {40, "ADT", "ADT", -10800, -10800, "adt", false},
    {41, "AZT", "AZT", 14400, 14400, "azt", false},
    {42, "ART", "ART", -10800, -10800, "art", false},
    {43, "BDT", "BDT", 28800, 28800, "bdt", false},
    {44, "BNT", "BNT", 28800, 28800, "", false},
    {45, "BOT", "BOT", -14400, -14400, "bot", false},
    {46, "BRT", "BRT", -10800, -10800, "brt", false},
    {47, "BTT", "BTT", 21600, 21600, "btt", false},
    {48, "CAT", "CAT", 7200, 7200, "cat", false},
    {49, "CVT", "CVT", -3600, -3600, "cvt", false},
    {50, "UTC", "", 0, 0, "", true},
    {51, "CXT", "CXT", 25200, 25200, "cxt", false},
    {52, "CCT", "CCT", 23400, 23400, "cct", false},
    {53, "CET", "CET", 3600, 3600, "cet", false},
    {54, "CIT", "CIT", 28800, 28800, "cit", false},
    {55, "CKT", "CKT", -36000, -36000, "ckt", false},
    {56, "CLT", "CLT", -14400, -14400, "clt", false},
    {57, "COT", "COT", -18000, -18000, "cot", false},
    {58, "EAT", "EAT", 10800, 10800, "eat", false},
    {59, "ECT", "ECT", -18000, -18000, "ect", false},
    {60, "EDT", "EDT", -14400, -14400, "edt", false},
    {61, "EET", "EET", 7200, 7200, "eet", false},
    {62, "EGT", "EGT", -3600, -3600, "egt", false},
    {63, "EIT", "EIT", 32400, 32400, "eit", false},
    {64, "EST", "EST", -18000, -18000, "est", false},
    {65, "GET", "GET", 14400, 14400, "get", false},
    {66, "ICT", "ICT", 25200, 25200, "ict", false},
    {67, "IDT", "IDT", 10800, 10800, "idt", false},
    {68, "GFT", "GFT", -10800, -10800, "gft", false},
    {69, "GIT", "GIT", -32400, -32400, "git", false},
    {70, "GMT", "GMT", 0, 0, "gmt", false},
    {71, "GYT", "GYT", -14400, -14400, "gyt", false},
    {72, "HKT", "HKT", 28800, 28800, "hkt", false},
    {73, "JST", "JST", 32400, 32400, "jst", false},
    {74, "KGT", "KGT", 21600, 21600, "kgt", false},
    {75, "KST", "KST", 32400, 32400, "kst", false},
    {76, "MDT", "MDT", -21600, -21600, "mdt", false},
    {77, "MHT", "MHT", 43200, 43200, "mht", false},
    {78, "MIT", "MIT", -34200, -34200, "mit", false},
    {79, "MMT", "MMT", 23400, 23400, "mmt", false},
    {80, "MSK", "MSK", 10800, 10800, "msk", false},
    {81, "MSD", "MSD", 14400, 14400, "msd", false},
    {82, "PST", "PST", -28800, -28800, "pst", false},
    {83, "PDT", "PDT", -25200, -25200, "pdt", false},
    {84, "PET", "PET", -18000, -18000, "pet", false},
    {85, "PGT", "PGT", 36000, 36000, "pgt", false},
    {86, "UTC", "UTC", 0, 0, "utc", false},
    {87, "PHT", "PHT", 28800, 28800, "pht", false},
    {88, "PKT", "PKT", 18000, 18000, "pkt", false},
    {89, "UYT", "UYT", -10800, -10800, "uyt", false},
    {90, "UZT", "UZT", 18000, 18000, "uzt", false},
    {91, "VET", "VET", -14400, -14400, "vet", false},
    {92, "VUT", "VUT", 39600, 39600, "vut", false},
    {93, "WAT", "WAT", 3600, 3600, "wat", false},
    {94, "WET", "WET", 0, 0, "wet", false},
    {95, "WFT", "WFT", 43200, 43200, "wft", false},
    {96, "WIB", "WIB", 25200, 25200, "wib", false},
    {97, "WIT", "WIT", 32400, 32400, "wit", false},
    {98, "ACDT", "ACDT", 37800, 37800, "acdt", false},
    {99, "ACST", "ACST", 34200, 34200, "acst", false},
    {100, "AEDT", "AEDT", 39600, 39600, "aedt", false},
    {101, "AEST", "AEST", 36000, 36000, "aest", false},
    {102, "AKDT", "AKDT", -28800, -28800, "akdt", false},
    {103, "AKST", "AKST", -32400, -32400, "akst", false},
    {104, "AMST", "AMST", -10800, -10800, "amst", false},
    {105, "AWST", "AWST", 28800, 28800, "awst", false},
    {106, "AZOT", "AZOT", -3600, -3600, "azot", false},
    {107, "BRST", "BRST", -7200, -7200, "brst", false},
    {108, "CLST", "CLST", -10800, -10800, "clst", false},
    {109, "CEST", "CEST", 7200, 7200, "cest", false},
    {110, "CHOT", "CHOT", 28800, 28800, "chot", false},
    {111, "CHST", "CHST", 36000, 36000, "chst", false},
    {112, "CHUT", "CHUT", 36000, 36000, "chut", false},
    {113, "COST", "COST", -14400, -14400, "cost", false},
    {114, "DAVT", "DAVT", 25200, 25200, "davt", false},
    {115, "DDUT", "DDUT", 36000, 36000, "ddut", false},
    {116, "EGST", "EGST", 0, 0, "egst", false},
    {117, "EAST", "EAST", -21600, -21600, "east", false},
    {118, "EEST", "EEST", 10800, 10800, "eest", false},
    {119, "FKST", "FKST", -10800, -10800, "fkst", false},
    {120, "GAMT", "GAMT", -32400, -32400, "gamt", false},
    {121, "HOVT", "HOVT", 25200, 25200, "hovt", false},
    {122, "HADT", "HADT", -32400, -32400, "hadt", false},
    {123, "HAST", "HAST", -36000, -36000, "hast", false},
    {124, "IRDT", "IRDT", 16200, 16200, "irdt", false},
    {125, "IRKT", "IRKT", 28800, 28800, "irkt", false},
    {126, "IRST", "IRST", 12600, 12600, "irst", false},
    {127, "GILT", "GILT", 43200, 43200, "gilt", false},
    {128, "GALT", "GALT", -21600, -21600, "galt", false},
    {129, "KOST", "KOST", 39600, 39600, "kost", false},
    {130, "KRAT", "KRAT", 25200, 25200, "krat", false},
    {131, "LHDT", "LHDT", 39600, 39600, "lhdt", false},
    {132, "LHST", "LHST", 37800, 37800, "lhst", false},
    {133, "LINT", "LINT", 50400, 50400, "lint", false},
    {134, "MAGT", "MAGT", 39600, 39600, "magt", false},
    {135, "MART", "MART", -34200, -34200, "mart", false},
    {136, "MIST", "MIST", 39600, 39600, "mist", false},
    {137, "MAWT", "MAWT", 18000, 18000, "mawt", false},
    {138, "NZDT", "NZDT", 46800, 46800, "nzdt", false},
    {139, "NZST", "NZST", 43200, 43200, "nzst", false},
    {140, "PYST", "PYST", -10800, -10800, "pyst", false},
    {141, "PETT", "PETT", 43200, 43200, "pett", false},
    {142, "PMDT", "PMDT", -7200, -7200, "pmdt", false},
    {143, "PMST", "PMST", -10800, -10800, "pmst", false},
    {144, "PONT", "PONT", 39600, 39600, "pont", false},
    {145, "PHOT", "PHOT", 46800, 46800, "phot", false},
    {146, "PhST", "PhST", 28800, 28800, "phst", false},
    {147, "ROTT", "ROTT", -10800, -10800, "rott", false},
    {148, "SLST", "SLST", 19800, 19800, "slst", false},
    {149, "SAKT", "SAKT", 39600, 39600, "sakt", false},
    {150, "SAMT", "SAMT", 14400, 14400, "samt", false},
    {151, "SAST", "SAST", 7200, 7200, "sast", false},
    {152, "SYOT", "SYOT", 10800, 10800, "syot", false},
    {153, "TAHT", "TAHT", -36000, -36000, "taht", false},
    {154, "OMST", "OMST", 21600, 21600, "omst", false},
    {155, "ORAT", "ORAT", 18000, 18000, "orat", false},
    {156, "VLAT", "VLAT", 36000, 36000, "vlat", false},
    {157, "VOLT", "VOLT", 14400, 14400, "volt", false},
    {158, "VOST", "VOST", 21600, 21600, "vost", false},
    {159, "UYST", "UYST", -7200, -7200, "uyst", false},
    {160, "ULAT", "ULAT", 28800, 28800, "ulat", false},
    {161, "USZ1", "USZ1", 7200, 7200, "usz1", false},
    {162, "WAKT", "WAKT", 43200, 43200, "wakt", false},
    {163, "WAST", "WAST", 7200, 7200, "wast", false},
    {164, "WEST", "WEST", 3600, 3600, "west", false},
    {165, "UTC-3", "UTC-3", -10800, -10800, "", false},
    {166, "YAKT", "YAKT", 32400, 32400, "yakt", false},
    {167, "YEKT", "YEKT", 18000, 18000, "yekt", false},
    {168, "ACWST", "ACWST", 31500, 31500, "acwst", false},
    {169, "AZOST", "AZOST", 0, 0, "azost", false},
    {170, "CHADT", "CHADT", 49500, 49500, "chadt", false},
    {171, "CHAST", "CHAST", 45900, 45900, "chast", false},
    {172, "CHOST", "CHOST", 32400, 32400, "chost", false},
    {173, "EASST", "EASST", -18000, -18000, "easst", false},
    {174, "HOVST", "HOVST", 28800, 28800, "hovst", false},
    {175, "ULAST", "ULAST", 32400, 32400, "ulast", false},
    {176, "UTC-4", "UTC-4", -14400, -14400, "amt", false},
    {177, "UTC+4", "UTC+4", 14400, 14400, "", false},
    {178, "UTC-4", "UTC-4", -14400, -14400, "ast", false},
    {179, "UTC+3", "UTC+3", 10800, 10800, "", false},
    {180, "UTC+1", "UTC+1", 3600, 3600, "bst", false},
    {181, "UTC+6", "UTC+6", 21600, 21600, "", false},
    {182, "UTC-5", "UTC-5", -18000, -18000, "cdt", false},
    {183, "UTC-4", "UTC-4", -14400, -14400, "", false},
    {184, "UTC-6", "UTC-6", -21600, -21600, "cst", false},
    {185, "UTC+8", "UTC+8", 28800, 28800, "", false},
    {186, "UTC-5", "UTC-5", -18000, -18000, "", false},
    {187, "UTC+4", "UTC+4", 14400, 14400, "gst", false},
    {188, "UTC-2", "UTC-2", -7200, -7200, "", false},
    {189, "UTC+5:30", "UTC+5:30", 19800, 19800, "ist", false},
    {190, "UTC+1", "UTC+1", 3600, 3600, "", false},
    {191, "UTC+2", "UTC+2", 7200, 7200, "", false},
    {192, "UTC-7", "UTC-7", -25200, -25200, "mst", false},
    {193, "UTC+8", "UTC+8", 28800, 28800, "", false},
    {194, "UTC-2", "UTC-2", -7200, -7200, "wgst", false},
};

// Each code is checked against a January and a June clock. Rows marked own (codes 0 and 50) report
// the stored offset of 7200 whatever the season; all other rows report their seasonal offset and
// name.
TEST(ChronoZoneTable, EveryCodeGivesItsOffsetAndNameInWinterAndSummer) {
  // The row count is pinned at 195, codes 0 through 194, so a code added to or dropped from the
  // table fails here first.
  ASSERT_EQ(std::size(zoneRows), 195u);
  for (const bool summer : {false, true}) {
    FixedClock fixture(summer ? june15th2024 : january15th2024);
    Chrono& chrono = fixture.chrono;
    chrono.setTimeZone(7200);  // the stored offset that the own-offset codes report
    for (const ZoneRow& row : zoneRows) {
      SCOPED_TRACE("code " + std::to_string(row.code) + (summer ? " in summer" : " in winter"));
      // For single codes, summerName and standardName are the same, so only the dual codes 1 to 6
      // print differently in June.
      const std::string name = summer ? row.summerName : row.standardName;
      const int offset = summer ? row.summerOffset : row.standardOffset;
      if (row.own) {
        EXPECT_EQ(chrono.getTimeZone(code(row.code)), 7200);
        // Code 0 prints the stored offset in the "UTC+h" form, here "UTC+2". Code 50 prints a
        // plain "UTC" even though it takes the same offset.
        EXPECT_EQ(chrono.format(code(row.code)), row.code == 0 ? "UTC+2" : "UTC");
      } else {
        EXPECT_EQ(chrono.getTimeZone(code(row.code)), offset);
        EXPECT_EQ(chrono.format(code(row.code)), name);
      }
    }
  }
}

// Each match text is tried in lower case, in upper case, and in upper case with its first letter
// lowered ("eST"), so matching has to ignore case at every position.
TEST(ChronoZoneTable, EveryMatchTextNamesItsCodeInAnyCase) {
  Framework framework;
  Chrono chrono(&framework);
  int named = 0;
  for (const ZoneRow& row : zoneRows) {
    std::string text = row.match;
    // Rows with an empty match text have no name that selects them and are skipped.
    if (text.empty()) continue;
    ++named;
    SCOPED_TRACE(text);
    EXPECT_EQ(chrono.matchTimeZone(text), code(row.code));
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(chrono.matchTimeZone(text), code(row.code));
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    EXPECT_EQ(chrono.matchTimeZone(text), code(row.code));
  }
  // 14 rows have no match text (codes 0, 44, 50, 165, 177, 179, 181, 183, 185, 186, 188, 190, 191
  // and 193), so 195 - 14 = 181 texts are checked in the loop.
  EXPECT_EQ(named, 181);  // with "z" for UTC: 182 texts
  EXPECT_EQ(chrono.matchTimeZone("z"), zone_t::UTC);
  EXPECT_EQ(chrono.matchTimeZone("Z"), zone_t::UTC);
}

// A name printed for a code does not have to select it: none of these texts may return code 44,
// 165 or 177.
TEST(ChronoZoneTable, PrintedNamesOfCodesWithoutTextNameNothing) {
  Framework framework;
  Chrono chrono(&framework);
  // Printed names that are no match text: the codes they print for are not named by them.
  for (const char* text : {"BNT", "UTC-3", "UTC+4", "UTC-4", "UTC+5:30", "ADT/EDT", "own", "EST5EDT"}) {
    SCOPED_TRACE(text);
    const zone_t found = chrono.matchTimeZone(text);
    EXPECT_NE(found, code(44));
    EXPECT_NE(found, code(165));
    EXPECT_NE(found, code(177));
  }
  // "BNT" is printed for code 44 but names nothing, so the lookup falls back to OWN.
  EXPECT_EQ(chrono.matchTimeZone("BNT"), zone_t::OWN);
  // "ADT" is code 40's own match text; the dual code 1 prints "ADT" in summer but is selected only
  // by "at".
  EXPECT_EQ(chrono.matchTimeZone("ADT"), code(40));  // the fixed row, not the dual code 1
  EXPECT_EQ(chrono.matchTimeZone("at"), code(1));
  EXPECT_EQ(chrono.matchTimeZone("PhST"), code(146));
}

// Codes beyond the table take the stored offset, 0 on a fresh object and -3600 after setTimeZone,
// and print "UTC". Code 0 instead prints that offset, so it shows "UTC-1".
TEST(ChronoZoneTable, CodesAboveTheTablePrintUtcAndTakeTheStoredOffset) {
  Framework framework;
  Chrono chrono(&framework);
  for (const int value : {195, 200, 255}) {
    EXPECT_EQ(chrono.getTimeZone(code(value)), 0);
    EXPECT_EQ(chrono.format(code(value)), "UTC");
  }
  chrono.setTimeZone(-3600);
  for (const int value : {0, 50, 195, 255}) EXPECT_EQ(chrono.getTimeZone(code(value)), -3600);
  EXPECT_EQ(chrono.format(code(0)), "UTC-1");
  EXPECT_EQ(chrono.format(code(50)), "UTC");
}

// A fresh object has a stored offset of 0, so code 0 (OWN) prints the bare "UTC" rather than
// "UTC+0".
TEST(ChronoZoneTable, AfterClearCodeZeroPrintsUtc) {
  Framework framework;
  Chrono chrono(&framework);
  EXPECT_EQ(chrono.format(zone_t::OWN), "UTC");
  EXPECT_EQ(chrono.getTimeZone(zone_t::UTC), 0);
  EXPECT_EQ(chrono.getTimeZone(code(70)), 0);
  EXPECT_EQ(chrono.format(code(70)), "GMT");
  EXPECT_EQ(chrono.format(zone_t::UTC), "UTC");
}

// The two-code form returns the summer code's offset only while the clock's UTC month is June,
// July or August. The cases sit at the edges: the last millisecond of May and the first of
// September both give EST's -18000.
TEST(ChronoZoneTable, SummerRuleFollowsTheClockNotTheDate) {
  struct Case {
    uint64_t now;
    int standard;
    int summer;
    int expected;
  };
  const Case cases[] = {
      {january15th2024, 64, 60, -18000},
      {june15th2024, 64, 60, -14400},
      {1717199999999, 64, 60, -18000},  // 2024-05-31 23:59:59.999 UTC: still May
      {1717200000000, 64, 60, -14400},  // 2024-06-01 00:00 UTC
      {1725148799999, 64, 60, -14400},  // 2024-08-31 23:59:59.999 UTC
      {1725148800000, 64, 60, -18000},  // 2024-09-01 00:00 UTC
  };
  for (const Case& test : cases) {
    FixedClock fixture(test.now);
    EXPECT_EQ(fixture.chrono.getTimeZone(code(test.standard), code(test.summer)), test.expected)
        << test.now;
  }
}

// Offsets print as hours and then minutes, with no zero padding, and leftover seconds are dropped.
// 18300 is 5 h 5 min, giving "UTC+5:5"; 3630 is 1 h 0 min 30 s, giving "UTC+1:0"; -1 keeps its
// sign as "UTC-0:0". Only an exact 0 prints "UTC".
TEST(ChronoZoneTable, OffsetsPrintWholeMinutesWithoutLeadingZeros) {
  struct Case {
    int offset;
    const char* printed;
  };
  const Case cases[] = {
      {0, "UTC"},          {10800, "UTC+3"},      {-12600, "UTC-3:30"},
      {19800, "UTC+5:30"}, {4560, "UTC+1:16"},    {-9000, "UTC-2:30"},
      {18300, "UTC+5:5"},  {3630, "UTC+1:0"},     {59, "UTC+0:0"},
      {-1, "UTC-0:0"},     {3600000, "UTC+1000"}, {2147483647, "UTC+596523:14"},
      {-2147483647 - 1, "UTC-596523:14"},
  };
  Framework framework;
  Chrono chrono(&framework);
  for (const Case& test : cases) EXPECT_EQ(chrono.format(test.offset), test.printed) << test.offset;
}

// SYSTEM reports code UTC and STORED starts at OWN. An out-of-range storage value 3 falls to OWN,
// and a raw value of 0 reads an offset of 0.
TEST(ChronoZoneTable, StorageFormsReadTheStoredZoneOrTheSystem) {
  Framework framework;
  Chrono chrono(&framework);
  EXPECT_EQ(chrono.matchTimeZone(storage_t::SYSTEM), zone_t::UTC);
  EXPECT_EQ(chrono.matchTimeZone(storage_t::STORED), zone_t::OWN);
  EXPECT_EQ(chrono.matchTimeZone(static_cast<storage_t>(3)), zone_t::OWN);
  EXPECT_EQ(chrono.getTimeZone(static_cast<storage_t>(0)), 0);
  // Setting a fixed code also stores that code's offset, so STORED then reads 80 and 10800.
  chrono.setTimeZone(code(80));
  EXPECT_EQ(chrono.matchTimeZone(storage_t::STORED), code(80));
  EXPECT_EQ(chrono.getTimeZone(storage_t::STORED), 10800);
}

// Each zone change moves the stored fields by the new offset, even when the same offset was
// already applied: the stored-date model counts it again.
TEST(ChronoZoneTable, SetTimeZoneMovesTheStoredFieldsEveryTime) {
  FixedClock fixture(january15th2024);
  Chrono& chrono = fixture.chrono;
  chrono.clear();
  // After clear() the stored date is exactly the clock's instant, which the later expectations
  // count from.
  const uint64_t start = chrono.timestamp(Chrono::type_t::MILLISECOND, storage_t::STORED);
  ASSERT_EQ(start, january15th2024);

  chrono.setTimeZone(10800);
  // A numeric setTimeZone records code UTC, not OWN, alongside the offset.
  EXPECT_EQ(chrono.matchTimeZone(storage_t::STORED), zone_t::UTC);
  EXPECT_EQ(chrono.getTimeZone(storage_t::STORED), 10800);
  // 12:00 UTC plus the 3-hour offset prints as 18:00, while the zone name printed is still "UTC".
  EXPECT_EQ(chrono.format("%H:%M %Z", storage_t::STORED), "18:00 UTC");

  // Repeating the same offset is not a no-op; the stored timestamp moves again.
  chrono.setTimeZone(10800);
  // Fields at 18:00, plus the offset once more for the printing round trip.
  EXPECT_EQ(chrono.timestamp(Chrono::type_t::MILLISECOND, storage_t::STORED),
            january15th2024 + 3 * 10800000ull);

  // A fixed code replaces the offset outright with its own offset; it does not add to the old one.
  chrono.setTimeZone(code(64));  // EST: -5 h
  EXPECT_EQ(chrono.getTimeZone(storage_t::STORED), -18000);
  EXPECT_EQ(chrono.matchTimeZone(storage_t::STORED), code(64));

  // A zone without an offset of its own keeps the present one, and still moves the fields.
  chrono.setTimeZone(code(50));
  // Code 50 has no offset of its own, so the -18000 left by EST stays while the code changes to
  // 50.
  EXPECT_EQ(chrono.getTimeZone(storage_t::STORED), -18000);
  EXPECT_EQ(chrono.matchTimeZone(storage_t::STORED), code(50));
}

TEST(ChronoZoneTable, SetTimeZoneIntoNoDateEmptiesTheStoredDate) {
  // 3600000 ms is one hour after the epoch, so an offset of -3600 lands exactly on timestamp 0.
  FixedClock fixture(3600000);  // 1970-01-01 01:00 UTC
  Chrono& chrono = fixture.chrono;
  chrono.clear();
  chrono.setTimeZone(-3600);  // exactly the start of 1970: no date
  // A result of 0 counts as no date: the timestamp stays 0, and the offset and code fall back to 0
  // and OWN.
  EXPECT_EQ(chrono.timestamp(Chrono::type_t::MILLISECOND, storage_t::STORED), 0u);
  EXPECT_EQ(chrono.getTimeZone(storage_t::STORED), 0);
  EXPECT_EQ(chrono.matchTimeZone(storage_t::STORED), zone_t::OWN);
}

TEST(ChronoZoneTable, OffsetsBeyondSixHundredHoursMoveTheDateIn64Bits) {
  FixedClock fixture(january15th2024);
  Chrono& chrono = fixture.chrono;
  chrono.clear();
  // 2000 * 3600 = 7200000 seconds, which is 7.2e9 ms, above INT_MAX, so the shift has to be done
  // in 64 bits. The expectation adds that amount twice.
  const int offset = 2000 * 3600;  // offset * 1000 does not fit 32 bits
  chrono.setTimeZone(offset);
  EXPECT_EQ(chrono.timestamp(Chrono::type_t::MILLISECOND, storage_t::STORED),
            january15th2024 + 2 * 2000 * 3600000ull);
}

TEST(ChronoUserZones, AddingKeepsTheFirstOffsetAndLeavesTheCallersNameAlone) {
  Framework framework;
  Chrono chrono(&framework);
  const std::string name = "Office";
  // The name is stored lower-cased, so a later "OFFICE" is a duplicate and does not replace the
  // 7200 stored first.
  chrono.addTimeZone(name, 7200);
  EXPECT_EQ(name, "Office");  // the lower-case copy is what the table keeps
  chrono.addTimeZone("OFFICE", -3600);
  EXPECT_EQ(chrono.getTimeZone(std::string("office")), 7200);
  EXPECT_EQ(chrono.getTimeZone(std::string("OfFiCe")), 7200);
  EXPECT_EQ(chrono.matchTimeZone(std::string("office")), zone_t::OWN);
}

TEST(ChronoUserZones, SetTimeZonesAddsWithoutReplacingAndClearEmpties) {
  Framework framework;
  Chrono chrono(&framework);
  chrono.addTimeZone("lab", 3600);
  const std::unordered_map<std::string, int> zones{{"LAB", 99}, {"Depot", -7200}};
  const auto before = zones;
  // The map is merged, not swapped in: "LAB" collides with the existing "lab" and keeps 3600,
  // while "Depot" is added and found as "depot".
  chrono.setTimeZones(zones);
  EXPECT_EQ(zones, before);
  EXPECT_EQ(chrono.getTimeZone(std::string("lab")), 3600);
  EXPECT_EQ(chrono.getTimeZone(std::string("depot")), -7200);

  // Once the table is emptied, an unknown name reads the base offset of 0.
  chrono.clearTimeZones();
  EXPECT_EQ(chrono.getTimeZone(std::string("depot")), 0);

  chrono.addTimeZone("depot", 60);
  chrono.clear();  // clear empties the user table as well
  EXPECT_EQ(chrono.getTimeZone(std::string("depot")), 0);
}

// The system offset is the C library's standard time, daylight saving ignored; TZ is read in a
// child process so that no other test sees it.
TEST(ChronoSystemZone, FollowsTzWithoutDaylightSaving) {
  struct Case {
    const char* tz;
    int offset;
  };
  const Case cases[] = {
      {"UTC0", 0},
      {"UTC-3", 10800},
      {"EST5EDT,M3.2.0,M11.1.0", -18000},  // standard time, also in July
      {"IST-5:30", 19800},
      {"NPT-5:45", 20700},
  };
  // EXPECT_EXIT runs the block in a child process, and the child exits 0 only if both the offset
  // and the UTC code match. POSIX TZ counts hours west, so "UTC-3" must read as +10800 and
  // "NPT-5:45" as 20700.
  for (const Case& test : cases) {
    EXPECT_EXIT(
        {
          setenv("TZ", test.tz, 1);
          Framework framework;
          Chrono chrono(&framework);
          std::exit(chrono.getTimeZone(storage_t::SYSTEM) == test.offset &&
                            chrono.matchTimeZone(storage_t::SYSTEM) == zone_t::UTC
                        ? 0
                        : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << test.tz;
  }
}

}  // namespace
}  // namespace brivok
