// What a container survives: packing over an existing container and every edit, each run in a
// child that is killed with SIGKILL at points spread over the run, or that writes under a file
// size limit (RLIMIT_FSIZE, SIGXFSZ ignored). Afterwards the container opens to the tree before
// the run or the tree after it, never to anything else, and every node it lists reads back; a
// run that could not write everything never reports success, and an edit that failed leaves the
// old main file as it was. Where the container was left with the old tree, the same run done
// again reaches the new one: what a killed run left behind does not stand in its way.
//
// Some kill points are spread over the time one whole run takes, so where they land depends on
// the machine; the others come at chosen reads and writes of container data (the engine's
// "buffers" events, reported as each block goes to or comes from a file), and the check made
// after each of them does not depend on either.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/callbacks.hpp"
#include "engine/vorlan.hpp"
#include "support/all.hpp"
#include "vorlan_support.hpp"

namespace brivok {

namespace {

using namespace brivok::testing;
using party_t = Vorlan::party_t;
using method_t = Vorlan::method_t;

constexpr uint64_t KiB = 1024;
constexpr uint64_t frame = 64 * KiB;  // files over 32 KiB are cut into pieces
constexpr char password[] = "crash-password";
constexpr char salt[] = "crashsalt";
constexpr char copyPassword[] = "copy-pw";
// Kill points per run: spread evenly over the time one whole run takes, and over the reads and
// writes of container data it makes.
// Under the sanitizers the sweeps look for memory errors, which fewer kill points find as well;
// the plain build covers every point.
constexpr bool sanitized = sanitizedBuild;
constexpr int timedKills = sanitized ? 1 : 3;
constexpr int eventKills = sanitized ? 3 : 6;

// ---- trees ----

// One node of a tree as the container gives it back: its kind, a file's bytes or a link's text.
struct Entry {
  char kind = '?';  // 'd' folder, 'f' file, 'l' link
  std::string content;
  bool operator==(const Entry&) const = default;
};

// Container path ("/docs/a.txt") -> entry.
using Tree = std::map<std::string, Entry>;

void PrintTo(const Tree& tree, std::ostream* out) {
  for (const auto& [path, entry] : tree) {
    *out << "\n  " << entry.kind << " " << path << " (";
    if (entry.kind == 'l') {
      *out << entry.content;
    } else {
      *out << entry.content.size() << " bytes";
    }
    *out << ")";
  }
}

// A source tree made on disk and the tree a container packed from it must hold.
class Source {
 public:
  explicit Source(std::string root) : root(std::move(root)) { makeDirectory(this->root); }

  void folder(const std::string& path) {
    makeDirectory(root + path);
    tree[path] = {'d', ""};
  }
  void file(const std::string& path, size_t size, unsigned seed) {
    const std::string bytes = sample(size, seed);
    writeText(root + path, bytes);
    tree[path] = {'f', bytes};
  }
  // A link to the node at target (a container path): absolute on disk, stored relative to the
  // container's root.
  void link(const std::string& path, const std::string& target) {
    makeLink(root + target, root + path);
    tree[path] = {'l', target.substr(1)};
  }

  const std::string root;
  Tree tree;
};

// The tree an old container is packed from: folders in folders, an empty folder, empty, small
// and cut files, links to files and to a folder.
void oldTree(Source& source) {
  source.folder("/docs");
  source.file("/docs/a.txt", 3000, 1);
  source.file("/docs/big.bin", 200 * KiB + 17, 2);
  source.file("/docs/empty.txt", 0, 3);
  source.folder("/docs/deep");
  for (unsigned i = 0; i < 6; ++i) source.file("/docs/deep/d" + std::to_string(i), 1000 + 9000 * i, 10 + i);
  source.folder("/media");
  for (unsigned i = 0; i < 8; ++i) source.file("/media/m" + std::to_string(i) + ".dat", 4000 + 11000 * i, 20 + i);
  source.folder("/emptydir");
  source.link("/l1", "/docs/a.txt");
  source.link("/media/l2", "/docs/big.bin");
  source.link("/docs/deep/l3", "/media");
}

// The tree packed over the old container: some files kept, some changed, some gone, some new.
void newTree(Source& source) {
  source.folder("/docs");
  source.file("/docs/a.txt", 3000, 1);
  source.file("/docs/big.bin", 150 * KiB + 3, 99);
  source.folder("/fresh");
  for (unsigned i = 0; i < 10; ++i) source.file("/fresh/n" + std::to_string(i), 2000 + 13000 * i, 40 + i);
  source.file("/fresh/zero", 0, 5);
  source.link("/fresh/to-big", "/docs/big.bin");
}

// ---- containers ----

// How a container is written and opened.
struct Kind {
  const char* label;
  bool segmented;
  bool encrypted;
  bool copyProtected;  // packed with a copy password; edited with it
  Hash::method_t method;
};

const Kind kinds[] = {
    {"single", false, false, false, Hash::method_t::NONE},
    {"single_encrypted_protected", false, true, true, Hash::method_t::LZ4},
    {"segmented", true, false, false, Hash::method_t::NONE},
    {"segmented_encrypted_protected", true, true, true, Hash::method_t::ZSTD},
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.label; }

void settings(Vorlan& engine, const Kind& kind) {
  if (kind.encrypted) engine.crypto(password, salt, Hash::cipher_t::AES256);
  engine.methodCompress(kind.method);
  // Segmented: several workers, each with its own part files.
  engine.threads(kind.segmented ? 4 : 1);
  VorlanProbe::frame(engine, frame);
  VorlanProbe::split(engine, kind.segmented ? 16 * KiB : frame);
}

// The tree an opened container lists, every node read back through the engine: a file whose
// pieces do not all read back whole shows as such.
Tree listing(Vorlan& engine) {
  Tree out;
  for (const auto& [nid, node] : VorlanProbe::tree(engine).index()) {
    if (node == nullptr || (node->type == party_t::FILE && node->num != 0)) continue;
    Entry entry;
    if (node->type == party_t::FOLDER) {
      entry.kind = 'd';
    } else if (node->type == party_t::FILE) {
      entry.kind = 'f';
      for (const uint64_t piece : engine.chunks(nid)) {
        const Vorlan::Node* own = engine.node(piece).second;
        if (own != nullptr && own->length == 0) continue;
        const std::vector<char> bytes = engine.data(piece);
        if (own == nullptr || bytes.size() != own->length) {
          entry.content = "<piece " + std::to_string(piece) + " does not read back>";
          break;
        }
        entry.content.append(bytes.begin(), bytes.end());
      }
    } else if (node->type == party_t::LINK) {
      entry.kind = 'l';
      const std::vector<char> text = engine.data(nid);
      entry.content.assign(text.begin(), text.end());
    }
    out[engine.path(nid, true)] = entry;
  }
  return out;
}

// The files of a directory (what engines leave behind included).
std::map<std::string, std::string> filesIn(const std::string& directory) {
  std::map<std::string, std::string> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.is_regular_file()) out[entry.path().filename().string()] = contentOf(entry.path().string());
  }
  return out;
}

// A run in a child: 0 when it reported success, 1 when it reported failure. It kills itself at
// its killAt-th read or write of container data (0: never) through watch().
using Body = std::function<int(uint64_t killAt)>;

class CrashTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return scratch.path(name); }
  std::string mainFile() const { return at("out/box.avn"); }

  // Packs the old tree into "pristine", the copy every run starts from.
  void packPristine(const Kind& kind) {
    std::filesystem::remove_all(at("old"));
    std::filesystem::remove_all(at("pristine"));
    Source old(at("old"));
    oldTree(old);
    before = old.tree;
    Vorlan packer(&kept.fmk, &kept.log);
    settings(packer, kind);
    if (kind.copyProtected) packer.copypass(copyPassword);
    ASSERT_TRUE(packer.src(old.root, 0));
    packer.destination(at("pristine"), "box");
    ASSERT_TRUE(packer.vor());
    ASSERT_EQ(present(at("pristine/box_1.pvn")), kind.segmented);
    restore();
    ASSERT_EQ(reopened(kind), before);
    kept.take();
  }

  // The container as it was packed, and nothing else, in "out".
  void restore() {
    std::filesystem::remove_all(at("out"));
    makeDirectory(at("out"));
    for (const auto& [name, bytes] : filesIn(at("pristine"))) writeText(at("out/" + name), bytes);
  }

  bool open(Vorlan& engine, const Kind& kind) {
    settings(engine, kind);
    if (kind.copyProtected) engine.copypass(copyPassword);
    return engine.vorlan(mainFile()) && engine.complete();
  }

  // The engine's reads and writes of container data are counted; the killAt-th ends the run
  // with SIGKILL, at once, in whatever state its files are.
  void watch(Vorlan& engine, uint64_t killAt) {
    events = 0;
    engine.handlers().set<handler::buffers_t>(handler::buffers, [this, killAt](Ovik::event_t, uint64_t,
                                                                             const std::string&) {
      if (++events == killAt) ::raise(SIGKILL);
    });
  }

  // The tree the container in "out" opens to; a note when it does not open.
  Tree reopened(const Kind& kind) {
    Vorlan engine(&kept.fmk, &kept.log);
    if (!open(engine, kind)) return {{"<does not open>", {}}};
    return listing(engine);
  }

  // Runs body once whole (it must succeed and give after, and counts its reads and writes), then
  // once per kill point, each from the container in its state before (restoreState): killed
  // after a share of the whole run's time, and killed at reads and writes spread over all of
  // them, the last included. After every kill the container holds before or after; left with
  // before, body run again reaches after.
  void killSweep(const Kind& kind, const Body& body, const std::function<void()>& restoreState) {
    restoreState();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(exitCodeOfChild([&] {
                const int code = body(0);
                writeText(at("events"), std::to_string(events));
                return code;
              }),
              0)
        << kept.all();
    const auto whole = std::chrono::steady_clock::now() - started;
    const uint64_t counted = std::stoull("0" + contentOf(at("events")));
    ASSERT_EQ(reopened(kind), after) << kept.all();
    int killed = 0;
    const auto check = [&](pid_t child, bool again) {
      ASSERT_GT(child, 0);
      const int code = exitCodeOf(child);
      if (code == 128 + SIGKILL) ++killed;
      kept.take();
      const Tree found = reopened(kind);
      const bool old = found == before;
      EXPECT_TRUE(old || found == after) << ::testing::PrintToString(found);
      if (!old || !again) return;
      EXPECT_EQ(exitCodeOfChild([&] { return body(0); }), 0) << "run again after the kill: " << kept.all();
      EXPECT_EQ(reopened(kind), after);
      kept.take();
    };
    for (int point = 0; point < timedKills; ++point) {
      SCOPED_TRACE("killed after " + std::to_string(2 * point + 1) + "/" + std::to_string(2 * timedKills) +
                   " of the run's time");
      restoreState();
      const pid_t child = startChild([&] { return body(0); });
      std::this_thread::sleep_for(whole * (2 * point + 1) / (2 * timedKills));
      ::kill(child, SIGKILL);
      check(child, false);
    }
    std::set<uint64_t> killsAt;
    // A run that moves no container data (a rename rewrites only the record) has none.
    for (int point = 0; point < eventKills && counted > 0; ++point) {
      killsAt.insert(1 + (counted - 1) * point / (eventKills - 1));
    }
    for (const uint64_t killAt : killsAt) {
      SCOPED_TRACE("killed at read or write " + std::to_string(killAt) + " of " + std::to_string(counted));
      restoreState();
      check(startChild([&] { return body(killAt); }), true);
    }
    // The kills prove something only when they land inside a run (a run may make a read or
    // write fewer than the counted one, so the last may come too late).
    EXPECT_GE(killed + 1, static_cast<int>(killsAt.size()));
    EXPECT_GT(killed, 0);
  }

  // Runs body under each of a row of file size limits, from the container in its state before.
  // A run reports success only with the new tree in place; otherwise the container holds the old
  // tree, and its main file is as it was. Well below the size of the main file the run must
  // write, it fails (the name index it stores varies a little in size from run to run).
  void limitSweep(const Kind& kind, const Body& body, const std::function<void()>& restoreState) {
    restoreState();
    const std::string oldMain = contentOf(mainFile());
    ASSERT_EQ(exitCodeOfChild([&] { return body(0); }), 0) << kept.all();
    const uint64_t newMain = contentOf(mainFile()).size();
    uint64_t largest = 0;
    for (const auto& [name, bytes] : filesIn(at("out"))) largest = std::max<uint64_t>(largest, bytes.size());
    ASSERT_GT(newMain, 0U);
    const uint64_t limits[] = {512, 4 * KiB, newMain / 3, newMain / 2, newMain - 1, largest / 2, largest - 1};
    for (const uint64_t limit : limits) {
      SCOPED_TRACE("file size limit " + std::to_string(limit));
      restoreState();
      const int code = exitCodeOfChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit bound{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) return 3;
        return body(0);
      });
      ASSERT_TRUE(code == 0 || code == 1) << code;
      if (limit < newMain * 9 / 10) {
        EXPECT_EQ(code, 1) << "reported success";
      }
      kept.take();
      if (code == 0) {
        EXPECT_EQ(reopened(kind), after);
      } else {
        EXPECT_EQ(reopened(kind), before);
        EXPECT_TRUE(contentOf(mainFile()) == oldMain) << "the main file changed";
        // What a run that got far left behind (part files no record names) does not stand in
        // the way of the same run without the limit.
        if (limit < largest / 2) continue;
        EXPECT_EQ(exitCodeOfChild([&] { return body(0); }), 0) << "run again without the limit: " << kept.all();
        EXPECT_EQ(reopened(kind), after);
        kept.take();
      }
    }
  }

  ScratchDir scratch;
  KeptLog kept;
  uint64_t events = 0;  // reads and writes of container data in the run (a child's own count)
  Tree before;
  Tree after;
};

// ---- packing over an existing container ----

struct PackMode {
  const char* label;
  uint16_t threads;
  uint64_t frame;
  uint64_t split;
};

const PackMode packModes[] = {
    {"one_thread", 1, frame, frame},
    {"two_shared_workers", 2, 4096 * KiB, 32 * KiB},
    {"four_segmented_workers", 4, frame, 16 * KiB},
};

void PrintTo(const PackMode& mode, std::ostream* out) { *out << mode.label; }

class PackOverContainer : public CrashTest, public ::testing::WithParamInterface<PackMode> {
 protected:
  void SetUp() override {
    packPristine(kinds[0]);
    Source fresh(at("new"));
    newTree(fresh);
    after = fresh.tree;
  }

  int pack(uint64_t killAt) {
    const PackMode& mode = GetParam();
    Vorlan packer(&kept.fmk, &kept.log);
    watch(packer, killAt);
    packer.threads(mode.threads);
    VorlanProbe::frame(packer, mode.frame);
    VorlanProbe::split(packer, mode.split);
    if (!packer.src(at("new"), 0)) return 2;
    packer.destination(at("out"), "box");
    if (packer.vor()) return 0;
    std::fputs(kept.all().c_str(), stderr);
    return 1;
  }
};

TEST_P(PackOverContainer, AKilledPackLeavesTheOldTreeOrTheNewOne) {
  killSweep(kinds[0], [this](uint64_t killAt) { return pack(killAt); }, [this] { restore(); });
}

TEST_P(PackOverContainer, UnderAFileSizeLimitNoPackReportsSuccess) {
  limitSweep(kinds[0], [this](uint64_t killAt) { return pack(killAt); }, [this] { restore(); });
}

INSTANTIATE_TEST_SUITE_P(Modes, PackOverContainer, ::testing::ValuesIn(packModes),
                         [](const ::testing::TestParamInfo<PackMode>& info) { return std::string(info.param.label); });

// ---- edits ----

struct Edit {
  const char* label;
  // The change on an opened container, stored; its result is the edit's. Sources to add lie in
  // the scratch directory under "add".
  std::function<bool(Vorlan&, const std::string& scratch)> apply;
  // The tree after the edit, from the tree before it.
  std::function<void(Tree&)> expect;
};

void PrintTo(const Edit& edit, std::ostream* out) { *out << edit.label; }

// Moves every entry at or below from to the same place below to.
void moveBelow(Tree& tree, const std::string& from, const std::string& to) {
  Tree moved;
  for (auto it = tree.begin(); it != tree.end();) {
    if (it->first == from || it->first.rfind(from + "/", 0) == 0) {
      moved[to + it->first.substr(from.size())] = it->second;
      it = tree.erase(it);
    } else {
      ++it;
    }
  }
  tree.insert(moved.begin(), moved.end());
}

void eraseBelow(Tree& tree, const std::string& path) {
  for (auto it = tree.begin(); it != tree.end();) {
    it = it->first == path || it->first.rfind(path + "/", 0) == 0 ? tree.erase(it) : std::next(it);
  }
}

const std::vector<Edit>& edits() {
  static const std::vector<Edit> table = {
      {"append_folder",
       [](Vorlan& engine, const std::string& scratch) {
         const uint64_t folder = engine.folder("add", 0, false);
         return folder != 0 && engine.src(scratch + "/add", folder) && engine.update(folder, method_t::ADD, true, true);
       },
       [](Tree& tree) {
         tree["/add"] = {'d', ""};
         tree["/add/x1"] = {'f', sample(40 * KiB, 61)};
         tree["/add/x2.bin"] = {'f', sample(100 * KiB + 5, 62)};
         tree["/add/sub"] = {'d', ""};
         tree["/add/sub/x3"] = {'f', sample(5 * KiB, 63)};
         tree["/add/sub/x4"] = {'f', ""};
       }},
      {"append_file",
       [](Vorlan& engine, const std::string& scratch) {
         const uint64_t docs = nidAt(engine, "/docs");
         if (docs == 0 || !engine.src(scratch + "/add/x2.bin", docs)) return false;
         for (const Vorlan::Node* node : engine.nodes(docs)) {
           if (node != nullptr && node->type == party_t::FILE && node->source == Vorlan::source_t::NEW) {
             return engine.update(node->nid, method_t::ADD, false, true);
           }
         }
         return false;
       },
       [](Tree& tree) { tree["/docs/x2.bin"] = {'f', sample(100 * KiB + 5, 62)}; }},
      {"delete_file",
       [](Vorlan& engine, const std::string&) {
         return engine.update(nidAt(engine, "/docs/big.bin"), method_t::DEL, false, true);
       },
       [](Tree& tree) { tree.erase("/docs/big.bin"); }},
      {"delete_folder",
       [](Vorlan& engine, const std::string&) {
         return engine.update(nidAt(engine, "/media"), method_t::DEL, true, true);
       },
       [](Tree& tree) { eraseBelow(tree, "/media"); }},
      {"move_file",
       [](Vorlan& engine, const std::string&) {
         return engine.move(nidAt(engine, "/docs/a.txt"), nidAt(engine, "/media")) && engine.commit();
       },
       [](Tree& tree) {
         moveBelow(tree, "/docs/a.txt", "/media/a.txt");
         tree["/l1"].content = "media/a.txt";
       }},
      {"move_folder",
       [](Vorlan& engine, const std::string&) {
         return engine.move(nidAt(engine, "/docs/deep"), nidAt(engine, "/emptydir")) && engine.commit();
       },
       [](Tree& tree) { moveBelow(tree, "/docs/deep", "/emptydir/deep"); }},
      {"rename",
       [](Vorlan& engine, const std::string&) {
         return engine.rename(nidAt(engine, "/media/m6.dat"), "archive.tar.gz") && engine.commit();
       },
       [](Tree& tree) { moveBelow(tree, "/media/m6.dat", "/media/archive.tar.gz"); }},
      {"link",
       [](Vorlan& engine, const std::string&) {
         const uint64_t link = engine.symlink("k.lnk", nidAt(engine, "/media/m5.dat"), nidAt(engine, "/docs"));
         return link != 0 && engine.update(link, method_t::ADD, false, true);
       },
       [](Tree& tree) { tree["/docs/k.lnk"] = {'l', "media/m5.dat"}; }},
  };
  return table;
}

class EditOfContainer : public CrashTest, public ::testing::WithParamInterface<std::tuple<Kind, Edit>> {
 protected:
  void SetUp() override {
    Source add(at("add"));
    add.file("/x1", 40 * KiB, 61);
    add.file("/x2.bin", 100 * KiB + 5, 62);
    add.folder("/sub");
    add.file("/sub/x3", 5 * KiB, 63);
    add.file("/sub/x4", 0, 64);
    packPristine(kind());
    after = before;
    edit().expect(after);
  }

  const Kind& kind() const { return std::get<0>(GetParam()); }
  const Edit& edit() const { return std::get<1>(GetParam()); }

  int apply(uint64_t killAt) {
    Vorlan engine(&kept.fmk, &kept.log);
    watch(engine, killAt);
    if (!open(engine, kind())) return 2;
    if (edit().apply(engine, scratch.path())) return 0;
    // The child's messages die with it: what it said goes with the failure.
    std::fputs(kept.all().c_str(), stderr);
    return 1;
  }
};

TEST_P(EditOfContainer, AKilledEditLeavesTheOldTreeOrTheNewOne) {
  killSweep(kind(), [this](uint64_t killAt) { return apply(killAt); }, [this] { restore(); });
}

TEST_P(EditOfContainer, UnderAFileSizeLimitNoEditReportsSuccess) {
  limitSweep(kind(), [this](uint64_t killAt) { return apply(killAt); }, [this] { restore(); });
}

INSTANTIATE_TEST_SUITE_P(KindsAndEdits, EditOfContainer,
                         ::testing::Combine(::testing::ValuesIn(kinds), ::testing::ValuesIn(edits())),
                         [](const ::testing::TestParamInfo<std::tuple<Kind, Edit>>& info) {
                           return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
                         });

// A move is stored by the commit that follows it: until then the container on disk opens to the
// old tree, the links to the moved node (in the main file or in a part file) included.
TEST_F(CrashTest, BeforeItsCommitAMoveLeavesTheOldTreeOnDisk) {
  const Edit& move = edits()[4];
  ASSERT_EQ(std::string(move.label), "move_file");
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.label);
    packPristine(kind);
    after = before;
    move.expect(after);
    Vorlan engine(&kept.fmk, &kept.log);
    ASSERT_TRUE(open(engine, kind));
    ASSERT_TRUE(engine.move(nidAt(engine, "/docs/a.txt"), nidAt(engine, "/media")));
    EXPECT_EQ(reopened(kind), before);
    ASSERT_TRUE(engine.commit());
    EXPECT_EQ(reopened(kind), after);
  }
}

}  // namespace
}  // namespace brivok
