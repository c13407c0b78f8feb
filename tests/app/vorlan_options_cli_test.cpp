// The built program's intake of options: names it does not know and values it cannot use stop
// the run before anything is read or written, --help and -h print the usage text, colours reach
// terminals only, a wrong password is said as such, a configuration file serves every method,
// and the status lines follow a pack to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/methods.hpp"
#include "app/reports.hpp"
#include "app_support.hpp"
#include "text/sequences.hpp"

namespace brivok {
namespace {

using testing::Ran;
using testing::ScratchDir;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

// The first line of a message or report: not empty, and neither the wait line of a method nor
// the log's START line that frames a message.
std::string firstLine(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line == "\r" || line == "Please wait ..." || line.rfind("*****", 0) == 0) continue;
    return line;
  }
  return {};
}

// Every file below a directory, by its path.
std::set<std::string> filesBelow(const std::string& directory) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    found.insert(entry.path().string());
  }
  return found;
}

// The arguments of a case, "@" standing for the directory it runs in.
std::vector<std::string> inDirectory(std::vector<std::string> arguments, const std::string& directory) {
  for (std::string& argument : arguments) {
    if (const size_t at = argument.find('@'); at != std::string::npos) argument.replace(at, 1, directory);
  }
  return arguments;
}

class OptionsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    source = scratch.path("src");
    testing::makeDirectory(source);
    testing::makeDirectory(source + "/sub");
    testing::writeText(source + "/a.txt", "hello\n");
    testing::writeText(source + "/sub/b.txt", std::string(5000, 'b'));
    testing::makeDirectory(scratch.path("boxes"));
    const auto packed = [&](const std::vector<std::string>& extra) {
      std::vector<std::string> arguments{"--method=INTRACT", "--src=" + source, "--dest=" + scratch.path("boxes")};
      arguments.insert(arguments.end(), extra.begin(), extra.end());
      const Ran ran = testing::runProgram(program, arguments, scratch.path("boxes"), scratch);
      EXPECT_EQ(ran.status, 0) << ran.out;
    };
    packed({"--name=box"});
    packed({"--name=sealed", "--password=right-horse-battery", "--cipher=AES256"});
    packed({"--name=guarded", "--copypass=key", "--copyright=Ann", "--author=Ann"});
    box = scratch.path("boxes/box.avn");
  }

  ScratchDir scratch;
  std::string source;
  std::string box;
};

TEST_F(OptionsCli, EachLineRunsOrStopsWithItsFirstMessage) {
  struct Case {
    std::vector<std::string> arguments;  // "@" stands for the run's own directory
    int status;
    std::string first;  // a part of the first line printed
    bool written;       // whether any file appeared in the run's directory
    std::vector<std::string> environment = {};
    std::string config = "";  // written to cfg.json in the run's directory when not empty
  };
  const std::string intract = "--method=INTRACT";
  const std::string name = "--name=made";
  const std::string from = "--src=" + source;
  const std::string into = "--dest=@";
  const std::string wrongName = "did you mean \"password\"?";
  const std::vector<Case> cases = {
      // A name the tool does not know, in each written form.
      {{intract, name, from, into, "--pasword=secret"}, 1, "Option \"pasword\" is not known: " + wrongName, false},
      {{intract, name, from, into, "-pasword", "secret"}, 1, "Option \"pasword\" is not known: " + wrongName, false},
      {{intract, name, from, into, "--pasword"}, 1, "Option \"pasword\" is not known: " + wrongName, false},
      {{intract, name, from, into, "--pasword="}, 1, "Option \"pasword\" is not known: " + wrongName, false},
      {{intract, name, from, into, "-password=secret"},
       1,
       "Option \"password=...\" is not known: did you mean \"--password=...\" or \"-password ...\"?",
       false},
      {{"--methd=INFO", "--vorlan=" + box}, 1, "Option \"methd\" is not known: did you mean \"method\"?", false},
      {{"--method=INFO", "--vorlan=" + box, "--maxbox=5"}, 1, "did you mean \"maxBox\"?", false},
      {{"--method=INFO", "--vorlan=" + box, "--zzzzzz"}, 1, "Option \"zzzzzz\" is not known (-H lists", false},
      // A value that is missing or outside its list: no default stands in for it.
      {{intract, name, from, into, "--password"}, 1, "Option \"password\" needs a value", false},
      {{intract, name, from, into, "--password="}, 1, "Option \"password\" needs a value", false},
      {{intract, name, from, into, "-copypass"}, 1, "Option \"copypass\" needs a value", false},
      {{intract, name, from, into, "--password=x", "--cipher=AES512"},
       1,
       "Option \"cipher\" needs one of AES128 | AES192 | AES256, not \"AES512\"",
       false},
      {{intract, name, from, into, "--compress=zip"}, 1, "Option \"compress\" needs one of LZ4 | LZMA", false},
      {{intract, "--name", from, into}, 1, "Option \"name\" needs a value", false},
      {{intract, name, "--src", into}, 1, "Option \"src\" needs a value", false},
      {{intract, name, from, "--dest="}, 1, "Option \"dest\" needs a value", false},
      {{intract, name, from, into, "--workers=70000"},
       1,
       "Option \"workers\" needs an unsigned integer up to 65535, not \"70000\"",
       false},
      {{intract, name, from, into, "--maxBox=-1"}, 1, "Option \"maxBox\" needs an unsigned integer up to 4294967295",
       false},
      {{intract, name, from, into, "--frameSize=lots"}, 1, "Option \"frameSize\" needs a size from 1 MB to 20 GB",
       false},
      {{intract, name, from, into, "--optimize=maybe"}, 1, "Option \"optimize\" needs true or false", false},
      {{"--method"}, 1, "Option \"method\" needs a value", false},
      {{"--method=INFO", "--vorlan"}, 1, "Option \"vorlan\" needs a value", false},
      {{"--method=INFO", "--vorlan=" + box, "--nid=abc"}, 1,
       "Option \"nid\" needs a node id (an unsigned integer), not \"abc\"", false},
      {{"--method=INFO", "--vorlan=" + box, "--nid=-1"}, 1, "Option \"nid\" needs a node id", false},
      {{"--method=INFO", "--vorlan=" + box, "--nid=3.5"}, 1, "Option \"nid\" needs a node id", false},
      {{"--method=MOVE", "--vorlan=" + box, "--nids=1|x", "--dest=0"}, 1, "Option \"nids\" needs node ids", false},
      {{"--method=INFO", "--vorlan=" + box},
       1,
       "Option \"nid\" (from VORLAN_NID) needs a node id (an unsigned integer), not \"abc\"",
       false,
       {"VORLAN_NID=abc"}},
      // A number or a size from the environment takes the same forms.
      {{intract, name, from, into},
       1,
       "Option \"maxCache\" (from VORLAN_MAXCACHE) needs an unsigned integer up to 4294967295, not \" 5\"",
       false,
       {"VORLAN_MAXCACHE= 5"}},
      {{intract, name, from, into},
       1,
       "Option \"frameSize\" (from VORLAN_FRAMESIZE) needs a size from 1 MB to 20 GB",
       false,
       {"VORLAN_FRAMESIZE=64MB "}},
      // What still runs: a flag word, a one-value list, the root by number, an empty variable
      // (not set).
      {{intract, name, from, into, "--optimize=off", "--blacklist=tmp"}, 0, "", true},
      {{intract, name, from, into}, 0, "", true, {"VORLAN_MAXBOX=", "VORLAN_FRAMESIZE="}},
      {{"--method=COUNT", "--vorlan=" + box, "--nid=0"}, 0, "Count: 2", false},
      // --help and -h are -H.
      {{"--help"}, 0, "usage: vorlan [-V | --version] [-H | --info]", false},
      {{"-h"}, 0, "usage: vorlan [-V | --version] [-H | --info]", false},
      // A wrong password, a wrong copy password.
      {{"--method=INFO", "--vorlan=" + scratch.path("boxes/sealed.avn"), "--password=wrong"},
       1,
       "The password is wrong or the container is damaged (encrypted, the two cannot be told apart)",
       false},
      {{"--method=EXTRACT", "--vorlan=" + scratch.path("boxes/sealed.avn"), "--password=wrong", into},
       1,
       "The password is wrong or the container is damaged",
       false},
      {{"--method=DELETE", "--vorlan=" + scratch.path("boxes/guarded.avn"), "--nid=1", "--copypass=wrong"},
       1,
       "The copy password is wrong or the container is damaged (the two cannot be told apart)",
       false},
      // A configuration file serves every method, through the same checks.
      {{"--config=cfg.json"}, 0, "Count: 2", false, {}, R"({"work": {"method": "COUNT", "vorlan": ")" + box + "\"}}"},
      {{"--config=cfg.json", "--method=INTRACT"},
       0,
       "",
       true,
       {},
       R"({"work": {"name": "fromfile", "src": ")" + source + R"(", "dest": ".", "nid": "0"}})"},
      {{"--config=cfg.json"},
       1,
       "Option \"pasword\" (in the configuration file) is not known: " + wrongName,
       false,
       {},
       R"({"work": {"method": "INTRACT", "name": "x", "src": ")" + source + R"(", "pasword": "s"}})"},
      {{"--config=cfg.json", "--method=INFO", "--vorlan=" + box},
       1,
       "Option \"nid\" (in the configuration file) needs a node id (an unsigned integer), not \"abc\"",
       false,
       {},
       R"({"work": {"nid": "abc"}})"},
      {{"--config=cfg.json", "--vorlan=" + box},
       1,
       "Member \"method\" of the configuration file is not known: options belong in its \"work\" object",
       false,
       {},
       R"({"method": "INFO"})"},
      // A key given twice: only one value could be taken and the others would go unchecked.
      {{"--config=cfg.json", intract, name, from, into},
       1,
       "Option \"maxBox\" is given more than once in configuration file \"cfg.json\": give it once",
       false,
       {},
       R"({"work": {"maxBox": 0, "maxBox": -1}})"},
      {{"--config=cfg.json", intract, name, from, into},
       1,
       "Option \"maxBox\" is given more than once in configuration file \"cfg.json\"",
       false,
       {},
       R"({"work": {"maxBox": -1, "maxBox": 0}})"},
      {{"--config=cfg.json", intract, name, from, into},
       1,
       "Option \"compress\" is given more than once in configuration file \"cfg.json\"",
       false,
       {},
       R"({"work": {"compress": "zstd", "compress": "bogus"}})"},
      {{"--config=cfg.json", intract, name, from, into},
       1,
       "Option \"frameSize\" is given more than once in configuration file \"cfg.json\"",
       false,
       {},
       R"({"work": {"frameSize": "64MB", "frameSize": "-1MB"}})"},
      {{"--config=cfg.json", intract, name, from, into},
       1,
       "Member \"work\" is given more than once in configuration file \"cfg.json\"",
       false,
       {},
       R"({"work": {"compress": "zstd"}, "work": {"compress": "bogus"}})"},
      {{"--config=cfg.json", intract, name, from, into},
       1,
       "Member \"work.blacklist.k\" is given more than once in configuration file \"cfg.json\"",
       false,
       {},
       R"({"work": {"blacklist": {"k": "tmp", "k": "*.x/y"}}})"},
      {{"--config=missing.json", "--method=INFO", "--vorlan=" + box},
       1,
       "Configuration file \"missing.json\" could not be read",
       false},
  };
  int serial = 0;
  for (const Case& test : cases) {
    const std::string directory = scratch.path("run" + std::to_string(++serial));
    testing::makeDirectory(directory);
    if (!test.config.empty()) testing::writeText(directory + "/cfg.json", test.config);
    const std::vector<std::string> arguments = inDirectory(test.arguments, directory);
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const std::set<std::string> before = filesBelow(directory);
    const Ran ran = testing::runProgram(program, arguments, directory, scratch, test.environment);
    EXPECT_EQ(ran.status, test.status) << ran.out;
    EXPECT_NE(firstLine(ran.out).find(test.first), std::string::npos) << ran.out;
    EXPECT_EQ(filesBelow(directory) != before, test.written) << ran.out;
    // Into a file: no colour, no terminal sequence.
    EXPECT_EQ(ran.out.find('\033'), std::string::npos) << ran.out;
    // A secret is never repeated.
    EXPECT_EQ(ran.out.find("secret"), std::string::npos) << ran.out;
  }
}

// Standard output of the run, as the child's descriptor 1 is made just before the program starts.
enum class output_t { FILE, FULL_DISK, CLOSED_PIPE };

std::function<void()> standardOutput(output_t output) {
  switch (output) {
    case output_t::FILE:
      return nullptr;
    case output_t::FULL_DISK:
      return [] {
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) ::_exit(126);
      };
    case output_t::CLOSED_PIPE:
      // A reader that went away before the first line: `| head -0`.
      return [] {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) ::_exit(126);
        ::close(ends[0]);
        ::close(ends[1]);
      };
  }
  return nullptr;
}

// What a run cannot do as asked, through the program: output that could not be written, a cipher
// without a password, a copy password that would not be kept, a size that is no size or that the
// container cannot hold. Each ends with status 1, says why (the lost output on standard error,
// the option on standard output), and leaves the run's directory as it was: no destination made.
TEST_F(OptionsCli, ARunThatCannotDoWhatWasAskedFailsAndMakesNothing) {
  struct Case {
    std::vector<std::string> arguments;  // "@" stands for the run's own directory
    output_t output;
    int status;
    std::string said;                 // a part of standard error for a full disk, else of standard output
    std::vector<std::string> unsaid;  // in neither
  };
  const std::string intract = "--method=INTRACT";
  const std::string name = "--name=made";
  const std::string from = "--src=" + source;
  const std::string into = "--dest=@/out";
  const std::string lost = "Standard output could not be written: No space left on device";
  const std::string copyWord = "--copypass=Copy-Word-9";
  const std::string copyNeeds =
      "Option \"copypass\" needs \"copyright\" and an \"author\" or a \"description\": the copy password is kept "
      "only in such an author record, and ";
  const std::string sizeNeeds = "Option \"frameSize\" needs a size from 1 MB to 20 GB in whole bytes: a number, one "
                                "space or none, and one unit of B, KB, MB, GB, TB in any case (64MB, 1.5 GB, "
                                "1048576B), not \"";
  const auto upTo = [](const std::string& key, const std::string& most, const std::string& given) {
    return "Option \"" + key + "\" needs an unsigned integer up to " + most + ", not \"" + given + "\"";
  };
  const std::string sealed = scratch.path("boxes/sealed.avn");
  const std::string sealedWord = "--password=right-horse-battery";
  const auto keptOnly = [](const std::string& key) {
    return "Option \"" + key +
           "\" is kept only by a new container (INTRACT): an edit keeps the protection and the author record its "
           "container was packed with";
  };
  const std::vector<Case> cases = {
      // A listing, a figure or the usage text into a full disk.
      {{"--method=INFO", "--vorlan=" + box}, output_t::FULL_DISK, 1, lost, {}},
      {{"--method=COUNT", "--vorlan=" + box}, output_t::FULL_DISK, 1, lost, {}},
      {{"-H"}, output_t::FULL_DISK, 1, lost, {}},
      // A packing whose report is lost has not said that it packed.
      {{intract, "--name=lost", from, "--dest=" + scratch.path("boxes")}, output_t::FULL_DISK, 1, lost, {}},
      // A cipher without a password.
      {{intract, name, from, into, "--cipher=AES256"},
       output_t::FILE,
       1,
       "Option \"cipher\" needs \"password\" as well: without a password nothing is encrypted",
       {}},
      // A copy password with nothing to keep it in, or on a container no one may edit.
      {{intract, name, from, into, copyWord}, output_t::FILE, 1, copyNeeds + "\"copyright\" is not given",
       {"Copy-Word-9"}},
      {{intract, name, from, into, copyWord, "--copyright=Ann"},
       output_t::FILE,
       1,
       copyNeeds + "neither \"author\" nor \"description\" is given",
       {"Copy-Word-9"}},
      {{intract, name, from, into, copyWord, "--author=Ann"}, output_t::FILE, 1,
       copyNeeds + "\"copyright\" is not given", {"Copy-Word-9"}},
      {{intract, name, from, into, copyWord, "--copyright=Ann", "--description=D", "--noedit"},
       output_t::FILE,
       1,
       "Option \"copypass\" cannot go with \"noedit\": a container made with noedit can never be edited",
       {"Copy-Word-9"}},
      // Sizes that are not sizes: each would have been read as another one, or as none.
      {{intract, name, from, into, "--frameSize=-1MB"}, output_t::FILE, 1, sizeNeeds + "-1MB\"", {}},
      {{intract, name, from, into, "--frameSize=1,5GB"}, output_t::FILE, 1, sizeNeeds + "1,5GB\"", {}},
      {{intract, name, from, into, "--frameSize=about 64MB"}, output_t::FILE, 1, sizeNeeds + "about 64MB\"", {}},
      {{intract, name, from, into, "--frameSize=1.5.3MB"}, output_t::FILE, 1, sizeNeeds + "1.5.3MB\"", {}},
      {{intract, name, from, into, "--frameSize=1048576"}, output_t::FILE, 1, sizeNeeds + "1048576\"", {}},
      {{intract, name, from, into, "--frameSize=64M"}, output_t::FILE, 1, sizeNeeds + "64M\"", {}},
      // More than one space, a tab, blanks around it, or a fraction of a byte that would be rounded.
      {{intract, name, from, into, "--frameSize=64  MB"}, output_t::FILE, 1, sizeNeeds + "64  MB\"", {}},
      {{intract, name, from, into, "--frameSize=64\tMB"}, output_t::FILE, 1, sizeNeeds + "64?MB\"", {}},
      {{intract, name, from, into, "--frameSize= 64MB"}, output_t::FILE, 1, sizeNeeds + " 64MB\"", {}},
      {{intract, name, from, into, "--frameSize=64MB "}, output_t::FILE, 1, sizeNeeds + "64MB \"", {}},
      {{intract, name, from, into, "--frameSize=1048576.5B"}, output_t::FILE, 1, sizeNeeds + "1048576.5B\"", {}},
      {{intract, name, from, into, "--frameSize=1.0000001MB"}, output_t::FILE, 1, sizeNeeds + "1.0000001MB\"", {}},
      // A bare number is digits alone: a sign or blanks are no part of it.
      {{intract, name, from, into, "--maxFrame=+5"}, output_t::FILE, 1, upTo("maxFrame", "4294966271", "+5"), {}},
      {{intract, name, from, into, "--minFrame=+5"}, output_t::FILE, 1, upTo("minFrame", "4032823295", "+5"), {}},
      {{intract, name, from, into, "--maxCache=+5"}, output_t::FILE, 1, upTo("maxCache", "4294967295", "+5"), {}},
      {{intract, name, from, into, "--maxCache= 5"}, output_t::FILE, 1, upTo("maxCache", "4294967295", " 5"), {}},
      {{intract, name, from, into, "--maxBox=0 "}, output_t::FILE, 1, upTo("maxBox", "4294967295", "0 "), {}},
      {{intract, name, from, into, "--workers=+2"}, output_t::FILE, 1, upTo("workers", "65535", "+2"), {}},
      {{"--method=INFO", "--vorlan=" + box, "--nid=+1"}, output_t::FILE, 1,
       "Option \"nid\" needs a node id (an unsigned integer), not \"+1\"", {}},
      {{"--method=MOVE", "--vorlan=" + box, "--nids=1| 2", "--dest=0"}, output_t::FILE, 1,
       "Option \"nids\" needs node ids (unsigned integers joined by \"|\"), not \"1| 2\"", {"Moving status"}},
      // A box smaller than the pieces files are cut into, or than the frames read back.
      {{intract, name, from, into, "--maxBox=1"},
       output_t::FILE,
       1,
       "Option \"maxBox\" needs 0 (the default, 10 GB) or at least 524290048 bytes, so that a piece of a file (half "
       "of frameSize: 262144000) and a frame read back (twice maxFrame + minFrame: 524290048) fit, not \"1\"",
       {"Data size"}},
      {{intract, name, from, into, "--frameSize=64MB", "--maxFrame=1048576", "--maxBox=4194304"},
       output_t::FILE,
       1,
       "Option \"maxBox\" needs 0 (the default, 10 GB) or at least 33554432 bytes",
       {}},
      {{"--method=INFO", "--vorlan=" + box, "--maxBox=1048576"},
       output_t::FILE,
       1,
       "Option \"maxBox\" needs 0 (the default, 10 GB) or at least 524290048 bytes",
       {"damaged"}},
      // A password or cipher an edit of a container packed in clear could not use.
      {{"--method=APPEND", "--vorlan=" + box, from, "--password=a-long-random-password-123456"},
       output_t::FILE,
       1,
       "The container is not encrypted: an edit keeps it so, and cannot use the \"password\" or \"cipher\" given",
       {"Append, is done"}},
      {{"--method=APPEND", "--vorlan=" + box, from, "--password=a-long-random-password-123456", "--cipher=AES256"},
       output_t::FILE,
       1,
       "The container is not encrypted",
       {"Append, is done"}},
      {{"--method=DELETE", "--vorlan=" + box, "--nid=1", "--password=a-long-random-password-123456"},
       output_t::FILE,
       1,
       "The container is not encrypted",
       {"Delete, is done"}},
      // Another cipher than the one an encrypted container keeps: the edit could not use it either.
      {{"--method=APPEND", "--vorlan=" + sealed, from, sealedWord, "--cipher=AES128"},
       output_t::FILE,
       1,
       "Option \"cipher\" asks for AES128, but the container is encrypted with AES256: an edit keeps its cipher; "
       "give AES256 or no cipher, or pack the data anew to change it",
       {"Append, is done"}},
      {{"--method=RENAME", "--vorlan=" + sealed, "--nid=1", "--name=renamed", sealedWord, "--cipher=aes192"},
       output_t::FILE,
       1,
       "Option \"cipher\" asks for AES192, but the container is encrypted with AES256",
       {"Rename status"}},
      {{"--method=DELETE", "--vorlan=" + sealed, "--nid=1", sealedWord, "--cipher=AES128"},
       output_t::FILE,
       1,
       "Option \"cipher\" asks for AES128, but the container is encrypted with AES256",
       {"Delete, is done"}},
      {{"--method=MKLINK", "--vorlan=" + sealed, "--nid=1", "--name=latest", sealedWord, "--cipher=AES192"},
       output_t::FILE,
       1,
       "Option \"cipher\" asks for AES192, but the container is encrypted with AES256",
       {}},
      {{"--method=MOVE", "--vorlan=" + sealed, "--nid=1", "--dest=0", sealedWord, "--cipher=AES128"},
       output_t::FILE,
       1,
       "Option \"cipher\" asks for AES128, but the container is encrypted with AES256",
       {"Moving status"}},
      // Edit protection or an author record asked of an edit, which keeps its container's: the run
      // would say done and leave the container as open to edits, and as unsigned, as before.
      {{"--method=APPEND", "--vorlan=" + sealed, from, sealedWord, "--noedit"}, output_t::FILE, 1,
       keptOnly("noedit"), {"Append, is done"}},
      {{"--method=DELETE", "--vorlan=" + sealed, "--nid=1", sealedWord, copyWord, "--copyright=Ann", "--author=Ann"},
       output_t::FILE, 1, keptOnly("copyright"), {"Delete, is done", "Copy-Word-9"}},
      {{"--method=RENAME", "--vorlan=" + sealed, "--nid=1", "--name=renamed", sealedWord, "--description=D"},
       output_t::FILE, 1, keptOnly("description"), {"Rename status"}},
      {{"--method=MKLINK", "--vorlan=" + sealed, "--nid=1", "--name=latest", sealedWord, "--contacts=ann@x"},
       output_t::FILE, 1, keptOnly("contacts"), {}},
      {{"--method=MOVE", "--vorlan=" + sealed, "--nid=1", "--dest=0", sealedWord, "--author=Ann"}, output_t::FILE,
       1, keptOnly("author"), {"Moving status"}},
      // Frame limits whose sum no frame of the file can hold, alone or with the other.
      {{intract, name, from, into, "--maxFrame=4294967295"},
       output_t::FILE,
       1,
       "Option \"maxFrame\" needs at most 4294966271, so that maxFrame + minFrame (4294967295 + 1024) fit in "
       "4294967295 bytes, not \"4294967295\"",
       {"Frame limits"}},
      // Past any number, a frame limit is told the bound the other one leaves it, not the field's.
      {{intract, name, from, into, "--maxFrame=4294967296"},
       output_t::FILE,
       1,
       "Option \"maxFrame\" needs an unsigned integer up to 4294966271, not \"4294967296\"",
       {"4294967295", "Frame limits"}},
      {{intract, name, from, into, "--maxFrame=99999999999", "--minFrame=1"},
       output_t::FILE,
       1,
       "Option \"maxFrame\" needs an unsigned integer up to 4294967294, not \"99999999999\"",
       {"4294967295"}},
      {{intract, name, from, into, "--minFrame=4294967296"},
       output_t::FILE,
       1,
       "Option \"minFrame\" needs an unsigned integer up to 4032823295, not \"4294967296\"",
       {"4294967295"}},
      {{intract, name, from, into, "--maxFrame=4294966272"},
       output_t::FILE,
       1,
       "Option \"maxFrame\" needs at most 4294966271, so that maxFrame + minFrame (4294966272 + 1024) fit",
       {}},
      {{intract, name, from, into, "--minFrame=4294967000"},
       output_t::FILE,
       1,
       "Option \"minFrame\" needs at most 4032823295, so that maxFrame + minFrame (262144000 + 4294967000) fit",
       {"Frame limits"}},
      {{intract, name, from, into, "--maxFrame=2147483648", "--minFrame=2147483648", "--maxBox=1"},
       output_t::FILE,
       1,
       "Option \"maxFrame\" needs at most 2147483647, so that maxFrame + minFrame (2147483648 + 2147483648) fit",
       {"Frame limits", "\"maxBox\""}},
  };
  int serial = 0;
  for (const Case& test : cases) {
    const std::string directory = scratch.path("cannot" + std::to_string(++serial));
    testing::makeDirectory(directory);
    const std::vector<std::string> arguments = inDirectory(test.arguments, directory);
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const std::set<std::string> before = filesBelow(directory);
    const std::set<std::string> boxes = filesBelow(scratch.path("boxes"));
    const std::string sealedBytes = testing::contentOf(sealed);
    const Ran ran =
        testing::runProgram(program, arguments, directory, scratch, {}, nullptr, 120, standardOutput(test.output));
    EXPECT_EQ(ran.status, test.status) << ran.out << ran.err;
    const std::string& said = test.output == output_t::FULL_DISK ? ran.err : ran.out;
    EXPECT_NE(said.find(test.said), std::string::npos) << ran.out << ran.err;
    for (const std::string& unsaid : test.unsaid) {
      EXPECT_EQ((ran.out + ran.err).find(unsaid), std::string::npos) << ran.out << ran.err;
    }
    EXPECT_EQ(filesBelow(directory), before);
    // Only the packing into a full disk may add to the boxes: the output is what it lost.
    if (std::find(test.arguments.begin(), test.arguments.end(), "--name=lost") == test.arguments.end()) {
      EXPECT_EQ(filesBelow(scratch.path("boxes")), boxes);
    }
    EXPECT_TRUE(testing::contentOf(sealed) == sealedBytes) << "the encrypted container was changed";
  }
}

// Standing settings of the environment or a configuration file serve the packs among the runs
// they reach: an edit leaves them unused without a word, as it does "noedit" turned off.
TEST_F(OptionsCli, AnEditLeavesStandingProtectionAndAuthorSettingsQuietly) {
  testing::writeText(scratch.path("cfg.json"), R"({"work": {"description": "nightly"}})");
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> environment;
  };
  const std::vector<Case> cases = {
      {{}, {"VORLAN_NOEDIT=true", "VORLAN_AUTHOR=Ann", "VORLAN_COPYRIGHT=Ann"}},
      {{"--config=" + scratch.path("cfg.json")}, {}},
      {{"--noedit=false"}, {}},
  };
  int serial = 0;
  for (const Case& test : cases) {
    const std::string added = scratch.path("added" + std::to_string(++serial) + ".txt");
    testing::writeText(added, "added\n");
    std::vector<std::string> arguments{"--method=APPEND", "--vorlan=" + box, "--src=" + added};
    arguments.insert(arguments.end(), test.extra.begin(), test.extra.end());
    SCOPED_TRACE(::testing::PrintToString(arguments) + ::testing::PrintToString(test.environment));
    const Ran ran = testing::runProgram(program, arguments, scratch.path("boxes"), scratch, test.environment);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    const Ran checked = testing::runProgram(program, {"--method=DIAGNOSTIC", "--vorlan=" + box},
                                            scratch.path("boxes"), scratch);
    EXPECT_NE(testing::plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
  }
}

// An edit that names the cipher the container keeps, in any case, is made with it.
TEST_F(OptionsCli, AnEditNamingTheContainersOwnCipherIsMade) {
  const std::string sealed = scratch.path("boxes/sealed.avn");
  const std::string added = scratch.path("added.txt");
  testing::writeText(added, "added\n");
  const std::string word = "--password=right-horse-battery";
  const Ran ran = testing::runProgram(
      program, {"--method=APPEND", "--vorlan=" + sealed, "--src=" + added, word, "--cipher=aes256"},
      scratch.path("boxes"), scratch);
  EXPECT_EQ(ran.status, 0) << ran.out;
  const Ran listed = testing::runProgram(program, {"--method=INFO", "--vorlan=" + sealed, word},
                                         scratch.path("boxes"), scratch);
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_NE(listed.out.find("added.txt"), std::string::npos) << listed.out;
}

// What stays: the sizes README gives are taken, a box as large as the pieces and the frames is
// enough to pack and to read back, and a reader that stops early is no failure.
TEST_F(OptionsCli, SizesInTheirFormsAndReadersThatStopEarlyStayAccepted) {
  int serial = 0;
  const std::vector<std::vector<std::string>> sizes = {
      {"--frameSize=64 MB"},
      {"--frameSize=64mb"},
      {"--frameSize=1.5GB"},
      {"--frameSize=1048576B"},
      {"--frameSize=1.25 MB"},
      {"--frameSize=1MB", "--maxFrame=262144", "--maxBox=526336"},
      // The largest frame limits the refusals name.
      {"--maxFrame=4294966271"},
      {"--minFrame=4032823295"},
  };
  for (const std::vector<std::string>& extra : sizes) {
    SCOPED_TRACE(extra.front());
    const std::string named = "sized" + std::to_string(++serial);
    std::vector<std::string> arguments{"--method=INTRACT", "--name=" + named, "--src=" + source,
                                       "--dest=" + scratch.path("boxes")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Ran ran = testing::runProgram(program, arguments, scratch.path("boxes"), scratch);
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_TRUE(testing::present(scratch.path("boxes/" + named + ".avn"))) << ran.out;
    // Read back with the same limits: every frame fits the box.
    std::vector<std::string> check{"--method=DIAGNOSTIC", "--vorlan=" + scratch.path("boxes/" + named + ".avn")};
    check.insert(check.end(), extra.begin(), extra.end());
    const Ran checked = testing::runProgram(program, check, scratch.path("boxes"), scratch);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_NE(checked.out.find("OK 100%"), std::string::npos) << checked.out;
  }
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--method=INFO", "--vorlan=" + box}, {"-H"}}) {
    SCOPED_TRACE(arguments.front());
    const Ran ran = testing::runProgram(program, arguments, scratch.path("boxes"), scratch, {}, nullptr, 120,
                                        standardOutput(output_t::CLOSED_PIPE));
    EXPECT_EQ(ran.err, "");
    EXPECT_NE(ran.status, 1);
  }
}

TEST_F(OptionsCli, HelpIsTheUsageTextOfH) {
  const std::string work = scratch.path("boxes");
  const Ran usage = testing::runProgram(program, {"-H"}, work, scratch);
  for (const char* asked : {"--help", "-h", "--info"}) {
    const Ran ran = testing::runProgram(program, {asked}, work, scratch);
    EXPECT_EQ(ran.status, 0) << asked;
    EXPECT_EQ(ran.out, usage.out) << asked;
  }
  EXPECT_EQ(usage.out, withoutSequences(reports::usageText(methodLines(), "vorlan")));
}

TEST_F(OptionsCli, ColoursOnlyOnATerminalWithoutNoColor) {
  const std::string work = scratch.path("boxes");
  const std::vector<std::string> count = {"--method=COUNT", "--vorlan=" + box};
  const std::string coloured = reports::countLine(2);
  const std::string plain = withoutSequences(coloured);
  ASSERT_NE(coloured, plain);

  EXPECT_EQ(testing::runOnTerminal(program, count, work).out, coloured);
  EXPECT_EQ(testing::runOnTerminal(program, count, work, {"NO_COLOR="}).out, coloured);
  EXPECT_EQ(testing::runOnTerminal(program, count, work, {"NO_COLOR=1"}).out, plain);
  EXPECT_EQ(testing::runProgram(program, count, work, scratch).out, plain);

  // A log line on a terminal keeps its colours; the text is the same without them.
  const std::vector<std::string> missing = {"--method=INFO", "--vorlan=" + scratch.path("none.avn")};
  const Ran onTerminal = testing::runOnTerminal(program, missing, work);
  const Ran intoFile = testing::runProgram(program, missing, work, scratch);
  EXPECT_NE(onTerminal.out.find("\033[31m\033[1mError\033[0m"), std::string::npos) << onTerminal.out;
  EXPECT_EQ(firstLine(intoFile.out).rfind("Error ", 0), 0U) << intoFile.out;
  EXPECT_NE(intoFile.out.find(" VORLAN : Container file \""), std::string::npos) << intoFile.out;
  EXPECT_EQ(intoFile.out.find('\033'), std::string::npos) << intoFile.out;

  // The progress screen into a file: its texts without the screen's sequences.
  const Ran screen = testing::runProgram(
      program, {"--method=INTRACT", "--name=shown", "--src=" + source, "--dest=" + work, "--progress"}, work, scratch);
  EXPECT_EQ(screen.status, 0) << screen.out;
  EXPECT_EQ(screen.out.find('\033'), std::string::npos) << screen.out;
  EXPECT_NE(screen.out.find("Result: Container created successfully"), std::string::npos) << screen.out;
}

// Status lines of a pack of many files: the percent climbs node by node (not only at the rare
// dumps of the packing) and a last line says 100 percent once the container is in place.
TEST_F(OptionsCli, StatusFollowsAPackToItsEnd) {
  const std::string many = scratch.path("many");
  testing::makeDirectory(many);
  for (int index = 0; index < 40; ++index) {
    testing::writeText(many + "/f" + std::to_string(index) + ".bin", std::string(64 * 1024, static_cast<char>('a' + index % 26)));
  }
  const std::string work = scratch.path("boxes");
  const Ran ran = testing::runProgram(
      program, {"--method=INTRACT", "--name=many", "--src=" + many, "--dest=" + work, "--status", "--workers=1"}, work,
      scratch);
  ASSERT_EQ(ran.status, 0) << ran.out;
  std::vector<unsigned> percents;
  std::string last;
  std::istringstream lines(ran.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("[", 0) != 0) continue;
    percents.push_back(static_cast<unsigned>(std::stoul(line.substr(1))));
    last = line;
  }
  ASSERT_GE(percents.size(), 40U) << ran.out;
  for (size_t index = 1; index < percents.size(); ++index) EXPECT_GE(percents[index], percents[index - 1]) << ran.out;
  EXPECT_GE(std::set<unsigned>(percents.begin(), percents.end()).size(), 20U) << ran.out;
  EXPECT_EQ(last, "[100%] Container created successfully\r") << ran.out;
}

}  // namespace
}  // namespace brivok
