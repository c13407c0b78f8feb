// A container's whole life over worker threads: packed by segmented workers (or two shared ones),
// then a folder added to it by the segmented workers of an edit, a folder deleted and a file
// moved, then extracted on several workers; plain and encrypted. The extracted tree must be the
// source tree with the same changes made on disk. Then the part files of workers that are left
// with nothing to write, when packing and when adding.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "engine/callbacks.hpp"
#include "engine/tree_snapshot.hpp"
#include "engine/vorlan.hpp"
#include "hnswlib_tsan.hpp"
#include "support/all.hpp"
#include "vorlan_support.hpp"

namespace brivok {

namespace {

using namespace brivok::testing;
using method_t = Vorlan::method_t;
using party_t = Vorlan::party_t;

constexpr uint64_t KiB = 1024;

// Small frames, splits and thread thresholds, so that a small tree goes over the workers as a
// large one does.
void small(Vorlan& engine, uint64_t frame, uint64_t split) {
  VorlanProbe::frame(engine, frame);
  VorlanProbe::split(engine, split);
  VorlanProbe::threadsFrom(engine, 1);
}

// How the container of a run is written: segmented (several workers, each with its own part
// files, adding by the same workers) or in one file (two shared workers).
struct Case {
  const char* what;
  Hash::cipher_t cipher;
  bool segmented;
};

void settings(Vorlan& engine, const Case& c) {
  if (c.cipher != Hash::cipher_t::NONE) engine.crypto("threads-password", "threads-salt", c.cipher);
  engine.methodCompress(Hash::method_t::LZ4);
  engine.threads(4);
  small(engine, c.segmented ? 32 * KiB : 4096 * KiB, 8 * KiB);
}

// The threads that named nodes, which the workers do while they pack, add and extract.
class Namers {
 public:
  explicit Namers(Vorlan& engine) {
    engine.handlers().set<handler::nodes_t>(handler::nodes, [this](const std::string&) {
      const std::lock_guard<std::mutex> hold(mutex);
      threads.insert(std::this_thread::get_id());
    });
  }
  size_t count() {
    const std::lock_guard<std::mutex> hold(mutex);
    return threads.size();
  }

 private:
  std::mutex mutex;
  std::set<std::thread::id> threads;
};

TEST(VorlanWorkersConcurrencyTest, PackEditAndExtractOnWorkers) {
  const Case cases[] = {
      {"segmented", Hash::cipher_t::NONE, true},
      {"segmented, AES-256", Hash::cipher_t::AES256, true},
      {"shared workers, AES-128", Hash::cipher_t::AES128, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    KeptLog kept;
    // d0..d3 with files of one byte to 60 KiB (cut into pieces above 16 KiB) and a link each.
    for (unsigned d = 0; d < 4; ++d) {
      const std::string folder = dir.path("src/d" + std::to_string(d));
      std::filesystem::create_directories(folder);
      for (unsigned f = 0; f < 6; ++f) {
        writeText(folder + "/f" + std::to_string(f), sample(1 + f * 12 * KiB + d * 100, d * 10 + f));
      }
      makeLink("f1", folder + "/l");
    }
    makeDirectory(dir.path("add"));
    for (unsigned f = 0; f < 8; ++f) writeText(dir.path("add/a" + std::to_string(f)), sample(7 * KiB * f + 5, 90 + f));

    {
      Vorlan packer(&kept.fmk, &kept.log);
      settings(packer, c);
      Namers namers(packer);
      ASSERT_TRUE(packer.src(dir.path("src"), 0));
      packer.destination(dir.path("out"), "box");
      ASSERT_TRUE(packer.vor()) << kept.all();
      EXPECT_GT(namers.count(), 1U);
    }
    ASSERT_EQ(present(dir.path("out/box_2.pvn")), c.segmented);
    {
      Vorlan editor(&kept.fmk, &kept.log);
      settings(editor, c);
      ASSERT_TRUE(editor.vorlan(dir.path("out/box.avn")));
      const uint64_t folder = editor.folder("add", 0, false);
      ASSERT_NE(folder, 0U);
      ASSERT_TRUE(editor.src(dir.path("add"), folder));
      Namers namers(editor);
      ASSERT_TRUE(editor.update(folder, method_t::ADD, true, true)) << kept.all();
      // Only a segmented container takes additions over workers.
      EXPECT_EQ(namers.count() > 1, c.segmented);
      ASSERT_TRUE(editor.update(nidAt(editor, "/d1"), method_t::DEL, true, true)) << kept.all();
      ASSERT_TRUE(editor.move(nidAt(editor, "/d2/f3"), nidAt(editor, "/add")));
      ASSERT_TRUE(editor.commit()) << kept.all();
    }
    // The same changes on disk.
    std::filesystem::copy(dir.path("src"), dir.path("expected"),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::filesystem::copy(dir.path("add"), dir.path("expected/add"), std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(dir.path("expected/d1"));
    std::filesystem::rename(dir.path("expected/d2/f3"), dir.path("expected/add/f3"));

    Vorlan reader(&kept.fmk, &kept.log);
    settings(reader, c);
    ASSERT_TRUE(reader.vorlan(dir.path("out/box.avn")));
    makeDirectory(dir.path("back"));
    reader.destination(dir.path("back"), "");
    Namers namers(reader);
    ASSERT_TRUE(reader.unvor(0)) << kept.all();
    // A whole container is extracted over workers when it was packed segmented.
    EXPECT_EQ(namers.count() > 1, c.segmented);
    EXPECT_EQ(snapshot(dir.path("back"), false), snapshot(dir.path("expected"), false));
  }
}

// Two workers over small frames, for the tests of one worker's part file below.
void twoWorkers(Vorlan& engine) {
  engine.threads(2);
  small(engine, 32 * KiB, 4 * KiB);
}

// Packs dir/src into dir/out/box.avn on two workers.
::testing::AssertionResult packSource(KeptLog& kept, const ScratchDir& dir) {
  Vorlan packer(&kept.fmk, &kept.log);
  twoWorkers(packer);
  if (!packer.src(dir.path("src"), 0)) return ::testing::AssertionFailure() << "no walk";
  packer.destination(dir.path("out"), "box");
  if (!packer.vor()) return ::testing::AssertionFailure() << kept.all();
  return ::testing::AssertionSuccess();
}

// dir/out/box.avn diagnosed, then extracted whole into dir/back on two workers.
::testing::AssertionResult readsBack(KeptLog& kept, const ScratchDir& dir) {
  Vorlan reader(&kept.fmk, &kept.log);
  twoWorkers(reader);
  if (!reader.vorlan(dir.path("out/box.avn"))) return ::testing::AssertionFailure() << "does not open";
  const int rate = reader.diagnostic();
  if (rate != 100) return ::testing::AssertionFailure() << "diagnosed at " << rate << ": " << kept.all();
  makeDirectory(dir.path("back"));
  reader.destination(dir.path("back"), "");
  if (!reader.unvor(0)) return ::testing::AssertionFailure() << "not extracted: " << kept.all();
  return ::testing::AssertionSuccess();
}

// The workers of an append each take a part file; one whose queue holds only a folder and an empty
// file, and whose part file exists with room to spare, has nothing to add to it. That is no
// failure: the append succeeds and the container holds the new nodes.
TEST(VorlanWorkersConcurrencyTest, AWorkerWithNothingToWriteDoesNotFailTheAppend) {
  ScratchDir dir;
  KeptLog kept;
  makeDirectory(dir.path("src"));
  writeText(dir.path("src/a"), sample(20 * KiB, 1));
  writeText(dir.path("src/b"), sample(20 * KiB, 2));
  // x1 goes to the first worker; the folder sub and the empty x4 (gathered after x1, being
  // below sub) to the second, which finds part 2 with room.
  makeDirectory(dir.path("add"));
  makeDirectory(dir.path("add/sub"));
  writeText(dir.path("add/x1"), sample(10 * KiB, 3));
  writeText(dir.path("add/sub/x4"), "");
  ASSERT_TRUE(packSource(kept, dir));
  ASSERT_TRUE(present(dir.path("out/box_2.pvn")));
  ASSERT_FALSE(present(dir.path("out/box_3.pvn")));
  {
    Vorlan editor(&kept.fmk, &kept.log);
    twoWorkers(editor);
    ASSERT_TRUE(editor.vorlan(dir.path("out/box.avn")));
    const uint64_t folder = editor.folder("add", 0, false);
    ASSERT_TRUE(editor.src(dir.path("add"), folder));
    EXPECT_TRUE(editor.update(folder, method_t::ADD, true, true)) << kept.all();
  }
  ASSERT_TRUE(readsBack(kept, dir));
  std::filesystem::copy(dir.path("src"), dir.path("expected"), std::filesystem::copy_options::recursive);
  std::filesystem::copy(dir.path("add"), dir.path("expected/add"), std::filesystem::copy_options::recursive);
  EXPECT_EQ(snapshot(dir.path("back"), false), snapshot(dir.path("expected"), false));
}

// Segmented packing whose second worker fills a part with its last data and rolls over to a next
// part, which then takes only empty files: that part's file is never made, and those nodes must
// not name it. The container extracts whole and diagnoses sound.
TEST(VorlanWorkersConcurrencyTest, AWorkerWithNoDataNamesNoMissingPartFile) {
  ScratchDir dir;
  KeptLog kept;
  // Pieces of 16 KiB: the walk numbers the entries of a directory before those of the
  // directories below it, so the second queue is the last two pieces of one file (a whole part)
  // and then sub's empty files.
  makeDirectory(dir.path("src"));
  writeText(dir.path("src/d1"), sample(48 * KiB, 1));
  writeText(dir.path("src/d2"), sample(48 * KiB, 2));
  makeDirectory(dir.path("src/sub"));
  writeText(dir.path("src/sub/e1"), "");
  writeText(dir.path("src/sub/e2"), "");
  ASSERT_TRUE(packSource(kept, dir));
  ASSERT_TRUE(present(dir.path("out/box_1.pvn")));
  ASSERT_TRUE(readsBack(kept, dir));
  EXPECT_EQ(snapshot(dir.path("back"), false), snapshot(dir.path("src"), false));
}

}  // namespace
}  // namespace brivok
