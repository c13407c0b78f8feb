#pragma once
// What the tool prints, as texts made from their inputs alone: the usage text, the banner, the
// node blocks of the listings, the author record and the one-line results of the methods. The
// callers write them out; nothing here touches the terminal, the engine or the options.
//
// Texts that come from a container or a source tree (names, paths, author fields) are passed
// through printable() here, so a control byte in a stored name never reaches the terminal.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/vorlan_format.hpp"

namespace brivok::ovik_format {
struct Info;
}

namespace brivok::reports {

// ---- usage text and banner ----

// One method as the usage text lists it.
struct MethodLine {
  const char* name;
  const char* description;
};

// The usage text as a printf template: one "%s" for the program's name, and "%%" where a "%"
// is printed.
std::string usageTemplate(const std::vector<MethodLine>& methods);
// The template filled with the program's name.
std::string usageText(const std::vector<MethodLine>& methods, std::string_view program);

struct BannerFields {
  std::string version;        // the program's
  std::string buildDate;      // "Mmm dd yyyy"
  std::string buildTime;      // "hh:mm:ss"
  std::string formatVersion;  // the container format's
  std::string system;         // the operating system's name
  std::string directory;      // where the program is installed
  std::string site;
  std::string email;
};
std::string banner(const BannerFields& fields);
// The compiler's __DATE__ ("Mmm  d yyyy" for days below 10) as "Mmm dd yyyy".
std::string buildDate(std::string_view compilerDate);
// The name of an operating-system family code, empty for a code that names none.
std::string systemName(unsigned family);

// ---- listings ----

// One node as the listings show it; texts already formatted (dates, sizes), names as stored.
struct Listed {
  vorlan_format::party_t type = vorlan_format::party_t::FILE;
  uint64_t nid = 0;
  std::string date;
  std::string size;         // a folder's contents, or a whole file
  std::string name;         // the display name
  uint32_t num = 0;         // FILE: piece index
  uint32_t count = 0;       // FILE: pieces (on the first piece)
  std::string actualSize;   // FILE: this piece's own bytes
  bool resolved = false;    // LINK: the target was found
  uint64_t target = 0;      // LINK: the target's nid
  std::string targetPath;   // LINK: the target's path
  std::string dislocation;  // where the node's data lies
};

// SEARCH and INFO: ID, Date, Size and the name; nothing for an unknown type.
std::string shortBlock(const Listed& node);
// DETAILED: every field of the node's type, then its dislocation (a link whose target is not
// found shows only that).
std::string longBlock(const Listed& node);

// The author record: the heading, Version, OS, the non-empty author fields and the two dates.
std::string authorReport(const ovik_format::Info& info, const std::string& date, const std::string& update);

// ---- one-line results ----

extern const char* const okMark;
extern const char* const noMark;

std::string waitLine();
std::string listHeading();
std::string diagnosticLine(unsigned rate);
std::string movingLine(bool ok);
std::string renameLine(bool ok);
std::string folderLine(const std::string& path);
std::string countLine(uint64_t count);
std::string sizeLine(const std::string& size);
std::string partsLine(uint64_t parts);
std::string encryptLine(bool encrypted);
// The line of one handled node under the status option; the time part only when there is one.
std::string statusLine(unsigned percent, const std::string& remaining, const std::string& text);

}  // namespace brivok::reports
