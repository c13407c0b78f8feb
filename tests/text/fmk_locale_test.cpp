// The locale the Framework applies, and its fallback when a name is unknown.

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <string>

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

}  // namespace
}  // namespace brivok
