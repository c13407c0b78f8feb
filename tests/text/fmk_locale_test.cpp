// The locale the Framework applies, and its fallback when a name is unknown.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include "text/fmk.hpp"

namespace brivok {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The reason libstdc++ gives for a locale name it cannot build.
std::string unknownLocaleReason() {
  try {
    std::locale probe("xx_NOWHERE.BOGUS");
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

std::string processLocale() { return std::setlocale(LC_CTYPE, nullptr); }

TEST(FrameworkLocale, DefaultAppliesEnglishUtf8Silently) {
  CaptureStderr();
  Framework fmk;
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(fmk.getLocale().name(), "en_US.UTF-8");
  EXPECT_EQ(processLocale(), "en_US.UTF-8");
  // Case mapping and blanks of the C library follow the applied locale.
  EXPECT_EQ(std::towupper(0xE9), 0xC9);
  EXPECT_NE(std::iswspace(0x2003), 0);
}

TEST(FrameworkLocale, EmptyNameChangesNothing) {
  Framework english;
  CaptureStderr();
  Framework fmk("");
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(fmk.getLocale(), std::locale::classic());
  EXPECT_EQ(processLocale(), "en_US.UTF-8");
}

TEST(FrameworkLocale, KnownNamesPrintNothing) {
  for (const std::string name : {"C", "C.UTF-8", "en_US.UTF-8"}) {
    CaptureStderr();
    Framework fmk(name);
    EXPECT_EQ(GetCapturedStderr(), "") << name;
    EXPECT_EQ(fmk.getLocale().name(), name);
    EXPECT_EQ(processLocale(), name);
  }
}

// An unknown name falls back to "C.UTF-8" (so non-ASCII letters still change case) before
// "C", and prints the one line naming the reason and the name that failed.
TEST(FrameworkLocale, UnknownNameFallsBackToUtf8AndReportsOnce) {
  const std::string reason = unknownLocaleReason();
  ASSERT_FALSE(reason.empty());
  for (const std::string name : {"xx_NOWHERE.UTF-8", "en_ZZ", "no such locale"}) {
    Framework fmk("C");
    CaptureStderr();
    fmk.setLocale(name);
    EXPECT_EQ(GetCapturedStderr(), "ERROR! " + reason + " (" + name + ")\n\n");
    EXPECT_EQ(fmk.getLocale().name(), "C.UTF-8") << name;
    EXPECT_EQ(processLocale(), "C.UTF-8") << name;
    std::wstring text = L"\u00e9t\u00e9";
    EXPECT_EQ(fmk.transform(text, Framework::transform_t::UPPER), L"\u00c9T\u00c9") << name;
  }
}

TEST(FrameworkLocale, ConstructorReportsTheNameItWasGiven) {
  const std::string reason = unknownLocaleReason();
  CaptureStderr();
  Framework fmk("xx_NOWHERE.UTF-8");
  EXPECT_EQ(GetCapturedStderr(), "ERROR! " + reason + " (xx_NOWHERE.UTF-8)\n\n");
  EXPECT_EQ(fmk.getLocale().name(), "C.UTF-8");
  Framework restore;
}

// What a Framework built with the default constructor does on a machine without the English
// locale. The C library keeps every locale it has loaded for the life of the process, so the
// probe runs in a fresh process (this test program again, running only the probe below) with a
// mount namespace of its own, where the system's locale directory is hidden behind an empty
// one, keeping only C.UTF-8 when asked.
constexpr const char* probeVariable = "VORLAN_FMK_LOCALE_PROBE";
constexpr int cannotIsolate = 77;

struct HiddenLocales {
  int status = -1;          // exit status of the probe; cannotIsolate: no namespace here
  std::string errorOutput;  // what the Framework printed on standard error
  std::string localeName;   // the Framework's locale afterwards
  bool foldsNonAscii = false;
};

std::string readAll(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  return text;
}

TEST(FrameworkLocale, ProbeInIsolation) {
  const char* resultFd = std::getenv(probeVariable);
  if (resultFd == nullptr) GTEST_SKIP() << "runs only as the probe of the test below";
  Framework fmk;
  std::fflush(stderr);
  const std::string result =
      fmk.getLocale().name() + (std::towupper(0xE9) == 0xC9 ? "|folds" : "|ascii");
  ASSERT_EQ(write(std::atoi(resultFd), result.data(), result.size()),
            static_cast<ssize_t>(result.size()));
}

HiddenLocales buildWithoutLocales(bool keepUtf8) {
  constexpr const char* localeDir = "/usr/lib/locale";
  int errorPipe[2];
  int resultPipe[2];
  HiddenLocales outcome;
  if (pipe(errorPipe) != 0) return outcome;
  if (pipe(resultPipe) != 0) {
    close(errorPipe[0]);
    close(errorPipe[1]);
    return outcome;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    close(errorPipe[0]);
    close(resultPipe[0]);
    // C.UTF-8 is parked on a scratch directory before the empty one covers its home, then
    // moved back into place.
    char parking[] = "/tmp/fmk-locale-XXXXXX";
    const bool parked = mkdtemp(parking) != nullptr;
    const bool isolated =
        parked && unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        (!keepUtf8 || mount("/usr/lib/locale/C.utf8", parking, nullptr, MS_BIND, nullptr) == 0) &&
        mount("none", localeDir, "tmpfs", 0, nullptr) == 0 &&
        (!keepUtf8 || (mkdir("/usr/lib/locale/C.utf8", 0755) == 0 &&
                       mount(parking, "/usr/lib/locale/C.utf8", nullptr, MS_MOVE, nullptr) == 0));
    if (parked) rmdir(parking);
    if (!isolated) _exit(cannotIsolate);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0 || dup2(errorPipe[1], STDERR_FILENO) < 0) {
      _exit(cannotIsolate);
    }
    setenv(probeVariable, std::to_string(resultPipe[1]).c_str(), 1);
    execl("/proc/self/exe", "fmk_locale_probe", "--gtest_filter=FrameworkLocale.ProbeInIsolation",
          static_cast<char*>(nullptr));
    _exit(cannotIsolate);
  }
  close(errorPipe[1]);
  close(resultPipe[1]);
  outcome.errorOutput = readAll(errorPipe[0]);
  const std::string result = readAll(resultPipe[0]);
  close(errorPipe[0]);
  close(resultPipe[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  }
  outcome.localeName = result.substr(0, result.find('|'));
  outcome.foldsNonAscii = result.ends_with("|folds");
  return outcome;
}

TEST(FrameworkLocale, WithoutEnglishFallsBackToUtf8ThenC) {
  const std::string message = "ERROR! " + unknownLocaleReason() + " (en_US.UTF-8)\n\n";
  struct Case {
    bool keepUtf8;
    std::string localeName;
    bool foldsNonAscii;
  };
  const std::vector<Case> cases = {{true, "C.UTF-8", true}, {false, "C", false}};
  for (const auto& c : cases) {
    const HiddenLocales outcome = buildWithoutLocales(c.keepUtf8);
    if (outcome.status == cannotIsolate) GTEST_SKIP() << "no mount namespace to hide locales in";
    ASSERT_EQ(outcome.status, 0) << outcome.errorOutput;
    EXPECT_EQ(outcome.errorOutput, message);
    EXPECT_EQ(outcome.localeName, c.localeName);
    EXPECT_EQ(outcome.foldsNonAscii, c.foldsNonAscii) << c.localeName;
  }
}

}  // namespace
}  // namespace brivok
