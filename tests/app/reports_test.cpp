// The tool's console texts byte for byte: the usage text, the banner, the node blocks of the
// listings, the author record and the one-line results.
#include "app/reports.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/methods.hpp"

namespace brivok {
namespace {

using party_t = vorlan_format::party_t;

// Appends end after every line, the last one included, so the usage text ends with CR LF.
std::string joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

TEST(UsageText, ListsEveryMethodAndArgumentByteForByte) {
  const std::vector<std::string> lines = {
      "",
      "\033[32m\033[1musage:\033[0m vorlan [-V | --version] [-H | --info] [-method <value> | --method=<value>] [<args>]",
      "",
      "",
      "\033[34m\033[1m[METHODS]\033[0m",
      "\033[33m\033[1m+\033[0m \033[1m[INTRACT]\033[0m    Create container",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[EXTRACT]\033[0m    Retrieving data from container",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[MOVE]\033[0m       Moving Data in a Container",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[SEARCH]\033[0m     Search in container",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[APPEND]\033[0m     Adding node to container",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[DELETE]\033[0m     Removing node from container",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[RENAME]\033[0m     Rename node from container",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[FOLDER]\033[0m     Retrieve the directory the node belongs to",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[INFO]\033[0m       Displaying information about nodes",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[DETAILED]\033[0m   Displaying detailed information about nodes",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[COUNT]\033[0m      Counting the number of nodes",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[SIZE]\033[0m       Node size calculation",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[PARTS]\033[0m      Container partition Count",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[AUTHOR]\033[0m     Container author information",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[MKLINK]\033[0m     Create symlink in container",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[ENCRYPT]\033[0m    Checking if the container is encrypted",
      "",
      "\033[33m\033[1m+\033[0m \033[1m[DIAGNOSTIC]\033[0m Conducting container diagnostics",
      "",
      "\033[34m\033[1m[ARGUMENTS]\033[0m",
      "\033[33m\033[1m+\033[0m Node ID: \033[1m[-nid <value> | --nid=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m List Node ID: \033[1m[-nids <value1|value2|...> | --nids=<value1|value2|...>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Container name: \033[1m[-name <value> | --name=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Author name: \033[1m[-author <value> | --author=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Search for an exact match: \033[1m[-exact | --exact]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Search in an absolute node: \033[1m[-absolute | --absolute]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Author contacts: \033[1m[-contacts <value> | --contacts=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Author copyright: \033[1m[-copyright <value> | --copyright=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Author password copyright: \033[1m[-copypass <value> | --copypass=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Display the status of the work progress: \033[1m[-status | --status]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Container binary address: \033[1m[-vorlan <value> | --vorlan=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Display progress of operations: \033[1m[-progress | --progress]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Set maximum container size: \033[1m[-maxBox <value> | --maxBox=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Set maximum frame size: \033[1m[-maxFrame <value> | --maxFrame=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Set minimum frame size: \033[1m[-minFrame <value> | --minFrame=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Set maximum cache size: \033[1m[-maxCache <value> | --maxCache=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Configuration JSON filename: \033[1m[-config <value> | --config=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Container description: \033[1m[-description <value> | --description=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Container encryption password: \033[1m[-password <value> | --password=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Flag prohibiting future editing of the container: \033[1m[-noedit | --noedit]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Container save destination directory or Node ID: \033[1m[-dest <value> | --dest=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Optimizing memory consumption: \033[1m[-optimize <value> | --optimize=<value>]\033[0m",
      "\033[32m\033[1m  -\033[0m ( ON | OFF | TRUE | FALSE | YES | NO )",
      "",
      "\033[33m\033[1m+\033[0m Format date: \033[1m[-formatDate \"<value>\" | --formatDate=\"<value>\"]\033[0m",
      "\033[32m\033[1m  -\033[0m ( %m/%d/%Y %H:%M:%S | %H:%M:%S %d.%m.%Y | ... )",
      "",
      "\033[33m\033[1m+\033[0m Encryption type: \033[1m[-cipher <value> | --cipher=<value>]\033[0m",
      "\033[32m\033[1m  -\033[0m ( AES128 | AES192 | AES256 )",
      "",
      "\033[33m\033[1m+\033[0m Container compression algorithm: \033[1m[-compress <value> | --compress=<value>]\033[0m",
      "\033[32m\033[1m  -\033[0m ( NONE | LZ4 | LZMA | ZSTD | GZIP | BZIP2 | BROTLI | LIZARD | DEFLATE | DENSITY )",
      "",
      "\033[33m\033[1m+\033[0m Approximate container partition size: \033[1m[-frameSize <value> | --frameSize=<value>]\033[0m",
      "\033[32m\033[1m  -\033[0m ( B | KB | MB | GB )",
      "",
      "\033[33m\033[1m+\033[0m Application method: \033[1m[-method <value> | --method=<value>]\033[0m",
      "\033[32m\033[1m  -\033[0m ( INTRACT | EXTRACT | SEARCH | APPEND | DELETE | MKLINK | FOLDER | DIAGNOSTIC | INFO | DETAILED | COUNT | SIZE | PARTS | AUTHOR | ENCRYPT )",
      "",
      "\033[33m\033[1m+\033[0m Number of worker threads to process data: \033[1m[-workers <value> | --workers=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Directory with files or file to pack into container: \033[1m[-src <value> | --src=<value>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Blacklist file extensions: \033[1m[-blacklist <value1|value2|...> | --blacklist=<value1|value2|...>]\033[0m",
      "",
      "\033[33m\033[1m+\033[0m Whitelist file extensions: \033[1m[-whitelist <value1|value2|...> | --whitelist=<value1|value2|...>]\033[0m",
      "",
  };
  // usageText fills the template with the program's name and ends each line with CR LF. The method
  // list comes from methodLines.
  EXPECT_EQ(reports::usageText(methodLines(), "vorlan"), joined(lines, "\r\n"));
}

TEST(UsageText, IsAPrintfTemplateOfItsOwnLength) {
  const std::string pattern = reports::usageTemplate(methodLines());
  EXPECT_EQ(pattern.size(), 4661U);
  // One %s for the program's name; every other % doubled.
  EXPECT_EQ(pattern.find("%s"), pattern.rfind("%s"));
  // The date examples in the template double each percent sign, so printf prints each one single.
  EXPECT_NE(pattern.find("( %%m/%%d/%%Y %%H:%%M:%%S | %%H:%%M:%%S %%d.%%m.%%Y | ... )"), std::string::npos);
  // A name holding "%" is copied as it is, never read as a conversion.
  const std::string text = reports::usageText(methodLines(), "a%sb%n");
  EXPECT_NE(text.find(" a%sb%n [-V | --version]"), std::string::npos);
  // Worked length: the name replaces the two bytes of "%s", and each of the twelve doubled percent
  // signs in the date line loses one byte. The six bytes of the name come in, giving 4661 - 2 - 12
  // + 6. "vorlan" is also six bytes, so the text with the real name has the same length.
  EXPECT_EQ(text.size(), 4661U - 2 - 12 + 6);
}

TEST(Banner, FillsItsTemplate) {
  // Fields in order: version, build date, build time, the version shown after "ovik:", target,
  // installed directory, site and email.
  reports::BannerFields fields{"3.0.3",   "Jan 02 2025", "10:20:30", "2.0.0", "Linux", "/opt/vorlan/bin",
                               "https://site", "me@site"};
  EXPECT_EQ(reports::banner(fields),
            "\r\nBRIVOK - Vorlan 3.0.3 (built: Jan 02 2025 10:20:30)\r\novik: 2.0.0\r\ntarget: Linux\r\n"
            "installed dir: /opt/vorlan/bin\r\n\r\n*\r\n* site:  https://site\r\n* email: me@site\r\n*\r\n\r\n");
}

TEST(Banner, BuildDateAndSystemNames) {
  // buildDate turns the space-padded day of the __DATE__ form into two digits and leaves a
  // two-digit day as it is.
  EXPECT_EQ(reports::buildDate("Jan  2 2025"), "Jan 02 2025");
  EXPECT_EQ(reports::buildDate("Dec 13 2025"), "Dec 13 2025");
  const std::vector<std::string> names = {"Unknown", "Unix",    "Linux",   "Windows",
                                          "Windows", "MacOS X", "Solaris", "FreeBSD"};
  // Codes 3 and 4 both name Windows. Code 8, past the table, gives an empty name.
  for (unsigned code = 0; code < names.size(); ++code) EXPECT_EQ(reports::systemName(code), names[code]) << code;
  EXPECT_EQ(reports::systemName(8), "");
}

// Fills every field, so each block shows only the ones its type uses.
reports::Listed node(party_t type) {
  reports::Listed entry;
  entry.type = type;
  entry.nid = 42;
  entry.date = "01/02/2025 10:20:30";
  entry.size = "1.5 Kb";
  entry.name = "/docs/a.txt";
  entry.num = 1;
  entry.count = 3;
  entry.actualSize = "512 bytes";
  entry.dislocation = "/box/c.avn";
  return entry;
}

TEST(Blocks, ShortFormPerType) {
  // Short labels are padded so that all values start in the same column: ID gets five spaces after
  // its colon, Folder gets one.
  const std::string id = "\033[33m\033[1m+\033[0m \033[1mID:\033[0m     42\n";
  const std::string date = "\033[33m\033[1m+\033[0m \033[1mDate:\033[0m   01/02/2025 10:20:30\n";
  const std::string size = "\033[33m\033[1m+\033[0m \033[1mSize:\033[0m   1.5 Kb\n";
  struct Case {
    party_t type;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {party_t::FOLDER, id + date + size + "\033[33m\033[1m+\033[0m \033[1mFolder:\033[0m /docs/a.txt\n\n"},
      {party_t::LINK, id + date + "\033[33m\033[1m+\033[0m \033[1mLink:\033[0m   /docs/a.txt\n\n"},
      {party_t::FILE, id + date + size + "\033[33m\033[1m+\033[0m \033[1mFile:\033[0m   /docs/a.txt\n\n"},
      {party_t{9}, ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(reports::shortBlock(node(test.type)), test.expected) << static_cast<int>(test.type);
  }
}

TEST(Blocks, LongFormPerType) {
  // Long labels are padded to twelve characters after the colon. For example, "ID" gets ten spaces
  // and "Dislocation" gets one.
  const auto line = [](const std::string& label, const std::string& value) {
    return "\033[33m\033[1m+\033[0m \033[1m" + label + ":\033[0m" + std::string(12 - label.size(), ' ') + value +
           "\n";
  };
  const std::string dislocation = line("Dislocation", "/box/c.avn") + "\n";
  // A file shows ID, date, Num, Count, both sizes and its path. The dislocation line and a blank
  // line close the long blocks shown here.
  EXPECT_EQ(reports::longBlock(node(party_t::FILE)),
            line("ID", "42") + line("Date", "01/02/2025 10:20:30") + line("Num", "1") + line("Count", "3") +
                line("Full size", "1.5 Kb") + line("Actual size", "512 bytes") + line("File", "/docs/a.txt") +
                dislocation);
  EXPECT_EQ(reports::longBlock(node(party_t::FOLDER)),
            line("ID", "42") + line("Date", "01/02/2025 10:20:30") + line("Size", "1.5 Kb") +
                line("Folder", "/docs/a.txt") + dislocation);

  reports::Listed link = node(party_t::LINK);
  // A link whose target is not found shows only where it lies.
  EXPECT_EQ(reports::longBlock(link), dislocation);
  // Once resolved, the link gains an AID line with its target's id, and its path is shown as "name
  // => target path".
  link.resolved = true;
  link.target = 7;
  link.targetPath = "/docs/b.txt";
  EXPECT_EQ(reports::longBlock(link), line("ID", "42") + line("AID", "7") + line("Date", "01/02/2025 10:20:30") +
                                          line("Link", "/docs/a.txt => /docs/b.txt") + dislocation);
}

TEST(Blocks, StoredNamesLoseTheirControlBytes) {
  reports::Listed entry = node(party_t::FILE);
  entry.name = "/a\033[2Jb\n";
  entry.dislocation = "/x\ty";
  // ESC and the newline in a name and the tab in the dislocation all become '?'.
  EXPECT_NE(reports::shortBlock(entry).find("File:\033[0m   /a?[2Jb?\n\n"), std::string::npos);
  EXPECT_NE(reports::longBlock(entry).find("Dislocation:\033[0m /x?y\n\n"), std::string::npos);
  // A CR inside a status line is replaced in the same way.
  EXPECT_EQ(reports::statusLine(5, "", "a\rb"), "\033[32m\033[1m[5%]\033[0m a?b\r\n");
  // Both the ESC and the BEL of this sequence are replaced.
  EXPECT_EQ(reports::folderLine("/\x1b]0;x\x07"), "\n\033[1mFolder:\033[0m /?]0;x?\n\n");
}

TEST(Author, ShowsTheFieldsThatAreSet) {
  const auto line = [](const std::string& label, const std::string& value) {
    return "\033[33m\033[1m+\033[0m \033[1m" + label + ":\033[0m" + std::string(12 - label.size(), ' ') + value +
           "\n";
  };
  Ovik::Info info;
  info.version = "3.0.3";
  info.os = "Linux";
  const std::string heading = "\n\033[34m\033[1m[Author Info]\033[0m\n";
  // With only version and OS set, the report shows those two plus the two dates it is given.
  EXPECT_EQ(reports::authorReport(info, "D1", "D2"),
            heading + line("Version", "3.0.3") + line("OS", "Linux") + line("Date", "D1") + line("Update", "D2") +
                "\n");
  info.author = "Ann";
  info.contacts = "ann@example.org";
  info.copyright = "2025 Ann";
  info.description = "Tools\x1b";
  EXPECT_EQ(reports::authorReport(info, "D1", "D2"),
            heading + line("Version", "3.0.3") + line("OS", "Linux") + line("Author", "Ann") +
                line("Contacts", "ann@example.org") + line("Copyright", "\u00a9 2025 Ann") + line("Date", "D1") +
                line("Update", "D2") + line("Description", "Tools?") + "\n");
}

TEST(Lines, OneLineResults) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {reports::waitLine(), "\n\n\033[1mPlease wait ...\033[0m\n\n"},
      {reports::listHeading(), "\n\033[34m\033[1m[List nodes]\033[0m\n"},
      {reports::diagnosticLine(100),
       "\n\n\033[36m\033[1mDiagnostic status: \033[32m\033[1mOK\033[0m\033[0m \033[32m\033[1m100%\033[0m\n\n"},
      {reports::diagnosticLine(99),
       "\n\n\033[36m\033[1mDiagnostic status: \033[31m\033[1mNO\033[0m\033[0m \033[32m\033[1m99%\033[0m\n\n"},
      {reports::movingLine(true), "\n\n\033[36m\033[1mMoving status: \033[32m\033[1mOK\033[0m\033[0m\n\n"},
      {reports::movingLine(false), "\n\n\033[36m\033[1mMoving status: \033[31m\033[1mNO\033[0m\033[0m\n\n"},
      {reports::renameLine(true), "\n\n\033[36m\033[1mRename status: \033[32m\033[1mOK\033[0m\033[0m\n\n"},
      {reports::renameLine(false), "\n\n\033[36m\033[1mRename status: \033[31m\033[1mNO\033[0m\033[0m\n\n"},
      {reports::folderLine("/a/b"), "\n\033[1mFolder:\033[0m /a/b\n\n"},
      {reports::folderLine(""), "\n\033[1mFolder:\033[0m /\n\n"},
      {reports::countLine(18446744073709551615ULL), "\n\033[1mCount:\033[0m 18446744073709551615\n\n"},
      {reports::sizeLine("2 Mb"), "\n\033[1mSize:\033[0m 2 Mb\n\n"},
      {reports::partsLine(3), "\n\033[1mParts:\033[0m 3\n\n"},
      {reports::encryptLine(true), "\n\033[1mEncrypt:\033[0m YES\n\n"},
      {reports::encryptLine(false), "\n\033[1mEncrypt:\033[0m NO\n\n"},
      {reports::statusLine(42, "1 min", "/src/a.txt"), "\033[32m\033[1m[42%, 1 min]\033[0m /src/a.txt\r\n"},
      {reports::statusLine(0, "", "/src/a.txt"), "\033[32m\033[1m[0%]\033[0m /src/a.txt\r\n"},
  };
  for (const Case& test : cases) EXPECT_EQ(test.text, test.expected);
}

}  // namespace
}  // namespace brivok
