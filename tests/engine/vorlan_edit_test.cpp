// Editing opened containers: each edit on editable, locked and copy-password containers, plain and
// encrypted, in one file and over part files, checked by opening the container again; the edits
// that are refused and what they say; a container read only in part is never written; the cipher
// of the container is kept.

#include "engine/vorlan.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/all.hpp"
#include "vorlan_support.hpp"

namespace brivok {

namespace {

using namespace brivok::testing;
using party_t = Vorlan::party_t;
using method_t = Vorlan::method_t;
using Probe = VorlanProbe;
using Listing = std::map<std::string, std::pair<party_t, std::string>>;

// Small frames and thread splits, so that a small tree is cut and segmented as a large one is.
void segmentSmall(Vorlan& engine, uint64_t frame) {
  // Frame and thread split get the same size, so with smallFrame the 300-byte b.bin is cut into
  // more than one piece, which DeletingASplitFileRemovesEveryPieceAndItsPartFile asserts.
  Probe::frame(engine, frame);
  Probe::splitOnly(engine, frame);
}

// How pack locks the container: EDITABLE keeps the defaults, NOEDIT calls editable(false),
// COPYPASS stores the copy password "copy-pw".
enum class lock_t { EDITABLE, NOEDIT, COPYPASS };

// One kind of container; label only feeds traces, while lock, encrypted and segmented steer pack
// and settings, and every later open must use the same Kind.
struct Kind {
  const char* label;
  lock_t lock;
  bool encrypted;
  bool segmented;
};

// Every encrypted kind packs and opens with this password and salt; tests that want a wrong
// password pass their own to crypto instead.
constexpr char password[] = "secret";
constexpr char salt[] = "saltsalt";
// 200 bytes, below the 300-byte b.bin and the 450-byte add/x.txt, so both exceed a frame when
// segmented.
constexpr uint64_t smallFrame = 200;

std::string bytesOf(const std::string& path) { return contentOf(path); }

class VorlanEditTest : public ::testing::Test {
 public:
  // src: docs/a.txt, docs/l -> a.txt, docs/far -> a file outside src, b.bin (300 bytes), c.bin
  void makeSource() {
    // Six nodes result: /docs, /docs/a.txt, /docs/l (relative, inside docs), /docs/far (absolute,
    // to a file outside src), /b.bin and /c.bin. The folder add sits outside src and enters the
    // container only through an edit.
    makeDirectory(scratch.path("src"));
    makeDirectory(scratch.path("src/docs"));
    writeText(scratch.path("src/docs/a.txt"), "the first file");
    writeText(scratch.path("src/b.bin"), sample(300, 1));
    writeText(scratch.path("src/c.bin"), sample(120, 2));
    makeLink("a.txt", scratch.path("src/docs/l"));
    std::filesystem::create_directories(scratch.path("elsewhere"));
    writeText(scratch.path("elsewhere/o.txt"), "outside");
    makeLink(scratch.path("elsewhere/o.txt"), scratch.path("src/docs/far"));
    makeDirectory(scratch.path("add"));
    writeText(scratch.path("add/x.txt"), sample(450, 3));
  }

  // The cipher is used only for encrypted kinds. Segmented kinds also get two threads and the
  // small frame, since additions to part files need two or more workers.
  void settings(Vorlan& engine, const Kind& kind, Hash::cipher_t cipher = Hash::cipher_t::AES256) {
    if (kind.encrypted) engine.crypto(password, salt, cipher);
    if (kind.segmented) {
      engine.threads(2);
      segmentSmall(engine, smallFrame);
    }
  }

  // Packs the source tree into out/box.avn, plus part files for segmented kinds.
  void pack(const Kind& kind) {
    makeSource();
    Vorlan packer(&kept.fmk, &kept.log);
    settings(packer, kind);
    if (kind.lock == lock_t::NOEDIT) packer.editable(false);
    if (kind.lock == lock_t::COPYPASS) packer.copypass("copy-pw");
    ASSERT_TRUE(packer.src(scratch.path("src"), 0));
    packer.destination(scratch.path("out"), "box");
    ASSERT_TRUE(packer.vor());
    // Segmented kinds must have written part file 1 and single-file kinds none, so each kind
    // really is the layout its label names.
    ASSERT_EQ(present(scratch.path("out/box_1.pvn")), kind.segmented);
    // Drops the packing reports, so later checks of the log see only what the edit reported.
    kept.take();
  }

  // The container's files and their bytes.
  std::map<std::string, std::string> files() {
    // Compared before and after an edit to prove that a refused or uncommitted edit wrote nothing.
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path("out"))) {
      // The engines' scratch directories come and go with them.
      if (!entry.is_regular_file()) continue;
      out[entry.path().filename().string()] = bytesOf(entry.path().string());
    }
    return out;
  }

  // A copy password is set only when one is given. Success needs both vorlan and complete, so a
  // container read only in part counts as not opened.
  bool open(Vorlan& engine, const Kind& kind, const std::string& copy = "") {
    settings(engine, kind);
    if (!copy.empty()) engine.copypass(copy);
    return engine.vorlan(scratch.path("out/box.avn")) && engine.complete();
  }

  // path -> (type, a file's data as BASE64 or a link's stored text). The text of a link into the
  // container must name the node its nid names.
  static Listing listing(Vorlan& of) {
    // Walks every placed nid; nidOf skips the same file nodes, so a file cut into pieces is listed
    // once.
    Listing out;
    for (const auto& [nid, parent] : placed(of)) {
      const Vorlan::Node* node = held(of, nid);
      // File nodes with a nonzero num are left out, leaving one entry per file.
      if (node->type == party_t::FILE && node->num != 0) continue;
      std::string content;
      if (node->type == party_t::FILE) {
        const std::string text = of.base64(nid);
        content = text.empty() ? std::string() : text;
      } else if (node->type == party_t::LINK) {
        const std::vector<char> text = of.data(nid);
        content.assign(text.begin(), text.end());
        // When the link resolves to a node in the container, its stored text with a leading slash
        // must equal that node's full path: "docs/a.txt" for a link to /docs/a.txt.
        const uint64_t target = of.symlink(nid);
        if (target != 0) {
          EXPECT_EQ("/" + content, of.path(target, true)) << of.path(nid, true);
        }
      }
      // Keyed by the full path, so two listings compare as trees regardless of nids.
      out[of.path(nid, true)] = {node->type, content};
    }
    return out;
  }

  // Opens a fresh engine with the kind's settings; an open failure is reported but the listing is
  // still taken so the comparison shows what was read.
  Listing reopened(const Kind& kind) {
    Vorlan again(&kept.fmk, &kept.log);
    EXPECT_TRUE(open(again, kind));
    return listing(again);
  }

  // Linear search over placed nodes, skipping file nodes whose num is nonzero. Returns 0 when
  // nothing has the path; callers then pass 0 on as the nid.
  uint64_t nidOf(Vorlan& engine, const std::string& path) {
    for (const auto& [nid, parent] : placed(engine)) {
      const Vorlan::Node* node = held(engine, nid);
      if (engine.path(nid, true) == path && (node->type != party_t::FILE || node->num == 0)) return nid;
    }
    return 0;
  }

  // kept.take() empties the log, so each call sees only the reports since the previous take, and
  // reports of other flags are lost with it.
  std::vector<std::string> texts(Log::flag_t at) {
    std::vector<std::string> out;
    for (const Report& report : kept.take()) {
      if (report.flag == at) out.push_back(report.text);
    }
    return out;
  }

  // The container opened again and extracted whole into a fresh directory: every link there,
  // path below the directory -> its text, with "@/" for the directory itself. A link into the
  // container must lead to an extracted entry, and is written relative to its own folder.
  std::map<std::string, std::string> extractedLinks(const Kind& kind) {
    // Removes the previous extraction so links from an earlier round are not counted.
    const std::string into = scratch.path("extracted");
    std::filesystem::remove_all(into);
    makeDirectory(into);
    Vorlan again(&kept.fmk, &kept.log);
    EXPECT_TRUE(open(again, kind));
    again.destination(into, "");
    EXPECT_TRUE(again.unvor(0));
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(into)) {
      if (!entry.is_symlink()) continue;
      std::string text = std::filesystem::read_symlink(entry.path()).string();
      const bool relative = !text.empty() && text.front() != '/';
      // A relative text is resolved against the link's own folder: docs/l holding "a.txt" gives
      // extracted/docs/a.txt, which becomes "@/docs/a.txt". Absolute texts such as far's stay as
      // they are.
      const std::string place =
          relative ? (entry.path().parent_path() / text).lexically_normal().string() : text;
      // Only links landing inside the extraction must exist and be relative; far points outside
      // and is kept verbatim.
      if (place.rfind(into + "/", 0) == 0) {
        EXPECT_TRUE(std::filesystem::exists(entry.path())) << text;
        EXPECT_TRUE(relative) << text;
        text = "@/" + place.substr(into.size() + 1);
      }
      // The key keeps the leading slash, so it matches the listing's paths such as "/docs/l".
      out[entry.path().string().substr(into.size())] = text;
    }
    return out;
  }

  // The links of a listing as extractedLinks gives them.
  static std::map<std::string, std::string> linksOf(const Listing& list) {
    // Root-relative stored texts get the "@/" prefix and absolute ones stay, giving the same form
    // extractedLinks produces from disk.
    std::map<std::string, std::string> out;
    for (const auto& [path, entry] : list) {
      if (entry.first != party_t::LINK) continue;
      out[path] = !entry.second.empty() && entry.second.front() == '/' ? entry.second : "@/" + entry.second;
    }
    return out;
  }

  // Every entry at or below from is listed at or below to instead.
  static void relocate(Listing& list, const std::string& from, const std::string& to) {
    // For from "/docs" and to "/deep/docs", "/docs/a.txt" becomes "/deep/docs/a.txt"; "/docsx" is
    // left alone because a match needs the path itself or a following slash.
    Listing out;
    for (auto& [path, entry] : list) {
      const bool below = path == from || path.rfind(from + "/", 0) == 0;
      out[below ? to + path.substr(from.size()) : path] = std::move(entry);
    }
    list = std::move(out);
  }

  // The engine is not used: the text is encoded by a Hash of its own, giving the BASE64 form that
  // listing takes from a container's file.
  static std::string base64(Vorlan& engine, const std::string& text) {
    (void)engine;
    Framework fmk;
    Log log(&fmk, "");
    Hash hash(&log);
    std::string out;
    hash.encode(text.data(), text.size(), Hash::cipher_t::BASE64, out);
    return out;
  }

  ScratchDir scratch;
  KeptLog kept;
};

// ---- each edit on each kind of container ----

struct Edit {
  // Shown in the trace.
  const char* label;
  // Makes the change on an opened container; its result is the edit's.
  std::function<bool(VorlanEditTest&, Vorlan&)> apply;
  // The listing after the edit, from the listing before it.
  std::function<void(Listing&, Vorlan&)> expect;
};

// The helpers are public so the lambdas of the edits table can reach them; those lambdas downcast
// their VorlanEditTest, so only an EachEdit may be passed to apply.
class EachEdit : public VorlanEditTest {
 public:
  // A nid by path, 0 when absent.
  uint64_t at(Vorlan& engine, const std::string& path) { return nidOf(engine, path); }
  // A path below the scratch directory, used as the source of an append.
  std::string sourcePath(const std::string& name) { return scratch.path(name); }
};

// Built once. Every apply ends by writing: update with its last argument true, or an explicit
// commit.
const std::vector<Edit>& edits() {
  static const std::vector<Edit> table = {
      {"append",
       [](VorlanEditTest& test, Vorlan& engine) {
         // The folder node is made first, src scans add into it, and the recursive ADD writes
         // both.
         const uint64_t folder = engine.folder("add", 0, false);
         return folder != 0 && engine.src(static_cast<EachEdit&>(test).sourcePath("add"), folder) &&
                engine.update(folder, method_t::ADD, true, true);
       },
       [](Listing& list, Vorlan& engine) {
         list["/add"] = {party_t::FOLDER, ""};
         list["/add/x.txt"] = {party_t::FILE, VorlanEditTest::base64(engine, sample(450, 3))};
       }},
      {"delete a file",
       [](VorlanEditTest& test, Vorlan& engine) {
         // Not recursive: b.bin is a file.
         return engine.update(static_cast<EachEdit&>(test).at(engine, "/b.bin"), method_t::DEL, false, true);
       },
       [](Listing& list, Vorlan&) { list.erase("/b.bin"); }},
      {"delete a folder",
       [](VorlanEditTest& test, Vorlan& engine) {
         // Recursive, so the folder goes with a.txt and both links.
         return engine.update(static_cast<EachEdit&>(test).at(engine, "/docs"), method_t::DEL, true, true);
       },
       [](Listing& list, Vorlan&) {
         list.erase("/docs");
         list.erase("/docs/a.txt");
         list.erase("/docs/l");
         list.erase("/docs/far");
       }},
      {"move",
       [](VorlanEditTest& test, Vorlan& engine) {
         auto& self = static_cast<EachEdit&>(test);
         // Moving a.txt to the root changes what docs/l stores, because stored link texts are
         // relative to the root.
         return engine.move(self.at(engine, "/docs/a.txt"), 0) && engine.commit();
       },
       [](Listing& list, Vorlan&) {
         VorlanEditTest::relocate(list, "/docs/a.txt", "/a.txt");
         // The link keeps its place but now names "a.txt" at the root.
         list["/docs/l"].second = "a.txt";
       }},
      {"move a folder",
       [](VorlanEditTest& test, Vorlan& engine) {
         // The target folder is made in memory; after the commit it is listed as /deep.
         const uint64_t deep = engine.folder("deep", 0, true);
         return deep != 0 && engine.move(static_cast<EachEdit&>(test).at(engine, "/docs"), deep) &&
                engine.commit();
       },
       [](Listing& list, Vorlan&) {
         VorlanEditTest::relocate(list, "/docs", "/deep/docs");
         list["/deep"] = {party_t::FOLDER, ""};
         // The link moves with its folder and its target, so its stored text gets the new prefix.
         list["/deep/docs/l"].second = "deep/docs/a.txt";
       }},
      {"rename a linked file",
       [](VorlanEditTest& test, Vorlan& engine) {
         return engine.rename(static_cast<EachEdit&>(test).at(engine, "/docs/a.txt"), "b.md") &&
                engine.commit();
       },
       [](Listing& list, Vorlan&) {
         VorlanEditTest::relocate(list, "/docs/a.txt", "/docs/b.md");
         // The link now names the renamed file.
         list["/docs/l"].second = "docs/b.md";
       }},
      {"rename a folder",
       [](VorlanEditTest& test, Vorlan& engine) {
         return engine.rename(static_cast<EachEdit&>(test).at(engine, "/docs"), "papers") && engine.commit();
       },
       [](Listing& list, Vorlan&) {
         VorlanEditTest::relocate(list, "/docs", "/papers");
         // Both link and target are under the renamed folder, so the stored text changes prefix.
         list["/papers/l"].second = "papers/a.txt";
       }},
      {"rename",
       [](VorlanEditTest& test, Vorlan& engine) {
         // A name with several dots; relocate only changes the key, since b.bin has no link to it.
         return engine.rename(static_cast<EachEdit&>(test).at(engine, "/b.bin"), "archive.tar.gz") &&
                engine.commit();
       },
       [](Listing& list, Vorlan&) { VorlanEditTest::relocate(list, "/b.bin", "/archive.tar.gz"); }},
      {"new folder",
       [](VorlanEditTest&, Vorlan& engine) {
         // An empty folder written on its own with a non-recursive ADD.
         const uint64_t folder = engine.folder("empty", 0, true);
         return folder != 0 && engine.update(folder, method_t::ADD, false, true);
       },
       [](Listing& list, Vorlan&) {
         list["/empty"] = {party_t::FOLDER, ""};
       }},
      {"link",
       [](VorlanEditTest& test, Vorlan& engine) {
         // A link in the root to b.bin; the listing expects it to store "b.bin".
         const uint64_t link = engine.symlink("k.lnk", static_cast<EachEdit&>(test).at(engine, "/b.bin"), 0);
         return link != 0 && engine.update(link, method_t::ADD, false, true);
       },
       [](Listing& list, Vorlan&) {
         list["/k.lnk"] = {party_t::LINK, "b.bin"};
       }},
  };
  return table;
}

// Every lock, plain and encrypted, in one file and over part files.
std::vector<Kind> allKinds() {
  // Three locks times plain and encrypted times one file and segmented: twelve kinds.
  std::vector<Kind> out;
  for (const auto& [lock, name] :
       {std::pair{lock_t::EDITABLE, "editable"}, std::pair{lock_t::NOEDIT, "noedit"},
        std::pair{lock_t::COPYPASS, "copy password"}}) {
    for (const bool encrypted : {false, true}) {
      for (const bool segmented : {false, true}) out.push_back({name, lock, encrypted, segmented});
    }
  }
  return out;
}

std::string labelOf(const Kind& kind) {
  return std::string(kind.label) + (kind.encrypted ? " encrypted" : " plain") +
         (kind.segmented ? " segmented" : " single-file");
}

// The copy passwords tried on each lock, and whether the edit is then allowed.
const std::vector<std::pair<std::string, bool>>& copiesFor(lock_t lock) {
  // EDITABLE is tried without a copy password and the edit is allowed.
  static const std::vector<std::pair<std::string, bool>> none = {{"", true}};
  // A container made with noedit stores no copy password: none opens it.
  static const std::vector<std::pair<std::string, bool>> locked = {{"", false}, {"copy-pw", false}};
  // Only the stored copy password allows the edit; none or a guess is refused.
  static const std::vector<std::pair<std::string, bool>> copy = {
      {"copy-pw", true}, {"", false}, {"guess", false}};
  return lock == lock_t::EDITABLE ? none : lock == lock_t::NOEDIT ? locked : copy;
}

// Twelve kinds, ten edits and up to three copy passwords each; every round packs anew so rounds do
// not see one another's edits.
TEST_F(EachEdit, EveryEditOnEveryKindOfContainer) {
  for (const Kind& kind : allKinds()) {
    for (const Edit& edit : edits()) {
      for (const auto& [copy, allowed] : copiesFor(kind.lock)) {
        SCOPED_TRACE(labelOf(kind) + ": " + edit.label +
                     (copy.empty() ? "" : " with the copy password " + copy));
        // Source, addition and container are wiped so pack builds the same tree every round.
        std::filesystem::remove_all(scratch.path("src"));
        std::filesystem::remove_all(scratch.path("add"));
        std::filesystem::remove_all(scratch.path("out"));
        pack(kind);
        const std::map<std::string, std::string> before = files();
        Listing expected = reopened(kind);
        // The six nodes of makeSource, with docs/l storing its target's root-relative path.
        ASSERT_EQ(expected.size(), 6u);
        ASSERT_EQ(expected.at("/docs/l").second, "docs/a.txt");

        Vorlan engine(&kept.fmk, &kept.log);
        ASSERT_TRUE(open(engine, kind, copy));
        // Drops the opening reports, so the refusal check sees only the edit's.
        kept.take();
        const bool result = edit.apply(*this, engine);
        // A refused edit must fail, report the lock error, leave every file byte-identical and
        // leave the tree as it was.
        if (!allowed) {
          EXPECT_FALSE(result);
          const std::vector<std::string> errors = texts(Log::flag_t::ERROR);
          EXPECT_NE(std::find(errors.begin(), errors.end(), "This container cannot be edited"), errors.end());
          EXPECT_EQ(files(), before);
          EXPECT_EQ(reopened(kind), expected);
          continue;
        }
        EXPECT_TRUE(result);
        EXPECT_TRUE(texts(Log::flag_t::ERROR).empty());
        // The expected listing is rewritten by the edit's own rule before the comparison.
        edit.expect(expected, engine);
        EXPECT_EQ(reopened(kind), expected);
        // Extracted, the links lead where the listing says.
        EXPECT_EQ(extractedLinks(kind), linksOf(expected));
        // No temporary is left beside the container.
        for (const auto& [name, bytes] : files()) {
          // Only the main file and names starting "box_" longer than eight characters, such as
          // "box_1.pvn", may remain; any other leftover fails here.
          EXPECT_TRUE(name == "box.avn" || (name.rfind("box_", 0) == 0 && name.size() > 8)) << name;
        }
      }
    }
  }
}

// Moves and renames change the tree in memory only: the links they refresh are written with the
// commit, so an edit that never commits leaves every file as it was.
TEST_F(EachEdit, ChangesInMemoryWriteNothingBeforeTheCommit) {
  // Changes with no commit after them.
  struct Change {
    const char* label;
    std::function<bool(EachEdit&, Vorlan&)> apply;
  };
  const Change changes[] = {
      {"move a linked file",
       [](EachEdit& test, Vorlan& engine) { return engine.move(test.at(engine, "/docs/a.txt"), 0); }},
      {"rename a linked file",
       [](EachEdit& test, Vorlan& engine) { return engine.rename(test.at(engine, "/docs/a.txt"), "b.md"); }},
      {"move the folder of a link's target",
       [](EachEdit& test, Vorlan& engine) {
         // The target folder is made inline; a zero from a failed folder call would make the move
         // go to the root instead.
         return engine.move(test.at(engine, "/docs"), engine.folder("deep", 0, true));
       }},
  };
  // Editable kinds only, one file, segmented and encrypted segmented.
  const Kind chosen[] = {{"plain", lock_t::EDITABLE, false, false},
                         {"segmented", lock_t::EDITABLE, false, true},
                         {"encrypted segmented", lock_t::EDITABLE, true, true}};
  for (const Kind& kind : chosen) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(kind.label) + ": " + change.label);
      for (const char* dir : {"src", "add", "out"}) std::filesystem::remove_all(scratch.path(dir));
      pack(kind);
      const std::map<std::string, std::string> before = files();
      const Listing listed = reopened(kind);
      {
        Vorlan engine(&kept.fmk, &kept.log);
        ASSERT_TRUE(open(engine, kind));
        EXPECT_TRUE(change.apply(*this, engine));
        // Checked while the engine lives and again after it is destroyed, so neither the change
        // nor the engine's teardown may write.
        EXPECT_EQ(files(), before);
      }
      EXPECT_EQ(files(), before);
      EXPECT_EQ(reopened(kind), listed);
    }
  }
}

// ---- killed edits ----

// An edit killed at any point leaves a container that opens to the tree before it or the tree
// after it, every node it lists reading back. The kill points are spread over the time one
// whole edit takes; the check itself does not depend on timing.
TEST_F(EachEdit, AKilledEditLeavesTheOldTreeOrTheNewOne) {
  // Kills land at 0, 1/5, 2/5, 3/5 and 4/5 of the time one unkilled edit took.
  constexpr int points = 5;
  const Kind chosen[] = {{"plain", lock_t::EDITABLE, false, false}, {"segmented", lock_t::EDITABLE, false, true}};
  // Wipes and packs again, as each kill needs an untouched container.
  const auto fresh = [&](const Kind& kind) {
    for (const char* dir : {"src", "add", "out"}) std::filesystem::remove_all(scratch.path(dir));
    pack(kind);
  };
  for (const Kind& kind : chosen) {
    for (const Edit& edit : edits()) {
      SCOPED_TRACE(std::string(kind.label) + ": " + edit.label);
      fresh(kind);
      const Listing before = reopened(kind);
      Listing after = before;
      {
        // An engine is opened because the append's expect calls base64 with it.
        Vorlan engine(&kept.fmk, &kept.log);
        ASSERT_TRUE(open(engine, kind));
        edit.expect(after, engine);
      }
      const auto run = [&]() {
        Vorlan engine(&kept.fmk, &kept.log);
        // The child's exit code is 0 only when both the open and the edit succeed.
        return open(engine, kind) && edit.apply(*this, engine) ? 0 : 1;
      };
      const auto started = std::chrono::steady_clock::now();
      // An unkilled run measures the duration and must produce the expected tree.
      ASSERT_EQ(exitCodeOfChild(run), 0);
      const auto whole = std::chrono::steady_clock::now() - started;
      EXPECT_EQ(reopened(kind), after);
      for (int point = 0; point < points; ++point) {
        SCOPED_TRACE("kill point " + std::to_string(point));
        fresh(kind);
        const pid_t child = startChild(run);
        ASSERT_GT(child, 0);
        // At point 0 the kill follows the start at once.
        std::this_thread::sleep_for(whole * point / points);
        ::kill(child, SIGKILL);
        // Reaps the child before the container is read.
        exitCodeOf(child);
        kept.take();
        const Listing found = reopened(kind);
        // Any state between the old and the new tree fails, whatever the kill timing.
        EXPECT_TRUE(found == before || found == after);
      }
    }
  }
}

// ---- refusals ----

class VorlanEditRefusal : public VorlanEditTest {
 protected:
  // Each refusal test starts with one plain editable container, opened by the member engine with
  // the opening reports dropped.
  void SetUp() override {
    pack(plain);
    ASSERT_TRUE(open(engine, plain));
    kept.take();
  }
  const Kind plain{"plain", lock_t::EDITABLE, false, false};
  // Built from kept, a base member that is constructed before it.
  Vorlan engine{&kept.fmk, &kept.log};
};

TEST_F(VorlanEditRefusal, NamesThatCannotNameANode) {
  const uint64_t b = nidOf(engine, "/b.bin");
  // Empty, dot, dot-dot, a slash, an embedded NUL and 256 characters; each is refused by rename,
  // folder and symlink alike.
  const std::vector<std::string> bad = {"", ".", "..", "a/b", std::string("a\0b", 3), std::string(256, 'n')};
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(engine.rename(b, name));
    EXPECT_EQ(engine.folder(name, 0, true), 0u);
    EXPECT_EQ(engine.symlink(name, b, 0), 0u);
  }
  // 255 characters is the longest name taken; b.bin keeps that name from here on.
  EXPECT_TRUE(engine.rename(b, std::string(255, 'n')));
  // A duplicate of type, name and extension in the folder.
  EXPECT_FALSE(engine.rename(b, "c.bin"));
  // docs already holds a node named l, so a second link of that name is refused.
  EXPECT_EQ(engine.symlink("l", nidOf(engine, "/docs/a.txt"), nidOf(engine, "/docs")), 0u);
  const std::vector<std::string> warnings = texts(Log::flag_t::WARNING);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "\"c.bin\" already exists in this folder"), warnings.end());
  // A folder of the name is returned, not made twice.
  EXPECT_EQ(engine.folder("docs", 0, true), nidOf(engine, "/docs"));
}

// A folder and a file of one name could not both be extracted: a name is taken whatever the
// kind of the node holding it, and the extension is part of the name.
TEST_F(VorlanEditRefusal, ANameOfAnotherKindIsTakenToo) {
  // A name is taken regardless of the kind of node that holds it.
  const uint64_t b = nidOf(engine, "/b.bin");
  const uint64_t docs = nidOf(engine, "/docs");
  const uint64_t a = nidOf(engine, "/docs/a.txt");
  EXPECT_FALSE(engine.rename(b, "docs"));
  EXPECT_FALSE(engine.rename(docs, "b.bin"));
  EXPECT_FALSE(engine.rename(nidOf(engine, "/docs/l"), "a.txt"));
  EXPECT_EQ(engine.folder("c.bin", 0, true), 0u);
  EXPECT_EQ(engine.symlink("docs", a, 0), 0u);
  // One warning per refusal, in call order; the folder call and the symlink call warn as rename
  // does.
  EXPECT_EQ(texts(Log::flag_t::WARNING),
            (std::vector<std::string>{"\"docs\" already exists in this folder", "\"b.bin\" already exists in this folder",
                                      "\"a.txt\" already exists in this folder", "\"c.bin\" already exists in this folder",
                                      "\"docs\" already exists in this folder"}));
  // a.txt may be renamed b.bin inside docs, but then cannot move to the root, where b.bin already
  // is.
  ASSERT_TRUE(engine.rename(a, "b.bin"));
  EXPECT_FALSE(engine.move(a, 0));
  EXPECT_EQ(texts(Log::flag_t::WARNING),
            (std::vector<std::string>{"\"b.bin\" already exists in the destination folder"}));
  // Another extension is another name.
  EXPECT_TRUE(engine.rename(b, "docs.bin"));
  // With b.bin renamed docs.bin, the name "b" is free in the root.
  EXPECT_NE(engine.folder("b", 0, true), 0u);
}

TEST_F(VorlanEditRefusal, ParentsThatAreNotFolders) {
  const uint64_t b = nidOf(engine, "/b.bin");
  // A file as parent, then a nid that does not exist; both are errors, not warnings.
  EXPECT_EQ(engine.folder("x", b, true), 0u);
  EXPECT_EQ(engine.folder("x", 999, true), 0u);
  EXPECT_EQ(engine.symlink("x", b, b), 0u);
  const std::vector<std::string> errors = texts(Log::flag_t::ERROR);
  EXPECT_EQ(errors, (std::vector<std::string>{"Node /b.bin is not a directory",
                                              "Specified node 999 does not exist in the container",
                                              "Node /b.bin is not a directory"}));
}

TEST_F(VorlanEditRefusal, MovesThatCannotBeMade) {
  const uint64_t docs = nidOf(engine, "/docs");
  const uint64_t a = nidOf(engine, "/docs/a.txt");
  const uint64_t b = nidOf(engine, "/b.bin");
  // A folder inside docs, so moving docs there is a move into its own subtree.
  const uint64_t inner = engine.folder("inner", docs, true);
  ASSERT_NE(inner, 0u);
  kept.take();
  // Into itself, into its child, into a file, into the folder it already sits in, and nid 0; the
  // last adds no warning, so four warnings follow five refusals.
  EXPECT_FALSE(engine.move(docs, docs));
  EXPECT_FALSE(engine.move(docs, inner));
  EXPECT_FALSE(engine.move(a, b));
  EXPECT_FALSE(engine.move(a, docs));
  EXPECT_FALSE(engine.move(0, docs));
  EXPECT_EQ(texts(Log::flag_t::WARNING),
            (std::vector<std::string>{"A folder cannot be moved into itself or into a folder inside it",
                                      "A folder cannot be moved into itself or into a folder inside it",
                                      "Node /b.bin is not a directory",
                                      "You cannot move data to the same place where i was originally contained"}));
  // An empty folder takes a move.
  const uint64_t empty = engine.folder("empty", 0, true);
  // The refusals leave the engine usable: b.bin moves into a new empty folder, and after the
  // commit the folders made in memory are listed too.
  ASSERT_TRUE(engine.move(b, empty));
  ASSERT_TRUE(engine.commit());
  const Listing after = reopened(plain);
  EXPECT_EQ(after.count("/empty/b.bin"), 1u);
  EXPECT_EQ(after.count("/docs/inner"), 1u);
}

TEST_F(VorlanEditRefusal, AddingWhatIsAlreadyThere) {
  const std::map<std::string, std::string> before = files();
  // b.bin is in the container already, so ADD is refused with a warning naming its nid.
  EXPECT_FALSE(engine.update(nidOf(engine, "/b.bin"), method_t::ADD, false, true));
  // A folder call with an existing name returns the existing docs node rather than a new one.
  const uint64_t docs = engine.folder("docs", 0, false);
  EXPECT_EQ(docs, nidOf(engine, "/docs"));
  EXPECT_FALSE(engine.update(docs, method_t::ADD, true, true));
  // Deleting nid 999 is refused with a warning.
  EXPECT_FALSE(engine.update(999, method_t::DEL, false, true));
  const auto id = std::to_string(nidOf(engine, "/b.bin"));
  EXPECT_EQ(texts(Log::flag_t::WARNING),
            (std::vector<std::string>{id + " node cannot be added to the container, as i is already there",
                                      "\"/docs\" already exists in the container", "Node 999 does not exist"}));
  // None of the three refusals touched a file.
  EXPECT_EQ(files(), before);
}

TEST_F(VorlanEditRefusal, ARenamedNodeIsFoundByItsNewName) {
  ASSERT_TRUE(engine.rename(nidOf(engine, "/docs/a.txt"), "renamed-document.txt"));
  ASSERT_TRUE(engine.commit());
  Vorlan again(&kept.fmk, &kept.log);
  ASSERT_TRUE(open(again, plain));
  // Searched in a freshly opened container, so the name index written by the commit is what
  // answers.
  EXPECT_EQ(again.search("renamed-document.txt", 0, false, true).size(), 1u);
  EXPECT_TRUE(again.search("a.txt", 0, false, true).empty());
}

// ---- containers read in part, ciphers ----

TEST_F(VorlanEditTest, AWrongPasswordLeavesTheContainerAsItWas) {
  const Kind encryptedKinds[] = {{"encrypted", lock_t::EDITABLE, true, false},
                                 {"encrypted segmented", lock_t::EDITABLE, true, true}};
  for (const Kind& kind : encryptedKinds) {
    for (const char* given : {"wrong", ""}) {
      SCOPED_TRACE(std::string(kind.label) + (*given == '\0' ? ", no password" : ", a wrong password"));
      for (const char* dir : {"src", "add", "out"}) std::filesystem::remove_all(scratch.path(dir));
      pack(kind);
      const std::map<std::string, std::string> before = files();
      Vorlan engine(&kept.fmk, &kept.log);
      // The settings are set by hand because the password passed to crypto is the wrong one, or
      // none.
      if (kind.segmented) {
        engine.threads(2);
        segmentSmall(engine, smallFrame);
      }
      if (*given != '\0') engine.crypto(given, salt, Hash::cipher_t::AES256);
      // Its result is ignored; complete must then report that the container was not read whole.
      engine.vorlan(scratch.path("out/box.avn"));
      EXPECT_FALSE(engine.complete());
      kept.take();
      // Making the folder node and scanning the source still succeed in memory; only writing is
      // refused.
      const uint64_t folder = engine.folder("add", 0, false);
      ASSERT_NE(folder, 0u);
      ASSERT_TRUE(engine.src(scratch.path("add"), folder));
      EXPECT_FALSE(engine.update(folder, method_t::ADD, true, true));
      EXPECT_FALSE(engine.commit());
      // The first error names the incomplete read, and both the update and the commit leave every
      // file as it was.
      const std::vector<std::string> errors = texts(Log::flag_t::ERROR);
      ASSERT_FALSE(errors.empty());
      EXPECT_NE(errors.front().find("was not read completely"), std::string::npos);
      EXPECT_EQ(files(), before);
    }
  }
}

TEST_F(VorlanEditTest, AnEditKeepsTheContainersCipher) {
  // Packed with AES256 by settings.
  const Kind locked{"encrypted", lock_t::EDITABLE, true, false};
  pack(locked);
  Vorlan engine(&kept.fmk, &kept.log);
  // The password alone, with the engine's default cipher.
  engine.crypto(password, salt, Hash::cipher_t::AES128);
  // Opening succeeds although AES128 was given.
  ASSERT_TRUE(engine.vorlan(scratch.path("out/box.avn")));
  ASSERT_TRUE(engine.complete());
  const uint64_t folder = engine.folder("add", 0, false);
  ASSERT_TRUE(engine.src(scratch.path("add"), folder));
  ASSERT_TRUE(engine.update(folder, method_t::ADD, true, true));
  const std::string main = bytesOf(scratch.path("out/box.avn"));
  Vorlan again(&kept.fmk, &kept.log);
  // Opened with the cipher used to pack, the added file reads back, so the addition was written
  // with the container's cipher.
  again.crypto(password, salt, Hash::cipher_t::AES256);
  ASSERT_TRUE(again.vorlan(scratch.path("out/box.avn")));
  EXPECT_TRUE(again.complete());
  const uint64_t x = nidOf(again, "/add/x.txt");
  ASSERT_NE(x, 0u);
  const std::vector<char> data = again.data(x);
  EXPECT_EQ(std::string(data.begin(), data.end()), sample(450, 3));
  // encrypt reports the container file as encrypted after the edit.
  EXPECT_EQ(again.encrypt(scratch.path("out/box.avn")), std::optional<bool>(true));
}

// ---- deletions over part files ----

TEST_F(VorlanEditTest, DeletingASplitFileRemovesEveryPieceAndItsPartFile) {
  const Kind segmented{"segmented", lock_t::EDITABLE, false, true};
  pack(segmented);
  Vorlan engine(&kept.fmk, &kept.log);
  ASSERT_TRUE(open(engine, segmented));
  const uint64_t b = nidOf(engine, "/b.bin");
  // b.bin must span more than one piece, or deleting a split file is not tested.
  ASSERT_GT(engine.chunks(b).size(), 1u);
  std::set<std::string> partsOfB;
  // The part files that hold any piece of b.
  for (const uint64_t piece : engine.chunks(b)) partsOfB.insert(held(engine, piece)->dislocation);
  ASSERT_TRUE(engine.update(b, method_t::DEL, false, true));
  Listing after = reopened(segmented);
  EXPECT_EQ(after.count("/b.bin"), 0u);
  // Six nodes less b.bin.
  EXPECT_EQ(after.size(), 5u);
  // Part files only b used are gone; the others still read back.
  Vorlan again(&kept.fmk, &kept.log);
  ASSERT_TRUE(open(again, segmented));
  std::set<std::string> used;
  // Part files still used by some remaining node must stay; those used only by b must be gone.
  for (const auto& [nid, parent] : placed(again)) used.insert(held(again, nid)->dislocation);
  for (const std::string& part : partsOfB) EXPECT_EQ(present(part), used.count(part) != 0) << part;
}

TEST_F(VorlanEditTest, AFolderWhoseChildCannotBeDeletedStays) {
  const Kind segmented{"segmented", lock_t::EDITABLE, false, true};
  pack(segmented);
  Vorlan engine(&kept.fmk, &kept.log);
  ASSERT_TRUE(open(engine, segmented));
  // The part file holding a.txt, removed from disk under the open engine.
  const std::string partOfA = held(engine, nidOf(engine, "/docs/a.txt"))->dislocation;
  // The part file of a.txt must hold nothing else that the test reads back.
  ASSERT_EQ(::unlink(partOfA.c_str()), 0);
  kept.take();
  // The recursive delete fails on a.txt, and an error names the missing part file.
  EXPECT_FALSE(engine.update(nidOf(engine, "/docs"), method_t::DEL, true, true));
  const std::vector<std::string> errors = texts(Log::flag_t::ERROR);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "\"" + partOfA + "\" container does not exist"), errors.end());
  Vorlan again(&kept.fmk, &kept.log);
  // Reopened, docs and a.txt are still there: a failed child keeps its folder.
  ASSERT_TRUE(open(again, segmented));
  EXPECT_NE(nidOf(again, "/docs"), 0u);
  EXPECT_NE(nidOf(again, "/docs/a.txt"), 0u);
}

// A node whose part file is gone cannot be deleted: the deletion says so, and nothing is written.
TEST_F(VorlanEditTest, DeletionsWhosePartFileIsMissingAreRefused) {
  struct Case {
    const char* path;
    const char* warning;  // followed by the node's path
  };
  // A link and a file, each with its part file removed; the second field starts the refusal text.
  const Case cases[] = {{"/docs/l", "Link"}, {"/c.bin", "File"}};
  const Kind segmented{"segmented", lock_t::EDITABLE, false, true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (const char* dir : {"src", "add", "out"}) std::filesystem::remove_all(scratch.path(dir));
    pack(segmented);
    Vorlan engine(&kept.fmk, &kept.log);
    ASSERT_TRUE(open(engine, segmented));
    const uint64_t nid = nidOf(engine, c.path);
    ASSERT_NE(nid, 0u);
    const std::string part = held(engine, nid)->dislocation;
    ASSERT_EQ(::unlink(part.c_str()), 0);
    const std::map<std::string, std::string> before = files();
    // The path without its leading form, as the refusal prints it, taken before the deletion is
    // tried.
    const std::string shown = engine.path(nid, false);
    kept.take();
    EXPECT_FALSE(engine.update(nid, method_t::DEL, false, true));
    // One error for each piece in the missing part file, then the refusal.
    std::vector<std::string> expected;
    // A file yields its pieces and a link only itself; each that lived in the removed part file
    // adds one "does not exist" report, then one refusal follows.
    for (const uint64_t piece :
         held(engine, nid)->type == party_t::FILE ? engine.chunks(nid) : std::set<uint64_t>{nid}) {
      if (held(engine, piece)->dislocation == part)
        expected.push_back("3 \"" + part + "\" container does not exist");
    }
    expected.push_back("2 " + std::string(c.warning) + " \"" + shown + "\" cannot be deleted");
    std::vector<std::string> reports;
    for (const Report& report : kept.take()) {
      // Flag numbers are kept so the order and kind of every report are compared, not only the
      // texts.
      reports.push_back(std::to_string(static_cast<int>(report.flag)) + " " + report.text);
    }
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(files(), before);
    // The node is still in the tree in memory.
    EXPECT_NE(nidOf(engine, c.path), 0u);
  }
}

TEST_F(VorlanEditTest, ALinkToANodeWhosePartFileIsMissingIsRefused) {
  const Kind segmented{"segmented", lock_t::EDITABLE, false, true};
  pack(segmented);
  Vorlan engine(&kept.fmk, &kept.log);
  ASSERT_TRUE(open(engine, segmented));
  const uint64_t c = nidOf(engine, "/c.bin");
  const std::string part = held(engine, c)->dislocation;
  ASSERT_EQ(::unlink(part.c_str()), 0);
  const std::map<std::string, std::string> before = files();
  kept.take();
  // Making the link succeeds in memory, as the target node is still in the tree.
  const uint64_t link = engine.symlink("k", c, 0);
  ASSERT_NE(link, 0u);
  // Writing it fails on the target's missing part file, with one error and no file changed.
  EXPECT_FALSE(engine.update(link, method_t::ADD, false, true));
  EXPECT_EQ(texts(Log::flag_t::ERROR), (std::vector<std::string>{"\"" + part + "\" container does not exist"}));
  EXPECT_EQ(files(), before);
}

// New data go into a segmented container's part files on the terms of packing: several threads
// and more than the split size at once. The refusal says which term is not met.
TEST_F(VorlanEditTest, AdditionsToASegmentedContainerSayWhichTermIsNotMet) {
  const Kind segmented{"segmented", lock_t::EDITABLE, false, true};
  pack(segmented);
  const std::map<std::string, std::string> before = files();
  struct Case {
    uint16_t threads;
    uint64_t split;
    std::string expected;  // after "Node <nid> cannot be added: "
  };
  // One thread names the thread term; 2 threads with a 4096-byte split name the size term, since
  // x.txt holds 450 bytes; a 1<<20 split is printed as 1 MiB.
  const Case cases[] = {
      {1, smallFrame, "a segmented container takes new data only on 2 or more worker threads; give --workers=2 "
                      "or more"},
      {2, 4096, "a segmented container takes new data only in additions of more than 4096 bytes, and this one "
                "holds 450 bytes; pack the container anew with the new data instead"},
      {4, 1ULL << 20, "a segmented container takes new data only in additions of more than 1 MiB, and this one "
                      "holds 450 bytes; pack the container anew with the new data instead"},
  };
  for (const Case& c : cases) {
    Vorlan engine(&kept.fmk, &kept.log);
    ASSERT_TRUE(open(engine, segmented));
    // Threads and split are set after opening, overriding what settings gave.
    engine.threads(c.threads);
    Probe::splitOnly(engine, c.split);
    const uint64_t folder = engine.folder("add", 0, false);
    ASSERT_TRUE(engine.src(scratch.path("add"), folder));
    kept.take();
    EXPECT_FALSE(engine.update(folder, method_t::ADD, true, true));
    EXPECT_EQ(texts(Log::flag_t::ERROR),
              (std::vector<std::string>{"Node " + std::to_string(folder) + " cannot be added: " + c.expected}));
    // Each refused addition leaves every file as it was.
    EXPECT_EQ(files(), before);
  }
  // With the terms met the addition is written, into a part file of its own.
  Vorlan engine(&kept.fmk, &kept.log);
  ASSERT_TRUE(open(engine, segmented));
  // Two threads with the split of settings, smallFrame, below x.txt's 450 bytes, so both terms
  // hold.
  engine.threads(2);
  const uint64_t folder = engine.folder("add", 0, false);
  ASSERT_TRUE(engine.src(scratch.path("add"), folder));
  EXPECT_TRUE(engine.update(folder, method_t::ADD, true, true));
  EXPECT_EQ(reopened(segmented).count("/add/x.txt"), 1u);
}

// An addition that cannot read every file it was given changes no file of the container, part
// files included, and leaves no file of its own beside it.
TEST_F(VorlanEditTest, AFailedAdditionChangesNoFileOfTheContainer) {
  struct Case {
    const char* label;
    // Done to the scanned folder "add" (its path given) before its files are read.
    std::function<void(const std::string&)> spoil;
    std::string named;  // what the error names, below "add"
  };
  // The file shrinks from 700 bytes to 10, the file is removed, or the folder deep is replaced by
  // a link to elsewhere, whose o.txt differs from the one scanned.
  const Case cases[] = {
      {"a file shrank",
       [](const std::string& add) { ASSERT_EQ(::truncate((add + "/y.bin").c_str(), 10), 0); }, "y.bin"},
      {"a file vanished", [](const std::string& add) { ASSERT_EQ(::unlink((add + "/y.bin").c_str()), 0); },
       "y.bin"},
      {"a folder became a link",
       [this](const std::string& add) {
         ASSERT_EQ(::rename((add + "/deep").c_str(), scratch.path("moved-away").c_str()), 0);
         makeLink(scratch.path("elsewhere"), add + "/deep");
       },
       "deep/o.txt"},
  };
  for (const bool segmented : {false, true}) {
    const Kind kind{segmented ? "segmented" : "plain", lock_t::EDITABLE, false, segmented};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.label) + ", " + c.label);
      // Every path a case touches is wiped, moved-away included, so each case starts from the same
      // source.
      std::filesystem::remove_all(scratch.path("src"));
      std::filesystem::remove_all(scratch.path("out"));
      std::filesystem::remove_all(scratch.path("elsewhere"));
      std::filesystem::remove_all(scratch.path("add"));
      std::filesystem::remove_all(scratch.path("moved-away"));
      pack(kind);
      // Added after packing, so the container does not hold them.
      writeText(scratch.path("add/y.bin"), sample(700, 4));
      makeDirectory(scratch.path("add/deep"));
      writeText(scratch.path("add/deep/o.txt"), "in the tree");
      const std::map<std::string, std::string> before = files();

      Vorlan engine(&kept.fmk, &kept.log);
      ASSERT_TRUE(open(engine, kind));
      // A split of 100 bytes, below the 450 and 700 byte files.
      Probe::splitOnly(engine, 100);
      const uint64_t folder = engine.folder("add", 0, false);
      ASSERT_TRUE(engine.src(scratch.path("add"), folder));
      // beforeRead may be called by several workers, so the spoiling runs once through call_once
      // and the flag is atomic.
      std::once_flag spoiled;
      std::atomic<bool> reads{false};
      // The hook fires after src has scanned add, so the scan saw the files as they were and the
      // read finds them changed.
      engine.beforeRead([&](const std::string&) {
        reads.store(true);
        std::call_once(spoiled, [&] { c.spoil(scratch.path("add")); });
      });
      kept.take();
      EXPECT_FALSE(engine.update(folder, method_t::ADD, true, true));
      // Proves the hook ran, so the failure comes from the spoiled read.
      EXPECT_TRUE(reads.load());
      const std::vector<std::string> errors = texts(Log::flag_t::ERROR);
      // Some error must name the spoiled entry by its full source path.
      EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& text) {
        return text.find(scratch.path("add/") + c.named) != std::string::npos;
      })) << ::testing::PrintToString(errors);
      EXPECT_EQ(files(), before);
      // Reopened, the container holds no /add.
      EXPECT_EQ(reopened(kind).count("/add"), 0U);
    }
  }
}

// New part files take numbers after every part file beside the container, one another user
// left there too: such a file is neither written to nor replaced.
TEST_F(VorlanEditTest, NewPartFilesPassOverPartNamesTakenBesideTheContainer) {
  const Kind segmented{"segmented", lock_t::EDITABLE, false, true};
  pack(segmented);
  uint32_t last = 0;
  // The highest part number among the files beside the container.
  for (const auto& [name, bytes] : files()) last = std::max(last, vorlan_rules::partNumber(name, "box"));
  ASSERT_GT(last, 0U);
  const std::string planted = "box_" + std::to_string(last + 1) + ".pvn";
  // A file taking the next part number, which the edit must neither write nor replace.
  writeText(scratch.path("out/" + planted), "another user's file");
  const std::map<std::string, std::string> before = files();

  Vorlan engine(&kept.fmk, &kept.log);
  ASSERT_TRUE(open(engine, segmented));
  // Two threads, as additions to a segmented container need.
  engine.threads(2);
  const uint64_t folder = engine.folder("add", 0, false);
  ASSERT_TRUE(engine.src(scratch.path("add"), folder));
  ASSERT_TRUE(engine.update(folder, method_t::ADD, true, true));
  const std::map<std::string, std::string> after = files();
  // Every file that was there is as it was, but the main file; the new ones have numbers past
  // the planted one.
  for (const auto& [name, bytes] : before) {
    // Only the main file may change; the planted file and every old part file must read as before.
    if (name == "box.avn") continue;
    EXPECT_EQ(after.count(name) != 0 ? after.at(name) : "<gone>", bytes) << name;
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0) {
      // New part files must take numbers past the planted one.
      EXPECT_GT(vorlan_rules::partNumber(name, "box"), last + 1) << name;
    }
  }
  EXPECT_GT(after.size(), before.size());
  const Listing listed = reopened(segmented);
  ASSERT_EQ(listed.count("/add/x.txt"), 1U);
  // The added file reads back with the bytes that were scanned.
  EXPECT_EQ(listed.at("/add/x.txt").second, VorlanEditTest::base64(engine, sample(450, 3)));
}
}  // namespace
}  // namespace brivok
