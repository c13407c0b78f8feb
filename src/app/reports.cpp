/*
 * Builds the tool's printed texts as plain strings made only from their arguments, marked up with
 * ANSI escape sequences for colour and bold. The list lines share one padding helper, so labels
 * and values line up in columns whose widths leave the escape sequences out. Node blocks and
 * reports are joined from those lines. The usage text is first built as a printf-style template,
 * then filled by a small substitution loop instead of printf. Texts taken from containers or
 * source trees pass through printable() before they are joined.
 */
#include "app/reports.hpp"

#include <array>

#include "container/ovik_format.hpp"
#include "text/printable.hpp"

namespace brivok::reports {

namespace {

constexpr const char* bold = "\033[1m";
constexpr const char* reset = "\033[0m";
// Shows on screen as "+ ", two columns that padded() does not count.
constexpr const char* bullet = "\033[33m\033[1m+\033[0m ";

// One argument of the usage text; values empty when the text lists none.
struct ArgumentLine {
  const char* label;
  const char* syntax;
  // An empty string, never null, when no values are listed: usageTemplate() tests its first byte.
  const char* values;
};

// The "%%" of the date formats are part of the printf template.
constexpr std::array<ArgumentLine, 31> argumentLines = {{
    {"Node ID", "-nid <value> | --nid=<value>", ""},
    {"List Node ID", "-nids <value1|value2|...> | --nids=<value1|value2|...>", ""},
    {"Container name", "-name <value> | --name=<value>", ""},
    {"Author name", "-author <value> | --author=<value>", ""},
    {"Search for an exact match", "-exact | --exact", ""},
    {"Search in an absolute node", "-absolute | --absolute", ""},
    {"Author contacts", "-contacts <value> | --contacts=<value>", ""},
    {"Author copyright", "-copyright <value> | --copyright=<value>", ""},
    {"Author password copyright", "-copypass <value> | --copypass=<value>", ""},
    {"Display the status of the work progress", "-status | --status", ""},
    {"Container binary address", "-vorlan <value> | --vorlan=<value>", ""},
    {"Display progress of operations", "-progress | --progress", ""},
    {"Set maximum container size", "-maxBox <value> | --maxBox=<value>", ""},
    {"Set maximum frame size", "-maxFrame <value> | --maxFrame=<value>", ""},
    {"Set minimum frame size", "-minFrame <value> | --minFrame=<value>", ""},
    {"Set maximum cache size", "-maxCache <value> | --maxCache=<value>", ""},
    {"Configuration JSON filename", "-config <value> | --config=<value>", ""},
    {"Container description", "-description <value> | --description=<value>", ""},
    {"Container encryption password", "-password <value> | --password=<value>", ""},
    {"Flag prohibiting future editing of the container", "-noedit | --noedit", ""},
    {"Container save destination directory or Node ID", "-dest <value> | --dest=<value>", ""},
    {"Optimizing memory consumption", "-optimize <value> | --optimize=<value>",
     "ON | OFF | TRUE | FALSE | YES | NO"},
    {"Format date", "-formatDate \"<value>\" | --formatDate=\"<value>\"",
     "%%m/%%d/%%Y %%H:%%M:%%S | %%H:%%M:%%S %%d.%%m.%%Y | ..."},
    {"Encryption type", "-cipher <value> | --cipher=<value>", "AES128 | AES192 | AES256"},
    {"Container compression algorithm", "-compress <value> | --compress=<value>",
     "NONE | LZ4 | LZMA | ZSTD | GZIP | BZIP2 | BROTLI | LIZARD | DEFLATE | DENSITY"},
    {"Approximate container partition size", "-frameSize <value> | --frameSize=<value>",
     "B | KB | MB | GB"},
    {"Application method", "-method <value> | --method=<value>",
     "INTRACT | EXTRACT | SEARCH | APPEND | DELETE | MKLINK | FOLDER | DIAGNOSTIC | INFO | DETAILED | "
     "COUNT | SIZE | PARTS | AUTHOR | ENCRYPT"},
    {"Number of worker threads to process data", "-workers <value> | --workers=<value>", ""},
    {"Directory with files or file to pack into container", "-src <value> | --src=<value>", ""},
    {"Blacklist file extensions", "-blacklist <value1|value2|...> | --blacklist=<value1|value2|...>", ""},
    {"Whitelist file extensions", "-whitelist <value1|value2|...> | --whitelist=<value1|value2|...>", ""},
}};

// The bracketed method names are padded to this width.
constexpr size_t methodWidth = 13;
// A list line's label and colon are padded to these widths.
constexpr size_t shortWidth = 8;
constexpr size_t longWidth = 13;

// Only the label and its colon count as visible width, since escape sequences take no columns.
// With width 8, "ID" uses 3 columns, so 5 spaces follow. A label that fills the width or exceeds
// it gets no padding, so "Description" at width 13 (12 used) gets one space.
std::string padded(const std::string& label, size_t width) {
  const size_t used = label.size() + 1;
  return std::string(bullet) + bold + label + ":" + reset + std::string(used < width ? width - used : 0, ' ');
}

// The ending lets the last line of a short block add the blank line that separates nodes.
std::string shortLine(const char* label, const std::string& value, const char* ending) {
  return padded(label, shortWidth) + value + ending;
}

std::string longLine(const char* label, const std::string& value) {
  return padded(label, longWidth) + value + "\n";
}

// The marks are read only when this runs, so their definition further down is enough.
std::string statusText(bool ok) { return ok ? okMark : noMark; }

}  // namespace

// Declared in the header, so callers can print the same marks that the one-line results use.
const char* const okMark = "\033[32m\033[1mOK\033[0m";
const char* const noMark = "\033[31m\033[1mNO\033[0m";

// ---- usage text and banner ----

std::string usageTemplate(const std::vector<MethodLine>& methods) {
  // Usage lines end in CRLF, while the listings end in a bare newline.
  const std::string end = "\r\n";
  std::string text = end;
  // The only "%s" in the template, which usageText() replaces with the program's name.
  text += std::string("\033[32m\033[1musage:\033[0m %s [-V | --version] [-H | --info] ") +
          "[-method <value> | --method=<value>] [<args>]" + end;
  text += end + end;
  text += "\033[34m\033[1m[METHODS]\033[0m" + end;
  for (const MethodLine& method : methods) {
    const std::string name = std::string("[") + method.name + "]";
    text += std::string(bullet) + bold + name + reset;
    // Bracketed names are padded to 13 columns: "[EXTRACT]" is 9 wide and gets 4 spaces. A name of
    // 13 columns or more gets none, and its description follows it directly.
    text += std::string(name.size() < methodWidth ? methodWidth - name.size() : 0, ' ');
    text += std::string(method.description) + end + end;
  }
  text += "\033[34m\033[1m[ARGUMENTS]\033[0m" + end;
  for (const ArgumentLine& argument : argumentLines) {
    text += std::string(bullet) + argument.label + ": " + bold + "[" + argument.syntax + "]" + reset + end;
    // Only arguments with listed values get this second line. The values may contain "%%" pairs,
    // which usageText() turns back into single signs.
    if (*argument.values != '\0') {
      text += std::string("\033[32m\033[1m  -\033[0m ( ") + argument.values + " )" + end;
    }
    text += end;
  }
  return text;
}

std::string usageText(const std::vector<MethodLine>& methods, std::string_view program) {
  const std::string pattern = usageTemplate(methods);
  std::string text;
  // The template loses the two characters of "%s" and gains the name, and each "%%" shrinks by
  // one, so this reservation covers the single "%s" the template holds.
  text.reserve(pattern.size() + program.size());
  for (size_t at = 0; at < pattern.size(); ++at) {
    // Handles printf's two specifiers only: "%%m" becomes "%m", each "%s" becomes the program's
    // name, and any other "%", including one at the very end, is copied as it is. The name itself
    // is never scanned, so a "%" inside it is printed literally.
    if (pattern[at] == '%' && at + 1 < pattern.size()) {
      if (pattern[at + 1] == '%') {
        text += '%';
        ++at;
        continue;
      }
      if (pattern[at + 1] == 's') {
        text += program;
        ++at;
        continue;
      }
    }
    text += pattern[at];
  }
  return text;
}

std::string banner(const BannerFields& fields) {
  const std::string end = "\r\n";
  // Uses CRLF line ends like the usage text. The fields are joined unchanged, without printable().
  return end + "BRIVOK - Vorlan " + fields.version + " (built: " + fields.buildDate + " " + fields.buildTime + ")" +
         end + "ovik: " + fields.formatVersion + end + "target: " + fields.system + end +
         "installed dir: " + fields.directory + end + end + "*" + end + "* site:  " + fields.site + end +
         "* email: " + fields.email + end + "*" + end + end;
}

std::string buildDate(std::string_view compilerDate) {
  std::string date(compilerDate);
  // Index 4 holds the tens digit of the day, which is a space for days below 10, so a day of 5
  // reads "05". A string of four characters or fewer is returned unchanged.
  if (date.size() > 4 && date[4] == ' ') date[4] = '0';
  return date;
}

std::string systemName(unsigned family) {
  // Codes 3 and 4 both name Windows.
  static constexpr std::array<const char*, 8> names = {"Unknown", "Unix",    "Linux",   "Windows",
                                                       "Windows", "MacOS X", "Solaris", "FreeBSD"};
  // Any code from 8 up gives an empty string instead of reading past the table.
  return family < names.size() ? names[family] : "";
}

// ---- listings ----

std::string shortBlock(const Listed& node) {
  using party_t = vorlan_format::party_t;
  const std::string id = std::to_string(node.nid);
  const std::string name = printable(node.name);
  // Each case closes its last line with a blank line to separate nodes in a listing. A link shows
  // no size.
  switch (node.type) {
    case party_t::FOLDER:
      return shortLine("ID", id, "\n") + shortLine("Date", node.date, "\n") + shortLine("Size", node.size, "\n") +
             shortLine("Folder", name, "\n\n");
    case party_t::LINK:
      return shortLine("ID", id, "\n") + shortLine("Date", node.date, "\n") + shortLine("Link", name, "\n\n");
    case party_t::FILE:
      return shortLine("ID", id, "\n") + shortLine("Date", node.date, "\n") + shortLine("Size", node.size, "\n") +
             shortLine("File", name, "\n\n");
  }
  // Reached only for a type value outside the three cases, which gives an empty block.
  return {};
}

std::string longBlock(const Listed& node) {
  using party_t = vorlan_format::party_t;
  const std::string id = std::to_string(node.nid);
  const std::string name = printable(node.name);
  std::string text;
  switch (node.type) {
    case party_t::FOLDER:
      text = longLine("ID", id) + longLine("Date", node.date) + longLine("Size", node.size) + longLine("Folder", name);
      break;
    case party_t::LINK:
      // An unresolved link adds nothing here, so only the Dislocation line below remains.
      if (node.resolved) {
        text = longLine("ID", id) + longLine("AID", std::to_string(node.target)) + longLine("Date", node.date) +
               longLine("Link", name + " => " + printable(node.targetPath));
      }
      break;
    case party_t::FILE:
      // A file shows its piece index and piece count, and both the whole size and this piece's own
      // size.
      text = longLine("ID", id) + longLine("Date", node.date) + longLine("Num", std::to_string(node.num)) +
             longLine("Count", std::to_string(node.count)) + longLine("Full size", node.size) +
             longLine("Actual size", node.actualSize) + longLine("File", name);
      break;
  }
  // Dislocation is appended for every type, and the extra newline leaves a blank line after each
  // block.
  return text + longLine("Dislocation", printable(node.dislocation)) + "\n";
}

std::string authorReport(const ovik_format::Info& info, const std::string& date, const std::string& update) {
  std::string text = "\n\033[34m\033[1m[Author Info]\033[0m\n";
  // Version, OS, Date and Update are always printed, even when empty; the other fields appear only
  // when set. The two dates are joined as given, without printable().
  text += longLine("Version", printable(info.version));
  text += longLine("OS", printable(info.os));
  if (!info.author.empty()) text += longLine("Author", printable(info.author));
  if (!info.contacts.empty()) text += longLine("Contacts", printable(info.contacts));
  if (!info.copyright.empty()) text += longLine("Copyright", "\u00a9 " + printable(info.copyright));
  text += longLine("Date", date);
  text += longLine("Update", update);
  if (!info.description.empty()) text += longLine("Description", printable(info.description));
  return text + "\n";
}

// ---- one-line results ----

std::string waitLine() { return "\n\n\033[1mPlease wait ...\033[0m\n\n"; }

std::string listHeading() { return "\n\033[34m\033[1m[List nodes]\033[0m\n"; }

std::string diagnosticLine(unsigned rate) {
  // OK appears only when the rate is exactly 100. The number is printed either way, so a rate of
  // 99 shows NO next to 99%.
  return "\n\n\033[36m\033[1mDiagnostic status: " + statusText(rate == 100) + "\033[0m \033[32m\033[1m" +
         std::to_string(rate) + "%\033[0m\n\n";
}

std::string movingLine(bool ok) { return "\n\n\033[36m\033[1mMoving status: " + statusText(ok) + "\033[0m\n\n"; }

std::string renameLine(bool ok) { return "\n\n\033[36m\033[1mRename status: " + statusText(ok) + "\033[0m\n\n"; }

std::string folderLine(const std::string& path) {
  // An empty path stands for the root and is shown as "/".
  return "\n\033[1mFolder:\033[0m " + (path.empty() ? std::string("/") : printable(path)) + "\n\n";
}

std::string countLine(uint64_t count) { return "\n\033[1mCount:\033[0m " + std::to_string(count) + "\n\n"; }

std::string sizeLine(const std::string& size) { return "\n\033[1mSize:\033[0m " + size + "\n\n"; }

std::string partsLine(uint64_t parts) { return "\n\033[1mParts:\033[0m " + std::to_string(parts) + "\n\n"; }

std::string encryptLine(bool encrypted) {
  return std::string("\n\033[1mEncrypt:\033[0m ") + (encrypted ? "YES" : "NO") + "\n\n";
}

std::string statusLine(unsigned percent, const std::string& remaining, const std::string& text) {
  const std::string shown = printable(text);
  // Without a remaining time the bracket holds only the percent, as in "[40%]". With one, it reads
  // "[40%, " followed by the remaining text and "]". Both forms end in CRLF.
  if (remaining.empty()) return "\033[32m\033[1m[" + std::to_string(percent) + "%]\033[0m " + shown + "\r\n";
  return "\033[32m\033[1m[" + std::to_string(percent) + "%, " + remaining + "]\033[0m " + shown + "\r\n";
}

}  // namespace brivok::reports
