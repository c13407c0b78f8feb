// The built program acts on what the user names: a name searched finds the file of that name
// first among many alike, EXTRACT takes exactly the nodes of --nids or --nid (an unknown one is
// an error naming it), a list entry "*.ext" names that extension only, a folder named in a list
// is packed and said to be, a method that reads one node refuses a list, APPEND to a segmented
// container works on packing's terms and says which term is not met, a name that is not UTF-8
// is found by its bytes without a conversion error on the screen, and a method that acts on a
// file refuses the id of a later piece of it, naming the file's own id.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_support.hpp"

namespace brivok {
namespace {

using testing::Ran;
// The name lines of a listing in the order printed ("File: /a.txt", "Folder: /sub").
std::vector<std::string> namesListed(const std::string& output) {
  std::vector<std::string> names;
  std::istringstream lines(testing::plain(output));
  std::string line;
  while (std::getline(lines, line)) {
    for (const std::string label : {"File:", "Folder:", "Link:"}) {
      if (line.rfind("+ " + label, 0) != 0) continue;
      const size_t value = line.find_first_not_of(' ', label.size() + 2);
      names.push_back(label + " " + (value == std::string::npos ? std::string() : line.substr(value)));
    }
  }
  return names;
}

// The regular files below root as {relative path: content}.
std::map<std::string, std::string> filesBelow(const std::string& root) {
  std::map<std::string, std::string> found;
  if (!std::filesystem::exists(root)) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      found[entry.path().lexically_relative(root).string()] = testing::contentOf(entry.path().string());
    }
  }
  return found;
}

// An empty file, made the cheapest way: tens of thousands are made per test.
void touchFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

const std::map<std::string, std::string> sourceFiles = {
    {"a.txt", "alpha\n"}, {"sub/b.txt", "beta\n"}, {"sub/deep/c.txt", "gamma\n"}, {"other/d.txt", "delta\n"}};

class SelectCli : public ::testing::Test {
 protected:
  void SetUp() override {
    source = scratch.path("src");
    for (const auto& [path, content] : sourceFiles) {
      std::filesystem::create_directories(std::filesystem::path(source + "/" + path).parent_path());
      testing::writeText(source + "/" + path, content);
    }
    testing::makeDirectory(scratch.path("work"));
  }

  Ran run(const std::vector<std::string>& arguments) {
    static const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";
    return testing::runProgram(program, arguments, scratch.path("work"), scratch);
  }

  // Packs from into work/<name>.avn with the extra options; the run must succeed.
  std::string pack(const std::string& name, const std::string& from, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"--method=INTRACT", "--name=" + name, "--src=" + from,
                                       "--dest=" + scratch.path("work")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Ran ran = run(arguments);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    return scratch.path("work/" + name + ".avn");
  }

  // Every node of the container as {"File: /sub/b.txt": id}, folder by folder.
  std::map<std::string, std::string> ids(const std::string& container, const std::string& folder = "0") {
    std::map<std::string, std::string> found;
    for (const auto& [name, fields] : testing::blocks(run({"--method=INFO", "--vorlan=" + container, "--nid=" + folder}).out)) {
      found[name] = fields.at("ID");
      if (name.rfind("Folder: ", 0) == 0) {
        for (const auto& inner : ids(container, fields.at("ID"))) found.insert(inner);
      }
    }
    return found;
  }

  // Extracts into a new directory with the options; the run's outcome and the directory.
  std::pair<Ran, std::string> extract(const std::string& container, const std::vector<std::string>& extra) {
    const std::string target = scratch.path("out" + std::to_string(++outputs));
    std::vector<std::string> arguments{"--method=EXTRACT", "--vorlan=" + container, "--dest=" + target};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return {run(arguments), target};
  }

  // Each name searched without --exact lists its own file first, and every hit that is the
  // query before any that is not.
  void expectFoundFirst(const std::string& container, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      const std::string name = path.substr(path.rfind('/') + 1);
      const Ran ran = run({"--method=SEARCH", "--vorlan=" + container, "--name=" + name});
      EXPECT_EQ(ran.status, 0) << name;
      const std::vector<std::string> listed = namesListed(ran.out);
      const auto isItself = [&name](const std::string& line) {
        return line.size() > name.size() && line.compare(line.size() - name.size() - 1, std::string::npos, "/" + name) == 0;
      };
      const auto firstOther = std::find_if_not(listed.begin(), listed.end(), isItself);
      EXPECT_NE(listed.begin(), firstOther) << name << " is not first:\n" << ran.out.substr(0, 2000);
      EXPECT_NE(std::find(listed.begin(), firstOther, "File: " + path), firstOther) << name;
      EXPECT_EQ(std::find_if(firstOther, listed.end(), isItself), listed.end()) << name;
    }
  }

  testing::ScratchDir scratch;
  std::string source;
  unsigned outputs = 0;
};

// ---- a name among many alike ----

TEST_F(SelectCli, EachOfFiftyThousandNearlyIdenticalNamesIsFoundFirst) {
  constexpr unsigned count = 50000;
  const std::string big = scratch.path("big");
  testing::makeDirectory(big);
  for (unsigned n = 1; n <= count; ++n) touchFile(big + "/f_" + std::to_string(n) + ".txt");
  testing::writeText(big + "/f_12345.txt", "the one named\n");
  const std::string container = pack("big", big);

  // The names the fault was seen with, then a spread of the others.
  std::vector<std::string> paths;
  for (const unsigned n : {12345U, 10000U, 22222U, 33333U, 44444U, 31415U, 1U, 9U, 99U, 50000U}) {
    paths.push_back("/f_" + std::to_string(n) + ".txt");
  }
  // Each search is a run of the program over the whole container: a hundred of them are the cost.
  for (unsigned n = 17; n <= count; n += 499) paths.push_back("/f_" + std::to_string(n) + ".txt");
  expectFoundFirst(container, paths);

  // Asked exactly, by another case, and extracted by name: the file named is there.
  const Ran exact = run({"--method=SEARCH", "--vorlan=" + container, "--name=F_12345.TXT", "--exact"});
  EXPECT_EQ(namesListed(exact.out), std::vector<std::string>{"File: /f_12345.txt"});
  const auto [extracted, target] = extract(container, {"--name=f_12345.txt"});
  EXPECT_EQ(extracted.status, 0) << extracted.out;
  EXPECT_EQ(testing::contentOf(target + "/f_12345.txt"), "the one named\n");
}

// A documentation tree as a system installs it: hundreds of package folders that each hold the
// same few names (copyright, changelog.Debian.gz, ...), and some with names made of the same
// words. Names that many nodes share crowd the vector index, so a name held by few was left out
// of the index's nearest candidates.
TEST_F(SelectCli, EveryFileOfADocumentationTreeIsFoundFirstByItsName) {
  const std::string docs = scratch.path("docs");
  const std::vector<std::string> words = {
      "api",       "symbols",     "config",        "configuration", "policy",     "style",    "design",
      "proto",     "stream",      "streaming",     "compression",   "decompression", "array", "arrays",
      "unions",    "enums",       "threads",       "bytes",         "options",    "documentation", "reference",
      "topics",    "index",       "module",        "modules",       "python",     "install",  "usage",
      "tutorial",  "example",     "manual",        "guide",         "faq",        "simple",   "multiple",
      "dictionary", "parallel",   "seekable",      "memory",        "alloc",      "tcmalloc", "percpu",
      "functions", "pointers",    "structs",       "types",         "errors",     "signals",  "files",
      "sockets"};
  const std::vector<std::string> extensions = {".html", ".txt", ".txt.gz", ".c",  ".h",   ".png",
                                               ".css",  ".js",  ".md",     ".rst", ".gz", ".json"};
  const std::vector<std::string> joins = {"_", "-", ".", ""};
  uint32_t state = 12345;
  const auto pick = [&state](size_t count) {
    state = state * 1103515245U + 12345U;
    return static_cast<size_t>(state >> 8) % count;
  };
  std::vector<std::string> paths;
  unsigned serial = 0;
  for (unsigned package = 0; package < 760; ++package) {
    const std::string folder = "/pkg" + std::to_string(package);
    std::filesystem::create_directories(docs + folder);
    std::vector<std::string> shared = {"copyright", "changelog.Debian.gz"};
    if (package % 8 < 5) shared.push_back("changelog.gz");
    if (package % 8 == 0) shared.insert(shared.end(), {"NEWS.Debian.gz", "README.Debian"});
    for (const std::string& name : shared) touchFile(docs + folder + "/" + name);
    if (package % 4 != 0) continue;
    const std::string inner = folder + "/" + std::vector<std::string>{"html", "examples", "api"}[package % 3];
    std::filesystem::create_directories(docs + inner);
    for (unsigned i = 0; i < 12; ++i) {
      const size_t parts = 2 + pick(2);
      const std::string& join = joins[pick(joins.size())];
      std::string name = words[pick(words.size())];
      for (size_t part = 1; part < parts; ++part) name += join + words[pick(words.size())];
      name += extensions[pick(extensions.size())];
      testing::writeText(docs + inner + "/" + name, name);
      if (++serial % 23 == 0) paths.push_back(inner + "/" + name);
    }
  }
  paths.insert(paths.end(), {"/pkg8/NEWS.Debian.gz", "/pkg759/copyright"});
  const std::string container = pack("docs", docs, {"--compress=lz4"});
  expectFoundFirst(container, paths);
}

// ---- EXTRACT by --nids and --nid ----

TEST_F(SelectCli, ExtractTakesExactlyTheNodesListed) {
  const std::string container = pack("box", source);
  const auto id = ids(container);
  const std::string a = id.at("File: /a.txt");
  const std::string sub = id.at("Folder: /sub");
  const std::string c = id.at("File: /sub/deep/c.txt");
  const std::string d = id.at("File: /other/d.txt");
  using Files = std::map<std::string, std::string>;
  struct Case {
    std::string nids;
    Files expected;
  };
  const Case cases[] = {
      {a + "|" + d, {{"a.txt", "alpha\n"}, {"other/d.txt", "delta\n"}}},
      {a + "|" + a, {{"a.txt", "alpha\n"}}},  // a duplicate once
      {a, {{"a.txt", "alpha\n"}}},            // one id is a list of one
      {sub + "|" + c, {{"sub/b.txt", "beta\n"}, {"sub/deep/c.txt", "gamma\n"}}},  // a folder with its contents
  };
  for (const Case& test : cases) {
    const auto [ran, target] = extract(container, {"--nids=" + test.nids});
    EXPECT_EQ(ran.status, 0) << test.nids << ran.out;
    EXPECT_EQ(filesBelow(target), test.expected) << test.nids;
  }

  // An unknown id anywhere in the list, or as --nid: an error naming it, nothing written.
  struct Refused {
    std::vector<std::string> options;
    std::string message;
  };
  const Refused refused[] = {
      {{"--nids=99|98"}, "Node 99 does not exist"},
      {{"--nids=" + a + "|99"}, "Node 99 does not exist"},
      {{"--nids=99|" + a}, "Node 99 does not exist"},
      {{"--nid=99"}, "Node 99 does not exist"},
      {{"--nid=99", "--name=a.txt"}, "Node 99 does not exist"},
      {{"--nids=" + a + "|x"}, "Option \"nids\" needs node ids (unsigned integers joined by \"|\")"},
      {{"--nids=" + a + "|-3"}, "Option \"nids\" needs node ids (unsigned integers joined by \"|\")"},
      {{"--nids=" + a + "|" + d, "--nid=" + a}, "Option \"nids\" cannot be given with \"nid\" or \"name\""},
      {{"--nids=" + a + "|" + d, "--name=a.txt"}, "Option \"nids\" cannot be given with \"nid\" or \"name\""},
  };
  for (const Refused& test : refused) {
    const auto [ran, target] = extract(container, test.options);
    EXPECT_EQ(ran.status, 1) << test.options[0] << ran.out;
    EXPECT_NE(testing::plain(ran.out + ran.err).find(test.message), std::string::npos) << test.options[0] << ran.out;
    EXPECT_TRUE(filesBelow(target).empty()) << test.options[0];
  }
}

TEST_F(SelectCli, AListEntryWrittenAsAnExtensionNamesOnlyThatExtension) {
  const std::string tree = scratch.path("lists");
  for (const std::string path : {"a.log", "log", "sub/log", "sub/b.log", "b.o", "o"}) {
    std::filesystem::create_directories(std::filesystem::path(tree + "/" + path).parent_path());
    testing::writeText(tree + "/" + path, path + "\n");
  }
  const auto filesIn = [this](const std::string& container) {
    std::set<std::string> files;
    for (const auto& [name, id] : ids(container)) {
      if (name.rfind("File: /", 0) == 0) files.insert(name.substr(7));
    }
    return files;
  };
  using Files = std::set<std::string>;
  struct Case {
    std::string option;
    Files kept;
  };
  const std::vector<Case> cases = {
      {"--blacklist=*.log", {"log", "sub/log", "b.o", "o"}},
      {"--blacklist=*.o", {"a.log", "log", "sub/log", "sub/b.log", "o"}},
      {"--whitelist=*.o", {"b.o"}},
      {"--blacklist=*.log|o", {"log", "sub/log"}},
      // A bare extension, or one after a dot, also names a whole file name.
      {"--blacklist=log", {"b.o", "o"}},
      {"--blacklist=.log", {"b.o", "o"}},
      {"--whitelist=o", {"b.o", "o"}},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string container = pack("lists" + std::to_string(++serial), tree, {c.option});
    EXPECT_EQ(filesIn(container), c.kept);
  }
}

TEST_F(SelectCli, AFolderNamedInAListIsPackedAndSaidToBeOnce) {
  const std::string home = scratch.path("home");
  for (const std::string path : {".git/HEAD", ".git/objects/a1", ".git/objects/b2", "node_modules/x/i.js",
                                 "node_modules/y.js", "lib.js/z.c", "src/m.c", "src/.git/HEAD", "git"}) {
    std::filesystem::create_directories(std::filesystem::path(home + "/" + path).parent_path());
    testing::writeText(home + "/" + path, path + "\n");
  }
  const auto warning = [&home](const std::string& folder) {
    return "\"" + home + "/" + folder + "\" is a folder and is packed: blacklist and whitelist name files, not folders";
  };
  const auto times = [](const std::string& shown, const std::string& text) {
    size_t count = 0;
    for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1)) ++count;
    return count;
  };
  struct Case {
    std::string option;
    std::vector<std::string> named;     // folders warned about, once each
    std::vector<std::string> notNamed;  // folders not warned about
    std::string packed;                 // a file inside a named folder, packed all the same
  };
  const std::vector<Case> cases = {
      {"--blacklist=.git|node_modules", {".git", "src/.git", "node_modules"}, {"src", "lib.js"}, "/.git/objects/a1"},
      {"--blacklist=objects", {".git/objects"}, {".git"}, "/.git/objects/b2"},
      {"--whitelist=node_modules|c", {"node_modules"}, {"src", "lib.js"}, "/lib.js/z.c"},
      // Folders are named whole, never by what looks like an extension; *.ext names no folder.
      {"--blacklist=js|*.git", {}, {"lib.js", ".git", "src/.git"}, "/.git/HEAD"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string name = "home" + std::to_string(++serial);
    const Ran ran = run({"--method=INTRACT", "--name=" + name, "--src=" + home, "--dest=.", c.option});
    const std::string shown = testing::plain(ran.out + ran.err);
    EXPECT_EQ(ran.status, 0) << shown;
    for (const std::string& folder : c.named) EXPECT_EQ(times(shown, warning(folder)), 1u) << folder << "\n" << shown;
    for (const std::string& folder : c.notNamed) EXPECT_EQ(times(shown, warning(folder)), 0u) << folder << "\n" << shown;
    EXPECT_EQ(ids(scratch.path("work/" + name + ".avn")).count("File: " + c.packed), 1u);
  }
}

TEST_F(SelectCli, MethodsThatReadOneNodeRefuseAList) {
  const std::string container = pack("box", source);
  const auto before = ids(container);
  const std::string a = before.at("File: /a.txt");
  const std::string sub = before.at("Folder: /sub");
  const std::string list = "--nids=" + a + "|" + sub;
  const std::string box = "--vorlan=" + container;
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--method=DELETE", box, list},
           {"--method=DELETE", box, list, "--nid=" + a},
           {"--method=RENAME", box, list, "--name=x.txt"},
           {"--method=MKLINK", box, list, "--name=l"},
           {"--method=APPEND", box, list, "--src=" + source + "/a.txt"},
           {"--method=FOLDER", box, list},
           {"--method=INFO", box, list},
           {"--method=DETAILED", box, list},
           {"--method=COUNT", box, list},
           {"--method=SIZE", box, list},
           {"--method=SEARCH", box, list, "--name=txt"},
       }) {
    const Ran ran = run(arguments);
    const std::string method = arguments[0].substr(9);
    EXPECT_EQ(ran.status, 1) << method;
    EXPECT_NE(testing::plain(ran.out).find("Method " + method + " reads one node: give it with --nid (only MOVE and "
                                  "EXTRACT read --nids)"),
              std::string::npos)
        << ran.out;
  }
  EXPECT_EQ(ids(container), before);
}

TEST_F(SelectCli, MklinkToAnUnknownNodeSaysWhichOne) {
  const std::string container = pack("box", source);
  const auto before = ids(container);
  const Ran ran = run({"--method=MKLINK", "--vorlan=" + container, "--nid=4242", "--name=l"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(testing::plain(ran.out).find("Node 4242 does not exist"), std::string::npos) << ran.out;
  EXPECT_EQ(ids(container), before);
}

// ---- the node id of a piece of a file ----

// A file larger than half the frame size is stored in pieces, each with a node id of its own, and
// listings show every one under the file's name. Given a later piece, a method that acts on the
// file would take part of it or nothing: it refuses, says which id to give, and leaves the
// container as it was.
TEST_F(SelectCli, APieceOfAFileIsRefusedWithTheIdOfItsFile) {
  const std::string tree = scratch.path("pieces");
  testing::makeDirectory(tree);
  testing::makeDirectory(tree + "/into");
  std::string bytes(1536 * 1024, '\0');
  for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>(at * 7 / 5);
  testing::writeText(tree + "/f.bin", bytes);
  testing::writeText(tree + "/s.txt", "small\n");
  const std::string container = pack("cut", tree, {"--frameSize=1mb"});

  // The pieces of /f.bin by their number, from the listing that shows them all.
  std::map<std::string, std::string> piece;
  std::string id;
  std::string num;
  std::istringstream lines(testing::plain(run({"--method=DETAILED", "--vorlan=" + container}).out));
  for (std::string line; std::getline(lines, line);) {
    const size_t value = line.find_first_not_of(' ', line.find(':') + 1);
    if (line.rfind("+ ID:", 0) == 0) id = line.substr(value);
    if (line.rfind("+ Num:", 0) == 0) num = line.substr(value);
    if (line.rfind("+ File:", 0) == 0 && line.substr(value) == "/f.bin") piece[num] = id;
  }
  ASSERT_EQ(piece.size(), 3u) << "the file should be stored in three pieces";
  const auto before = ids(container);
  const std::string file = before.at("File: /f.bin");
  ASSERT_EQ(piece.at("0"), file);
  const std::string second = piece.at("1");
  const std::string third = piece.at("2");
  const std::string small = before.at("File: /s.txt");
  const std::string into = before.at("Folder: /into");
  const auto refusal = [&file](const std::string& node) {
    return "Node " + node + " is a piece of the file \"/f.bin\": give its node id " + file;
  };

  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> pieces;  // each said
  };
  const std::vector<Case> cases = {
      {{"--method=EXTRACT", "--nid=" + second, "--dest=" + scratch.path("out")}, {second}},
      {{"--method=EXTRACT", "--nids=" + third + "|" + second, "--dest=" + scratch.path("out")}, {third, second}},
      {{"--method=EXTRACT", "--nids=" + small + "|" + third, "--dest=" + scratch.path("out")}, {third}},
      {{"--method=DELETE", "--nid=" + third}, {third}},
      {{"--method=RENAME", "--nid=" + second, "--name=o.bin"}, {second}},
      {{"--method=MOVE", "--nid=" + second, "--dest=" + into}, {second}},
      {{"--method=MOVE", "--nids=" + small + "|" + third, "--dest=" + into}, {third}},
  };
  const std::string stored = testing::contentOf(container);
  for (const Case& test : cases) {
    std::vector<std::string> arguments{"--vorlan=" + container};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    SCOPED_TRACE(test.options[0] + " " + test.options[1]);
    const Ran ran = run(arguments);
    const std::string shown = testing::plain(ran.out + ran.err);
    EXPECT_EQ(ran.status, 1) << shown;
    for (const std::string& node : test.pieces) EXPECT_NE(shown.find(refusal(node)), std::string::npos) << shown;
    EXPECT_TRUE(testing::contentOf(container) == stored) << "the container changed";
    EXPECT_FALSE(std::filesystem::exists(scratch.path("out")));
  }

  // The file's own id still gives the whole file.
  const auto [whole, target] = extract(container, {"--nid=" + file});
  EXPECT_EQ(whole.status, 0) << whole.out;
  EXPECT_TRUE(testing::contentOf(target + "/f.bin") == bytes);
}

// ---- APPEND to a segmented container ----

// More than one worker and a frame size below the data make a segmented container; its data stay
// in the main file below 500 MiB, so it is made in a moment. Data added to it go into part
// files on packing's terms: 2 or more workers and more than 500 MiB at once (a sparse file costs
// no disk to read).
TEST_F(SelectCli, AppendToASegmentedContainerWorksOnPackingsTermsAndSaysWhichIsNotMet) {
  std::string bytes(2 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761U) >> 13);
  testing::writeText(source + "/sub/large.bin", bytes);
  const std::string container = pack("seg", source, {"--workers=2", "--frameSize=1MB", "--compress=lz4"});
  EXPECT_FALSE(testing::present(scratch.path("work/seg_1.pvn")));
  const auto before = ids(container);
  const std::string box = "--vorlan=" + container;
  const std::string one = scratch.path("one.txt");
  testing::writeText(one, "one\n");

  struct Case {
    std::vector<std::string> options;
    std::string message;  // after "Node <nid> cannot be added: "
  };
  const Case cases[] = {
      {{"--src=" + one}, "a segmented container takes new data only on 2 or more worker threads; give "
                         "--workers=2 or more"},
      {{"--src=" + one, "--workers=1"}, "a segmented container takes new data only on 2 or more worker threads; "
                                        "give --workers=2 or more"},
      {{"--src=" + one, "--workers=4"}, "a segmented container takes new data only in additions of more than "
                                        "500 MiB, and this one holds 4 bytes; pack the container anew with the "
                                        "new data instead"},
  };
  for (const Case& test : cases) {
    std::vector<std::string> arguments{"--method=APPEND", box, "--nid=0"};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    const Ran ran = run(arguments);
    EXPECT_EQ(ran.status, 1) << test.options.back();
    EXPECT_NE(testing::plain(ran.out).find(" cannot be added: " + test.message), std::string::npos) << ran.out;
    EXPECT_EQ(testing::plain(ran.out).find("is not set"), std::string::npos) << ran.out;
  }
  EXPECT_EQ(ids(container), before);

  const std::string more = scratch.path("more");
  testing::makeDirectory(more);
  testing::writeText(more + "/note.txt", "appended\n");
  testing::writeText(more + "/sparse.bin", "");
  std::filesystem::resize_file(more + "/sparse.bin", 530ULL << 20);
  const Ran added = run({"--method=APPEND", box, "--nid=" + before.at("Folder: /sub"), "--src=" + more,
                         "--workers=2", "--compress=lz4"});
  EXPECT_EQ(added.status, 0) << added.out;
  EXPECT_TRUE(testing::present(scratch.path("work/seg_1.pvn")));
  const auto [ran, target] = extract(container, {"--workers=2"});
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_EQ(testing::contentOf(target + "/sub/more/note.txt"), "appended\n");
  EXPECT_EQ(testing::contentOf(target + "/sub/large.bin"), bytes);
  EXPECT_EQ(testing::contentOf(target + "/a.txt"), "alpha\n");
  EXPECT_EQ(std::filesystem::file_size(target + "/sub/more/sparse.bin"), 530ULL << 20);
}

// ---- names that are not UTF-8 ----

TEST_F(SelectCli, ANameThatIsNotUtf8IsFoundByItsBytesWithoutAConversionError) {
  const std::string bad = "bad\xff\xfename.txt";
  testing::writeText(source + "/sub/" + bad, "not utf-8\n");
  const std::string box = "--vorlan=" + scratch.path("work/box.avn");
  const Ran packed = run({"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + scratch.path("work")});
  EXPECT_EQ(packed.status, 0);
  const auto quiet = [](const Ran& ran) {
    return ran.out.find("wstring_convert") == std::string::npos && ran.err.find("wstring_convert") == std::string::npos &&
           ran.err.find("ERROR!") == std::string::npos && ran.out.find("is broken") == std::string::npos;
  };
  EXPECT_TRUE(quiet(packed)) << packed.out << packed.err;

  const std::string listed = "File: /sub/" + bad;
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"--name=name.txt"}, {listed}},
      {{"--name=NAME.TXT"}, {listed}},
      {{"--name=" + bad}, {listed}},
      {{"--name=" + bad, "--exact"}, {listed}},
      {{"--name=\xff\xfe"}, {listed}},
      {{"--name=\xfe" "name.txt"}, {listed}},
      {{"--name=d\xff\xfename.txt and more"}, {}},
      {{"--name=a.txt"}, {"File: /a.txt"}},
      {{"--name=zzzzzzzzzzzzzzzzzzzz"}, {}},
  };
  for (const Case& test : cases) {
    std::vector<std::string> arguments{"--method=SEARCH", box};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    const Ran ran = run(arguments);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(namesListed(ran.out), test.expected) << test.options[0] << ran.out;
    EXPECT_TRUE(quiet(ran)) << ran.out << ran.err;
  }
  const auto [extracted, target] = extract(scratch.path("work/box.avn"), {"--name=name.txt"});
  EXPECT_EQ(extracted.status, 0) << extracted.out;
  EXPECT_EQ(filesBelow(target), (std::map<std::string, std::string>{{"sub/" + bad, "not utf-8\n"}}));
  EXPECT_TRUE(quiet(extracted)) << extracted.out << extracted.err;
}

}  // namespace
}  // namespace brivok
