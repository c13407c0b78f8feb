// A run short of memory or of file descriptors says so with the system's reason, fails, and never
// calls a sound container, its frames or its files damaged or missing: DIAGNOSTIC and EXTRACT
// under address-space limits that leave no room for a whole decoded frame, EXTRACT and INFO under
// descriptor limits from too few to open the container up to enough for the whole run.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app_support.hpp"

namespace brivok {
namespace {

using testing::makeDirectory;
using testing::plain;
using testing::Ran;
using testing::writeText;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

// What a run may never say of a sound container, whatever it ran short of.
const std::vector<std::string> verdicts = {"damaged", "does not exist", "not a readable container"};

class ShortageRun : public ::testing::Test {
 protected:
  void SetUp() override { makeDirectory(scratch.path("work")); }

  // Runs the program in work with resource limited to value, set in the child before it starts,
  // and no descriptor but standard input, output and error open, as from a shell.
  Ran limited(int resource, rlim_t value, const std::vector<std::string>& arguments) {
    return testing::runProgram(program, arguments, scratch.path("work"), scratch, {}, nullptr, 120,
                               [resource, value] {
                                 ::close_range(3, ~0U, 0);
                                 const rlimit limit{value, value};
                                 ::setrlimit(resource, &limit);
                               });
  }

  // Checks one limited run: no verdict on the container, and a failed run names reason. True
  // when the run said reason after what (the read it could not make).
  bool judged(const Ran& ran, const std::string& label, const std::string& reason, const std::string& what) {
    const std::string said = plain(ran.out + ran.err);
    // Too few to load the program's libraries: the program never ran.
    if (said.find("error while loading shared libraries") != std::string::npos) return false;
    for (const std::string& verdict : verdicts) {
      EXPECT_EQ(said.find(verdict), std::string::npos) << label << " says \"" << verdict << "\":\n" << said;
    }
    if (ran.status != 0) {
      EXPECT_NE(said.find(reason), std::string::npos) << label << " fails without saying why:\n" << said;
    }
    return said.find(what + ": " + reason) != std::string::npos;
  }

  // Makes folders of 1000 files each under source: folderStem and the folder's number for each
  // folder, fileStem, the file's number and ".txt" for each file, holding text(number).
  static void manyFiles(const std::string& source, int folders, const std::string& folderStem,
                        const std::string& fileStem, const std::function<std::string(int)>& text) {
    makeDirectory(source);
    for (int folder = 0; folder < folders; ++folder) {
      const std::string path = source + "/" + folderStem + std::to_string(folder);
      makeDirectory(path);
      for (int k = 0; k < 1000; ++k) writeText(path + "/" + fileStem + std::to_string(k) + ".txt", text(k));
    }
  }

  testing::ScratchDir scratch;
};

TEST_F(ShortageRun, MemoryShortageIsNoDamage) {
  if (testing::sanitizedBuild) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
  // Four files of 8 MiB in one frame of a method decoded whole: 32 MiB the limits below cannot give.
  const std::string source = scratch.path("source");
  makeDirectory(source);
  for (int k = 1; k <= 4; ++k) {
    std::string text;
    const std::string line = "line " + std::to_string(k) + " of compressible text here\n";
    while (text.size() < (size_t{8} << 20)) text += line;
    writeText(source + "/t" + std::to_string(k), text.substr(0, size_t{8} << 20));
  }
  const std::string container =
      testing::packTree(program, source, scratch.path("work"), "cz", scratch, {"--compress=SNAPPY"});
  const Ran sound = limited(RLIMIT_AS, RLIM_INFINITY, {"--method=DIAGNOSTIC", "--vorlan=" + container});
  ASSERT_EQ(sound.status, 0) << sound.out << sound.err;
  ASSERT_NE(plain(sound.out).find("OK 100%"), std::string::npos) << sound.out;

  const std::string reason = "Cannot allocate memory";
  bool diagnosed = false;
  bool extracted = false;
  for (const rlim_t mebibytes : {48, 56, 64}) {
    const rlim_t bytes = mebibytes << 20;
    const std::string label = std::to_string(mebibytes) + " MiB";
    const Ran diagnostic = limited(RLIMIT_AS, bytes, {"--method=DIAGNOSTIC", "--vorlan=" + container});
    diagnosed = judged(diagnostic, "DIAGNOSTIC under " + label, reason, "\" cannot be read") || diagnosed;
    const std::string dest = scratch.path("out" + std::to_string(mebibytes));
    const Ran extract = limited(RLIMIT_AS, bytes, {"--method=EXTRACT", "--vorlan=" + container, "--dest=" + dest});
    extracted = judged(extract, "EXTRACT under " + label, reason, "\" is not extracted") || extracted;
    // Exit 1 as any failed run: no crash, no abort.
    EXPECT_TRUE(diagnostic.status == 0 || diagnostic.status == 1) << diagnostic.status << diagnostic.err;
    EXPECT_TRUE(extract.status == 0 || extract.status == 1) << extract.status << extract.err;
  }
  // Some limit must have stopped the reads, or the check above proved nothing.
  EXPECT_TRUE(diagnosed);
  EXPECT_TRUE(extracted);
}

// A record of many nodes takes far more memory to decode and to build the tree from than its
// frames: short of it, opening says the record could not be read and why, as a read of it that
// ran short does, and shows no node of a tree it could build only in part.
TEST_F(ShortageRun, ARecordTooLargeForTheMemoryLeftIsNoDamage) {
  if (testing::sanitizedBuild) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
  const std::string source = scratch.path("source");
  manyFiles(source, 40, "folder", "a_file_with_a_long_name_", [](int) { return std::string("x"); });
  const std::string container = testing::packTree(program, source, scratch.path("work"), "many", scratch);
  const std::string reason = "Cannot allocate memory";
  const std::string unread = "Reading record from file [" + container + "] is failed";
  // From too little memory to start up to enough to read the whole record.
  bool judgedOne = false;
  bool whole = false;
  for (rlim_t mebibytes = 32; mebibytes <= 1024 && !whole; mebibytes += 8) {
    const std::string label = "INFO under " + std::to_string(mebibytes) + " MiB";
    const Ran info = limited(RLIMIT_AS, mebibytes << 20, {"--method=INFO", "--vorlan=" + container});
    const std::string said = plain(info.out + info.err);
    // Too little to set the run up: it never reached the container.
    if (said.find("the run is not started") != std::string::npos) continue;
    whole = info.status == 0;
    const bool unreadSaid = judged(info, label, reason, "] is failed");
    EXPECT_TRUE(info.status == 0 || info.status == 1) << label << ": " << info.status << info.err;
    if (info.status == 0) continue;
    judgedOne = true;
    EXPECT_TRUE(unreadSaid && said.find(unread) != std::string::npos) << label << " does not say the record is unread:\n"
                                                                      << said;
    EXPECT_EQ(said.find("[List nodes]"), std::string::npos) << label << " lists nodes of a tree read in part:\n"
                                                           << said;
  }
  EXPECT_TRUE(judgedOne);
  EXPECT_TRUE(whole);
}

// A container of many files with long names and a few large ones: short of memory at any point of
// reading its record, building the tree and the name index, planning the work or streaming the
// frames, a run fails with status 1 and says so with the system's reason. It never aborts, never
// calls the container or a file damaged, never says a bare "std::bad_alloc", and a search never
// answers as if it had looked.
TEST_F(ShortageRun, AShortageAnywhereInAReadFailsCleanly) {
  if (testing::sanitizedBuild) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
  const std::string source = scratch.path("source");
  manyFiles(source, 45, "folder_with_a_rather_long_name_number_", "a_file_with_a_very_long_name_to_make_the_record_larger_",
            [](int k) { return std::string(static_cast<size_t>(k % 50), 'x'); });
  for (int k = 0; k < 4; ++k) {
    std::string text;
    const std::string line = "line " + std::to_string(k) + " of compressible text here\n";
    while (text.size() < (size_t{8} << 20)) text += line;
    writeText(source + "/big" + std::to_string(k), text.substr(0, size_t{8} << 20));
  }
  const std::string container = testing::packTree(program, source, scratch.path("work"), "many", scratch);
  const std::string reason = "Cannot allocate memory";
  struct Method {
    const char* name;
    std::vector<std::string> extra;
    int failed = 0;
  };
  std::vector<Method> methods = {{"DIAGNOSTIC", {}},
                                 {"EXTRACT", {"--dest=" + scratch.path("out")}},
                                 {"SEARCH", {"--name=record_larger_99"}}};
  // From too little memory to read the record up to enough for every run.
  for (rlim_t mebibytes = 96; mebibytes <= 296; mebibytes += 8) {
    for (Method& method : methods) {
      const std::string label = std::string(method.name) + " under " + std::to_string(mebibytes) + " MiB";
      std::vector<std::string> arguments{std::string("--method=") + method.name, "--vorlan=" + container};
      arguments.insert(arguments.end(), method.extra.begin(), method.extra.end());
      const Ran ran = limited(RLIMIT_AS, mebibytes << 20, arguments);
      const std::string said = plain(ran.out + ran.err);
      if (said.find("the run is not started") != std::string::npos) continue;
      judged(ran, label, reason, "");
      EXPECT_TRUE(ran.status == 0 || ran.status == 1) << label << " ends with " << ran.status << ":\n" << said;
      EXPECT_EQ(said.find("bad_alloc"), std::string::npos) << label << " says a bare \"std::bad_alloc\":\n" << said;
      if (ran.status != 0) ++method.failed;
      // What an extraction made goes before the next one writes the same names.
      std::filesystem::remove_all(scratch.path("out"));
    }
  }
  // Every method met the shortage at some limit, or the checks above proved nothing.
  for (const Method& method : methods) EXPECT_GT(method.failed, 0) << method.name;
}

TEST_F(ShortageRun, DescriptorShortageIsNoDamage) {
  // A sanitizer's own checks need descriptors of their own: short of them, it reports faults that
  // are none.
  if (testing::sanitizedBuild) GTEST_SKIP() << "a sanitizer's checks need descriptors the limit takes away";
  const std::string source = scratch.path("source");
  makeDirectory(source);
  makeDirectory(source + "/sub");
  makeDirectory(source + "/sub/inner");
  for (int k = 1; k <= 40; ++k) {
    writeText(source + "/sub/f" + std::to_string(k), std::string(4096, static_cast<char>('a' + k % 26)));
    writeText(source + "/sub/inner/g" + std::to_string(k), "g" + std::to_string(k) + "\n");
  }
  const std::string container = testing::packTree(program, source, scratch.path("work"), "b", scratch);

  const std::string reason = "Too many open files";
  bool unopened = false;
  bool unread = false;
  // From too few descriptors to open the container up to enough for the whole extraction.
  for (rlim_t count = 4; count <= 24; ++count) {
    const std::string label = std::to_string(count) + " descriptors";
    const std::string dest = scratch.path("out" + std::to_string(count));
    const Ran extract = limited(RLIMIT_NOFILE, count, {"--method=EXTRACT", "--vorlan=" + container, "--dest=" + dest});
    unread = judged(extract, "EXTRACT with " + label, reason, "\" is not extracted") || unread;
    const Ran info = limited(RLIMIT_NOFILE, count, {"--method=INFO", "--vorlan=" + container});
    unopened = judged(info, "INFO with " + label, reason, "] cannot be opened") || unopened;
  }
  EXPECT_TRUE(unopened);
  EXPECT_TRUE(unread);
}

}  // namespace
}  // namespace brivok
