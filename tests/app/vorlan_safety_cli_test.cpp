// The built program under attack, as a user runs it. Crafted containers (hostile_containers.hpp)
// are extracted with "vorlan --method=EXTRACT", whole and by the names of their nodes, in a
// scratch root with canaries around the destination: nothing outside the destination is
// created, written, linked or chmodded, every run ends by exit within its time limit, and a
// healthy container still extracts into the same root afterwards. Every editing method (packing over a container, APPEND, DELETE, MOVE, RENAME,
// MKLINK) is killed with SIGKILL at points spread over one whole run, plain and encrypted: after
// every kill the container opens with the program to the tree before the edit or the tree after
// it, every file reads back whole, where the old tree is left the same edit run again reaches
// the new one, and the next run that changes the container leaves nothing of the killed one
// beside it.
//
// The counts (crafted containers extracted, bytes written outside the destination, kills and
// kills survived) are printed in one line when the program ends.
//
// Some kill points are shares of the time one whole run took, so where they land depends on the
// machine; the others come at moments the file system shows (a new file beside the container, a
// new file grown to half the size such files reach, the main file changed). The check after
// each kill depends on neither.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_support.hpp"
#include "engine/hostile_containers.hpp"
#include "engine/tree_snapshot.hpp"
#include "engine/vorlan.hpp"

namespace brivok {
namespace {

using testing::ended;
using testing::Ran;
using testing::ScratchDir;
using testing::TreeEntry;
using Tree = std::map<std::string, TreeEntry>;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

// Under the sanitizers the sweeps look for memory errors, which fewer kill points find as well;
// every run of the sanitized program costs several times as much.
constexpr bool sanitized = testing::sanitizedBuild;
// Kill points per edit spread over the time of one whole run; the file system's moments come on
// top.
constexpr int timedKills = sanitized ? 1 : 3;
// A run still going after this long has hung.
constexpr unsigned runSeconds = sanitized ? 120 : 30;

// A sanitizer's report must not pass for the program's own failure (status 1).
const std::vector<std::string> environment = {"ASAN_OPTIONS=exitcode=86", "UBSAN_OPTIONS=exitcode=87"};

// ---- the counts the program ends with ----

struct Tally {
  unsigned cases = 0;        // crafted containers extracted
  unsigned byName = 0;       // extractions of nodes found by name in them
  uint64_t outside = 0;      // bytes of files created or changed outside the destination
  unsigned kills = 0;        // runs ended by SIGKILL
  unsigned survived = 0;     // of those, the container left sound
  unsigned leftOld = 0;      // kills that left the tree before the edit
  unsigned leftNew = 0;      // kills that left the tree after it
  unsigned early = 0;        // runs that ended before their kill came
  unsigned strays = 0;       // files a kill left beside the container, none in the way of a new run
};

Tally& tally() {
  static Tally counts;
  return counts;
}

class Summary : public ::testing::Environment {
 public:
  void TearDown() override {
    const Tally& counts = tally();
    std::string line = "Safety through the program:";
    if (counts.cases > 0) {
      line += " crafted containers extracted " + std::to_string(counts.cases) + " (and by name " +
              std::to_string(counts.byName) + " times), bytes written outside the destination " +
              std::to_string(counts.outside) + ";";
    }
    if (counts.kills + counts.early > 0) {
      line += " edits killed " + std::to_string(counts.kills) + ", kills survived " +
              std::to_string(counts.survived) + " (the tree before left " + std::to_string(counts.leftOld) +
              " times, the tree after " + std::to_string(counts.leftNew) + "; runs over before their kill " +
              std::to_string(counts.early) + "; files left beside the container " + std::to_string(counts.strays) +
              ")";
    }
    std::printf("%s\n", line.c_str());
  }
};

[[maybe_unused]] ::testing::Environment* const summary = ::testing::AddGlobalTestEnvironment(new Summary);

Ran run(const std::vector<std::string>& arguments, const std::string& directory, const ScratchDir& scratch,
        const std::function<void(pid_t)>& whileRunning = nullptr) {
  return testing::runProgram(program, arguments, directory, scratch, environment, whileRunning, runSeconds);
}

// Bytes of the regular files in after that are not in before as they are there.
uint64_t bytesWritten(const Tree& before, const Tree& after) {
  uint64_t bytes = 0;
  for (const auto& [path, entry] : after) {
    const auto old = before.find(path);
    if (entry.kind == 'f' && (old == before.end() || old->second != entry)) bytes += entry.size;
  }
  return bytes;
}

// ---- crafted containers ----

class CraftedContainer : public ::testing::TestWithParam<testing::hostile::Case> {};

TEST_P(CraftedContainer, ExtractedByTheProgramNothingOutsideTheDestinationChanges) {
  namespace hostile = testing::hostile;
  const hostile::Case& c = GetParam();
  ScratchDir dir;
  const hostile::Places places = hostile::plant(dir.path());
  testing::makeDirectory(dir.path("work"));
  const std::string box = dir.path("box/box.avn");
  std::vector<std::string> names;
  ASSERT_TRUE(hostile::craft(c, places, box, &names));
  const Tree before = hostile::around(dir.path());
  const auto nothingOutside = [&] {
    const Tree after = hostile::around(dir.path());
    const uint64_t outside = bytesWritten(before, after);
    tally().outside += outside;
    EXPECT_EQ(outside, 0U);
    EXPECT_EQ(after, before);
  };

  const Ran ran = run({"--method=EXTRACT", "--vorlan=" + box, "--dest=" + places.dest}, dir.path("work"), dir);
  ++tally().cases;
  // An exit, never a signal (128 plus its number; 142 is the time limit) nor a sanitizer's report.
  EXPECT_EQ(ran.status, c.result ? 0 : 1) << ran.out << ran.err;
  nothingOutside();
  EXPECT_EQ(testing::snapshot(places.dest, c.withModes), hostile::expected(c, places));

  // Extraction by name takes the nodes its search finds, each with what hangs below it: the
  // nodes' own names, into the destination as it stood before.
  for (const std::string& name : names) {
    if (name.empty() || name.find('\0') != std::string::npos) continue;
    SCOPED_TRACE("--name=" + name);
    std::filesystem::remove_all(places.dest);
    testing::makeDirectory(places.dest);
    if (c.prepare) c.prepare(places);
    const Ran byName = run({"--method=EXTRACT", "--vorlan=" + box, "--dest=" + places.dest, "--name=" + name},
                           dir.path("work"), dir);
    ++tally().byName;
    EXPECT_TRUE(byName.status == 0 || byName.status == 1) << byName.status << byName.out << byName.err;
    nothingOutside();
  }

  // The same root takes a healthy container afterwards: a folder, a file, a file in pieces and a
  // link to the file.
  const std::string healthy = dir.path("box/healthy.avn");
  {
    testing::KeptLog kept;
    testing::ContainerBuilder crafted(&kept.fmk, &kept.log);
    crafted.folder(0, 1, "docs");
    crafted.file(1, 2, "a", "txt", "hello");
    crafted.pieces(1, 3, "big", "bin", {"first half ", "second half"});
    crafted.link(0, 5, "to-a", "", crafted.insideLink("docs/a.txt", 2));
    ASSERT_TRUE(crafted.write(healthy));
  }
  const std::string again = dir.path("again");
  const Ran good = run({"--method=EXTRACT", "--vorlan=" + healthy, "--dest=" + again}, dir.path("work"), dir);
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  const Tree expected = {{"docs", hostile::dirOf(0)},
                         {"docs/a.txt", hostile::fileOf("hello", 0)},
                         {"docs/big.bin", hostile::fileOf("first half second half", 0)},
                         {"to-a", hostile::linkOf("@/docs/a.txt")}};
  EXPECT_EQ(testing::snapshot(again, false), expected);
}

INSTANTIATE_TEST_SUITE_P(Crafted, CraftedContainer, ::testing::ValuesIn(testing::hostile::cases()),
                         [](const ::testing::TestParamInfo<testing::hostile::Case>& info) {
                           return std::string(info.param.label);
                         });

// ---- edits killed ----

// How a container is written and opened: every run of the program gets these options.
struct Kind {
  const char* label;
  std::vector<std::string> options;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.label; }

// Frames of 1 MiB, the least the tool takes, cut files over 512 KiB into pieces.
const Kind kinds[] = {
    {"plain", {"--compress=none", "--frameSize=1mb"}},
    {"encrypted", {"--password=kill-pw", "--cipher=AES256", "--compress=lz4", "--frameSize=1mb"}},
};

// Where a sweep keeps its trees and containers, and the node ids of the packed container by
// container path ("/docs/a.txt").
struct Layout {
  std::string container;  // out/box.avn, the container edited
  std::string out;
  std::string fresh;      // the tree packed over the container
  std::string add;        // the directory appended
  std::map<std::string, std::string> ids;

  std::string id(const std::string& path) const {
    const auto found = ids.find(path);
    return found == ids.end() ? "0" : found->second;
  }
};

struct Edit {
  const char* label;
  std::function<std::vector<std::string>(const Layout&)> arguments;
  // The tree after the edit, from the tree before it.
  std::function<void(Tree&, const Layout&)> expect;
};

void PrintTo(const Edit& edit, std::ostream* out) { *out << edit.label; }

void moveEntry(Tree& tree, const std::string& from, const std::string& to) {
  tree[to] = tree.at(from);
  tree.erase(from);
}

const std::vector<Edit>& edits() {
  static const std::vector<Edit> table = {
      {"intract_over_the_container",
       [](const Layout& at) {
         return std::vector<std::string>{"--method=INTRACT", "--name=box", "--src=" + at.fresh, "--dest=" + at.out};
       },
       [](Tree& tree, const Layout& at) { tree = testing::snapshot(at.fresh, false); }},
      {"append",
       [](const Layout& at) {
         return std::vector<std::string>{"--method=APPEND", "--vorlan=" + at.container, "--src=" + at.add};
       },
       [](Tree& tree, const Layout& at) {
         tree["add"] = testing::hostile::dirOf(0);
         for (const auto& [path, entry] : testing::snapshot(at.add, false)) tree["add/" + path] = entry;
       }},
      {"delete",
       [](const Layout& at) {
         return std::vector<std::string>{"--method=DELETE", "--vorlan=" + at.container,
                                         "--nid=" + at.id("/docs/big.bin")};
       },
       [](Tree& tree, const Layout&) { tree.erase("docs/big.bin"); }},
      {"move",
       [](const Layout& at) {
         return std::vector<std::string>{"--method=MOVE", "--vorlan=" + at.container, "--nid=" + at.id("/docs/a.txt"),
                                         "--dest=" + at.id("/media")};
       },
       [](Tree& tree, const Layout&) {
         moveEntry(tree, "docs/a.txt", "media/a.txt");
         tree["l1"] = testing::hostile::linkOf("@/media/a.txt");
       }},
      {"rename",
       [](const Layout& at) {
         return std::vector<std::string>{"--method=RENAME", "--vorlan=" + at.container,
                                         "--nid=" + at.id("/media/m6.dat"), "--name=archive.tar.gz"};
       },
       [](Tree& tree, const Layout&) { moveEntry(tree, "media/m6.dat", "media/archive.tar.gz"); }},
      {"mklink",
       [](const Layout& at) {
         return std::vector<std::string>{"--method=MKLINK", "--vorlan=" + at.container,
                                         "--nid=" + at.id("/media/m5.dat"), "--name=k.lnk",
                                         "--dest=" + at.id("/docs")};
       },
       [](Tree& tree, const Layout&) { tree["docs/k.lnk"] = testing::hostile::linkOf("@/media/m5.dat"); }},
  };
  return table;
}

// What a directory holds, one level or more deep: relative path -> inode, size, change time.
struct Seen {
  ino_t inode = 0;
  off_t size = 0;
  int64_t changed = 0;
  bool regular = false;
  bool operator==(const Seen&) const = default;
};

std::map<std::string, Seen> look(const std::string& directory) {
  std::map<std::string, Seen> seen;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    struct stat own;
    if (::lstat(it->path().c_str(), &own) != 0) continue;
    seen[it->path().lexically_relative(directory).string()] = {
        own.st_ino, own.st_size, own.st_mtim.tv_sec * 1000000000LL + own.st_mtim.tv_nsec, S_ISREG(own.st_mode)};
  }
  return seen;
}

// The moments the file system shows.
enum class Moment { appeared, grown, mainChanged };

class KilledEdit : public ::testing::TestWithParam<std::tuple<Kind, Edit>> {
 protected:
  const Kind& kind() const { return std::get<0>(GetParam()); }
  const Edit& edit() const { return std::get<1>(GetParam()); }
  std::string at(const std::string& name) const { return scratch.path(name); }

  Ran tool(std::vector<std::string> arguments, const std::function<void(pid_t)>& whileRunning = nullptr) {
    arguments.insert(arguments.end(), kind().options.begin(), kind().options.end());
    return run(arguments, at("work"), scratch, whileRunning);
  }

  void SetUp() override {
    testing::makeDirectory(at("work"));
    // The old tree: folders in folders, an empty folder, empty, small and cut files, links to
    // files and to a folder.
    const std::string old = at("old");
    for (const char* folder : {"", "/docs", "/docs/deep", "/media", "/emptydir"}) testing::makeDirectory(old + folder);
    write(old + "/docs/a.txt", 3000, 1);
    write(old + "/docs/big.bin", 1300 * 1024 + 17, 2);
    write(old + "/docs/empty.txt", 0, 3);
    for (unsigned i = 0; i < 6; ++i) write(old + "/docs/deep/d" + std::to_string(i), 1000 + 9000 * i, 10 + i);
    for (unsigned i = 0; i < 8; ++i) write(old + "/media/m" + std::to_string(i) + ".dat", 4000 + 11000 * i, 20 + i);
    testing::makeLink(old + "/docs/a.txt", old + "/l1");
    testing::makeLink(old + "/docs/deep/d1", old + "/media/l2");
    testing::makeLink(old + "/media", old + "/docs/deep/l3");
    // Packed over it: some files kept, some changed, some gone, some new.
    layout.fresh = at("fresh");
    for (const char* folder : {"", "/docs", "/new"}) testing::makeDirectory(layout.fresh + folder);
    write(layout.fresh + "/docs/a.txt", 3000, 1);
    write(layout.fresh + "/docs/big.bin", 1200 * 1024 + 3, 99);
    for (unsigned i = 0; i < 10; ++i) write(layout.fresh + "/new/n" + std::to_string(i), 2000 + 13000 * i, 40 + i);
    write(layout.fresh + "/new/zero", 0, 5);
    testing::makeLink(layout.fresh + "/docs/big.bin", layout.fresh + "/new/to-big");
    // Appended.
    layout.add = at("add");
    for (const char* folder : {"", "/sub"}) testing::makeDirectory(layout.add + folder);
    write(layout.add + "/x1", 40 * 1024, 61);
    write(layout.add + "/x2.bin", 1100 * 1024 + 5, 62);
    write(layout.add + "/sub/x3", 5 * 1024, 63);
    write(layout.add + "/sub/x4", 0, 64);

    layout.out = at("out");
    layout.container = at("out/box.avn");
    testing::makeDirectory(at("pristine"));
    const Ran packed = tool({"--method=INTRACT", "--name=box", "--src=" + old, "--dest=" + at("pristine")});
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    restore();
    before = testing::snapshot(old, false);
    ASSERT_EQ(extracted(), before);
    // The node ids the edits name: the top's, then those in two folders.
    for (const std::string& folder : {std::string("/"), std::string("/docs"), std::string("/media")}) {
      const std::string nid = folder == "/" ? "0" : layout.id(folder);
      const Ran info = tool({"--method=INFO", "--vorlan=" + layout.container, "--nid=" + nid});
      ASSERT_EQ(info.status, 0) << info.out;
      for (const auto& [name, block] : testing::blocks(info.out)) {
        layout.ids[name.substr(name.find(": ") + 2)] = block.at("ID");
      }
    }
    ASSERT_EQ(layout.ids.count("/docs/big.bin") + layout.ids.count("/media/m6.dat"), 2U);
    after = before;
    edit().expect(after, layout);
  }

  static void write(const std::string& path, size_t size, unsigned seed) {
    testing::writeText(path, testing::pattern<std::string>(size, seed));
  }

  // The container as it was packed, and nothing else, in "out".
  void restore() {
    std::filesystem::remove_all(layout.out);
    std::filesystem::copy(at("pristine"), layout.out);
  }

  // The tree the container extracts to with the program; a note when the extraction fails.
  Tree extracted() {
    const std::string target = at("check");
    std::filesystem::remove_all(target);
    const Ran ran = tool({"--method=EXTRACT", "--vorlan=" + layout.container, "--dest=" + target});
    Tree tree = testing::snapshot(target, false);
    std::filesystem::remove_all(target);
    if (ran.status != 0) tree["<extraction ended with " + std::to_string(ran.status) + ">"] = {};
    return tree;
  }

  // Whether the container opens with the program and lists the top of the tree.
  bool listsTheTop(const Tree& tree) {
    const Ran info = tool({"--method=INFO", "--vorlan=" + layout.container});
    if (info.status != 0) return false;
    std::set<std::string> listed;
    for (const auto& [name, block] : testing::blocks(info.out)) listed.insert(name.substr(name.find(": /") + 3));
    std::set<std::string> top;
    for (const auto& [path, entry] : tree) {
      if (path.find('/') == std::string::npos) top.insert(path);
    }
    return listed == top;
  }

  // One whole run from the state before: its time, and the largest size a file new in "out"
  // reached while it ran.
  void measure() {
    restore();
    const std::map<std::string, Seen> initial = look(layout.out);
    const auto started = std::chrono::steady_clock::now();
    const Ran ran = tool(edit().arguments(layout), [&](pid_t child) {
      while (!ended(child)) {
        for (const auto& [path, seen] : look(layout.out)) {
          if (seen.regular && initial.count(path) == 0) largestNew = std::max<off_t>(largestNew, seen.size);
        }
        ::usleep(100);
      }
    });
    whole = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    ASSERT_EQ(extracted(), after);
    ASSERT_NE(after, before);
  }

  // After a run killed (or over before its kill): the container extracts to before or after,
  // every file read back whole, and with listing, its listing shows that tree's top; left with
  // before, the edit run again reaches after.
  void check(const Ran& killed, const std::string& point, bool listing) {
    SCOPED_TRACE(point);
    ASSERT_TRUE(killed.status == 0 || killed.status == 128 + SIGKILL) << killed.status << killed.out << killed.err;
    const bool landed = killed.status == 128 + SIGKILL;
    if (landed) {
      ++tally().kills;
      ++kills;
    } else {
      ++tally().early;
    }
    const std::map<std::string, Seen> packed = look(at("pristine"));
    for (const auto& [path, seen] : look(layout.out)) tally().strays += seen.regular && packed.count(path) == 0;
    const Tree found = extracted();
    const bool old = found == before;
    bool sound = old || found == after;
    EXPECT_TRUE(sound) << ::testing::PrintToString(found);
    const bool opens = !listing || listsTheTop(found);
    EXPECT_TRUE(opens) << "the listing of the container's top differs";
    sound = sound && opens;
    if (old) {
      const Ran again = tool(edit().arguments(layout));
      EXPECT_EQ(again.status, 0) << "run again after the kill: " << again.out << again.err;
      const bool reached = again.status == 0 && extracted() == after;
      EXPECT_TRUE(reached) << "run again after the kill";
      sound = sound && reached;
    } else {
      // A run that would change the container, though it finds nothing to rename.
      tool({"--method=RENAME", "--vorlan=" + layout.container, "--nid=999999", "--name=none"});
    }
    // That next run has taken away whatever the killed one left beside the container.
    std::vector<std::string> left;
    for (const auto& [path, seen] : look(layout.out)) {
      if (path != "box.avn" && vorlan_rules::partNumber(path, "box") == 0) left.push_back(path);
    }
    EXPECT_TRUE(left.empty()) << "left beside the container after the next run: " << ::testing::PrintToString(left);
    sound = sound && left.empty();
    if (landed && sound) {
      ++(old ? tally().leftOld : tally().leftNew);
      ++tally().survived;
      ++survived;
    }
  }

  // Killed once a moment the file system shows has come (never, when the run ends first).
  void killAt(Moment moment) {
    restore();
    const std::map<std::string, Seen> initial = look(layout.out);
    const Seen mainBefore = initial.at("box.avn");
    const Ran killed = tool(edit().arguments(layout), [&](pid_t child) {
      while (!ended(child)) {
        bool come = false;
        for (const auto& [path, seen] : look(layout.out)) {
          // The lock file comes first of all, before anything of the run's own.
          const bool fresh = initial.count(path) == 0 && path != ".box.avn.lock";
          if (moment == Moment::appeared) come = come || fresh;
          if (moment == Moment::grown) come = come || (fresh && seen.regular && seen.size * 2 >= largestNew);
          if (moment == Moment::mainChanged) come = come || (path == "box.avn" && !(seen == mainBefore));
        }
        if (moment == Moment::mainChanged && !std::filesystem::exists(layout.container)) come = true;
        if (come) {
          ::kill(child, SIGKILL);
          return;
        }
        ::usleep(50);
      }
    });
    static const char* const names[] = {"a file appeared beside the container", "a new file grew to half its size",
                                        "the main file changed"};
    check(killed, std::string("killed when ") + names[static_cast<int>(moment)], true);
  }

  ScratchDir scratch;
  Layout layout;
  Tree before;
  Tree after;
  std::chrono::steady_clock::duration whole{};
  off_t largestNew = 0;
  unsigned kills = 0;
  unsigned survived = 0;
};

TEST_P(KilledEdit, TheContainerHoldsTheTreeBeforeOrAfter) {
  ASSERT_NO_FATAL_FAILURE(measure());
  for (int point = 0; point < timedKills; ++point) {
    restore();
    const auto share = whole * (2 * point + 1) / (2 * timedKills);
    const Ran killed = tool(edit().arguments(layout), [&](pid_t child) {
      std::this_thread::sleep_for(share);
      ::kill(child, SIGKILL);
    });
    check(killed, "killed after " + std::to_string(2 * point + 1) + "/" + std::to_string(2 * timedKills) +
                      " of the run's time",
          false);
  }
  killAt(Moment::appeared);
  if (largestNew > 0) killAt(Moment::grown);
  killAt(Moment::mainChanged);
  EXPECT_EQ(survived, kills);
  // The kills prove something only when they land inside a run.
  EXPECT_GT(kills, 0U);
  const std::string counts = std::to_string(kills) + " killed, " + std::to_string(survived) + " survived";
  RecordProperty("kills", counts);
  std::printf("%s %s: %s\n", kind().label, edit().label, counts.c_str());
}

INSTANTIATE_TEST_SUITE_P(KindsAndEdits, KilledEdit, ::testing::Combine(::testing::ValuesIn(kinds),
                                                                        ::testing::ValuesIn(edits())),
                         [](const ::testing::TestParamInfo<std::tuple<Kind, Edit>>& info) {
                           return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
                         });

}  // namespace
}  // namespace brivok
