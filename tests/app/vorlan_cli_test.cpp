// The built program end to end: containers packed and extracted again, the listings, the
// diagnostic, the refusals and their exit statuses. Every run has the null device as standard
// input and no VORLAN_ variable of the caller's.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <optional>
#include <random>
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

using testing::answer;
using testing::blocks;
using testing::Call;
using testing::callOf;
using testing::commitCalls;
using testing::exitCalls;
using testing::interceptCalls;
using testing::leafAt;
using testing::linkCalls;
using testing::openCalls;
using testing::receiveListener;
using testing::removal;
using testing::renameCalls;
using testing::serveCalls;
using testing::plain;
using testing::ended;
using testing::Ran;
using testing::ScratchDir;
// The trees' files compress somewhat, so that every codec's round trip goes through coded blocks.
constexpr testing::sample_t letters = testing::sample_t::LETTERS;

const std::string program = std::string(VORLAN_BINARY_DIR) + "/src/app/vorlan";

// Size and FNV-1a of a file, read in pieces: a tree may hold a file of hundreds of megabytes.
std::string digest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  uint64_t hash = 14695981039346656037ULL;
  uint64_t size = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < got; ++i) hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ULL;
    size += got;
  }
  return std::to_string(size) + ":" + std::to_string(hash);
}

// Writes text at each of offsets of the file at path, which keeps its size: a sparse file stands
// for a big tree whose packs differ in every part file.
void writeAt(const std::string& path, const std::vector<uint64_t>& offsets, const std::string& text) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const uint64_t at : offsets) {
    file.seekp(static_cast<std::streamoff>(at));
    file << text;
  }
}

// Checks that the file at path holds text at each of offsets.
void expectAt(const std::string& path, const std::vector<uint64_t>& offsets, const std::string& text) {
  std::ifstream file(path, std::ios::binary);
  for (const uint64_t at : offsets) {
    std::string bytes(text.size(), '\0');
    file.seekg(static_cast<std::streamoff>(at));
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(bytes, text) << path << " at " << at;
  }
}

// A tree as {relative path: what is there}; a link is described by where it leads inside the
// tree, so an absolute and a relative link to one file read alike.
std::map<std::string, std::string> describe(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  const fs::path base = fs::canonical(root);
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    // By text: fs::relative would follow a link standing at the path.
    const std::string relative = it->path().lexically_relative(base).string();
    if (it->is_symlink()) {
      std::error_code error;
      const fs::path target = fs::weakly_canonical(it->path(), error);
      entries[relative] = "link:" + target.lexically_relative(base).string();
    } else if (it->is_directory()) {
      entries[relative] = "dir";
    } else {
      entries[relative] = "file:" + digest(it->path().string());
    }
  }
  return entries;
}

// Whether text holds a decimal number at position at, and where it ends.
size_t digitsEnd(const std::string& text, size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at;
}

// Kills child outright (SIGKILL: no signal path runs) and waits for it to end.
void killOutright(pid_t child) {
  ::kill(child, SIGKILL);
  for (int polls = 0; polls < 500 && !ended(child); ++polls) ::usleep(10000);
}

// Sends a Ctrl-C once the run catches it and SIGTERM, then holds the run's next setting of the
// Ctrl-C's action (the signal path setting aside what could cut it short) and sends second
// meanwhile. Whether that action was held; false too where calls cannot be intercepted.
bool secondSignalDuringPath(int socket, pid_t child, int second) {
  const int listener = receiveListener(socket);
  bool sent = false;
  bool held = false;
  serveCalls(listener, child, [&](const seccomp_notif& request) {
    if (sent && !held && request.data.args[0] == SIGINT && request.data.args[1] != 0) {
      held = true;
      ::kill(child, second);
      // A signal that ends the process ends it within this.
      for (int polls = 0; polls < 50 && !ended(child); ++polls) ::usleep(10000);
    }
    answer(listener, request.id);
    if (!sent && testing::catches(child, SIGINT) && testing::catches(child, SIGTERM)) {
      ::kill(child, SIGINT);
      sent = true;
    }
  });
  if (listener >= 0) ::close(listener);
  return held;
}

// Holds the first rename a packing worker makes into a staged part name (".box_<n>.<mark>.pvn")
// and sends SIGINT meanwhile. The rename goes on once the signal path comes to remove its source,
// the temporary (where the cleanup does not wait for the worker, it has listed the folder by then),
// or once the signal path has left it alone a while. Removals by the main thread after the signal
// never get an answer: the process may end before the main thread's own cleanup after the stop,
// so only the signal path's counts. Whether a rename was held; false too where calls cannot be
// intercepted.
bool renameDuringCleanup(int socket, pid_t child) {
  const int listener = receiveListener(socket);
  bool holding = false;
  bool released = false;
  uint64_t held = 0;   // the request of the rename held
  std::string source;  // the name it renames
  int idle = 0;        // polls without a request since it was held
  const auto release = [&] {
    answer(listener, held);
    released = true;
  };
  serveCalls(
      listener, child,
      [&](const seccomp_notif& request) {
        const auto caller = static_cast<pid_t>(request.pid);
        const Call* call = callOf(commitCalls, request);
        if (call == nullptr) return answer(listener, request.id);
        const std::string path = leafAt(caller, request.data.args[call->path]);
        if (!removal(*call)) {
          const std::string& to = path;
          const std::string from = leafAt(caller, request.data.args[call->from]);
          const bool staged =
              to.rfind(".box_", 0) == 0 && to.size() > 4 && to.compare(to.size() - 4, 4, ".pvn") == 0;
          // The call held is asked again when a signal broke its wait.
          if ((!holding && staged) || (holding && !released && from == source)) {
            if (!holding) {
              holding = true;
              source = from;
              ::kill(child, SIGINT);
            }
            held = request.id;
            return;
          }
        } else {
          if (holding && caller == child) return;
          if (holding && !released && path == source) release();
        }
        answer(listener, request.id);
      },
      [&] {
        if (holding && !released && ++idle >= 60) release();
      });
  if (listener >= 0) ::close(listener);
  return holding;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    source = scratch.path("src");
    testing::makeDirectory(source);
    testing::makeDirectory(source + "/sub");
    testing::makeDirectory(source + "/sub/deep");
    testing::makeDirectory(source + "/empty dir");
    testing::writeText(source + "/a.txt", "hello\n");
    testing::writeText(source + "/sub/b.bin", testing::sample(100000, 1, letters));
    testing::writeText(source + "/sub/deep/c.txt", testing::sample(3000, 2, letters));
    testing::writeText(source + "/sub/nothing", "");
    testing::writeText(source + "/\xc3\xbcnicode name.txt", "named\n");
    testing::makeLink("a.txt", source + "/link");
    testing::makeDirectory(scratch.path("work"));
  }

  Ran run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    return testing::runProgram(program, arguments, scratch.path("work"), scratch, environment);
  }

  // Packs the source into work/<name>.avn with the extra options; the run must succeed.
  std::string pack(const std::string& name, const std::vector<std::string>& extra = {}) {
    return testing::packTree(program, source, scratch.path("work"), name, scratch, extra);
  }

  // testing::runHoldingCall in work/, by default of the program itself.
  bool runHoldingCall(const std::vector<std::string>& arguments, const std::vector<Call>& calls,
                      const std::function<bool(const seccomp_notif&)>& hold, const std::function<void(pid_t)>& atHold,
                      Ran& ran, int refusal = 0, const std::string& binary = program,
                      const std::function<void()>& become = nullptr) {
    return testing::runHoldingCall(binary, arguments, scratch.path("work"), scratch, calls, hold, atHold, ran, refusal,
                                   become);
  }

  // Runs program (by default the program itself) in work/ with every call of calls it makes handed
  // to answer first, which may act meanwhile and gives the error the call fails with, or 0 to let it
  // go on. Whether the calls were intercepted; false where they cannot be.
  bool runAnsweringCalls(const std::vector<std::string>& arguments, const std::vector<Call>& calls,
                         const std::function<int(const seccomp_notif&)>& answerOf, Ran& ran,
                         const std::string& binary = program, const std::function<void()>& become = nullptr) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    bool served = false;
    ran = testing::runProgram(
        binary, arguments, scratch.path("work"), scratch, {},
        [&](pid_t child) {
          ::close(ends[1]);
          const int listener = receiveListener(ends[0]);
          served = listener >= 0;
          serveCalls(listener, child,
                     [&](const seccomp_notif& request) { answer(listener, request.id, answerOf(request)); });
          if (listener >= 0) ::close(listener);
        },
        120, [&] {
          if (become) become();
          interceptCalls(ends[1], calls);
        });
    ::close(ends[0]);
    return served;
  }

  // testing::runHoldingRename in work/, by default of the program itself.
  bool runHoldingRename(const std::vector<std::string>& arguments, const std::function<bool(const std::string&)>& hold,
                        const std::function<void(pid_t)>& atHold, Ran& ran, int refusal = 0,
                        const std::string& binary = program, const std::function<void()>& become = nullptr) {
    return testing::runHoldingRename(binary, arguments, scratch.path("work"), scratch, hold, atHold, ran, refusal,
                                     become);
  }

  // cp -a of the paths given, the last the target: names, bytes, owners, bits, times and which names
  // share a file are kept, and a file standing at a name is written into.
  Ran copyKeeping(const std::vector<std::string>& paths) {
    std::vector<std::string> arguments{"-a"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    return testing::runProgram(testing::present("/usr/bin/cp") ? "/usr/bin/cp" : "/bin/cp", arguments,
                               scratch.path("work"), scratch);
  }

  // Packs big ("old\n" at offsets) into the segmented container box in a new folder, lets prepare
  // change its files, then packs it again ("the new one\n") as become makes it, with binary, killed
  // outright (no signal path runs) at its rename to box_2.pvn: one new part file in place beside
  // the old main file, the old one under a staged name, and the note of the placing. Whether the
  // rename could be held; ran receives the killed run.
  bool leftUnfinished(const std::string& big, const std::string& folder, const std::vector<uint64_t>& offsets,
                      Ran& ran, const std::function<void()>& prepare = {}, const std::string& binary = program,
                      const std::function<void()>& become = nullptr) {
    const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
    testing::makeDirectory(folder);
    writeAt(big + "/sparse.bin", offsets, "old\n");
    testing::packTree(program, big, folder, "box", scratch, segmented);
    EXPECT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
    if (prepare) prepare();
    writeAt(big + "/sparse.bin", offsets, "the new one\n");
    std::vector<std::string> packing{"--method=INTRACT", "--name=box", "--src=" + big, "--dest=" + folder};
    packing.insert(packing.end(), segmented.begin(), segmented.end());
    return runHoldingRename(packing, [](const std::string& to) { return to == "box_2.pvn"; }, killOutright, ran, 0,
                            binary, become);
  }

  // A folder of one sparse file of 530 MiB: part files come above 500 MiB over more than one
  // worker, and a sparse file costs no disk.
  std::string sparseTree(const std::string& name) {
    const std::string tree = scratch.path(name);
    testing::makeDirectory(tree);
    testing::writeText(tree + "/sparse.bin", "");
    std::filesystem::resize_file(tree + "/sparse.bin", 530ULL << 20);
    return tree;
  }

  // What the warnings and errors of a run's output say, without their kind, date and name.
  static std::vector<std::string> faultLines(const std::string& output) {
    std::vector<std::string> said;
    std::istringstream lines(plain(output));
    for (std::string line; std::getline(lines, line);) {
      const size_t text = line.find(" : ");
      if ((line.rfind("Error ", 0) == 0 || line.rfind("Warning ", 0) == 0) && text != std::string::npos) {
        said.push_back(line.substr(text + 3));
      }
    }
    return said;
  }

  // Run in the child before the program starts: it runs as nobody, in no group.
  static void becomeNobody() {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
  }

  // A new folder of scratch that anyone may write in.
  std::string folderForAnyone(const std::string& name) {
    const std::string folder = scratch.path(name);
    testing::makeDirectory(folder);
    EXPECT_EQ(::chmod(folder.c_str(), 0777), 0);
    return folder;
  }

  // That the run failed, and said that the container changed while it read it without its lock,
  // and no other warning or error.
  static void expectOnlyTheChangeSaid(const Ran& ran, const std::string& container) {
    const std::string said = plain(ran.out);
    EXPECT_EQ(ran.status, 1) << said << ran.err;
    EXPECT_EQ(faultLines(said), std::vector<std::string>{"Container " + container +
                                                          " was changed by another run while this run read it "
                                                          "without its lock: what was read may mix two versions of "
                                                          "it, and the run fails; read it again"})
        << said;
  }

  // Extracts a container into a new directory and gives that directory.
  std::string unpack(const std::string& container, const std::vector<std::string>& extra = {}) {
    const std::string target = scratch.path("out" + std::to_string(++outputs));
    std::vector<std::string> arguments{"--method=extract", "--vorlan=" + container, "--dest=" + target};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Ran ran = run(arguments);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    return target;
  }

  ScratchDir scratch;
  std::string source;
  unsigned outputs = 0;
};

TEST_F(Cli, NoArgumentsPrintTheUsageTextAndTheBannerNamesThisBuild) {
  // On a terminal the text is coloured; into a file the same text comes without the colours.
  const Ran coloured = testing::runOnTerminal(program, {}, scratch.path("work"));
  EXPECT_EQ(coloured.status, 0);
  EXPECT_EQ(coloured.out, reports::usageText(methodLines(), "vorlan"));
  const Ran usage = run({});
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.out, withoutSequences(reports::usageText(methodLines(), "vorlan")));

  const Ran banner = run({"-V"});
  EXPECT_EQ(banner.status, 0);
  // The build's date and time vary: "Mmm dd yyyy hh:mm:ss".
  const std::string head = "\r\nBRIVOK - Vorlan 3.0.3 (built: ";
  const std::string tail = ")\r\novik: 2.0.0\r\ntarget: Linux\r\ninstalled dir: " +
                           std::filesystem::canonical(program).parent_path().string() + "\r\n\r\n*\r\n* site:  ";
  ASSERT_EQ(banner.out.compare(0, head.size(), head), 0) << banner.out;
  const std::string built = banner.out.substr(head.size(), 20);
  EXPECT_EQ(digitsEnd(built, 4), 6U) << built;
  EXPECT_EQ(digitsEnd(built, 7), 11U) << built;
  EXPECT_EQ(built.substr(14, 1) + built.substr(17, 1), "::") << built;
  EXPECT_EQ(banner.out.compare(head.size() + 20, tail.size(), tail), 0) << banner.out;
  EXPECT_EQ(banner.out.substr(banner.out.size() - 7), "\r\n*\r\n\r\n");

  // Only an environment variable: the store is empty when the road is chosen.
  const Ran environment = run({}, {"VORLAN_METHOD=INFO"});
  EXPECT_EQ(environment.out, usage.out);
}

TEST_F(Cli, EveryCompressionMethodRoundTrips) {
  for (const char* method :
       {"NONE", "LZ4", "LZMA", "ZSTD", "GZIP", "BZIP2", "BROTLI", "LIZARD", "SNAPPY", "DEFLATE", "DENSITY"}) {
    SCOPED_TRACE(method);
    const std::string container = pack(std::string("box-") + method, {std::string("--compress=") + method});
    EXPECT_EQ(describe(unpack(container)), describe(source));
  }
}

TEST_F(Cli, EveryCipherRoundTripsAndAWrongPasswordFails) {
  struct Case {
    const char* cipher;
    const char* password;
  };
  // Digits only and a "|" are passwords like any other.
  for (const Case& test : {Case{"AES128", "secret"}, Case{"aes192", "2024"}, Case{"AES256", "a|b"}}) {
    SCOPED_TRACE(test.cipher);
    const std::string password = std::string("--password=") + test.password;
    const std::string container =
        pack(std::string("enc-") + test.cipher, {password, std::string("--cipher=") + test.cipher, "--compress=zstd"});
    EXPECT_EQ(plain(run({"--method=ENCRYPT", "--vorlan=" + container}).out), "\nEncrypt: YES\n\n");
    EXPECT_EQ(describe(unpack(container, {password, std::string("--cipher=") + test.cipher})), describe(source));

    const Ran wrong = run({"--method=EXTRACT", "--vorlan=" + container, "--dest=" + scratch.path("wrong"),
                           "--password=other", std::string("--cipher=") + test.cipher});
    EXPECT_EQ(wrong.status, 1) << wrong.out;
  }
  EXPECT_EQ(plain(run({"--method=ENCRYPT", "--vorlan=" + pack("clear")}).out), "\nEncrypt: NO\n\n");
}

TEST_F(Cli, SegmentedWithWorkersRoundTrips) {
  // Work is split over threads only above 500 MiB; a sparse file costs no disk to read.
  testing::writeText(source + "/sub/large.bin", testing::sample(3 << 20, 3, letters));
  testing::writeText(source + "/sparse.bin", "");
  std::filesystem::resize_file(source + "/sparse.bin", 530ULL << 20);
  const std::string container = pack("parts", {"--workers=4", "--frameSize=64mb", "--compress=lz4"});
  EXPECT_TRUE(testing::present(scratch.path("work/parts_1.pvn")));
  const Ran parts = run({"--method=PARTS", "--vorlan=" + container});
  EXPECT_EQ(parts.status, 0);
  EXPECT_NE(plain(parts.out), "\nParts: 1\n\n");
  EXPECT_EQ(describe(unpack(container, {"--workers=4"})), describe(source));
  EXPECT_EQ(run({"--method=DIAGNOSTIC", "--vorlan=" + container}).out,
            withoutSequences(reports::diagnosticLine(100).insert(0, reports::waitLine())));
}

// Packing over a segmented container whose record cannot be read (another password, a cut main
// file) takes the files at its part files' names that pass for its part files: regular, with no
// other name, of the old main file's owner, begun as part files are. The new container is whole,
// and a file of that shape past its part files stays: nobody can tell whose it is. Anything else
// at a part file's name fails the run before anything is renamed, and every file stays as it was.
TEST_F(Cli, PackingOverAContainerWhoseRecordCannotBeRead) {
  namespace fs = std::filesystem;
  const std::string big = scratch.path("big");
  testing::makeDirectory(big);
  testing::writeText(big + "/note.txt", "note\n");
  testing::writeText(big + "/sparse.bin", "");
  fs::resize_file(big + "/sparse.bin", 530ULL << 20);
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
  const std::string model = scratch.path("model");
  testing::makeDirectory(model);
  std::vector<std::string> first = segmented;
  first.push_back("--password=AAA");
  testing::packTree(program, big, model, "box", scratch, first);
  ASSERT_TRUE(testing::present(model + "/box_2.pvn")) << "no part files were made";

  struct Case {
    const char* label;
    std::function<bool(const std::string&)> change;  // false: the case cannot be made here
    bool packed;
  };
  const std::vector<Case> cases = {
      {"the record is sealed with another password", [](const std::string&) { return true; }, true},
      {"the main file is cut short",
       [](const std::string& folder) {
         fs::resize_file(folder + "/box.avn", 40);
         return true;
       },
       true},
      {"a part file's name holds a file that does not begin as part files do",
       [](const std::string& folder) {
         testing::writeText(folder + "/box_2.pvn", "the user's own\n");
         return true;
       },
       false},
      {"a part file has a second name",
       [](const std::string& folder) {
         return ::link((folder + "/box_2.pvn").c_str(), (folder + "/kept.pvn").c_str()) == 0;
       },
       false},
      {"a part file is another user's",
       [](const std::string& folder) { return ::chown((folder + "/box_2.pvn").c_str(), 65534, 65534) == 0; },
       false},
  };
  // Every entry of a folder: its bits, owner, links and bytes.
  const auto snapshot = [](const std::string& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      struct stat status {};
      ::lstat(entry.path().c_str(), &status);
      found[entry.path().filename().string()] = std::to_string(status.st_mode) + " " +
                                                std::to_string(status.st_uid) + " " +
                                                std::to_string(status.st_nlink) + " " + digest(entry.path());
    }
    return found;
  };
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const std::string folder = scratch.path("unread" + std::to_string(serial++));
    testing::makeDirectory(folder);
    for (const char* file : {"box.avn", "box_1.pvn", "box_2.pvn"}) {
      fs::copy_file(model + "/" + file, folder + "/" + file);
    }
    // The user's look-alike past the new part files.
    fs::copy_file(model + "/box_1.pvn", folder + "/box_7.pvn");
    if (!test.change(folder)) {
      std::cout << test.label << ": cannot be made here, not tried\n";
      continue;
    }
    const auto before = snapshot(folder);
    std::vector<std::string> arguments{"--method=INTRACT", "--name=box", "--src=" + big, "--dest=" + folder,
                                       "--password=BBB"};
    arguments.insert(arguments.end(), segmented.begin(), segmented.end());
    const Ran ran = run(arguments);
    const auto after = snapshot(folder);
    if (!test.packed) {
      EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
      EXPECT_NE(plain(ran.out).find("\"" + folder + "/box_2.pvn\" is not known to be a part file of the container, "
                                    "whose record cannot be read: it is not replaced, and nothing was changed"),
                std::string::npos)
          << ran.out;
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(after.at("box_7.pvn"), before.at("box_7.pvn"));
    const Ran checked = run({"--method=DIAGNOSTIC", "--vorlan=" + folder + "/box.avn", "--password=BBB"});
    EXPECT_NE(plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
    const std::string out = unpack(folder + "/box.avn", {"--name=note.txt", "--password=BBB"});
    EXPECT_EQ(testing::contentOf(out + "/note.txt"), "note\n");
  }
}

TEST_F(Cli, ExtractByNameAndIntoADirectoryNamedByDigits) {
  const std::string container = pack("box");
  const std::string target = unpack(container, {"--name=b.bin"});
  EXPECT_TRUE(testing::contentOf(target + "/sub/b.bin") == testing::sample(100000, 1, letters));
  EXPECT_FALSE(testing::present(target + "/a.txt"));

  const Ran digits = testing::runProgram(program, {"--method=EXTRACT", "--vorlan=" + container, "--dest=2024"},
                                         scratch.path("work"), scratch);
  EXPECT_EQ(digits.status, 0) << digits.err;
  EXPECT_EQ(describe(scratch.path("work/2024")), describe(source));

  // No hit: nothing extracted, and the run says so and fails.
  const Ran none = run({"--method=EXTRACT", "--vorlan=" + container, "--dest=" + scratch.path("none"),
                        "--name=absent-name"});
  EXPECT_EQ(none.status, 1);
  EXPECT_FALSE(testing::present(scratch.path("none/a.txt")));
}

TEST_F(Cli, ListingsOfTheSourceAndOfTheContainerAgree) {
  const std::string container = pack("box");
  for (const std::string& from : {"--src=" + source, "--vorlan=" + container}) {
    SCOPED_TRACE(from);
    const Ran info = run({"--method=INFO", from, "--formatDate=D"});
    EXPECT_EQ(info.status, 0) << info.err;
    const auto listed = blocks(info.out);
    ASSERT_EQ(listed.size(), 5U) << info.out;
    EXPECT_EQ(listed.at("File: /a.txt").at("Size"), "6 bytes");
    EXPECT_EQ(listed.at("File: /a.txt").at("Date"), "D");
    EXPECT_EQ(listed.at("Folder: /sub").at("Size"), "100.5859375 Kb");
    EXPECT_EQ(listed.count("Link: /link"), 1U);
    EXPECT_EQ(listed.count("File: /\xc3\xbcnicode name.txt"), 1U);
    EXPECT_EQ(listed.count("Folder: /empty dir"), 1U);

    // Node ids learned from the listing.
    const std::string sub = listed.at("Folder: /sub").at("ID");
    EXPECT_EQ(plain(run({"--method=COUNT", from, "--nid=" + sub}).out), "\nCount: 3\n\n");
    EXPECT_EQ(plain(run({"--method=SIZE", from, "--nid=" + sub}).out), "\nSize: 100.5859375 Kb\n\n");
    const auto inner = blocks(run({"--method=INFO", from, "--nid=" + sub}).out);
    ASSERT_EQ(inner.count("Folder: /sub/deep"), 1U);
    const std::string deep = inner.at("Folder: /sub/deep").at("ID");
    EXPECT_EQ(plain(run({"--method=FOLDER", from, "--nid=" + deep}).out), "\nFolder: /sub/deep\n\n");
    const Ran unknown = run({"--method=FOLDER", from, "--nid=999999"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.out.find("Node 999999 does not exist"), std::string::npos) << unknown.out;
    EXPECT_EQ(plain(unknown.out).find("Folder:"), std::string::npos) << unknown.out;

    EXPECT_EQ(plain(run({"--method=PARTS", from}).out), "\nParts: 1\n\n");
    const std::string empty = listed.at("Folder: /empty dir").at("ID");
    EXPECT_EQ(plain(run({"--method=INFO", from, "--nid=" + empty}).out), "\n[List nodes]\n");

    const auto detailed = blocks(run({"--method=DETAILED", from, "--formatDate=D"}).out);
    EXPECT_EQ(detailed.at("Link: /link => /a.txt").at("AID"), listed.at("File: /a.txt").at("ID"));
    EXPECT_EQ(detailed.at("File: /a.txt").at("Actual size"), "6 bytes");

    const Ran search = run({"--method=SEARCH", from, "--name=c.txt", "--formatDate=D"});
    EXPECT_EQ(search.status, 0);
    EXPECT_EQ(blocks(search.out).count("File: /sub/deep/c.txt"), 1U) << search.out;
    EXPECT_EQ(run({"--method=SEARCH", from, "--name=zzzzzz"}).out, "");
  }
}

TEST_F(Cli, OneFileListsByteForByte) {
  testing::writeText(scratch.path("one.txt"), "12345");
  const Ran packed = run({"--method=INTRACT", "--name=one", "--src=" + scratch.path("one.txt"),
                          "--dest=" + scratch.path("work")});
  ASSERT_EQ(packed.status, 0) << packed.err;
  const Ran info = testing::runOnTerminal(
      program, {"--method=INFO", "--vorlan=" + scratch.path("work/one.avn"), "--formatDate=%Y"}, scratch.path("work"));
  const std::string label = "Date:\033[0m   ";
  const std::string year = info.out.substr(info.out.find(label) + label.size(), 4);
  EXPECT_EQ(info.out,
            "\n\033[34m\033[1m[List nodes]\033[0m\n"
            "\033[33m\033[1m+\033[0m \033[1mID:\033[0m     1\n"
            "\033[33m\033[1m+\033[0m \033[1mDate:\033[0m   " + year + "\n"
            "\033[33m\033[1m+\033[0m \033[1mSize:\033[0m   5 bytes\n"
            "\033[33m\033[1m+\033[0m \033[1mFile:\033[0m   /one.txt\n\n");
}

TEST_F(Cli, AuthorRecordReadsBack) {
  const std::string container =
      pack("signed", {"--author=Ann", "--contacts=ann@example.org", "--copyright=2024 Ann", "--description=Tools"});
  const Ran author = run({"--method=AUTHOR", "--vorlan=" + container, "--formatDate=D"});
  EXPECT_EQ(author.status, 0);
  EXPECT_EQ(plain(author.out),
            "\n[Author Info]\n"
            "+ Version:     3.0.3\n"
            "+ OS:          Linux\n"
            "+ Author:      Ann\n"
            "+ Contacts:    ann@example.org\n"
            "+ Copyright:   \u00a9 2024 Ann\n"
            "+ Date:        D\n"
            "+ Update:      D\n"
            "+ Description: Tools\n\n");
}

TEST_F(Cli, DiagnosticFindsACorruptedByte) {
  const std::string container = pack("check", {"--password=pw", "--compress=none"});
  EXPECT_EQ(plain(run({"--method=DIAGNOSTIC", "--vorlan=" + container, "--password=pw"}).out),
            "\n\nPlease wait ...\n\n\n\nDiagnostic status: OK 100%\n\n");

  // A byte in the middle of the largest file's frames.
  std::string bytes = testing::contentOf(container);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
  testing::writeText(container, bytes);
  // Damage found fails the run, as a test mode's finding does.
  const Ran damaged = run({"--method=DIAGNOSTIC", "--vorlan=" + container, "--password=pw"});
  EXPECT_EQ(damaged.status, 1);
  const std::string shown = plain(damaged.out);
  const size_t rate = shown.find("Diagnostic status: NO ");
  ASSERT_NE(rate, std::string::npos) << shown;
  const size_t end = digitsEnd(shown, rate + 22);
  EXPECT_GT(end, rate + 22);
  EXPECT_EQ(shown.substr(end, 1), "%");
}

// A reader of a container that does not open, or that a placing cut short left unfinished (its
// note beside it), says why, exits 1 and prints no figure or listing, which would read as the
// report of a container. Of an unfinished one it says only that: nothing changed while it read, and
// reading it again cannot help before a change puts it back.
TEST_F(Cli, ReadersPrintNoFigureAfterAContainerThatDidNotOpen) {
  const std::string unfinished = pack("unfinished");
  struct stat mainFile {};
  ASSERT_EQ(::stat(unfinished.c_str(), &mainFile), 0);
  // The note a placing keeps beside the container until one of its packs is whole.
  const std::string device = std::to_string(mainFile.st_dev);
  testing::writeText(scratch.path("work/.unfinished.17345678901234567891234.place"),
                     "vorlan placing 1\nmarks 17345678901234567891234 17345678901234567991234\n0 " + device +
                         " 1 " + device + " " + std::to_string(mainFile.st_ino) + "\nend\n");
  const std::string foreign = scratch.path("work/foreign.avn");
  testing::writeText(foreign, "not a container\n");
  // A file of the part-file format, as a segmented container's part files are: no container.
  const std::string part = scratch.path("work/unfinished_1.pvn");
  std::filesystem::copy_file(unfinished, part);
  const std::vector<std::string> methods{"DIAGNOSTIC", "PARTS", "SIZE", "COUNT", "INFO", "AUTHOR", "ENCRYPT"};
  const std::vector<std::string> figures{"Diagnostic status", "Parts:", "Size:", "Count:", "[List nodes]",
                                         "[Author Info]", "Encrypt:"};
  struct Case {
    std::string container;
    std::string said;
    std::string unsaid;  // "" where nothing else is ruled out
  };
  const std::vector<Case> cases = {
      {unfinished, "Container " + unfinished + " is unfinished", "was changed by another run"},
      {foreign, foreign, ""},
      {part, "File \"" + part + "\" is not a binary container", ""},
  };
  for (const Case& test : cases) {
    for (const std::string& method : methods) {
      SCOPED_TRACE(method + " " + test.container);
      const Ran ran = run({"--method=" + method, "--vorlan=" + test.container});
      const std::string out = plain(ran.out);
      EXPECT_EQ(ran.status, 1) << out;
      EXPECT_NE(out.find(test.said), std::string::npos) << out;
      if (!test.unsaid.empty()) {
        EXPECT_EQ(out.find(test.unsaid), std::string::npos) << out;
      }
      for (const std::string& figure : figures) EXPECT_EQ(out.find(figure), std::string::npos) << out;
    }
  }
}

TEST_F(Cli, RefusalsAndFailuresExitWithOne) {
  const std::string container = pack("box");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;  // in the error output's log line; "" when none is expected
  };
  const std::vector<Case> cases = {
      {{"--method=INTRACT", "--src=" + source}, 1, "Container name is required to set"},
      {{"--method=EXTRACT"}, 1, "Container name is required to set"},
      {{"--method=INFO"}, 1, "Container name is required to set"},
      {{"--method=SEARCH", "--vorlan=" + container}, 1, "Container name is required to set"},
      {{"--method=FOLDER", "--vorlan=" + container}, 1, "Node ID not specified"},
      {{"--method=DELETE", "--vorlan=" + container}, 1, "Node ID not specified"},
      {{"--method=MKLINK", "--vorlan=" + container, "--nid=1"}, 1, "Symlink name is required to set"},
      {{"--method=MOVE", "--vorlan=" + container, "--nid=1"}, 1, "Container name and dest Node ID is required to set"},
      {{"--method=RENAME", "--vorlan=" + container, "--nid=1"}, 1,
       "Container name and dest Node ID is required to set"},
      {{"--method=xyz"}, 1, "Method \"xyz\" is not known"},
      {{"--method=5"}, 1, "Method \"5\" is not known"},
      {{"--method=EXTRACT", "--vorlan=" + scratch.path("missing.avn"), "--dest=" + scratch.path("x")}, 1,
       "is not found"},
      {{"--method=INFO", "--vorlan=" + scratch.path("src/a.txt")}, 1, "is not a binary container"},
      {{"--method=AUTHOR", "--vorlan=" + scratch.path("missing.avn")}, 1, ""},
      {{"--method=INFO", "--src=" + scratch.path("missing")}, 1, "could not be read"},
      {{"--method=INTRACT", "--name=x", "--src=" + scratch.path("missing"), "--dest=" + scratch.path("x")}, 1,
       "could not be read"},
      // No method: nothing runs, nothing is printed.
      {{"--name=x"}, 0, ""},
      {{"--method=ENCRYPT", "--vorlan=" + container}, 0, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments.front());
    const Ran ran = run(test.arguments);
    EXPECT_EQ(ran.status, test.status) << ran.out;
    if (*test.message != '\0') {
      EXPECT_NE(ran.out.find(test.message), std::string::npos) << ran.out;
    }
  }
  EXPECT_EQ(run({"--name=x"}).out, "");
}

TEST_F(Cli, DefaultIntractPacksTheCurrentDirectoryWithoutItself) {
  for (int round = 0; round < 2; ++round) {
    const Ran ran = testing::runProgram(program, {"-method", "INTRACT", "-name", "self"}, source, scratch);
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_NE(ran.out.find("As the source directory, the current directory \"" + source + "\" is specified"),
              std::string::npos);
    EXPECT_NE(ran.out.find("Export directory is the current directory \"" + source + "\""), std::string::npos);
  }
  const auto listed = blocks(run({"--method=INFO", "--vorlan=" + source + "/self.avn"}).out);
  EXPECT_EQ(listed.size(), 5U);
  EXPECT_EQ(listed.count("File: /self.avn"), 0U);
}

TEST_F(Cli, StatusLinesNameEveryHandledNode) {
  const Ran ran = run({"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + scratch.path("work"),
                       "--status"});
  EXPECT_EQ(ran.status, 0);
  const std::string shown = plain(ran.out);
  // "[n%] name" or "[n%, time] name", one line per node.
  const size_t line = shown.find("] " + source + "/a.txt\r\n");
  ASSERT_NE(line, std::string::npos) << shown;
  const size_t open = shown.rfind('[', line);
  ASSERT_NE(open, std::string::npos);
  EXPECT_EQ(shown.substr(digitsEnd(shown, open + 1), 1), "%") << shown;
}

// A signal while a large container is packed: the farewell, the signal's number as the status,
// and nothing left beside the container (no temporary directory, no staged file).
TEST_F(Cli, SignalDuringPackingLeavesNothingBehind) {
  namespace fs = std::filesystem;
  const std::string big = scratch.path("big");
  testing::makeDirectory(big);
  testing::writeText(big + "/big.bin", testing::sample(32 << 20, 4, letters));
  struct Case {
    int signal;
    int status;
    const char* said;
  };
  for (const Case& test : {Case{SIGINT, 2, "Finishing work, goodbye!"},
                           Case{SIGTERM, 15, "Cannot be continued, signal: [15]. Finishing work, goodbye!"}}) {
    SCOPED_TRACE(test.signal);
    const std::string dest = scratch.path("dest" + std::to_string(test.signal));
    testing::makeDirectory(dest);
    // Sent once the packing has made its first temporary: a directory of chunks, or the file
    // beside the container that its frames land in.
    const auto interrupt = [&](pid_t child) {
      for (int polls = 0; polls < 60000 && ::kill(child, 0) == 0; ++polls) {
        bool started = false;
        for (const auto& entry : fs::directory_iterator(dest)) {
          const std::string leaf = entry.path().filename().string();
          started = started || leaf.rfind("._avn_", 0) == 0 ||
                    (leaf.size() > 4 && leaf.compare(leaf.size() - 4, 4, ".tmp") == 0);
        }
        if (started) break;
        ::usleep(1000);
      }
      ::kill(child, test.signal);
    };
    const Ran ran = testing::runProgram(
        program, {"--method=INTRACT", "--name=box", "--src=" + big, "--dest=" + dest, "--compress=lzma"},
        scratch.path("work"), scratch, {}, interrupt);
    EXPECT_EQ(ran.status, test.status) << ran.out << ran.err;
    EXPECT_NE(ran.out.find(test.said), std::string::npos) << ran.out;
    if (test.signal == SIGTERM) {
      EXPECT_NE(ran.out.find("Killer detected APP="), std::string::npos) << ran.out;
    }
    std::string left;
    for (const auto& entry : fs::directory_iterator(dest)) left += entry.path().filename().string() + " ";
    EXPECT_EQ(left, "");
  }
}

// A signal while a segmented container is packed over an old one, at moments of the renames that
// put the new files in place: the signal path waits for the placing, so the folder keeps one whole
// container, the old one or the new one, and nothing beside it. A second Ctrl-C, or a SIGTERM to
// the whole process group as `timeout` sends, does not end the run before that: it ends with the
// first signal's number once the cleanup is done.
TEST_F(Cli, SignalWhilePartFilesArePlacedLeavesOneWholeContainer) {
  namespace fs = std::filesystem;
  const std::string big = sparseTree("big");
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
  struct Sent {
    int signal;
    bool group;  // to the process group, not to the process alone
  };
  struct Case {
    const char* label;
    std::function<bool(const std::string&)> held;  // the rename held, by the name it gives
    std::vector<Sent> signals;                      // sent in turn while it is held
    int status;
  };
  const auto firstPlaced = [](const std::string& to) { return to == "box_1.pvn"; };
  const auto secondPlaced = [](const std::string& to) { return to == "box_2.pvn"; };
  const auto mainPlaced = [](const std::string& to) { return to == "box.avn"; };
  const std::vector<Case> cases = {
      {"at the first part file's rename", firstPlaced, {{SIGINT, false}}, 2},
      {"with the first part file in place", secondPlaced, {{SIGINT, false}}, 2},
      {"at the main file's rename", mainPlaced, {{SIGINT, false}}, 2},
      {"two Ctrl-Cs with the first part file in place", secondPlaced, {{SIGINT, false}, {SIGINT, false}}, 2},
      {"SIGTERM to the group twice with the first part file in place", secondPlaced,
       {{SIGTERM, true}, {SIGTERM, true}}, 15},
      {"Ctrl-C, then SIGTERM to the group, at the main file's rename", mainPlaced,
       {{SIGINT, false}, {SIGTERM, true}}, 2},
      {"Ctrl-C, then a hangup to the group, with the first part file in place", secondPlaced,
       {{SIGINT, false}, {SIGHUP, true}}, 2},
      // A hangup waits until the names hold one container, then ends the run as a Ctrl-C would:
      // its lock file goes with it.
      {"a hangup with the first part file in place", secondPlaced, {{SIGHUP, false}}, SIGHUP},
      {"a Ctrl-\\ at the main file's rename", mainPlaced, {{SIGQUIT, false}}, SIGQUIT},
  };
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const std::string folder = scratch.path("placed" + std::to_string(serial++));
    testing::makeDirectory(folder);
    // The two containers differ in each part file, and in their trees.
    const std::vector<uint64_t> offsets{0, uint64_t{300} << 20, uint64_t{529} << 20};
    const auto generation = [&](const std::string& text) {
      testing::writeText(big + "/note.txt", text);
      writeAt(big + "/sparse.bin", offsets, text);
    };
    generation("old\n");
    std::filesystem::remove(big + "/added.txt");
    testing::packTree(program, big, folder, "box", scratch, segmented);
    ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
    generation("the new one\n");
    testing::writeText(big + "/added.txt", "added\n");

    std::vector<std::string> arguments{"--method=INTRACT", "--name=box", "--src=" + big, "--dest=" + folder};
    arguments.insert(arguments.end(), segmented.begin(), segmented.end());
    const auto interrupt = [&test](pid_t child) {
      for (const Sent& sent : test.signals) {
        ::kill(sent.group ? -child : child, sent.signal);
        // Where the signal path does not wait for the placing, the process is gone at once.
        for (int polls = 0; polls < 200 && !ended(child); ++polls) ::usleep(10000);
      }
    };
    Ran ran;
    if (!runHoldingRename(arguments, test.held, interrupt, ran)) GTEST_SKIP() << "the renames of a process cannot be held here";

    EXPECT_EQ(ran.status, test.status) << ran.out << ran.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"box.avn", "box_1.pvn", "box_2.pvn"}));
    const Ran checked = run({"--method=DIAGNOSTIC", "--vorlan=" + folder + "/box.avn"});
    EXPECT_NE(plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
    // Every file comes out of one generation: the old main file over new part files would give
    // the old tree with new bytes.
    const std::string out = unpack(folder + "/box.avn");
    const std::string note = testing::contentOf(out + "/note.txt");
    EXPECT_TRUE(note == "old\n" || note == "the new one\n") << note;
    EXPECT_EQ(testing::present(out + "/added.txt"), note != "old\n");
    std::error_code error;
    EXPECT_EQ(fs::file_size(out + "/sparse.bin", error), 530ULL << 20);
    expectAt(out + "/sparse.bin", offsets, note);
    fs::remove_all(out, error);
  }
}

// A packing killed outright (SIGKILL: no signal path runs) at each step of the renames that put a
// segmented container in place, and once right after the main file's: no reader takes the names
// for a container while they may hold files of two packs, and the next run that changes the
// container puts one whole back first, the old one before the main file's rename and the new one
// after, part files byte for byte. What looks like the files of a run but is none of the killed
// run's stays as it was, with its owner and mode: a copy of a part file, another user's staged
// name, a second name of a part file, a hidden copy of the main file, another container's note.
TEST_F(Cli, AKilledPlacingIsPutBackWholeByTheNextChange) {
  namespace fs = std::filesystem;
  const std::string big = scratch.path("big");
  testing::makeDirectory(big);
  testing::writeText(big + "/sparse.bin", "");
  fs::resize_file(big + "/sparse.bin", 530ULL << 20);
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
  const std::vector<uint64_t> offsets{0, uint64_t{300} << 20, uint64_t{529} << 20};
  const auto generation = [&](const std::string& text) { writeAt(big + "/sparse.bin", offsets, text); };
  const std::vector<std::string> partNames{"box_1.pvn", "box_2.pvn"};
  struct Case {
    const char* label;
    const char* held;   // the rename the run is killed at, by the name it gives
    bool mainRenamed;   // the main file's rename is then made as the run would have made it
  };
  const Case cases[] = {
      {"before the first part file's rename", "box_1.pvn", false},
      {"with one part file in place", "box_2.pvn", false},
      {"before the main file's rename", "box.avn", false},
      {"right after the main file's rename", "box.avn", true},
  };
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const std::string folder = scratch.path("killed" + std::to_string(serial++));
    testing::makeDirectory(folder);
    generation("old\n");
    testing::packTree(program, big, folder, "box", scratch, segmented);
    ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
    std::vector<std::string> oldParts;
    for (const std::string& part : partNames) oldParts.push_back(digest(folder + "/" + part));
    generation("the new one\n");
    fs::copy_file(folder + "/box_1.pvn", folder + "/box_1.pvn.bak");
    ASSERT_EQ(::link((folder + "/box_2.pvn").c_str(), (folder + "/box_2.pvn.orig").c_str()), 0);
    fs::copy_file(folder + "/box.avn", folder + "/.box.avn.keep");
    testing::writeText(folder + "/.boxes.17657500000000000001111.place",
                       "vorlan placing 1\nmarks 17657500000000000001111 17657500000000000002222\n0 1 2 3 4\n"
                       "1 5 6 7 8\nend\n");
    if (testing::isRoot()) {
      const std::string theirs = folder + "/.box_1.17657500000000000004242.pvn";
      testing::writeText(theirs, "VORLAN" + std::string(58, '\0'));
      ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    std::map<std::string, std::string> lookAlikes;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string leaf = entry.path().filename().string();
      if (leaf == "box.avn" || std::find(partNames.begin(), partNames.end(), leaf) != partNames.end()) continue;
      struct stat status {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
      lookAlikes[leaf] = digest(entry.path().string()) + " " + std::to_string(status.st_uid) + " " +
                         std::to_string(status.st_mode);
    }

    std::vector<std::string> arguments{"--method=INTRACT", "--name=box", "--src=" + big, "--dest=" + folder};
    arguments.insert(arguments.end(), segmented.begin(), segmented.end());
    Ran ran;
    if (!runHoldingRename(arguments, [&](const std::string& to) { return to == test.held; }, killOutright, ran)) GTEST_SKIP() << "the renames of a process cannot be held here";
    ASSERT_EQ(ran.status, 128 + SIGKILL) << ran.out << ran.err;

    std::string stagedMain;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string leaf = entry.path().filename().string();
      if (leaf.rfind(".box.", 0) == 0 && leaf.size() > 4 && leaf.compare(leaf.size() - 4, 4, ".avn") == 0) {
        stagedMain = leaf;
      }
    }
    ASSERT_FALSE(stagedMain.empty());
    if (test.mainRenamed) {
      ASSERT_EQ(::renameat2(AT_FDCWD, (folder + "/" + stagedMain).c_str(), AT_FDCWD, (folder + "/box.avn").c_str(),
                            RENAME_EXCHANGE),
                0);
    }
    // The new part files, wherever they stand by now, are what the run put in place.
    std::vector<std::string> expected = oldParts;
    if (test.mainRenamed) {
      for (size_t i = 0; i < partNames.size(); ++i) expected[i] = digest(folder + "/" + partNames[i]);
    }

    // Readers read nothing, whatever the names hold.
    const std::string container = folder + "/box.avn";
    const Ran checked = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_NE(plain(checked.out).find("Container " + container + " is unfinished"), std::string::npos)
        << checked.out;
    const Ran extracted =
        run({"--method=EXTRACT", "--vorlan=" + container, "--dest=" + scratch.path("mix" + std::to_string(serial))});
    EXPECT_EQ(extracted.status, 1) << extracted.out;

    // The next change puts one container back, and leaves nothing beside it.
    const Ran renamed = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"});
    EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept{"box.avn", "box_1.pvn", "box_2.pvn"};
    for (const auto& [leaf, state] : lookAlikes) kept.push_back(leaf);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
    for (size_t i = 0; i < partNames.size(); ++i) {
      EXPECT_EQ(digest(folder + "/" + partNames[i]), expected[i]) << partNames[i];
    }
    for (const auto& [leaf, state] : lookAlikes) {
      struct stat status {};
      ASSERT_EQ(::lstat((folder + "/" + leaf).c_str(), &status), 0) << leaf;
      EXPECT_EQ(digest(folder + "/" + leaf) + " " + std::to_string(status.st_uid) + " " +
                    std::to_string(status.st_mode),
                state)
          << leaf;
    }
    const Ran whole = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
    EXPECT_NE(plain(whole.out).find("Diagnostic status: OK 100%"), std::string::npos) << whole.out;
    const std::string out = unpack(container);
    const std::string note = test.mainRenamed ? "the new one\n" : "old\n";
    for (const auto& entry : fs::directory_iterator(out)) expectAt(entry.path().string(), offsets, note);
    std::error_code error;
    fs::remove_all(out, error);
    fs::remove_all(folder, error);
  }
}

// A group's folder (setgid, group-writable) holds root's segmented container, its files
// writable by the group. A member packs over it and is killed outright halfway through putting the
// new files in place: its note is its own, as a run not root's cannot give it root's owner. A
// member may write the container, so its note tells that the container's names may hold two
// packs: root's readers call the container unfinished, and root's next change puts the old
// container back, as any run of one who may change the container would; the member's runs go on.
TEST_F(Cli, AGroupMembersKilledPlacingIsPutBackByRootAndNeverReadAsAContainer) {
  namespace fs = std::filesystem;
  if (!testing::isRoot()) GTEST_SKIP() << "the owners of the case can only be given by root";
  constexpr uid_t member = 1;  // daemon
  constexpr gid_t group = 1;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
  ASSERT_FALSE(reachable.path.empty()) << reachable.whyNot;
  const std::string big = sparseTree("big");
  ASSERT_EQ(::chmod(big.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((big + "/sparse.bin").c_str(), 0644), 0);
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
  // Each pack of its own bytes in every part file.
  const std::vector<uint64_t> offsets{0, uint64_t{300} << 20, uint64_t{529} << 20};
  writeAt(big + "/sparse.bin", offsets, "old\n");
  const std::string folder = scratch.path("group");
  testing::makeDirectory(folder);
  const std::string container = testing::packTree(program, big, folder, "box", scratch, segmented);
  ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
  for (const auto& entry : fs::directory_iterator(folder)) {
    ASSERT_EQ(::chown(entry.path().c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(entry.path().c_str(), 0664), 0);
  }
  ASSERT_EQ(::chown(folder.c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
  const auto asMember = [] {
    const gid_t groups[] = {group};
    if (::setgroups(1, groups) != 0 || ::setgid(group) != 0 || ::setuid(member) != 0) ::_exit(125);
  };

  writeAt(big + "/sparse.bin", offsets, "the new one\n");
  std::vector<std::string> packing{"--method=INTRACT", "--name=box", "--src=" + big, "--dest=" + folder};
  packing.insert(packing.end(), segmented.begin(), segmented.end());
  Ran killed;
  if (!runHoldingRename(packing, [](const std::string& to) { return to == "box_2.pvn"; }, killOutright, killed, 0,
                        reachable.path, asMember)) {
    GTEST_SKIP() << "the renames of a process cannot be held here";
  }
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
  bool noted = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string leaf = entry.path().filename().string();
    struct stat status {};
    if (leaf.size() > 6 && leaf.compare(leaf.size() - 6, 6, ".place") == 0 && ::lstat(entry.path().c_str(), &status) == 0) {
      noted = status.st_uid == member;
    }
  }
  ASSERT_TRUE(noted) << "the member's run left no note of its own";

  const Ran checked = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_NE(plain(checked.out).find("Container " + container + " is unfinished"), std::string::npos) << checked.out;

  // The member's lock file is another matter: here the note alone is looked at.
  fs::remove(folder + "/.box.avn.lock");
  const Ran mended = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"});
  EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
  EXPECT_NE(plain(mended.out).find("the container it replaced is put back"), std::string::npos) << mended.out;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"box.avn", "box_1.pvn", "box_2.pvn"}));
  const Ran whole = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
  EXPECT_NE(plain(whole.out).find("Diagnostic status: OK 100%"), std::string::npos) << whole.out;
  const std::string out = unpack(container);
  for (const auto& entry : fs::directory_iterator(out)) expectAt(entry.path().string(), offsets, "old\n");
  std::error_code error;
  fs::remove_all(out, error);

  const Ran again = testing::runProgram(reachable.path, {"--method=MKLINK", "--vorlan=" + container, "--nid=1", "--name=link"},
                                        folder, scratch, {}, nullptr, 120, asMember);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  const Ran last = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
  EXPECT_NE(plain(last.out).find("Diagnostic status: OK 100%"), std::string::npos) << last.out;
}

// A reader who may enter the container's folder but not list it (a home folder of mode 0711)
// finds a placing's note by its name. With one new part file in place beside the old main file,
// while the repack is held there or once it is killed there, such a reader says the container is
// unfinished and exits 1, never handing out files of two packs, whatever names stand beside it (a
// lock file with a second name, as a hard-link snapshot of the folder leaves). Once the held run
// has finished, or the next change has put the old container back, it reads one whole container,
// and nothing is left beside it. A member of the container's group, who may write it and its
// folder but not list the folder either, finds the note by its name too, and puts it back.
TEST_F(Cli, AReaderWhoCannotListTheFolderNeverReadsTwoPacksAsOne) {
  namespace fs = std::filesystem;
  if (!testing::isRoot()) GTEST_SKIP() << "a reader whom the folder's bits stop needs another user";
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
  ASSERT_FALSE(reachable.path.empty()) << reachable.whyNot;
  const std::string big = sparseTree("big");
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
  const std::vector<uint64_t> offsets{0, uint64_t{300} << 20, uint64_t{529} << 20};
  const std::string readers = scratch.path("readers");
  testing::makeDirectory(readers);
  ASSERT_EQ(::chmod(readers.c_str(), 0777), 0);
  const auto asNobody = [] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
  };
  constexpr uid_t member = 1;  // daemon, in the group the container's files are writable to
  const auto asMember = [] {
    const gid_t groups[] = {member};
    if (::setgroups(1, groups) != 0 || ::setgid(member) != 0 || ::setuid(member) != 0) ::_exit(125);
  };
  struct Case {
    const char* label;
    bool killed;
    bool memberMends;  // the group may write the files and the folder, but lists it no more than the
                       // others: a member's change puts the container back
    bool linkedLock;   // a lock file a killed run left has a second name before the repack
  };
  const Case cases[] = {
      {"held with one part file in place", false, false, false},
      {"killed with one part file in place, a member's change", true, true, false},
      {"killed with one part file in place, the lock file of two names", true, false, true},
  };
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const bool killed = test.killed;
    const std::string folder = scratch.path("home" + std::to_string(serial++));
    testing::makeDirectory(folder);
    writeAt(big + "/sparse.bin", offsets, "old\n");
    const std::string container = testing::packTree(program, big, folder, "box", scratch, segmented);
    ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
    for (const auto& entry : fs::directory_iterator(folder)) {
      ASSERT_EQ(::chown(entry.path().c_str(), 0, test.memberMends ? member : 0), 0);
      ASSERT_EQ(::chmod(entry.path().c_str(), test.memberMends ? 0664 : 0644), 0);
    }
    ASSERT_EQ(::chown(folder.c_str(), 0, test.memberMends ? member : 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), test.memberMends ? 0731 : 0711), 0);
    if (test.linkedLock) {
      // Root's, as a run of root leaves it: no run changes the bits of a file of two names, and nobody
      // cannot open it, so reads without the lock.
      testing::writeText(folder + "/.box.avn.lock", "");
      ASSERT_EQ(::chmod((folder + "/.box.avn.lock").c_str(), 0600), 0);
      ASSERT_EQ(::link((folder + "/.box.avn.lock").c_str(), (folder + "/.box.avn.lock.snapshot").c_str()), 0);
    }
    const auto read = [&](const std::string& method) {
      const std::vector<std::string> arguments{"--method=" + method, "--vorlan=" + container,
                                               "--dest=" + readers + "/" + std::to_string(++serial)};
      return testing::runProgram(reachable.path, arguments, readers, scratch, {}, nullptr, 120, asNobody);
    };
    const auto refused = [&](const char* when) {
      SCOPED_TRACE(when);
      for (const char* method : {"DIAGNOSTIC", "EXTRACT"}) {
        const Ran ran = read(method);
        EXPECT_EQ(ran.status, 1) << method << ": " << ran.out << ran.err;
        EXPECT_NE(plain(ran.out).find("Container " + container + " is unfinished"), std::string::npos)
            << method << ": " << ran.out;
      }
    };

    writeAt(big + "/sparse.bin", offsets, "the new one\n");
    std::vector<std::string> packing{"--method=INTRACT", "--name=box", "--src=" + big, "--dest=" + folder};
    packing.insert(packing.end(), segmented.begin(), segmented.end());
    Ran ran;
    const auto atHold = [&](pid_t child) {
      refused("while the run is held");
      if (killed) killOutright(child);
    };
    if (!runHoldingRename(packing, [](const std::string& to) { return to == "box_2.pvn"; }, atHold, ran)) {
      GTEST_SKIP() << "the renames of a process cannot be held here";
    }
    if (killed) {
      ASSERT_EQ(ran.status, 128 + SIGKILL) << ran.out << ran.err;
      refused("once the run is killed");
      if (test.memberMends) {
        const Ran mended = testing::runProgram(
            reachable.path, {"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"}, readers,
            scratch, {}, nullptr, 120, asMember);
        // Its edit itself cannot sync a folder it may not read, and says so; the placing is put back.
        EXPECT_NE(plain(mended.out).find("the container it replaced is put back"), std::string::npos) << mended.out;
        const Ran whole = read("DIAGNOSTIC");
        EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
      }
      // Root's change sweeps what a member who cannot list the folder could not.
      const Ran renamed = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"});
      EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
    } else {
      EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    }
    const Ran whole = read("DIAGNOSTIC");
    EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
    EXPECT_NE(plain(whole.out).find("Diagnostic status: OK 100%"), std::string::npos) << whole.out;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept{"box.avn", "box_1.pvn", "box_2.pvn"};
    if (test.linkedLock) kept = {".box.avn.lock.snapshot", "box.avn", "box_1.pvn", "box_2.pvn"};
    EXPECT_EQ(left, kept);
    const std::string out = unpack(container);
    for (const auto& entry : fs::directory_iterator(out)) {
      expectAt(entry.path().string(), offsets, killed ? "old\n" : "the new one\n");
    }
    std::error_code error;
    fs::remove_all(out, error);
  }
}

// A placing cut short by one user who may change the container is finished by any other of them:
// root, the main file's owner, the folder's owner, a user its bits let write it. The note opens to
// whoever may read the container and to nobody else, so a group member reads a note another
// member's killed run left; and a note of any of them is trusted, so nobody waits for its maker.
// Users: A (nobody) owns the container, B (daemon) is a member of its group. The lock file is a
// rule of its own: it is removed here, so that the note alone is looked at.
TEST_F(Cli, APlacingCutShortIsFinishedByAnyoneWhoMayChangeTheContainer) {
  namespace fs = std::filesystem;
  if (!testing::isRoot()) GTEST_SKIP() << "the owners of the case can only be given by root";
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
  ASSERT_FALSE(reachable.path.empty()) << reachable.whyNot;
  const std::string big = sparseTree("big");
  ASSERT_EQ(::chmod((big + "/sparse.bin").c_str(), 0644), 0);
  const std::vector<uint64_t> offsets{0, uint64_t{300} << 20, uint64_t{529} << 20};
  constexpr uid_t root = 0;
  constexpr uid_t userA = 65534;
  constexpr uid_t userB = 1;
  constexpr gid_t users = 1;  // B's group, which the folders and containers are given
  const auto as = [](uid_t user) -> std::function<void()> {
    if (user == root) return nullptr;
    return [user] {
      const gid_t groups[] = {user == userB ? users : gid_t{65534}, users};
      if (::setgroups(user == userB ? 1 : 2, groups) != 0 || ::setgid(groups[0]) != 0 || ::setuid(user) != 0) {
        ::_exit(125);
      }
    };
  };
  struct Case {
    const char* label;
    uid_t folderOwner;
    mode_t folderMode;
    mode_t mode;  // of the container's files, A's
    uid_t killed;
    uid_t finisher;
  };
  const Case cases[] = {
      {"A's group folder 2775, A killed, B finishes", userA, 02775, 0664, userA, userB},
      {"A's folder 0777, B killed, A finishes", userA, 0777, 0666, userB, userA},
      {"A's folder 0777, B killed, root finishes", userA, 0777, 0666, userB, root},
      {"A's own folder, root killed, A finishes", userA, 0755, 0644, root, userA},
      {"A's home 0711, root killed, A finishes", userA, 0711, 0644, root, userA},
      {"root's group folder 3775, A killed, root finishes", root, 03775, 0664, userA, root},
      {"root's group folder 2775, A killed, B finishes", root, 02775, 0664, userA, userB},
      {"root's folder 1777, A killed, A finishes", root, 01777, 0644, userA, userA},
  };
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const std::string folder = scratch.path("writers" + std::to_string(serial++));
    const std::string container = folder + "/box.avn";
    const auto given = [&] {
      for (const auto& entry : fs::directory_iterator(folder)) {
        ASSERT_EQ(::chown(entry.path().c_str(), userA, users), 0);
        ASSERT_EQ(::chmod(entry.path().c_str(), test.mode), 0);
      }
      ASSERT_EQ(::chown(folder.c_str(), test.folderOwner, users), 0);
      ASSERT_EQ(::chmod(folder.c_str(), test.folderMode), 0);
    };
    Ran killed;
    if (!leftUnfinished(big, folder, offsets, killed, given, reachable.path, as(test.killed))) {
      GTEST_SKIP() << "the renames of a process cannot be held here: " << killed.out << killed.err;
    }
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    // The note gives no one a bit the container's files do not.
    bool noted = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string leaf = entry.path().filename().string();
      struct stat note {};
      if (leaf.size() > 6 && leaf.compare(leaf.size() - 6, 6, ".place") == 0 && ::lstat(entry.path().c_str(), &note) == 0) {
        noted = true;
        EXPECT_EQ(note.st_mode & 0777 & ~test.mode, 0U) << leaf << " " << std::oct << note.st_mode;
      }
    }
    ASSERT_TRUE(noted) << "no note was left";
    const Ran unfinished = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
    EXPECT_EQ(unfinished.status, 1) << unfinished.out;
    EXPECT_NE(plain(unfinished.out).find("Container " + container + " is unfinished"), std::string::npos)
        << unfinished.out;

    const Ran mended = testing::runProgram(reachable.path, {"--method=RENAME", "--vorlan=" + container, "--nid=1",
                                                             "--name=renamed"},
                                           scratch.path("work"), scratch, {}, nullptr, 120, as(test.finisher));
    EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
    EXPECT_NE(plain(mended.out).find("the container it replaced is put back"), std::string::npos) << mended.out;
    EXPECT_FALSE(testing::present(folder + "/.box.avn.place"));
    const Ran whole = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
    EXPECT_NE(plain(whole.out).find("Diagnostic status: OK 100%"), std::string::npos) << whole.out;
    const std::string out = unpack(container);
    for (const auto& entry : fs::directory_iterator(out)) expectAt(entry.path().string(), offsets, "old\n");
    std::error_code error;
    fs::remove_all(out, error);
    fs::remove_all(folder, error);
  }
}

// A copy of a folder a placing was cut short in that keeps what cp -a keeps (names, sizes, times,
// which names share a file; only the inodes are new) is put back whole by its next change, as the
// folder copied is. One that kept no times holds other files than the note names, and no run can
// put it back as it was: nothing beside it is removed, readers say it is unfinished, an edit is
// refused saying what to do, and a pack over it makes a new whole container; the next change then
// sweeps what the cut-short run left.
TEST_F(Cli, ACopyOfAFolderLeftUnfinishedIsNeverADeadEnd) {
  namespace fs = std::filesystem;
  const std::string big = sparseTree("big");
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
  const std::vector<uint64_t> offsets{0, uint64_t{300} << 20, uint64_t{529} << 20};
  const std::string folder = scratch.path("original");
  Ran killed;
  if (!leftUnfinished(big, folder, offsets, killed)) GTEST_SKIP() << "the renames of a process cannot be held here";
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
  const std::string alike = scratch.path("alike");
  const Ran copied = copyKeeping({folder, alike});
  ASSERT_EQ(copied.status, 0) << copied.out << copied.err;
  const std::string copy = scratch.path("copy");
  fs::copy(folder, copy, fs::copy_options::recursive);
  const auto entries = [](const std::string& at) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(at)) {
      // The lock file goes with each run that holds it.
      if (entry.path().filename() == ".box.avn.lock") continue;
      names.push_back(entry.path().filename().string() + " " + digest(entry.path().string()));
    }
    std::sort(names.begin(), names.end());
    return names;
  };

  {
    SCOPED_TRACE("cp -a");
    const std::string container = alike + "/box.avn";
    const Ran read = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
    EXPECT_EQ(read.status, 1) << read.out;
    EXPECT_NE(plain(read.out).find("Container " + container + " is unfinished"), std::string::npos) << read.out;
    const Ran mended = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"});
    EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
    EXPECT_NE(plain(mended.out).find("the container it replaced is put back"), std::string::npos) << mended.out;
    const Ran whole = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
    EXPECT_NE(plain(whole.out).find("Diagnostic status: OK 100%"), std::string::npos) << whole.out;
    const std::string out = unpack(container);
    for (const auto& entry : fs::directory_iterator(out)) expectAt(entry.path().string(), offsets, "old\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(alike)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"box.avn", "box_1.pvn", "box_2.pvn"}));
  }

  SCOPED_TRACE("a copy that kept no times");
  const auto before = entries(copy);
  const std::string container = copy + "/box.avn";
  const Ran read = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
  EXPECT_EQ(read.status, 1) << read.out;
  EXPECT_NE(plain(read.out).find("Container " + container + " is unfinished"), std::string::npos) << read.out;
  const Ran edit = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"});
  EXPECT_EQ(edit.status, 1) << edit.out;
  EXPECT_NE(plain(edit.out).find("pack the data anew over it (INTRACT with its name and folder)"), std::string::npos)
      << edit.out;
  EXPECT_EQ(entries(copy), before);

  writeAt(big + "/sparse.bin", offsets, "the third\n");
  std::vector<std::string> packing{"--method=INTRACT", "--name=box", "--src=" + big, "--dest=" + copy};
  packing.insert(packing.end(), segmented.begin(), segmented.end());
  // A pack over it killed in its turn keeps the copy unfinished, and keeps every file it held: the
  // next change puts back what that pack moved, and no more.
  Ran cut;
  ASSERT_TRUE(runHoldingRename(packing, [](const std::string& to) { return to == "box_2.pvn"; }, killOutright, cut));
  ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.out << cut.err;
  const Ran again = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"});
  EXPECT_EQ(again.status, 1) << again.out;
  EXPECT_NE(plain(again.out).find("pack the data anew over it (INTRACT with its name and folder)"), std::string::npos)
      << again.out;
  const Ran stillUnfinished = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
  EXPECT_NE(plain(stillUnfinished.out).find("Container " + container + " is unfinished"), std::string::npos)
      << stillUnfinished.out;
  const std::vector<std::string> kept = entries(copy);
  for (const std::string& entry : before) EXPECT_NE(std::find(kept.begin(), kept.end(), entry), kept.end()) << entry;

  const Ran packed = run(packing);
  EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
  const Ran whole = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
  EXPECT_NE(plain(whole.out).find("Diagnostic status: OK 100%"), std::string::npos) << whole.out;
  std::string out = unpack(container);
  for (const auto& entry : fs::directory_iterator(out)) expectAt(entry.path().string(), offsets, "the third\n");
  const Ran swept = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"});
  EXPECT_EQ(swept.status, 0) << swept.out << swept.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(copy)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"box.avn", "box_1.pvn", "box_2.pvn"}));

  const Ran mended = run({"--method=RENAME", "--vorlan=" + folder + "/box.avn", "--nid=1", "--name=renamed"});
  EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
  out = unpack(folder + "/box.avn");
  for (const auto& entry : fs::directory_iterator(out)) expectAt(entry.path().string(), offsets, "old\n");
}

// A backup restored over a folder a placing was cut short in (cp -a of its files, dot files left
// out, as a shell's "*" leaves them): cp writes into the files standing at the names, the very
// files the note names, and gives them the backup's times. No run puts the killed run's old part
// file back over a restored one, nor hands out or leaves a mix: an edit is refused, saying where
// the data can be read, readers say the container is unfinished, and the restored files stay.
TEST_F(Cli, ABackupRestoredOverAFolderLeftUnfinishedIsNeverPutBackOver) {
  namespace fs = std::filesystem;
  const std::string big = sparseTree("big");
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
  const std::vector<uint64_t> offsets{0, uint64_t{300} << 20, uint64_t{529} << 20};
  const std::string folder = scratch.path("live");
  const std::string backup = scratch.path("backup");
  const std::vector<std::string> files{"box.avn", "box_1.pvn", "box_2.pvn"};
  const auto filesOf = [&](const std::string& at) {
    std::vector<std::string> paths;
    for (const std::string& leaf : files) paths.push_back(at + "/" + leaf);
    return paths;
  };
  // The backup holds the first pack; a second is packed over it, and the third is killed.
  const auto backedUp = [&] {
    testing::makeDirectory(backup);
    std::vector<std::string> arguments = filesOf(folder);
    arguments.push_back(backup);
    const Ran copied = copyKeeping(arguments);
    ASSERT_EQ(copied.status, 0) << copied.out << copied.err;
    writeAt(big + "/sparse.bin", offsets, "the second\n");
    testing::packTree(program, big, folder, "box", scratch, segmented);
  };
  Ran killed;
  if (!leftUnfinished(big, folder, offsets, killed, backedUp)) {
    GTEST_SKIP() << "the renames of a process cannot be held here";
  }
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
  std::vector<std::string> arguments = filesOf(backup);
  arguments.push_back(folder);
  const Ran restored = copyKeeping(arguments);
  ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
  const auto digests = [&](const std::string& at) {
    std::vector<std::string> found;
    for (const std::string& path : filesOf(at)) found.push_back(digest(path));
    return found;
  };
  ASSERT_EQ(digests(folder), digests(backup));

  const std::string container = folder + "/box.avn";
  const Ran edit = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"});
  EXPECT_EQ(edit.status, 1) << edit.out << edit.err;
  EXPECT_NE(plain(edit.out).find("\"" + container + "\" holds neither the file its note says it held nor the one it "
                                 "put there"),
            std::string::npos)
      << edit.out;
  EXPECT_NE(plain(edit.out).find("read the data from the folder it was copied or restored from"), std::string::npos)
      << edit.out;
  for (const char* method : {"DIAGNOSTIC", "EXTRACT"}) {
    const Ran read = run({std::string("--method=") + method, "--vorlan=" + container, "--dest=" + scratch.path("out")});
    EXPECT_EQ(read.status, 1) << method << ": " << read.out << read.err;
    EXPECT_NE(plain(read.out).find("Container " + container + " is unfinished"), std::string::npos)
        << method << ": " << read.out;
  }
  EXPECT_FALSE(testing::present(scratch.path("out")));
  EXPECT_EQ(digests(folder), digests(backup));
  // Where the data can be read whole.
  const std::string out = unpack(backup + "/box.avn");
  for (const auto& entry : fs::directory_iterator(out)) expectAt(entry.path().string(), offsets, "old\n");
}

// An APPEND killed once its note stands, then the main file restored from an older backup the way
// rsync restores, by a rename of a copy that keeps the backup's time: the note cannot know the
// APPEND's new main file, and the restored one, written before the note, is not it. The next change
// refuses rather than report the APPEND finished on the backup's record.
TEST_F(Cli, AMainFileRestoredByRenameIsNeverTakenForTheKilledAppendsOwn) {
  const std::string big = sparseTree("big");
  const std::string more = sparseTree("more");
  testing::writeText(more + "/added.txt", "added\n");
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
  const std::string folder = scratch.path("appended");
  const std::string backup = scratch.path("appended-backup");
  testing::makeDirectory(folder);
  testing::makeDirectory(backup);
  const std::string container = testing::packTree(program, big, folder, "box", scratch, segmented);
  ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
  const Ran copied = copyKeeping({container, backup});
  ASSERT_EQ(copied.status, 0) << copied.out << copied.err;
  const Ran edited = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=edited.bin"});
  ASSERT_EQ(edited.status, 0) << edited.out << edited.err;

  std::vector<std::string> appending{"--method=APPEND", "--src=" + more, "--vorlan=" + container};
  appending.insert(appending.end(), segmented.begin(), segmented.end());
  Ran killed;
  if (!runHoldingRename(appending, [](const std::string& to) { return to == "box_3.pvn"; }, killOutright, killed)) {
    GTEST_SKIP() << "the renames of a process cannot be held here";
  }
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
  ASSERT_TRUE(testing::present(folder + "/.box.avn.place"));
  const Ran restored = copyKeeping({backup + "/box.avn", folder + "/.box.avn.restoring"});
  ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
  ASSERT_EQ(std::rename((folder + "/.box.avn.restoring").c_str(), container.c_str()), 0);
  const std::string restoredDigest = digest(container);

  const Ran edit = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"});
  EXPECT_EQ(edit.status, 1) << edit.out << edit.err;
  EXPECT_EQ(plain(edit.out).find("its new files are put in place"), std::string::npos) << edit.out;
  EXPECT_NE(plain(edit.out).find("\"" + container + "\" holds neither the file its note says it held nor the one it "
                                 "put there"),
            std::string::npos)
      << edit.out;
  EXPECT_EQ(digest(container), restoredDigest);
  EXPECT_FALSE(testing::present(folder + "/box_3.pvn")) << "a part file of the killed APPEND took its name";
}

// A hard-link snapshot of a folder a placing was cut short in (cp -al), or a hard link to the note
// alone: the note with a second name is finished as one with one name, by device and inode, and
// each folder's names are its own: every folder is put back whole, the old container byte for
// byte, and no folder loses a file the other's finish no longer needs.
TEST_F(Cli, ASnapshotOfAFolderLeftUnfinishedLosesNothing) {
  namespace fs = std::filesystem;
  const std::string big = sparseTree("big");
  const std::vector<uint64_t> offsets{0, uint64_t{300} << 20, uint64_t{529} << 20};
  struct Case {
    const char* label;
    bool wholeFolder;  // every entry linked into a snapshot folder; else the note alone, elsewhere
  };
  const Case cases[] = {{"a snapshot of the folder", true}, {"a second name of the note alone", false}};
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const std::string folder = scratch.path("linked" + std::to_string(serial));
    const std::string snapshot = scratch.path("snapshot" + std::to_string(serial++));
    testing::makeDirectory(snapshot);
    Ran killed;
    if (!leftUnfinished(big, folder, offsets, killed)) GTEST_SKIP() << "the renames of a process cannot be held here";
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string leaf = entry.path().filename().string();
      if (test.wholeFolder || leaf == ".box.avn.place") fs::create_hard_link(entry.path(), snapshot + "/" + leaf);
    }

    std::vector<std::string> folders{folder};
    if (test.wholeFolder) folders.push_back(snapshot);
    for (const std::string& at : folders) {
      SCOPED_TRACE(at);
      const std::string container = at + "/box.avn";
      const Ran mended = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"});
      EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
      EXPECT_NE(plain(mended.out).find("the container it replaced is put back"), std::string::npos) << mended.out;
      const Ran whole = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
      EXPECT_NE(plain(whole.out).find("Diagnostic status: OK 100%"), std::string::npos) << whole.out;
      const std::string out = unpack(container);
      for (const auto& entry : fs::directory_iterator(out)) expectAt(entry.path().string(), offsets, "old\n");
      std::error_code error;
      fs::remove_all(out, error);
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(at)) left.push_back(entry.path().filename().string());
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, (std::vector<std::string>{"box.avn", "box_1.pvn", "box_2.pvn"}));
    }
  }
}

// Ctrl-C while a packing worker renames the part file it has just written into its staged name:
// the cleanup waits for the rename in hand, and keeps any other from starting, before it looks at
// the folder, so the signal leaves nothing there: no staged part file, no temporary, no lock file.
TEST_F(Cli, SignalWhileAWorkerRenamesItsPartFileLeavesNothingBehind) {
  namespace fs = std::filesystem;
  const std::string big = sparseTree("big");
  const std::string folder = scratch.path("packed");
  testing::makeDirectory(folder);
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  bool held = false;
  const Ran ran = testing::runProgram(
      program,
      {"--method=INTRACT", "--name=box", "--src=" + big, "--dest=" + folder, "--workers=2", "--frameSize=512mb",
       "--compress=lz4"},
      scratch.path("work"), scratch, {},
      [&](pid_t child) {
        ::close(ends[1]);
        held = renameDuringCleanup(ends[0], child);
      },
      120, [&] { interceptCalls(ends[1], commitCalls); });
  ::close(ends[0]);
  if (!held) GTEST_SKIP() << "the renames of a process cannot be held here";

  EXPECT_EQ(ran.status, 2) << ran.out << ran.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// Ctrl-C at random moments of packs into a segmented container whose workers make and commit
// part files all along, some of the runs kept on one processor: whatever each worker was doing,
// nothing the run wrote stays beside the container (a run the signal comes too late for leaves
// the container alone, one it comes too early for has written nothing).
TEST_F(Cli, SignalsAtRandomMomentsOfASegmentedPackLeaveNoStagedFile) {
  namespace fs = std::filesystem;
  // Mostly holes, with a little text every MiB: each worker fills a part file of 1 MiB, and then
  // the next, many times over.
  const std::string big = sparseTree("big");
  {
    std::fstream sparse(big + "/sparse.bin", std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t at = 0; at < (uint64_t{530} << 20); at += uint64_t{1} << 20) {
      sparse.seekp(static_cast<std::streamoff>(at));
      sparse << testing::sample(4096, static_cast<unsigned>(at >> 20), letters);
    }
  }
  const std::vector<std::string> arguments{"--method=INTRACT", "--name=box", "--src=" + big, "--workers=4",
                                           "--frameSize=1mb", "--compress=lz4"};
  std::mt19937 random(20261215);
  long span = 0;  // microseconds of a whole run
  std::vector<std::string> left;
  for (int attempt = 0; attempt <= 12; ++attempt) {
    const std::string folder = scratch.path("storm" + std::to_string(attempt));
    testing::makeDirectory(folder);
    std::vector<std::string> run = arguments;
    run.push_back("--dest=" + folder);
    const long delay = attempt == 0 ? -1 : std::uniform_int_distribution<long>(0, span)(random);
    std::optional<testing::OneProcessor> one;
    if (attempt % 2 == 1) one.emplace();
    const auto started = std::chrono::steady_clock::now();
    const Ran ran = testing::runProgram(program, run, scratch.path("work"), scratch, {}, [&](pid_t child) {
      one.reset();  // the program keeps the one processor it started on
      if (delay < 0) return;
      ::usleep(static_cast<useconds_t>(delay));
      ::kill(child, SIGINT);
    });
    if (attempt == 0) {
      ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
      span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                 .count();
    } else {
      // 130: the signal came before the handler was installed, and took its default action.
      EXPECT_TRUE(ran.status == 2 || ran.status == 0 || ran.status == 130) << ran.status << ran.out << ran.err;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string leaf = entry.path().filename().string();
      if (leaf.rfind('.', 0) == 0) left.push_back(std::to_string(attempt) + ": " + leaf);
    }
    fs::remove_all(folder);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// Two Ctrl-Cs close together at random moments near the end of small runs, sent once the signal
// path is armed: a run either finishes as it would have (status 0, its work whole) or the signal
// path ends it (status 2) leaving only whole files and no temporary. None is killed while its
// last lines are written, whatever moment the signals find.
TEST_F(Cli, CtrlCsAtTheEndOfARunNeverKillIt) {
  namespace fs = std::filesystem;
  const std::string container = pack("box");
  const std::map<std::string, std::string> tree = describe(source);
  struct Method {
    const char* label;
    std::function<std::vector<std::string>(const std::string&)> arguments;  // into a folder
    std::function<void(const std::string&, int)> check;  // of the folder, after a run's status
  };
  const std::vector<Method> methods = {
      {"pack",
       [this](const std::string& folder) {
         return std::vector<std::string>{"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + folder};
       },
       [this](const std::string& folder, int status) {
         const bool packed = testing::present(folder + "/box.avn");
         if (status == 0) {
           EXPECT_TRUE(packed);
         }
         if (!packed) return;
         const Ran checked = run({"--method=DIAGNOSTIC", "--vorlan=" + folder + "/box.avn"});
         EXPECT_NE(plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
       }},
      {"extract",
       [&container](const std::string& folder) {
         return std::vector<std::string>{"--method=EXTRACT", "--vorlan=" + container, "--dest=" + folder + "/out"};
       },
       [&tree](const std::string& folder, int status) {
         if (status == 0) {
           EXPECT_EQ(describe(folder + "/out"), tree);
         } else if (testing::present(folder + "/out")) {
           // A file the signal path left is whole; the temporaries are gone with the rest.
           for (const auto& [path, what] : describe(folder + "/out")) {
             const auto packed = tree.find(path);
             EXPECT_TRUE(packed != tree.end() && packed->second == what) << path << " " << what;
           }
         }
       }},
  };
  std::mt19937 random(20261216);
  const int runs = testing::sanitizedBuild ? 8 : 24;
  for (const Method& method : methods) {
    SCOPED_TRACE(method.label);
    long span = 0;  // microseconds from the signal path's arming to the end of a run
    for (int attempt = 0; attempt <= runs; ++attempt) {
      const std::string folder = scratch.path(std::string(method.label) + std::to_string(attempt));
      testing::makeDirectory(folder);
      const Ran ran = testing::runProgram(program, method.arguments(folder), scratch.path("work"), scratch, {},
                                          [&](pid_t child) {
                                            while (!ended(child) && !testing::catches(child, SIGINT)) ::usleep(100);
                                            const auto armed = std::chrono::steady_clock::now();
                                            if (attempt == 0) {
                                              while (!ended(child)) ::usleep(100);
                                              span = std::chrono::duration_cast<std::chrono::microseconds>(
                                                         std::chrono::steady_clock::now() - armed)
                                                         .count();
                                              return;
                                            }
                                            ::usleep(static_cast<useconds_t>(
                                                std::uniform_int_distribution<long>(span * 3 / 4, span * 5 / 4)(random)));
                                            ::kill(child, SIGINT);
                                            ::usleep(static_cast<useconds_t>(
                                                std::uniform_int_distribution<long>(0, 300)(random)));
                                            ::kill(child, SIGINT);
                                          });
      SCOPED_TRACE(attempt);
      if (attempt == 0) {
        ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
      } else {
        EXPECT_TRUE(ran.status == 0 || ran.status == 2) << ran.status << ran.out << ran.err;
      }
      method.check(folder, ran.status);
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string leaf = entry.path().filename().string();
        EXPECT_NE(leaf.rfind('.', 0), 0U) << entry.path();
      }
      fs::remove_all(folder);
    }
  }
}

// Signals that come while a run that has done its work exits (its exit held meanwhile): none kills
// the process nor changes its status, and what it made stays whole.
TEST_F(Cli, SignalsAtTheExitOfAFinishedRunChangeNothing) {
  const std::string container = pack("box");
  struct Sent {
    int signal;
    bool group;  // to the process group, not to the process alone
  };
  struct Case {
    const char* label;
    std::vector<Sent> signals;
  };
  const std::vector<Case> cases = {
      {"two Ctrl-Cs", {{SIGINT, false}, {SIGINT, false}}},
      {"SIGTERM to the group, then a hangup", {{SIGTERM, true}, {SIGHUP, false}}},
  };
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const std::string out = scratch.path("exit" + std::to_string(serial++));
    const auto send = [&test](pid_t child) {
      for (const Sent& sent : test.signals) ::kill(sent.group ? -child : child, sent.signal);
      // A signal that ends the process ends it within this.
      for (int polls = 0; polls < 50 && !ended(child); ++polls) ::usleep(10000);
    };
    Ran ran;
    const auto any = [](const seccomp_notif&) { return true; };
    if (!runHoldingCall({"--method=EXTRACT", "--vorlan=" + container, "--dest=" + out}, exitCalls, any, send, ran)) {
      GTEST_SKIP() << "the calls of a process cannot be held here";
    }
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(describe(out), describe(source));
  }
}

// A run that cannot set up its signal handling (no descriptor left for its watcher's pipe) does not
// start: a Ctrl-C or a kill would otherwise end it where it stands, its files cut short.
TEST_F(Cli, ARunThatCannotHandleSignalsDoesNotStart) {
  if (testing::sanitizedBuild) GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own";
  const std::string container = pack("box");
  const std::string out = scratch.path("unstarted");
  // The three standard descriptors and one for the loader: none is left for a pipe.
  const Ran ran = testing::runProgram(program, {"--method=EXTRACT", "--vorlan=" + container, "--dest=" + out},
                                      scratch.path("work"), scratch, {}, nullptr, 120, [] {
                                        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
                                        const rlimit few{4, 4};
                                        ::setrlimit(RLIMIT_NOFILE, &few);
                                      });
  if (ran.status == 127) GTEST_SKIP() << "the program cannot be loaded with so few descriptors here";
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_NE(testing::plain(ran.out).find("Signals cannot be handled: Too many open files; the run is not started"),
            std::string::npos)
      << ran.out;
  EXPECT_FALSE(testing::present(out));
}

// A hangup (a terminal that closes) or a Ctrl-\ that comes right after a Ctrl-C, before the signal
// path has set every signal aside, finds the path begun: the run still ends by the Ctrl-C, and
// leaves no file of its making but the container, whole if the pack got so far.
TEST_F(Cli, AHangupRightAfterACtrlCDoesNotCutTheCleanupShort) {
#if defined(__NR_rt_sigaction)
  const std::vector<Call> actionCalls{{__NR_rt_sigaction, 0, 0}};
#else
  const std::vector<Call> actionCalls;
#endif
  for (const int second : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(second);
    const std::string folder = scratch.path("after" + std::to_string(second));
    testing::makeDirectory(folder);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    bool held = false;
    const Ran ran = testing::runProgram(
        program, {"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + folder}, scratch.path("work"),
        scratch, {},
        [&](pid_t child) {
          ::close(ends[1]);
          held = secondSignalDuringPath(ends[0], child, second);
        },
        120, [&] { interceptCalls(ends[1], actionCalls); });
    ::close(ends[0]);
    if (!held) GTEST_SKIP() << "the calls of a process cannot be held here";
    EXPECT_EQ(ran.status, 2) << ran.out << ran.err;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename(), "box.avn");
    }
    if (testing::present(folder + "/box.avn")) {
      const Ran checked = run({"--method=DIAGNOSTIC", "--vorlan=" + folder + "/box.avn"});
      EXPECT_NE(plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
    }
  }
}

// Another user's links, or files of that user's own, at the staged names of a pack in a folder
// anyone may write, planted as soon as the run's first part file shows its mark, at every name the
// run may still make: none is read, followed, replaced or removed. The run fails naming the entry it
// met and why; the file the links lead to (a part file of that user's) keeps its bytes, owner and
// mode, and the old container stays whole.
TEST_F(Cli, NamesPlantedAtStagedNamesAreNeitherFollowedNorReplaced) {
  namespace fs = std::filesystem;
  if (!testing::isRoot()) GTEST_SKIP() << "another user's links can only be planted as root";
  // nobody must reach the folder below the scratch directory.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  // A little text every MiB: each worker fills part files of 1 MiB, one after another.
  const std::string big = sparseTree("big");
  {
    std::fstream sparse(big + "/sparse.bin", std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t at = 0; at < (uint64_t{530} << 20); at += uint64_t{1} << 20) {
      sparse.seekp(static_cast<std::streamoff>(at));
      sparse << testing::sample(4096, static_cast<unsigned>(at >> 20), letters);
    }
  }
  // Links, and files of that user's own: neither is the run's to use or to remove.
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "links" : "files");
    const std::string folder = scratch.path(std::string("shared-") + (links ? "links" : "files"));
    testing::makeDirectory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    testing::packTree(program, big, folder, "box", scratch, {"--workers=2", "--frameSize=1mb", "--compress=lz4"});
    ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
    const std::string theirs = folder + "/theirs_1.pvn";
    fs::copy_file(folder + "/box_1.pvn", theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    // Every file of the folder: bytes, owner and mode.
    const auto state = [&folder] {
      std::map<std::string, std::string> files;
      for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        files[entry.path().filename().string()] = digest(entry.path().string()) + " " +
                                                  std::to_string(status.st_uid) + " " +
                                                  std::to_string(status.st_mode);
      }
      return files;
    };
    const auto before = state();

    // ".box_<n>.<mark>.pvn": the mark the run gives every staged name.
    std::string mark;
    const auto firstStaged = [&mark](const std::string& to) {
      const size_t dot = to.find('.', 5);
      if (to.rfind(".box_", 0) != 0 || dot == std::string::npos || to.size() < dot + 5 ||
          to.compare(to.size() - 4, 4, ".pvn") != 0) {
        return false;
      }
      mark = to.substr(dot + 1, to.size() - 4 - dot - 1);
      return true;
    };
    const auto plant = [&](pid_t) {
      const std::string said = testing::outputAsNobody([&] {
        std::vector<std::string> names{".box." + mark + ".avn"};
        for (int n = 1; n <= 2000; ++n) names.push_back(".box_" + std::to_string(n) + "." + mark + ".pvn");
        for (const std::string& name : names) {
          const std::string path = folder + "/" + name;
          if (links ? ::symlink("theirs_1.pvn", path.c_str()) != 0 && errno != EEXIST
                    : ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)) != 0 && errno != EEXIST) {
            return std::string("failed: ") + std::strerror(errno);
          }
        }
        return std::string();
      });
      EXPECT_EQ(said, "");
    };
    Ran ran;
    if (!runHoldingRename({"--method=INTRACT", "--name=box", "--src=" + big, "--dest=" + folder, "--workers=2",
                           "--frameSize=1mb", "--compress=lz4"},
                          firstStaged, plant, ran)) {
      GTEST_SKIP() << "the renames of a process cannot be held here";
    }

    const std::string out = plain(ran.out);
    EXPECT_EQ(ran.status, 1) << out << ran.err;
    EXPECT_NE(out.find("\"" + folder + "/.box"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(links ? ", a link" : ", a file") +
                       " of user nobody, stands where this run makes a new file: it is neither followed nor replaced"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Too many levels of symbolic links"), std::string::npos) << out;
    // The planted files stay as they were put, empty and nobody's; everything else is as before.
    std::map<std::string, std::string> after = state();
    std::erase_if(after, [](const auto& file) { return file.first.rfind('.', 0) == 0; });
    EXPECT_EQ(after, before);
    // The name the main file was to take still holds what was planted there.
    struct stat planted {};
    EXPECT_EQ(::lstat((folder + "/.box." + mark + ".avn").c_str(), &planted), 0) << mark;
    // What stays beside the container is the other user's entries, and nothing of the run.
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string leaf = entry.path().filename().string();
      struct stat status {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
      if (leaf.rfind('.', 0) == 0) {
        EXPECT_TRUE((links ? S_ISLNK(status.st_mode) : S_ISREG(status.st_mode) && status.st_size == 0) &&
                    status.st_uid == 65534)
            << leaf;
      }
    }
    const Ran checked = run({"--method=DIAGNOSTIC", "--vorlan=" + folder + "/box.avn"});
    EXPECT_NE(plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
  }
}

// The progress screen for real, in a terminal of tmux's: the picture while the work runs, the
// result once it is done.
TEST_F(Cli, ProgressScreenInATerminal) {
  if (::access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string socket = "vorlan-test-" + std::to_string(::getpid());
  const std::string tmux = "/usr/bin/tmux -L " + socket + " ";
  const std::string command = program + " --method=INTRACT --name=screen --src=" + source + " --dest=" +
                              scratch.path("work") + " --progress; echo EXIT=$?; sleep 600";
  const std::string start = tmux + "new-session -d -x 100 -y 50 -s run '" + command + "'";
  ASSERT_EQ(std::system(start.c_str()), 0);
  std::string screen;
  for (int polls = 0; polls < 6000 && screen.find("EXIT=") == std::string::npos; ++polls) {
    ::usleep(10000);
    const std::string capture = scratch.path("screen.txt");
    if (std::system((tmux + "capture-pane -p -t run > " + capture).c_str()) == 0) screen = testing::contentOf(capture);
  }
  std::system((tmux + "kill-server").c_str());
  EXPECT_NE(screen.find("Result: Container created successfully"), std::string::npos) << screen;
  EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
  EXPECT_TRUE(testing::present(scratch.path("work/screen.avn")));
}

#if VORLAN_EDITING

// The editing methods on one container, each checked through the listing and an extraction.
TEST_F(Cli, EditsChangeTheContainer) {
  const std::string container = pack("box");
  const auto ids = [&](const std::string& nid = "0") { return blocks(run({"--method=INFO", "--vorlan=" + container,
                                                                          "--nid=" + nid}).out); };
  const std::string sub = ids().at("Folder: /sub").at("ID");
  const std::string a = ids().at("File: /a.txt").at("ID");

  // A directory comes in as a folder of its name, a file straight into the folder given.
  const std::string more = scratch.path("more");
  testing::makeDirectory(more);
  testing::writeText(more + "/m.txt", "more\n");
  testing::writeText(scratch.path("single.txt"), "single\n");
  EXPECT_EQ(run({"--method=APPEND", "--vorlan=" + container, "--src=" + more}).status, 0);
  EXPECT_EQ(run({"--method=APPEND", "--vorlan=" + container, "--src=" + scratch.path("single.txt"), "--nid=" + sub})
                .status,
            0);
  const std::string added = ids().at("Folder: /more").at("ID");
  EXPECT_EQ(ids(added).count("File: /more/m.txt"), 1U);
  EXPECT_EQ(ids(sub).count("File: /sub/single.txt"), 1U);

  // MOVE and RENAME print their mark.
  const Ran moved = run({"--method=MOVE", "--vorlan=" + container, "--nid=" + a, "--dest=" + added});
  EXPECT_EQ(moved.status, 0) << moved.out;
  EXPECT_EQ(plain(moved.out), "\n\nPlease wait ...\n\n\n\nMoving status: OK\n\n");
  const Ran renamed = run({"--method=RENAME", "--vorlan=" + container, "--nid=" + a, "--name=b.txt"});
  EXPECT_EQ(renamed.status, 0) << renamed.out;
  EXPECT_EQ(plain(renamed.out), "\n\nPlease wait ...\n\n\n\nRename status: OK\n\n");
  EXPECT_EQ(ids(added).count("File: /more/b.txt"), 1U);

  // A link to the renamed file, in the root.
  EXPECT_EQ(run({"--method=MKLINK", "--vorlan=" + container, "--nid=" + a, "--name=latest"}).status, 0);
  const auto detailed = blocks(run({"--method=DETAILED", "--vorlan=" + container}).out);
  EXPECT_EQ(detailed.count("Link: /latest => /more/b.txt"), 1U) << ::testing::PrintToString(detailed);

  const std::string unicode = ids().at("File: /\xc3\xbcnicode name.txt").at("ID");
  EXPECT_EQ(run({"--method=DELETE", "--vorlan=" + container, "--nid=" + unicode}).status, 0);

  const auto tree = describe(unpack(container));
  EXPECT_EQ(tree.count("\xc3\xbcnicode name.txt"), 0U);
  EXPECT_EQ(tree.count("a.txt"), 0U);
  EXPECT_EQ(tree.at("more/b.txt"), describe(source).at("a.txt"));
  EXPECT_EQ(tree.at("more/m.txt"), "file:" + digest(more + "/m.txt"));
  EXPECT_EQ(tree.at("sub/single.txt"), "file:" + digest(scratch.path("single.txt")));
  EXPECT_EQ(tree.at("latest"), "link:more/b.txt");
  EXPECT_EQ(run({"--method=DIAGNOSTIC", "--vorlan=" + container}).status, 0);
}

TEST_F(Cli, EditsThatFailExitWithOneAndTheNoMark) {
  const std::string container = pack("box");
  const auto listed = blocks(run({"--method=INFO", "--vorlan=" + container}).out);
  const std::string a = listed.at("File: /a.txt").at("ID");
  const std::string sub = listed.at("Folder: /sub").at("ID");

  // Into a file, to where it already is, a list with an id that cannot move: nothing is written.
  for (const std::vector<std::string>& target :
       {std::vector<std::string>{"--nid=" + sub, "--dest=" + a}, {"--nid=" + a, "--dest=0"},
        {"--nids=" + a + "|999999", "--dest=" + sub}}) {
    std::vector<std::string> arguments{"--method=MOVE", "--vorlan=" + container};
    arguments.insert(arguments.end(), target.begin(), target.end());
    const Ran ran = run(arguments);
    EXPECT_EQ(ran.status, 1) << ran.out;
    EXPECT_NE(ran.out.find("Moving status: NO"), std::string::npos) << ran.out;
  }
  const Ran renamed = run({"--method=RENAME", "--vorlan=" + container, "--nid=" + a, "--name=x/y"});
  EXPECT_EQ(renamed.status, 1);
  EXPECT_NE(renamed.out.find("Rename status: NO"), std::string::npos) << renamed.out;
  EXPECT_EQ(blocks(run({"--method=INFO", "--vorlan=" + container}).out), listed);
}

TEST_F(Cli, EditProtection) {
  const std::string locked = pack("locked", {"--noedit"});
  const std::string id = blocks(run({"--method=INFO", "--vorlan=" + locked}).out).at("File: /a.txt").at("ID");
  const Ran refused = run({"--method=DELETE", "--vorlan=" + locked, "--nid=" + id});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("This container cannot be edited"), std::string::npos) << refused.out;
  const Ran renamed = run({"--method=RENAME", "--vorlan=" + locked, "--nid=" + id, "--name=c.txt"});
  EXPECT_EQ(renamed.status, 1);
  EXPECT_NE(renamed.out.find("Rename status: NO"), std::string::npos);

  // A copy password opens the lock; a wrong one does not.
  const std::string guarded = pack("guarded", {"--copypass=key", "--copyright=Ann", "--author=Ann"});
  const std::string file = blocks(run({"--method=INFO", "--vorlan=" + guarded}).out).at("File: /a.txt").at("ID");
  EXPECT_EQ(run({"--method=DELETE", "--vorlan=" + guarded, "--nid=" + file}).status, 1);
  EXPECT_EQ(run({"--method=DELETE", "--vorlan=" + guarded, "--nid=" + file, "--copypass=other"}).status, 1);
  EXPECT_EQ(run({"--method=DELETE", "--vorlan=" + guarded, "--nid=" + file, "--copypass=key"}).status, 0);
  EXPECT_EQ(blocks(run({"--method=INFO", "--vorlan=" + guarded}).out).count("File: /a.txt"), 0U);
}

// A Ctrl-C while an APPEND packs leaves the container as it was.
TEST_F(Cli, SignalDuringAnAppendLeavesTheContainerAsItWas) {
  namespace fs = std::filesystem;
  const std::string container = pack("box");
  const std::string before = run({"--method=DETAILED", "--vorlan=" + container, "--formatDate=D"}).out;
  const std::string big = scratch.path("big");
  testing::makeDirectory(big);
  testing::writeText(big + "/big.bin", testing::sample(32 << 20, 5, letters));
  const auto interrupt = [&](pid_t child) {
    for (int polls = 0; polls < 60000 && ::kill(child, 0) == 0; ++polls) {
      bool started = false;
      for (const auto& entry : fs::directory_iterator(scratch.path("work"))) {
        started = started || entry.path().filename().string().rfind("._avn_", 0) == 0;
      }
      if (started) break;
      ::usleep(1000);
    }
    ::kill(child, SIGINT);
  };
  const Ran ran = testing::runProgram(
      program, {"--method=APPEND", "--vorlan=" + container, "--src=" + big, "--compress=lzma"}, scratch.path("work"),
      scratch, {}, interrupt);
  EXPECT_EQ(ran.status, 2) << ran.out;
  EXPECT_EQ(run({"--method=DETAILED", "--vorlan=" + container, "--formatDate=D"}).out, before);
  EXPECT_EQ(describe(unpack(container)), describe(source));
}

// A reader that can take no lock of the container (here: its folder is immutable, so no lock file
// can be made) reads while another run repacks the container between the reader's opening of the
// main file and of its first part file: the part files it reads are the new pack's, the main file
// the old one's. It never hands that mix out as the files: it fails, saying the container changed.
TEST_F(Cli, AReaderWithoutTheLockFailsWhenTheContainerChangesUnderIt) {
  const std::string one = sparseTree("one");
  const std::string two = sparseTree("two");
  {
    std::fstream sparse(two + "/sparse.bin", std::ios::in | std::ios::out | std::ios::binary);
    sparse << testing::sample(1 << 20, 7, letters);
  }
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=64mb", "--compress=lz4"};
  const std::string folder = scratch.path("changing");
  testing::makeDirectory(folder);
  const std::string container = testing::packTree(program, one, folder, "box", scratch, segmented);
  ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
  if (!testing::setImmutable(folder, true)) GTEST_SKIP() << "a folder cannot be made immutable here";
  const auto firstPart = [](const seccomp_notif& request) {
    const std::string leaf = leafAt(static_cast<pid_t>(request.pid), request.data.args[callOf(openCalls, request)->path]);
    return leaf.rfind("box_", 0) == 0 && leaf.size() > 4 && leaf.compare(leaf.size() - 4, 4, ".pvn") == 0;
  };
  bool repacked = false;
  const auto repack = [&](pid_t) {
    testing::setImmutable(folder, false);
    repacked = testing::present(testing::packTree(program, two, folder, "box", scratch, segmented));
  };
  Ran ran;
  const bool held = runHoldingCall({"--method=EXTRACT", "--vorlan=" + container, "--dest=" + scratch.path("out")},
                                   openCalls, firstPart, repack, ran);
  testing::setImmutable(folder, false);
  if (!held) GTEST_SKIP() << "the calls of a process cannot be held here";
  ASSERT_TRUE(repacked);
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_NE(plain(ran.out).find("Container " + container + " was changed by another run while this run read it "
                                "without its lock"),
            std::string::npos)
      << ran.out;
}

// A reader that can take no lock (nobody, in root's folder, where it can make no lock file) is held
// at its opening of a part file while root changes the container (an edit that rewrites a part
// file and the main file, a repack of other bytes), then goes on: whatever its reads meet, it says
// the container changed and fails. It never calls the sound container damaged nor prints a
// verdict on it, and no extracted file stands under its name with bytes of neither version. Held
// at the second part file it opens, an extraction has read the first of the old pack and reads the
// rest of the new one: a file with pieces in both would be neither version.
TEST_F(Cli, AReaderWithoutTheLockSaysTheContainerChangedWhateverItsReadsMet) {
  namespace fs = std::filesystem;
  if (!testing::isRoot()) GTEST_SKIP() << "a reader who can make no lock file needs another user";
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
  ASSERT_FALSE(reachable.path.empty()) << reachable.whyNot;
  // Six sparse files of 96 MiB over two part files, one of them in pieces in both, and a link.
  const std::vector<uint64_t> offsets{0, uint64_t{40} << 20, (uint64_t{96} << 20) - 16};
  const auto tree = [&](const std::string& name, const std::string& marker) {
    const std::string root = scratch.path(name);
    testing::makeDirectory(root);
    for (int n = 0; n < 6; ++n) {
      const std::string file = root + "/big" + std::to_string(n) + ".bin";
      testing::writeText(file, "");
      fs::resize_file(file, uint64_t{96} << 20);
      writeAt(file, offsets, marker);
    }
    testing::writeText(root + "/a.txt", "hello\n");
    testing::makeLink("big0.bin", root + "/link");
    return root;
  };
  const std::string before = tree("before", "old version\n");
  const std::string after = tree("after", "new version\n");
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=64mb", "--compress=lz4"};
  const std::string readers = folderForAnyone("readers");
  // Which version the markers of an extracted file are: "old", "new" or "mixed".
  const auto version = [&](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::set<std::string> seen;
    for (const uint64_t at : offsets) {
      std::string bytes(12, '\0');
      file.seekg(static_cast<std::streamoff>(at));
      file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      seen.insert(bytes);
    }
    if (seen == std::set<std::string>{"old version\n"}) return std::string("old");
    if (seen == std::set<std::string>{"new version\n"}) return std::string("new");
    return std::string("mixed");
  };
  struct Case {
    const char* reader;
    bool repack;  // else an edit renames a node
    bool second;  // held at the second part file it opens, else the first
  };
  const std::vector<Case> cases = {
      {"DIAGNOSTIC", false, false}, {"DIAGNOSTIC", true, true}, {"EXTRACT", false, false},
      {"EXTRACT", true, true},      {"INFO", false, false},     {"SEARCH", false, false},
  };
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.reader) + (test.repack ? " held by a repack" : " held by a rename"));
    const std::string folder = scratch.path("shared" + std::to_string(serial++));
    testing::makeDirectory(folder);
    const std::string container = testing::packTree(program, before, folder, "box", scratch, segmented);
    ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
    const std::string out = readers + "/" + std::to_string(serial);
    std::string first;  // the part file opened first
    const auto partOpened = [&](const seccomp_notif& request) {
      const std::string leaf = leafAt(static_cast<pid_t>(request.pid), request.data.args[callOf(openCalls, request)->path]);
      if (leaf.rfind("box_", 0) != 0 || leaf.size() < 4 || leaf.compare(leaf.size() - 4, 4, ".pvn") != 0) return false;
      if (first.empty()) first = leaf;
      return !test.second || leaf != first;
    };
    bool changed = false;
    const auto change = [&](pid_t) {
      if (test.repack) {
        std::vector<std::string> packing{"--method=INTRACT", "--name=box", "--src=" + after, "--dest=" + folder};
        packing.insert(packing.end(), segmented.begin(), segmented.end());
        changed = run(packing).status == 0;
      } else {
        changed = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"}).status == 0;
      }
    };
    std::vector<std::string> reading{"--method=" + std::string(test.reader), "--vorlan=" + container};
    reading.push_back(test.reader == std::string("SEARCH") ? "--name=link" : "--dest=" + out);
    // One worker reads the part files one after the other.
    if (test.reader == std::string("EXTRACT")) reading.push_back("--workers=1");
    Ran ran;
    if (!runHoldingCall(reading, openCalls, partOpened, change, ran, 0, reachable.path, becomeNobody)) {
      GTEST_SKIP() << "the calls of a process cannot be held here";
    }
    ASSERT_TRUE(changed);
    const std::string said = plain(ran.out);
    EXPECT_EQ(ran.status, 1) << said << ran.err;
    EXPECT_NE(said.find("Container " + container + " was changed by another run while this run read it without "
                        "its lock"),
              std::string::npos)
        << said;
    for (const char* verdict : {"damaged", "does not exist", "Diagnostic status", "is not extracted"}) {
      EXPECT_EQ(said.find(verdict), std::string::npos) << verdict << ": " << said;
    }
    if (!testing::present(out)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".bin") continue;
      EXPECT_NE(version(entry.path().string()), "mixed") << entry.path();
    }
  }
}

// A reader that can take no lock (nobody, in root's folder) reads a part file's tables, and is held
// as it opens that file again for frames while root packs other files over the container: it then
// reads frames of the new part file at the places the old one's tables give. What that meets is what
// the change left, not damage: the run says that the container changed and nothing else, no layer
// naming a frame, a record, a node or a file damaged or unread. DIAGNOSTIC streams a part file's
// frames and reads a node alone only where the stream failed, after it asked whether the container
// changed: its stream fails once (an error the test gives one opening), and the change comes as it
// reads the node alone.
TEST_F(Cli, AReaderWhoseContainerChangedUnderItSaysOnlyThat) {
  if (!testing::isRoot()) GTEST_SKIP() << "a reader who can make no lock file needs another user";
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
  ASSERT_FALSE(reachable.path.empty()) << reachable.whyNot;
  // Sparse files with a marker here and there: the two packs lay their frames out differently.
  const auto tree = [&](const std::string& name, int files, uint64_t size, const std::string& marker) {
    const std::string root = scratch.path(name);
    testing::makeDirectory(root);
    for (int n = 0; n < files; ++n) {
      const std::string file = root + "/big" + std::to_string(n) + ".bin";
      testing::writeText(file, "");
      std::filesystem::resize_file(file, size);
      writeAt(file, {0, size / 3, size - 16}, marker + std::to_string(n));
    }
    return root;
  };
  const std::string before = tree("before", 6, uint64_t{96} << 20, "old version ");
  const std::string after = tree("after", 7, uint64_t{80} << 20, "a newer, longer version ");
  const std::vector<std::string> segmented{"--workers=3", "--frameSize=64mb", "--compress=lz4"};
  const std::string readers = folderForAnyone("readers");
  struct Case {
    const char* reader;
    size_t part;    // the part file, in the order they are first opened, whose openings count
    int failed;     // its opening that fails, or 0
    int changed;    // its opening before which root packs over the container
  };
  const std::vector<Case> cases = {
      {"EXTRACT", 1, 0, 2}, {"EXTRACT", 2, 0, 2}, {"DIAGNOSTIC", 1, 2, 4}, {"DIAGNOSTIC", 2, 2, 4}};
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.reader) + " changed under it at part file " + std::to_string(test.part));
    const std::string folder = scratch.path("shared" + std::to_string(serial++));
    testing::makeDirectory(folder);
    const std::string container = testing::packTree(program, before, folder, "box", scratch, segmented);
    ASSERT_TRUE(testing::present(folder + "/box_3.pvn")) << "no three part files were made";
    bool repacked = false;
    std::vector<std::pair<std::string, int>> opened;  // each part file's openings, in order of the first
    const auto answerOpening = [&](const seccomp_notif& request) {
      const std::string leaf = leafAt(static_cast<pid_t>(request.pid), request.data.args[callOf(openCalls, request)->path]);
      if (leaf.rfind("box_", 0) != 0 || leaf.size() < 4 || leaf.compare(leaf.size() - 4, 4, ".pvn") != 0) return 0;
      auto at = std::find_if(opened.begin(), opened.end(), [&](const auto& seen) { return seen.first == leaf; });
      if (at == opened.end()) at = opened.insert(opened.end(), {leaf, 0});
      const int opening = ++at->second;
      if (static_cast<size_t>(at - opened.begin()) + 1 != test.part) return 0;
      if (opening == test.failed) return EIO;
      if (opening == test.changed) {
        std::vector<std::string> packing{"--method=INTRACT", "--name=box", "--src=" + after, "--dest=" + folder};
        packing.insert(packing.end(), segmented.begin(), segmented.end());
        repacked = run(packing).status == 0;
      }
      return 0;
    };
    const std::vector<std::string> reading{"--method=" + std::string(test.reader), "--vorlan=" + container,
                                           "--dest=" + readers + "/" + std::to_string(serial), "--workers=1"};
    Ran ran;
    if (!runAnsweringCalls(reading, openCalls, answerOpening, ran, reachable.path, becomeNobody)) {
      GTEST_SKIP() << "the calls of a process cannot be held here";
    }
    ASSERT_TRUE(repacked);
    expectOnlyTheChangeSaid(ran, container);
    EXPECT_EQ(plain(ran.out).find("Diagnostic status"), std::string::npos) << plain(ran.out);
  }
}

// ext4 gives a file made right after another was removed that file's inode number. A reader that
// can take no lock (nobody, in root's folder on a small ext4 file system of the test's own) reads the
// main file's record, and is held as it opens the main file again for the data, while root packs
// other files over the container, again and again until the main file has the number it had when the
// reader began (where nothing keeps that number taken). The data there are no longer those of the
// record read: the reader says the container changed, and calls nothing damaged.
TEST_F(Cli, AReaderSeesAChangeThoughTheNewMainFileHasItsOldInodeNumber) {
  if (!testing::isRoot()) GTEST_SKIP() << "a reader who can make no lock file, and a mount, need root";
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const testing::ProgramCopy& reachable = testing::programForAnyUser(program);
  ASSERT_FALSE(reachable.path.empty()) << reachable.whyNot;
  // The file system is mounted in a mount namespace of this process alone, the runs it starts
  // included: nothing of it outlives the test.
  const std::string image = scratch.path("ext4.img");
  const std::string mounted = scratch.path("ext4");
  testing::makeDirectory(mounted);
  testing::writeText(image, "");
  std::filesystem::resize_file(image, uint64_t{64} << 20);
  const std::string mkfs = testing::present("/usr/sbin/mkfs.ext4") ? "/usr/sbin/mkfs.ext4" : "/sbin/mkfs.ext4";
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      testing::runProgram(mkfs, {"-q", "-F", image}, scratch.path(), scratch).status != 0 ||
      testing::runProgram("/bin/mount", {"-o", "loop", image, mounted}, scratch.path(), scratch).status != 0) {
    GTEST_SKIP() << "no ext4 file system can be made and mounted here";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mounted};
  const auto tree = [&](const std::string& name, const std::vector<size_t>& sizes) {
    const std::string root = scratch.path(name);
    testing::makeDirectory(root);
    for (size_t n = 0; n < sizes.size(); ++n) {
      testing::writeText(root + "/" + std::string(1, static_cast<char>('a' + n)) + ".bin",
                         testing::sample(sizes[n], static_cast<unsigned>(sizes.size() * 10 + n), letters));
    }
    return root;
  };
  const std::vector<std::string> trees{tree("first", {3 << 20, 3 << 20}), tree("second", {2 << 20, 5 << 20}),
                                       tree("third", {1 << 20, 1 << 20, 1 << 20})};
  const std::vector<std::string> whole{"--compress=none"};
  const std::string container = testing::packTree(program, trees[0], mounted, "box", scratch, whole);
  const auto inode = [&] {
    struct stat entry {};
    return ::stat(container.c_str(), &entry) == 0 ? entry.st_ino : ino_t{0};
  };
  const ino_t first = inode();
  const std::string out = folderForAnyone("out");
  // The main file is opened for reading first for its record, then for the data.
  int openings = 0;
  const auto dataOpened = [&](const seccomp_notif& request) {
    const Call& call = *callOf(openCalls, request);
    const auto flags = static_cast<int>(request.data.args[call.path + 1]);
    return leafAt(static_cast<pid_t>(request.pid), request.data.args[call.path]) == "box.avn" &&
           (flags & O_PATH) == 0 && ++openings == 2;
  };
  int packs = 0;
  const auto repack = [&](pid_t) {
    do {
      const std::string& next = trees[1 + packs % 2];
      ASSERT_EQ(testing::packTree(program, next, mounted, "box", scratch, whole), container);
    } while (++packs < 8 && inode() != first);
  };
  Ran ran;
  if (!runHoldingCall({"--method=EXTRACT", "--vorlan=" + container, "--dest=" + out}, openCalls, dataOpened, repack,
                      ran, 0, reachable.path, becomeNobody)) {
    GTEST_SKIP() << "the calls of a process cannot be held here";
  }
  ASSERT_GE(packs, 2);
  expectOnlyTheChangeSaid(ran, container);
}

// Ctrl-C while an APPEND to a segmented container puts its files in place: a new part file's
// commit into its staged name, the rename of the new part files to their own names and the commit
// of the main file that names them each finish before the signal path looks at the folder, and a
// part file placed is named by the main file before it ends. The folder keeps one whole container,
// the old one or the new one, and nothing beside it: no staged or temporary file, and no part file
// its record does not name.
TEST_F(Cli, SignalWhileAnAppendPlacesItsFilesLeavesOneWholeContainer) {
  namespace fs = std::filesystem;
  const std::string big = sparseTree("big");
  const std::string more = sparseTree("more");
  testing::writeText(more + "/added.txt", "added\n");
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
  struct Case {
    const char* label;
    std::function<bool(const std::string&)> held;  // the rename held, by the name it gives
    bool added;                                     // the container is the new one afterwards
  };
  const std::vector<Case> cases = {
      {"at a new part file's commit into its staged name",
       [](const std::string& to) {
         return to.rfind(".box_", 0) == 0 && to.size() > 4 && to.compare(to.size() - 4, 4, ".pvn") == 0;
       },
       false},
      {"with one new part file in place", [](const std::string& to) { return to == "box_4.pvn"; }, true},
      {"at the main file's commit", [](const std::string& to) { return to == "box.avn"; }, true},
  };
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const std::string folder = scratch.path("appended" + std::to_string(serial++));
    testing::makeDirectory(folder);
    const std::string container = testing::packTree(program, big, folder, "box", scratch, segmented);
    ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";

    std::vector<std::string> arguments{"--method=APPEND", "--vorlan=" + container, "--src=" + more};
    arguments.insert(arguments.end(), segmented.begin(), segmented.end());
    const auto interrupt = [](pid_t child) {
      ::kill(child, SIGINT);
      // Where the signal path does not wait for the step held, the process is gone at once.
      for (int polls = 0; polls < 200 && !ended(child); ++polls) ::usleep(10000);
    };
    Ran ran;
    if (!runHoldingRename(arguments, test.held, interrupt, ran)) GTEST_SKIP() << "the renames of a process cannot be held here";

    EXPECT_EQ(ran.status, 2) << ran.out << ran.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{"box.avn", "box_1.pvn", "box_2.pvn"};
    if (test.added) expected.insert(expected.end(), {"box_3.pvn", "box_4.pvn"});
    EXPECT_EQ(left, expected);
    const Ran checked = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
    EXPECT_NE(plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
    const std::string out = unpack(container);
    EXPECT_EQ(testing::present(out + "/more/added.txt"), test.added);
    std::error_code error;
    fs::remove_all(out, error);
    fs::remove_all(folder, error);
  }
}

// Each entry of a folder as {name: bytes, owner and mode}.
std::map<std::string, std::string> entriesWithOwners(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0) continue;
    entries[entry.path().filename().string()] =
        digest(entry.path().string()) + " " + std::to_string(status.st_uid) + " " + std::to_string(status.st_mode);
  }
  return entries;
}

// An edit killed outright once its new main file stands, while it removes the old one's names:
// the next edit takes away both names it left of the old file and nothing else. Where the user
// keeps a hard link of the container (snapshot.avn, a dated .box.<date>.avn), the old file stays
// whole under it, and its staged names go all the same.
TEST_F(Cli, AnEditKilledWhileItRemovesTheOldMainFileLeavesItToTheNextEdit) {
  const std::string folder = scratch.path("killed");
  testing::makeDirectory(folder);
  const std::string container = testing::packTree(program, source, folder, "box", scratch);
  testing::writeText(folder + "/.box.2024.avn", "a user's own\n");
  const auto removal = [](const seccomp_notif& request) {
    if (request.data.nr != __NR_unlinkat) return false;
    const std::string leaf = leafAt(static_cast<pid_t>(request.pid), request.data.args[1]);
    return leaf.rfind(".box.avn.", 0) == 0;
  };
  Ran ran;
  if (!runHoldingCall({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"}, commitCalls, removal,
                      killOutright, ran)) {
    GTEST_SKIP() << "the calls of a process cannot be held here";
  }
  ASSERT_EQ(ran.status, 128 + SIGKILL) << ran.out << ran.err;
  const Ran renamed = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=again"});
  EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
  std::vector<std::string> left;
  for (const auto& [leaf, state] : entriesWithOwners(folder)) left.push_back(leaf);
  EXPECT_EQ(left, (std::vector<std::string>{".box.2024.avn", "box.avn"}));
  const Ran checked = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
  EXPECT_NE(plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;

  // A user's own hard link of the old main file keeps it whole through the kill and the sweep,
  // whose staged names go all the same: a dated one (digits that read as no run's mark) and another.
  std::vector<std::string> expected = left;
  int edits = 0;
  for (const std::string leaf : {".box.20261215221500123456.avn", "snapshot.avn"}) {
    SCOPED_TRACE(leaf);
    const std::string link = folder + "/" + leaf;
    ASSERT_EQ(::link(container.c_str(), link.c_str()), 0);
    const std::string kept = testing::contentOf(container);
    ASSERT_TRUE(runHoldingCall(
        {"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=killed" + std::to_string(edits++)},
        commitCalls, removal, killOutright, ran));
    ASSERT_EQ(ran.status, 128 + SIGKILL) << ran.out << ran.err;
    struct stat old {};
    ASSERT_EQ(::stat(link.c_str(), &old), 0) << "the user's link is gone";
    ASSERT_GT(old.st_nlink, 1U) << "the killed edit left no staged name of the old main file";
    EXPECT_EQ(
        run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=edit" + std::to_string(edits++)})
            .status,
        0);
    expected.push_back(leaf);
    std::sort(expected.begin(), expected.end());
    left.clear();
    for (const auto& [name, state] : entriesWithOwners(folder)) left.push_back(name);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(testing::contentOf(link), kept);
  }
}

// An APPEND to a segmented container in a folder every user may write, killed outright (SIGKILL:
// no signal path runs) once its new part files have taken their names, while the commit of the
// main file that names them waits. Readers read nothing; the next change puts the old container
// back, the part files no record names gone and nothing else: a copy beside them and another
// user's file at a free part number stay as they were. A repack into more part files then takes
// their names.
TEST_F(Cli, AnAppendKilledBeforeItsMainFileNamesItsPartFilesLeavesNoneOfThemToTheNextChange) {
  namespace fs = std::filesystem;
  const std::string big = sparseTree("big");
  const std::string more = sparseTree("more");
  testing::writeText(more + "/added.txt", "added\n");
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
  const std::string folder = scratch.path("shared");
  testing::makeDirectory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  const std::string container = testing::packTree(program, big, folder, "box", scratch, segmented);
  ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
  const std::map<std::string, std::string> tree = describe(unpack(container));
  testing::writeText(folder + "/box_3.pvn.bak", "a copy\n");
  if (testing::isRoot()) {
    const std::string theirs = folder + "/box_9.pvn";
    testing::writeText(theirs, "VORLAN" + std::string(58, '\0'));
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  }
  std::map<std::string, std::string> lookAlikes = entriesWithOwners(folder);
  for (const char* own : {"box.avn", "box_1.pvn", "box_2.pvn"}) lookAlikes.erase(own);

  std::vector<std::string> arguments{"--method=APPEND", "--vorlan=" + container, "--src=" + more};
  arguments.insert(arguments.end(), segmented.begin(), segmented.end());
  Ran ran;
  if (!runHoldingRename(arguments, [](const std::string& to) { return to == "box.avn"; }, killOutright, ran)) {
    GTEST_SKIP() << "the renames of a process cannot be held here";
  }
  ASSERT_EQ(ran.status, 128 + SIGKILL) << ran.out << ran.err;
  ASSERT_TRUE(testing::present(folder + "/box_3.pvn")) << "the new part files took no names";

  const Ran checked = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
  EXPECT_EQ(checked.status, 1) << checked.out;
  EXPECT_NE(plain(checked.out).find("Container " + container + " is unfinished"), std::string::npos) << checked.out;

  // Named as it was, so that the tree reads as before.
  const Ran renamed = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=sparse.bin"});
  EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
  std::map<std::string, std::string> left = entriesWithOwners(folder);
  for (const auto& [leaf, state] : lookAlikes) {
    EXPECT_EQ(left[leaf], state) << leaf;
    left.erase(leaf);
  }
  std::vector<std::string> containerFiles;
  for (const auto& [leaf, state] : left) containerFiles.push_back(leaf);
  EXPECT_EQ(containerFiles, (std::vector<std::string>{"box.avn", "box_1.pvn", "box_2.pvn"}));
  EXPECT_EQ(describe(unpack(container)), tree);

  // Three part files: the third takes the name the killed run had given its first.
  const std::string both = sparseTree("both");
  fs::copy_file(big + "/sparse.bin", both + "/second.bin");
  const Ran repacked = run({"--method=INTRACT", "--name=box", "--src=" + both, "--dest=" + folder, "--workers=4",
                            "--frameSize=512mb", "--compress=lz4"});
  EXPECT_EQ(repacked.status, 0) << repacked.out << repacked.err;
  EXPECT_TRUE(testing::present(folder + "/box_3.pvn"));
  EXPECT_EQ(describe(unpack(container)), describe(both));
}

// A pack over a segmented container, or an APPEND to one, killed (or cut by a power cut) after
// it made its note and before the note was written: an empty note beside its staged files, nothing
// moved yet. Other runs left such notes under their names; with them, a note's temporary left
// where the file system keeps no unnamed file. Readers read the old container; the next change
// drops the note and sweeps what the run staged, and the old container stays whole.
// A run killed while it rotates the log loses no line of it and leaves nothing for good: killed
// before the new log takes the log's name, the log is whole there and its copy, still unnamed, is
// gone with the run; killed once the new log stands, the old one waits under its staged name and
// the next rotation copies it before its own. Every line is then in the log or a copy, once.
TEST_F(Cli, ALogRotationKilledAtAnyStepLosesNoLineAndTheNextRotationLeavesNothingBehind) {
  struct Case {
    const char* step;
    const char* folder;
    const std::vector<Call>& calls;
    std::function<bool(const std::string&)> held;
  };
  const std::vector<Case> cases = {
      {"the new log swapped in", "logs-swap", renameCalls, [](const std::string& to) { return to == "run.log"; }},
      {"the copy named", "logs-copy", linkCalls, [](const std::string& to) { return to.ends_with(".gz"); }},
  };
  // Each batch takes the log past its rotation size by itself.
  const auto batch = [](int first) {
    std::string lines;
    for (int number = first; number < first + 11000; ++number) {
      char line[32];
      std::snprintf(line, sizeof line, "line%07d ", number);
      lines += line + std::string(90, 'x') + "\n";
    }
    return lines;
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.step);
    const std::string folder = scratch.path(test.folder);
    testing::makeDirectory(folder);
    const std::string log = folder + "/run.log";
    testing::writeText(log, batch(0));
    const std::vector<std::string> logging = {"--method=INFO", "--vorlan=missing.avn", "--log=" + log};
    Ran killed;
    const auto holding = [&](const seccomp_notif& request) {
      const Call* call = callOf(test.calls, request);
      return test.held(leafAt(static_cast<pid_t>(request.pid), request.data.args[call->path]));
    };
    if (!runHoldingCall(logging, test.calls, holding, killOutright, killed)) {
      GTEST_SKIP() << "the calls of a process cannot be held here";
    }
    struct stat standing {};
    ASSERT_EQ(::lstat(log.c_str(), &standing), 0) << "the log's name was left free";

    // Lines come on, past the rotation size again, and the next run rotates.
    std::ofstream(log, std::ios::app) << batch(11000);
    EXPECT_EQ(run(logging).status, 1);

    std::string kept = testing::contentOf(log);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename();
      if (name == "run.log") continue;
      EXPECT_TRUE(name.starts_with("run_") && name.ends_with(".gz")) << name << " was left";
      if (name.ends_with(".gz")) kept += testing::gunzipped(entry.path());
    }
    std::map<std::string, int> seen;
    for (size_t at = kept.find("line"); at != std::string::npos; at = kept.find("line", at + 1)) {
      ++seen[kept.substr(at, 11)];
    }
    EXPECT_EQ(seen.size(), 22000u);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const auto& line) { return line.second == 1; }));
  }
}

// What stands at the note's name and reads as no note (a user's file of bytes, a damaged note)
// tells of no placing a run can finish: a change says so of it, as of no restore, and leaves it;
// a pack over the container makes it anew.
TEST_F(Cli, AFileAtTheNotesNameThatIsNoNoteIsSaidToBeNone) {
  const std::string container = pack("box");
  const std::string note = scratch.path("work/.box.avn.place");
  testing::writeText(note, "junk\n");
  const Ran edit = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=renamed"});
  EXPECT_EQ(edit.status, 1) << edit.out << edit.err;
  EXPECT_NE(plain(edit.out).find("\"" + note + "\", the name of the note a placing keeps, holds no note this version "
                                 "can read"),
            std::string::npos)
      << edit.out;
  EXPECT_EQ(plain(edit.out).find("a restore wrote other bytes"), std::string::npos) << edit.out;
  EXPECT_EQ(testing::contentOf(note), "junk\n");
  const Ran packed = run({"--method=INTRACT", "--name=box", "--src=" + source, "--dest=" + scratch.path("work")});
  EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
  EXPECT_FALSE(testing::present(note));
}

TEST_F(Cli, AnEmptyPlacingNoteLeavesTheOldContainerToTheNextChange) {
  namespace fs = std::filesystem;
  const std::string big = sparseTree("big");
  const std::string more = sparseTree("more");
  testing::writeText(more + "/added.txt", "added\n");
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
  struct Case {
    const char* label;
    std::vector<std::string> arguments;  // after --vorlan or --dest
    const char* held;                    // the first rename of the placing, by the name it gives
  };
  const Case cases[] = {
      {"a pack over it", {"--method=INTRACT", "--name=box", "--src=" + big}, "box_1.pvn"},
      {"an append to it", {"--method=APPEND", "--src=" + more}, "box_3.pvn"},
  };
  int serial = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const std::string folder = scratch.path("empty" + std::to_string(serial++));
    testing::makeDirectory(folder);
    const std::string container = testing::packTree(program, big, folder, "box", scratch, segmented);
    ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
    const std::map<std::string, std::string> tree = describe(unpack(container));

    std::vector<std::string> arguments = test.arguments;
    arguments.push_back(test.arguments.front() == "--method=INTRACT" ? "--dest=" + folder : "--vorlan=" + container);
    arguments.insert(arguments.end(), segmented.begin(), segmented.end());
    Ran ran;
    if (!runHoldingRename(arguments, [&](const std::string& to) { return to == test.held; }, killOutright, ran)) {
      GTEST_SKIP() << "the renames of a process cannot be held here";
    }
    ASSERT_EQ(ran.status, 128 + SIGKILL) << ran.out << ran.err;
    // The run's note, as the kill before it was written leaves it.
    std::vector<std::string> notes;
    unsigned staged = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string leaf = entry.path().filename().string();
      if (leaf.size() > 6 && leaf.compare(leaf.size() - 6, 6, ".place") == 0) notes.push_back(leaf);
      if (leaf.rfind(".box", 0) == 0) ++staged;
    }
    ASSERT_EQ(notes.size(), 1U);
    ASSERT_GT(staged, 1U) << "nothing was staged";
    fs::resize_file(folder + "/" + notes.front(), 0);
    testing::writeText(folder + "/." + notes.front() + ".1765750000000000000.tmp", "vorlan placing 1\nmarks");

    const Ran checked = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_NE(plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;

    // Named as it was, so that the tree reads as before.
    const Ran renamed = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=sparse.bin"});
    EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"box.avn", "box_1.pvn", "box_2.pvn"}));
    EXPECT_EQ(describe(unpack(container)), tree);
  }
}

// A repack into fewer part files killed outright (SIGKILL) once its new main file is in place,
// while it removes the old part files the new container does not use: the next change finishes
// the placing as the run would have, those files gone and a copy beside them kept, and a pack
// over the container takes their numbers again.
TEST_F(Cli, ARepackKilledWhileItRemovesUnusedPartFilesIsFinishedByTheNextChange) {
  namespace fs = std::filesystem;
  const std::string big = sparseTree("big");
  const std::string both = sparseTree("both");
  fs::copy_file(big + "/sparse.bin", both + "/second.bin");
  const std::string folder = scratch.path("repacked");
  testing::makeDirectory(folder);
  testing::packTree(program, both, folder, "box", scratch, {"--workers=4", "--frameSize=512mb", "--compress=lz4"});
  ASSERT_TRUE(testing::present(folder + "/box_3.pvn")) << "three part files were not made";
  testing::writeText(folder + "/box_3.pvn.bak", "a copy\n");

  std::vector<std::string> arguments{"--method=INTRACT", "--name=box", "--src=" + big, "--dest=" + folder,
                                     "--workers=2", "--frameSize=512mb", "--compress=lz4"};
  const auto removingUnused = [](const seccomp_notif& request) {
    const Call* call = callOf(commitCalls, request);
    return call != nullptr && removal(*call) &&
           leafAt(static_cast<pid_t>(request.pid), request.data.args[call->path]) == "box_3.pvn";
  };
  Ran ran;
  if (!runHoldingCall(arguments, commitCalls, removingUnused, killOutright, ran)) {
    GTEST_SKIP() << "the removals of a process cannot be held here";
  }
  ASSERT_EQ(ran.status, 128 + SIGKILL) << ran.out << ran.err;

  const std::string container = folder + "/box.avn";
  const Ran renamed = run({"--method=RENAME", "--vorlan=" + container, "--nid=1", "--name=sparse.bin"});
  EXPECT_EQ(renamed.status, 0) << renamed.out << renamed.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"box.avn", "box_1.pvn", "box_2.pvn", "box_3.pvn.bak"}));
  EXPECT_EQ(describe(unpack(container)), describe(big));

  const Ran repacked = run({"--method=INTRACT", "--name=box", "--src=" + both, "--dest=" + folder, "--workers=4",
                            "--frameSize=512mb", "--compress=lz4"});
  EXPECT_EQ(repacked.status, 0) << repacked.out << repacked.err;
  EXPECT_EQ(describe(unpack(container)), describe(both));
}

// The commit of the main file of an APPEND to a segmented container fails (its rename is refused)
// after the new part files took their names: the run exits 1 and leaves every file of the folder
// as it was, no part file its record does not name among them.
TEST_F(Cli, AnAppendWhoseMainFileCannotBeCommittedLeavesEveryFileAsItWas) {
  const std::string big = sparseTree("big");
  const std::string more = sparseTree("more");
  const std::vector<std::string> segmented{"--workers=2", "--frameSize=512mb", "--compress=lz4"};
  const std::string folder = scratch.path("appended");
  testing::makeDirectory(folder);
  const std::string container = testing::packTree(program, big, folder, "box", scratch, segmented);
  ASSERT_TRUE(testing::present(folder + "/box_2.pvn")) << "no part files were made";
  const std::map<std::string, std::string> before = entriesWithOwners(folder);

  std::vector<std::string> arguments{"--method=APPEND", "--vorlan=" + container, "--src=" + more};
  arguments.insert(arguments.end(), segmented.begin(), segmented.end());
  bool named = false;
  const auto placed = [&](pid_t) { named = testing::present(folder + "/box_3.pvn"); };
  Ran ran;
  if (!runHoldingRename(arguments, [](const std::string& to) { return to == "box.avn"; }, placed, ran, EIO)) {
    GTEST_SKIP() << "the renames of a process cannot be held here";
  }
  ASSERT_TRUE(named) << "the new part files took no names before the main file's commit";
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_EQ(entriesWithOwners(folder), before);
  const Ran checked = run({"--method=DIAGNOSTIC", "--vorlan=" + container});
  EXPECT_NE(plain(checked.out).find("Diagnostic status: OK 100%"), std::string::npos) << checked.out;
}

#endif

// Runs that share one log file and pass its rotation size together rotate it once: the copies
// and the log hold each line of the log as it was, and each run's own line, exactly once. The log
// starts four times past the limit, so that every run's first line finds it due, and the first
// rotation takes a while (random digits compress slowly); the runs start one inside another's
// wait, so that they all run at once.
TEST_F(Cli, RunsSharingOneLogRotateItOnce) {
  constexpr int kRuns = 8;
  // How many times the runs meet: how far they overlap is up to the scheduler.
  constexpr int kRounds = 3;
  constexpr size_t kLogSize = 4 * 1024000;
  const std::string random = testing::noise<std::string>(kLogSize / 2, 11);
  std::string filler;
  std::set<std::string> fillerLines;
  for (size_t at = 0; filler.size() + 64 < kLogSize; at += 16) {
    std::string line = "filler " + std::to_string(fillerLines.size()) + " ";
    for (size_t byte = at; byte < at + 16; ++byte) {
      line += "0123456789abcdef"[static_cast<unsigned char>(random[byte]) >> 4];
      line += "0123456789abcdef"[static_cast<unsigned char>(random[byte]) & 15];
    }
    filler += line + "\n\n";
    fillerLines.insert(line);
  }
  // A run's line carries the time it was written: it is counted by its text after the date.
  const std::string runMark = "VORLAN : Method \"NOSUCH";

  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string folder = scratch.path("shared" + std::to_string(round));
    testing::makeDirectory(folder);
    testing::writeText(folder + "/shared.log", filler);
    std::vector<Ran> ran(kRuns);
    std::function<void(int)> start = [&](int index) {
      ran[index] = testing::runProgram(
          program, {"--method=NOSUCH" + std::to_string(index), "--log=shared.log"}, folder, scratch, {},
          index + 1 < kRuns ? std::function<void(pid_t)>([&, index](pid_t) { start(index + 1); }) : nullptr);
    };
    start(0);
    for (int index = 0; index < kRuns; ++index) EXPECT_EQ(ran[index].status, 1) << ran[index].out;

    const std::map<std::string, int> seen = testing::logHistory(folder, "shared.log");
    std::map<std::string, int> runLines;
    size_t fillerSeen = 0;
    int wrong = 0;
    for (const auto& [line, count] : seen) {
      const size_t said = line.find(runMark);
      if (said != std::string::npos) {
        runLines[line.substr(said)] += count;
        continue;
      }
      const bool known = fillerLines.count(line) != 0;
      if (known) ++fillerSeen;
      if ((!known || count != 1) && ++wrong <= 5) ADD_FAILURE() << "\"" << line << "\" found " << count << " times";
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(fillerSeen, fillerLines.size()) << "lines of the log were lost";
    for (int index = 0; index < kRuns; ++index) {
      const std::string line = runMark + std::to_string(index) + "\" is not known";
      EXPECT_EQ(runLines[line], 1) << line;
    }
  }
}

}  // namespace
}  // namespace brivok
