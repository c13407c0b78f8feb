// A container's whole life over worker threads: packed by segmented workers, then a folder added
// to it by the segmented workers of an edit, a folder deleted and a file moved, then extracted on
// several workers; plain and encrypted. The extracted tree must be the source tree with the
// same changes made on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/tree_snapshot.hpp"
#include "engine/vorlan.hpp"
#include "hnswlib_tsan.hpp"
#include "runtime/test_support.hpp"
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

void settings(Vorlan& engine, Hash::cipher_t cipher) {
  if (cipher != Hash::cipher_t::NONE) engine.crypto("threads-password", "threads-salt", cipher);
  engine.methodCompress(Hash::method_t::LZ4);
  engine.threads(4);
  small(engine, 32 * KiB, 8 * KiB);
}

TEST(VorlanEditConcurrencyTest, PackEditAndExtractOnWorkers) {
  for (const Hash::cipher_t cipher : {Hash::cipher_t::NONE, Hash::cipher_t::AES256}) {
    SCOPED_TRACE(static_cast<int>(cipher));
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
      settings(packer, cipher);
      ASSERT_TRUE(packer.src(dir.path("src"), 0));
      packer.destination(dir.path("out"), "box");
      ASSERT_TRUE(packer.vor()) << kept.all();
    }
    ASSERT_TRUE(present(dir.path("out/box_2.pvn")));
    {
      Vorlan editor(&kept.fmk, &kept.log);
      settings(editor, cipher);
      ASSERT_TRUE(editor.vorlan(dir.path("out/box.avn")));
      const uint64_t folder = editor.folder("add", 0, false);
      ASSERT_NE(folder, 0U);
      ASSERT_TRUE(editor.src(dir.path("add"), folder));
      ASSERT_TRUE(editor.update(folder, method_t::ADD, true, true)) << kept.all();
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
    settings(reader, cipher);
    ASSERT_TRUE(reader.vorlan(dir.path("out/box.avn")));
    makeDirectory(dir.path("back"));
    reader.destination(dir.path("back"), "");
    ASSERT_TRUE(reader.unvor(0)) << kept.all();
    EXPECT_EQ(snapshot(dir.path("back"), false), snapshot(dir.path("expected"), false));
  }
}

// The workers of an append each take a part file; one whose queue holds only a folder and an empty
// file, and whose part file exists with room to spare, has nothing to add to it. That is no
// failure: the append succeeds and the container holds the new nodes.
TEST(VorlanEditConcurrencyTest, AWorkerWithNothingToWriteDoesNotFailTheAppend) {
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
  const auto setup = [](Vorlan& engine) {
    engine.threads(2);
    small(engine, 32 * KiB, 4 * KiB);
  };
  {
    Vorlan packer(&kept.fmk, &kept.log);
    setup(packer);
    ASSERT_TRUE(packer.src(dir.path("src"), 0));
    packer.destination(dir.path("out"), "box");
    ASSERT_TRUE(packer.vor()) << kept.all();
  }
  ASSERT_TRUE(present(dir.path("out/box_2.pvn")));
  ASSERT_FALSE(present(dir.path("out/box_3.pvn")));
  {
    Vorlan editor(&kept.fmk, &kept.log);
    setup(editor);
    ASSERT_TRUE(editor.vorlan(dir.path("out/box.avn")));
    const uint64_t folder = editor.folder("add", 0, false);
    ASSERT_TRUE(editor.src(dir.path("add"), folder));
    EXPECT_TRUE(editor.update(folder, method_t::ADD, true, true)) << kept.all();
  }
  Vorlan reader(&kept.fmk, &kept.log);
  ASSERT_TRUE(reader.vorlan(dir.path("out/box.avn")));
  makeDirectory(dir.path("back"));
  reader.destination(dir.path("back"), "");
  ASSERT_TRUE(reader.unvor(0)) << kept.all();
  std::filesystem::copy(dir.path("src"), dir.path("expected"), std::filesystem::copy_options::recursive);
  std::filesystem::copy(dir.path("add"), dir.path("expected/add"), std::filesystem::copy_options::recursive);
  EXPECT_EQ(snapshot(dir.path("back"), false), snapshot(dir.path("expected"), false));
}

}  // namespace
}  // namespace brivok
