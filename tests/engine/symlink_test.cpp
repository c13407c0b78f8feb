// The link record: paths split into components and rebuilt, the flag and the nid, the stored form
// byte for byte, links to nodes of the container, and stored forms that do not add up.

#include "engine/symlink.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "text/fmk.hpp"

namespace brivok {
namespace {

// Each int becomes one byte through static_cast<char>, so bytes from 0x80 up can be written as
// they appear in the stored form.
std::vector<char> bytes(std::initializer_list<int> values) {
  std::vector<char> out;
  for (int value : values) out.push_back(static_cast<char>(value));
  // Exactly as large as its bytes, so that the sanitizer sees any read past the end.
  return std::vector<char>(out.begin(), out.end());
}

// Every Symlink in these tests is built with a pointer to this one Framework, which lives as long
// as the test body.
class SymlinkTest : public ::testing::Test {
 protected:
  Framework fmk;
};

TEST_F(SymlinkTest, PathsRoundTripThroughTheRecordAndItsStoredForm) {
  struct Case {
    std::string path;
    bool relative;
    std::string rebuilt;
  };
  // Each case gives the text assigned, the relative flag expected and the rebuilt text. Empty
  // components between slashes vanish ("a//b" gives "a/b", "//x" gives "/x"). A trailing slash
  // survives ("a/"). Spaces around components go ("a / b"). A leading drive is dropped and makes
  // the path absolute ("C:/dir" gives "/dir", "D:" gives "/").
  const Case cases[] = {
      {"/usr/lib", false, "/usr/lib"},
      {"../lib/x", true, "../lib/x"},
      {"a//b", true, "a/b"},
      {"a/", true, "a/"},
      {"/", false, "/"},
      {"C:/dir", false, "/dir"},
      {"D:", false, "/"},
      {"a / b", true, "a/b"},
      {"/home/user/file.txt", false, "/home/user/file.txt"},
      {"dir/x:y/z", true, "dir/x:y/z"},  // only the first component can be a drive
      {"//x", false, "/x"},
      {"name", true, "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Symlink link(&fmk);
    // Assigning text sets the path and the flag; the bool conversion then reads the flag, true for
    // relative.
    link = c.path;
    EXPECT_EQ(static_cast<bool>(link), c.relative);
    EXPECT_EQ(static_cast<std::string>(link), c.rebuilt);

    // The nid is set after the path, so the stored form below carries both, and the copy must
    // recover all three.
    link = uint64_t{12345};
    Symlink back(&fmk);
    // Assigning a vector<char> parses a stored form into the fresh record.
    back = static_cast<std::vector<char>>(link);
    EXPECT_EQ(static_cast<bool>(back), c.relative);
    EXPECT_EQ(static_cast<uint64_t>(back), 12345u);
    EXPECT_EQ(static_cast<std::string>(back), c.rebuilt);
  }
}

TEST_F(SymlinkTest, StoredFormIsFlagNidCountAndLengthPrefixedComponents) {
  Symlink link(&fmk);
  link = "/usr/lib";
  // Every byte of this nid differs, so the expected form shows byte order: 0x08 comes first,
  // lowest byte first.
  link = uint64_t{0x0102030405060708ULL};
  // Flag byte, eight nid bytes, a two-byte count lowest byte first, then one length byte and the
  // bytes of each component. "/usr/lib" splits into "", "usr" and "lib", so the count is 3 and the
  // first length is 0.
  const std::vector<char> expected = bytes({
      0x00,                                            // absolute
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // nid
      0x03, 0x00,                                      // three components
      0x00,                                            // "" (the leading slash)
      0x03, 'u', 's', 'r',                             //
      0x03, 'l', 'i', 'b',
  });
  EXPECT_EQ(static_cast<std::vector<char>>(link), expected);
}

TEST_F(SymlinkTest, PathAndNidAreSetIndependently) {
  Symlink link(&fmk);
  link = uint64_t{7};
  // A record with a nid but no path has an empty stored form.
  EXPECT_TRUE(static_cast<std::vector<char>>(link).empty());  // a nid but no path
  link = "../x";
  EXPECT_EQ(static_cast<uint64_t>(link), 7u);
  link = uint64_t{9};
  EXPECT_EQ(static_cast<std::string>(link), "../x");

  // An empty path changes nothing.
  link = std::string();
  EXPECT_EQ(static_cast<std::string>(link), "../x");
  EXPECT_TRUE(static_cast<bool>(link));

  // A literal text is a path, never the flag; any integer is a nid.
  link = "/abs";
  EXPECT_FALSE(static_cast<bool>(link));
  EXPECT_EQ(static_cast<std::string>(link), "/abs");
  // A plain int literal goes to the nid like any integer type.
  link = 11;
  EXPECT_EQ(static_cast<uint64_t>(link), 11u);
  // Flipping the flag to relative after an absolute path drops the leading slash from the rebuilt
  // text, so "/abs" reads back as "abs".
  link = true;
  EXPECT_TRUE(static_cast<bool>(link));
  EXPECT_EQ(static_cast<std::string>(link), "abs");
}

// A link to a node of the container holds the node's path from the root without its leading
// "/"; its first component is a top-level name, which may hold ':'.
TEST_F(SymlinkTest, InnerLinkToANameWithAColonKeepsItsFirstComponent) {
  struct Case {
    std::string path;
    std::string rebuilt;
  };
  const Case cases[] = {
      {"a:b/c", "a:b/c"},
      {"C:", "C:"},
      {"notes: 2024/today.txt", "notes: 2024/today.txt"},
      {"plain/file", "plain/file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Symlink link(&fmk);
    // inside sets the path, the nid and the relative flag together, and keeps ':' in the first
    // component instead of reading a drive.
    link.inside(c.path, 42);
    EXPECT_TRUE(static_cast<bool>(link));
    EXPECT_EQ(static_cast<uint64_t>(link), 42u);
    EXPECT_EQ(static_cast<std::string>(link), c.rebuilt);

    Symlink back(&fmk);
    back = static_cast<std::vector<char>>(link);
    EXPECT_TRUE(static_cast<bool>(back));
    EXPECT_EQ(static_cast<uint64_t>(back), 42u);
    EXPECT_EQ(static_cast<std::string>(back), c.rebuilt);
  }

  // Taken as a path from disk, the same text still names a drive.
  Symlink outer(&fmk);
  // Plain assignment treats "a:" as a drive, drops it and makes the path absolute.
  outer = "a:b/c";
  EXPECT_FALSE(static_cast<bool>(outer));
  EXPECT_EQ(static_cast<std::string>(outer), "/c");
}

TEST_F(SymlinkTest, PathsThatCannotBeStoredLeaveNoPath) {
  struct Case {
    const char* label;
    std::string path;
    bool stored;
  };
  std::string manyComponents;
  // 65536 repetitions of "x/" give 65536 "x" components plus the empty one after the last slash:
  // 65537, one past what two count bytes hold.
  for (size_t i = 0; i < 65536; ++i) manyComponents += "x/";  // 65537 components
  std::string mostComponents;
  // 65534 repetitions give 65535 components, the largest count two bytes can hold.
  for (size_t i = 0; i < 65534; ++i) mostComponents += "x/";  // 65535 components
  const Case cases[] = {
      {"component of 255 bytes", "/" + std::string(255, 'n') + "/x", true},
      {"component of 256 bytes", "/" + std::string(256, 'n') + "/x", false},
      {"65535 components", mostComponents, true},
      {"65537 components", manyComponents, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Symlink link(&fmk);
    // A prior path and nid are set first, so a refused path shows that it clears "/before" rather
    // than leaving it in place.
    link = "/before";
    link = uint64_t{3};
    link = c.path;
    const auto form = static_cast<std::vector<char>>(link);
    if (c.stored) {
      Symlink back(&fmk);
      back = form;
      EXPECT_EQ(static_cast<std::string>(back), static_cast<std::string>(link));
      EXPECT_FALSE(static_cast<std::string>(back).empty());
    } else {
      // A path that cannot be stored leaves no stored form and an empty rebuilt text.
      EXPECT_TRUE(form.empty());
      EXPECT_EQ(static_cast<std::string>(link), "");
    }
  }
}

TEST_F(SymlinkTest, StoredFormsThatDoNotAddUpLeaveTheRecordEmpty) {
  // Read lowest byte first, this nid is 42, which sound forms must yield.
  const std::vector<int> nid = {0x2A, 0, 0, 0, 0, 0, 0, 0};
  auto form = [&nid](int flag, std::initializer_list<int> rest) {
    std::vector<int> all{flag};
    all.insert(all.end(), nid.begin(), nid.end());
    all.insert(all.end(), rest);
    // Each int is narrowed to one char, and the returned copy is exactly as large as its bytes, as
    // with bytes().
    std::vector<char> out(all.begin(), all.end());
    return std::vector<char>(out.begin(), out.end());
  };
  struct Case {
    const char* label;
    std::vector<char> form;
    bool sound;
    std::string rebuilt;
  };
  const Case cases[] = {
      {"count cut short", form(1, {0x01}), false, ""},
      {"count past the components", form(1, {0x03, 0x00, 0x01, 'a', 0x01, 'b'}), false, ""},
      {"length past the end", form(1, {0x01, 0x00, 0x05, 'a', 'b'}), false, ""},
      {"length byte missing", form(1, {0x02, 0x00, 0x01, 'a'}), false, ""},
      {"count of all ones", form(1, {0xFF, 0xFF, 0x00}), false, ""},
      {"bytes after the components", form(1, {0x01, 0x00, 0x01, 'a', 'z'}), false, ""},
      {"count of zero", form(1, {0x00, 0x00}), true, ""},
      {"two components", form(1, {0x02, 0x00, 0x01, 'a', 0x01, 'b'}), true, "a/b"},
      {"absolute", form(0, {0x02, 0x00, 0x00, 0x01, 'b'}), true, "/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Symlink link(&fmk);
    // The record starts with a relative path and nid 5, so emptying on a bad form is visible.
    link.inside("old/path", 5);
    link = c.form;
    EXPECT_EQ(static_cast<std::string>(link), c.rebuilt);
    // A sound form takes the nid 42 from the form. A form that does not add up resets the nid to 0
    // and the flag to absolute, and leaves no stored form.
    EXPECT_EQ(static_cast<uint64_t>(link), c.sound ? 0x2Au : 0u);
    if (!c.sound) {
      EXPECT_FALSE(static_cast<bool>(link));
      EXPECT_TRUE(static_cast<std::vector<char>>(link).empty());
    }
  }
}

// One flag byte and eight nid bytes make nine, so no form up to that size reaches the count. Such
// a form is ignored and leaves the old record whole. A longer form that does not add up empties
// the record instead.
TEST_F(SymlinkTest, FormsOfNineBytesOrLessChangeNothing) {
  for (size_t size = 0; size <= 9; ++size) {
    SCOPED_TRACE(size);
    Symlink link(&fmk);
    link.inside("kept", 5);
    link = std::vector<char>(size, '\x01');
    EXPECT_EQ(static_cast<std::string>(link), "kept");
    EXPECT_EQ(static_cast<uint64_t>(link), 5u);
    EXPECT_TRUE(static_cast<bool>(link));
  }
}

}  // namespace
}  // namespace brivok
