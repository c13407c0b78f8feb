// The engine object: its settings, edit protection with and without a copy password, names per
// folder, source addresses, the letter classes of name search, temporary directories and the
// part-file event it forwards.

#include "engine/vorlan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/callbacks.hpp"
#include "support/all.hpp"
#include "vorlan_support.hpp"

namespace brivok {

// The state the tests arrange and look at.
namespace {

using namespace brivok::testing;
using flag_t = Log::flag_t;
using party_t = Vorlan::party_t;

// A child of parent as a walk or an opening would add it: in the tree, its name recorded.
Vorlan::Node& add(Vorlan& engine, uint64_t parent, uint64_t nid, party_t type, const std::string& name,
                  const std::string& ext) {
  // The name goes into the signature as well as the tree, because checkNode looks only at recorded
  // names; graft alone would leave the node in the tree and its indexes but out of every name
  // lookup.
  VorlanProbe::signature(engine).push(name, ext, parent);
  return graft(engine, parent, nid, type, name, ext);
}

Ovik::Info info(const std::string& author, const std::string& copyright, const std::string& description) {
  Ovik::Info made;
  made.author = author;
  made.copyright = copyright;
  made.description = description;
  return made;
}

// Every engine here logs into kept, so take() and warning() see exactly what the engine reported
// since the last look.
class VorlanTest : public ::testing::Test {
 protected:
  // The engine gets pointers into kept, which is declared first and so built before the engine and
  // destroyed after it.
  VorlanTest() : engine(&kept.fmk, &kept.log) {}

  std::vector<Report> take() { return kept.take(); }
  // The one warning logged since the last look, or a failure.
  std::string warning() {
    // All reports are drained at once. Any count other than one, or a flag other than WARNING,
    // fails the test and yields an empty text, so the comparison that follows fails as well.
    const std::vector<Report> reports = take();
    if (reports.size() != 1 || reports[0].flag != flag_t::WARNING) {
      ADD_FAILURE() << "expected one warning, got " << reports.size() << " messages";
      return {};
    }
    return reports[0].text;
  }

  KeptLog kept;
  Vorlan engine;
};

// ---- settings ----

TEST(VorlanRulesTest, ThreadCounts) {
  // In this table a request of 0 follows the hardware count: 8 gives 4, 3 and 2 give 1, 1 gives 1,
  // and 0 gives 0, with 1000000 capped at 32767. A nonzero request is kept as given, even 65535 on
  // one core.
  struct Case {
    uint16_t requested;
    unsigned hardware;
    uint16_t expected;
  };
  const Case cases[] = {
      {0, 8, 4}, {0, 1, 1},  {0, 0, 0},         {0, 3, 1},     {0, 2, 1},
      {3, 8, 3}, {3, 0, 3},  {0, 1000000, 32767}, {65535, 1, 65535},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorlan_rules::threadsFor(c.requested, c.hardware), c.expected)
        << c.requested << " on " << c.hardware;
  }
}

TEST_F(VorlanTest, ThreadsOfZeroReadTheInjectedHardwareCount) {
  // Before any hardware count is injected, the thread count reads 0. threads(0) reads the hardware
  // count injected at the time of the call, so the count is set first. An explicit 3 stands even
  // when the hardware count is 0.
  EXPECT_EQ(engine.threads(), 0);
  engine.hardware(8);
  engine.threads(0);
  EXPECT_EQ(engine.threads(), 4);
  engine.hardware(1);
  engine.threads(0);
  EXPECT_EQ(engine.threads(), 1);
  engine.hardware(0);
  engine.threads(0);
  EXPECT_EQ(engine.threads(), 0);
  engine.threads(3);
  EXPECT_EQ(engine.threads(), 3);
}

TEST(VorlanRulesTest, FrameSizesOfByteCounts) {
  // 10 GiB, 10 × 1073741824 bytes.
  const uint64_t box = 10737418240ULL;  // the part file's default largest item
  struct Case {
    double bytes;
    uint64_t maxBox;
    uint64_t expected;
  };
  // A return of 0 means rejected. Traced against the box: 2 × 10737418240 halves to exactly
  // 10737418240, which is still within maxBox and accepted. One byte more halves to 10737418240.5,
  // which rounds up to one past maxBox and is refused. 4194304 halves to 2097152, above a maxBox
  // of 2097151, so it is refused too.
  const Case cases[] = {
      {1073741824.0, box, 1073741824ULL},
      {1048576.0, box, 1048576ULL},                // 1 MiB is the least
      {1048575.0, box, 0},
      {0.0, box, 0},
      {-5.0, box, 0},
      {std::nan(""), box, 0},
      {std::numeric_limits<double>::infinity(), box, 0},
      {18446744073709551616.0, box, 0},            // 2^64 does not fit
      {2.0 * 10737418240.0, box, 21474836480ULL},  // a piece of exactly maxBox
      {2.0 * 10737418240.0 + 1.0, box, 0},         // its half rounds up past maxBox
      {4194304.0, 2097151, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorlan_rules::frameSizeFor(c.bytes, c.maxBox), c.expected) << c.bytes;
  }
}

TEST_F(VorlanTest, FrameSizeTexts) {
  struct Case {
    std::string text;
    uint64_t expected;
    bool warned;
  };
  // Every refused text falls back to the default and warns. "30 Gb" halves to 15 GiB, above the 10
  // GiB box, while "20 Gb" halves to exactly 10 GiB and is kept.
  const Case cases[] = {
      {"1Gb", 1073741824ULL, false},
      {"2 Mb", 2097152ULL, false},
      {"", Vorlan::defaultFrameSize, true},
      {"letters", Vorlan::defaultFrameSize, true},
      {"0 Mb", Vorlan::defaultFrameSize, true},
      {"512 Kb", Vorlan::defaultFrameSize, true},  // would cut files into millions of pieces
      {"30 Gb", Vorlan::defaultFrameSize, true},   // a 15 GiB piece is more than a part file stores
      {"20 Gb", 21474836480ULL, false},
  };
  for (const Case& c : cases) {
    // Each case starts from 1 MiB, so a refused text must actively put the default back rather
    // than leave the earlier value. take() then drops whatever the reset logged.
    engine.frameSize("1 Mb");  // a value the case must replace
    take();
    engine.frameSize(c.text);
    EXPECT_EQ(engine.frameSize(), c.expected) << c.text;
    if (c.warned) {
      // The warning quotes the given text as it stands, the empty text included.
      EXPECT_EQ(warning(), "Set size \"" + c.text + "\" cannot be interpreted");
    } else {
      EXPECT_TRUE(take().empty()) << c.text;
    }
  }
}

TEST_F(VorlanTest, FrameSizeIsCheckedAgainstTheLimitsInForce) {
  // The checks use the limits set by the latest scale call. With maxBox at 4194304, "8 Mb" halves
  // to exactly 4 MiB and passes. "9 Mb" halves to 4.5 MiB, past the box, so the default comes back
  // with a warning.
  ASSERT_TRUE(engine.scale(4194304, 0, 0, 0));
  engine.frameSize("8 Mb");
  EXPECT_EQ(engine.frameSize(), 8388608u);
  engine.frameSize("9 Mb");
  EXPECT_EQ(engine.frameSize(), Vorlan::defaultFrameSize);
  EXPECT_EQ(warning(), "Set size \"9 Mb\" cannot be interpreted");
}

TEST_F(VorlanTest, ScaleKeepsOnlyLimitsThePartFileTakes) {
  // The arguments are read back as maxBox, maxFrame, minFrame and maxCache, in that order.
  ASSERT_TRUE(engine.scale(1000, 2000, 3000, 4000));
  EXPECT_EQ(engine.scale().maxBox, 1000u);
  EXPECT_EQ(engine.scale().maxCache, 4000u);
  // A frame and its tail beyond the file's 32-bit fields.
  EXPECT_FALSE(engine.scale(1, 0xFFFFFFFFu, 2, 5));
  // A refused call changes nothing: every limit from the call before stays in force.
  EXPECT_EQ(engine.scale().maxBox, 1000u);
  EXPECT_EQ(engine.scale().maxFrame, 2000u);
  EXPECT_EQ(engine.scale().minFrame, 3000u);
}

TEST_F(VorlanTest, MethodCompressKeepsTheMethod) {
  engine.methodCompress(Hash::method_t::ZSTD);
  EXPECT_EQ(engine.methodCompress(), Hash::method_t::ZSTD);
  engine.methodCompress(Hash::method_t::NONE);
  EXPECT_EQ(engine.methodCompress(), Hash::method_t::NONE);
}

TEST_F(VorlanTest, DestinationFallsBackToTheWorkingDirectory) {
  // An empty directory falls back to the scratch working directory with a warning, and the given
  // name is kept.
  ScratchCwd here;
  EXPECT_TRUE(engine.destination("", "box"));
  EXPECT_EQ(engine.destination(), here.path());
  EXPECT_EQ(engine.name(), "box");
  EXPECT_EQ(warning(), "Specified destination directory does not exist, will be set to " + here.path());

  // A missing nested path is created, intermediate directory included, without a warning. An empty
  // name leaves the earlier name "box" in place.
  const std::string missing = here.path("a/b");
  EXPECT_TRUE(engine.destination(missing, ""));
  EXPECT_EQ(engine.destination(), missing);
  EXPECT_TRUE(present(missing));
  EXPECT_EQ(engine.name(), "box");
  EXPECT_TRUE(take().empty());
}

TEST_F(VorlanTest, AGivenDestinationThatCannotBeADirectoryIsKeptFromUse) {
  ScratchCwd here;
  writeText(here.path("file"), "x");
  // Both a regular file and a path below one cannot become directories.
  for (const std::string& given : {here.path("file"), here.path("file/below")}) {
    SCOPED_TRACE(given);
    // The destination is reset to a valid one before each attempt, so the empty result shows the
    // failure cleared it.
    ASSERT_TRUE(engine.destination(here.path(), ""));
    EXPECT_FALSE(engine.destination(given, ""));
    // Nothing to pack or extract into: no place stands in for the one given.
    EXPECT_EQ(engine.destination(), "");
    const std::vector<Report> reports = take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].flag, flag_t::ERROR);
    // The error text carries the system's reason after the quoted path.
    EXPECT_EQ(reports[0].text, "Destination \"" + given + "\" is not a directory and cannot be created: Not a directory");
  }
  // The failed attempts leave the file's content untouched.
  EXPECT_EQ(contentOf(here.path("file")), "x");
}

// ---- copy password, author and edit protection ----

TEST_F(VorlanTest, CopyPasswordOnAFreshEngine) {
  // An empty copy password on a fresh engine sets no digest and leaves the engine editable.
  engine.copypass("");
  EXPECT_TRUE(engine.copypass().empty());
  EXPECT_TRUE(engine.editable());

  // The password itself is never kept, only its 40-digit lowercase hex digest.
  engine.copypass("secret");
  const std::string digest = engine.copypass();
  ASSERT_EQ(digest.size(), 40u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(digest, "e53e230f35ee1f058832fec639bce320e95a6ebf");  // SHA-1 of "secret"
  EXPECT_FALSE(engine.editable());  // packed now, it is stored as not editable
  EXPECT_TRUE(take().empty());

  // Clearing the password does not make the engine editable again; editable stays false.
  engine.copypass("");
  EXPECT_TRUE(engine.copypass().empty());
  EXPECT_FALSE(engine.editable());  // the empty text changes the digest only
}

TEST_F(VorlanTest, CopyPasswordsTheRulesDropAreReported) {
  struct Case {
    const char* what;
    bool editable;
    Ovik::Info given;
    std::string pass;
    bool digest;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"copyright and author", true, info("Ann", "(c) Ann", ""), "secret", true, ""},
      {"copyright and description", true, info("", "(c)", "docs"), "secret", true, ""},
      {"no password", true, info("Ann", "(c) Ann", ""), "", false, ""},
      {"no copyright", true, info("Ann", "", ""), "secret", false,
       "Copy password is not used: no copyright is given"},
      {"copyright alone", true, info("", "(c)", ""), "secret", false,
       "Copy password is not used: neither an author nor a description is given"},
      {"not editable", false, info("Ann", "(c) Ann", ""), "secret", false,
       "Copy password is not used: the container cannot be edited"},
  };
  for (const Case& c : cases) {
    // Each case uses a fresh engine so no digest or flag carries over, and editable is set before
    // author() because author() consults it.
    Vorlan fresh(&kept.fmk, &kept.log);
    fresh.editable(c.editable);
    fresh.author(c.given, c.pass);
    EXPECT_EQ(!fresh.copypass().empty(), c.digest) << c.what;
    const std::vector<Report> reports = take();
    if (c.warning.empty()) {
      EXPECT_TRUE(reports.empty()) << c.what;
    } else {
      ASSERT_EQ(reports.size(), 1u) << c.what;
      EXPECT_EQ(reports[0], (Report{flag_t::WARNING, c.warning})) << c.what;
    }
  }
}

TEST_F(VorlanTest, EditableFollowsTheStoredRecords) {
  // A second engine supplies the correct digest for the records the cases store.
  Vorlan other(&kept.fmk, &kept.log);
  other.copypass("secret");
  const std::string digest = other.copypass();

  struct Case {
    const char* what;
    int stored;                // -1: no "editable" record
    std::string storedDigest;  // empty: no "copypass" record
    std::string given;         // the copy password given to this engine
    bool expected;
  };
  // A stored editable record wins whatever password is given. A stored not-editable record yields
  // only to a password whose digest equals the stored one in full, so 39 of the 40 digits fail
  // even with the right password.
  const Case cases[] = {
      {"no record", -1, "", "", true},
      {"stored editable", 1, digest, "", true},
      {"stored not editable", 0, "", "secret", false},
      {"right copy password", 0, digest, "secret", true},
      {"wrong copy password", 0, digest, "secreT", false},
      {"no copy password", 0, digest, "", false},
      {"digest cut short", 0, digest.substr(0, 39), "secret", false},
  };
  for (const Case& c : cases) {
    Vorlan fresh(&kept.fmk, &kept.log);
    // The records are written straight into the engine's Exif, as an opening would leave them,
    // before the copy password is compared against them.
    Exif& record = VorlanProbe::exif(fresh);
    if (c.stored >= 0) {
      ASSERT_TRUE(record.set<bool>(vorlan_format::key::editable, c.stored == 1));
    }
    if (!c.storedDigest.empty()) {
      ASSERT_TRUE(record.set(vorlan_format::key::copypass, c.storedDigest));
    }
    // Given to an opened container, a copy password is kept only when the record takes it.
    fresh.copypass(c.given);
    take();
    EXPECT_EQ(fresh.editable(), c.expected) << c.what;
    // The probe confirms that the flag editable() reports is the one it stored.
    EXPECT_EQ(VorlanProbe::flag(fresh), c.expected) << c.what;
  }
}

// Digests match only when length and every byte agree, embedded NULs included. "abc" against "ab"
// fails on length, and the two three-byte texts differ only after the NUL.
TEST(VorlanRulesTest, DigestsCompareWholly) {
  struct Case {
    std::string first;
    std::string second;
    bool same;
  };
  const Case cases[] = {
      {"", "", true},        {"abc", "abc", true}, {"abc", "abd", false},
      {"abc", "ab", false},  {"", "a", false},     {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(vorlan_rules::sameDigest(c.first, c.second), c.same);
}

// ---- names in a folder ----

TEST_F(VorlanTest, CheckNodeFindsTheChildOfTheSameTypeNameAndExtension) {
  // Two names appear twice under root: README as a folder and as README.md, and notes as notes.txt
  // and, inside folder 1, as a bare notes.
  add(engine, 0, 1, party_t::FOLDER, "README", "");
  add(engine, 0, 2, party_t::FILE, "README", "md");
  add(engine, 0, 3, party_t::FILE, "notes", "txt");
  add(engine, 1, 4, party_t::FILE, "notes", "");

  struct Case {
    std::string name;
    std::string ext;
    uint64_t parent;
    party_t type;
    uint64_t found;  // 0: none
  };
  // A hit needs name, extension, parent and type all equal. An empty name finds nothing, and
  // parent 7 holds no children.
  const Case cases[] = {
      {"", "", 0, party_t::FILE, 0},
      {"notes", "txt", 0, party_t::FILE, 3},
      {"notes", "txt", 0, party_t::LINK, 0},  // another type with the same name
      {"notes", "md", 0, party_t::FILE, 0},
      {"README", "", 0, party_t::FOLDER, 1},
      {"README", "md", 0, party_t::FILE, 2},
      // A file README is neither the folder README nor the file README.md.
      {"README", "", 0, party_t::FILE, 0},
      {"notes", "", 1, party_t::FILE, 4},
      {"notes", "", 0, party_t::FILE, 0},
      {"notes", "txt", 7, party_t::FILE, 0},
  };
  for (const Case& c : cases) {
    // The result points at the matching nid, or is null.
    const uint64_t* found = engine.checkNode(c.name, c.ext, c.parent, c.type);
    EXPECT_EQ(found == nullptr ? 0 : *found, c.found) << c.name << "." << c.ext << " in " << c.parent;
  }
}

TEST_F(VorlanTest, CheckNodeLooksOnlyAtRecordedNames) {
  // A node put into the tree without its name recorded is not looked for.
  add(engine, 0, 1, party_t::FILE, "a", "b");
  // A standalone signature shows the lookup key. ("a", "b") is found through the text "a.b" with
  // no extension, and a trailing '/' is dropped first. A pushed entry with an empty name is never
  // found, and clear() removes every entry.
  Vorlan::Signature signature(&kept.fmk, &kept.log);
  signature.push("a", "b", 0);
  EXPECT_TRUE(signature.check("a.b", "", 0));  // the same key text
  EXPECT_TRUE(signature.check("a.b/", "", 0));
  EXPECT_FALSE(signature.check("a", "b", 1));
  EXPECT_FALSE(signature.check("", "", 0));
  signature.push("", "x", 0);
  EXPECT_FALSE(signature.check("", "x", 0));
  signature.clear();
  EXPECT_FALSE(signature.check("a", "b", 0));
}

// ---- source addresses ----

TEST_F(VorlanTest, AddressesTurnIntoNids) {
  // The address map works both ways. Address lookups and pushes strip a trailing '/' from the
  // caller's own string, and a trailing NUL is ignored too. nid 0 is also what an unknown address
  // returns, so the two cannot be told apart.
  Vorlan::Addr& addr = VorlanProbe::addr(engine);
  addr.push(0, "/src/zero");
  addr.push(5, "");
  EXPECT_EQ(addr.nid("/src/zero"), 0u);
  EXPECT_EQ(addr.addr(5), "");

  std::string folder = "/src/dir/";
  addr.push(7, folder);
  EXPECT_EQ(folder, "/src/dir");  // the caller's text loses its last '/'
  std::string asked = "/src/dir/";
  EXPECT_EQ(addr.nid(asked), 7u);
  EXPECT_EQ(asked, "/src/dir");
  EXPECT_EQ(addr.addr(7), "/src/dir");
  EXPECT_EQ(addr.nid(std::string("/src/dir\0", 9)), 7u);

  // The first pair recorded wins; every nid keeps its address.
  addr.push(8, "/src/dir");
  EXPECT_EQ(addr.nid("/src/dir"), 7u);
  EXPECT_EQ(addr.addr(8), "/src/dir");
  EXPECT_EQ(addr.nid(""), 0u);
  EXPECT_EQ(addr.nid("/elsewhere"), 0u);

  // clear() empties both directions at once.
  addr.clear();
  EXPECT_EQ(addr.nid("/src/dir"), 0u);
  EXPECT_EQ(addr.addr(7), "");
}

TEST_F(VorlanTest, ALinkToAnyPieceOfAFileFindsTheFile) {
  // A file cut in three: older containers recorded a link against its second piece.
  Vorlan::Node& first = add(engine, 0, 10, party_t::FILE, "big", "bin");
  first.fid = 10;
  for (uint64_t nid : {11, 12}) {
    Vorlan::Node& later = add(engine, 0, nid, party_t::FILE, "big", "bin");
    later.fid = 10;
  }
  add(engine, 0, 20, party_t::LINK, "to-big", "");
  add(engine, 0, 21, party_t::FOLDER, "dir", "");
  struct Case {
    uint64_t nid;
    uint64_t file;
  };
  const Case cases[] = {{10, 10}, {11, 10}, {12, 10}, {20, 20}, {21, 21}, {99, 99}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(engine.firstPiece(c.nid), c.file) << c.nid;
}

// ---- letter classes ----

TEST_F(VorlanTest, LetterClasses) {
  // The whole table, class by class, written out apart from the engine's own list.
  const std::vector<std::wstring> classes = {
      L"\u0430\u043Eao",                   // 0
      L"\u0431",                           // 1
      L"\u0432b",                          // 2
      L"\u0433g",                          // 3
      L"\u0434d",                          // 4
      L"\u0435\u0451\u044De",              // 5
      L"\u0436j",                          // 6
      L"\u0437z",                          // 7
      L"\u0438\u0439i",                    // 8
      L"\u043Ak",                          // 9
      L"\u043Bl",                          // 10
      L"\u043Cm",                          // 11
      L"\u043Dhn",                         // 12
      L"\u043Fq",                          // 13
      L"\u0440pr",                         // 14
      L"\u0441cs",                         // 15
      L"\u0442t",                          // 16
      L"\u0443y",                          // 17
      L"\u0444f",                          // 18
      L"\u0445x",                          // 19
      L"\u0446",                           // 20
      L"\u0447\u0448\u0449v",              // 21
      L"\u044A\u044Cw",                    // 22
      L"\u044B",                           // 23
      L"\u044Eu",                          // 24
      L"\u044F",                           // 25
      L"<>~-_@%",                          // 26
      L"+=*:[](){}|^&",                    // 27
      L",;!.?/'\u00B1\u00A7#\\\"`\u2116",  // 28
      L"0123456789",                       // 29
      L" \t\n\r\f\v\u00A0\u00AD",          // 30
  };
  // emplace refuses a letter already placed, so a letter listed in two classes fails the test. The
  // classes hold 111 letters in all.
  std::map<wchar_t, uint8_t> golden;
  for (size_t cls = 0; cls < classes.size(); ++cls) {
    for (const wchar_t letter : classes[cls]) {
      EXPECT_TRUE(golden.emplace(letter, static_cast<uint8_t>(cls)).second) << static_cast<int>(letter);
    }
  }
  ASSERT_EQ(golden.size(), 111u);
  const std::map<wchar_t, uint8_t>& letters = VorlanProbe::letters(engine);
  EXPECT_EQ(letters, golden);
  // The probe's table and the free function's table must both equal the written-out list.
  EXPECT_EQ(letters, vorlan_rules::letterClasses());

  // No class: upper case, accented Latin, and anything outside the list.
  for (const wchar_t other : {L'A', L'Z', L'\u0410', L'\u00E9', L'$', L'\0', L'\u4E2D', L'\u0401'}) {
    EXPECT_EQ(letters.count(other), 0u) << static_cast<int>(other);
  }
}

// ---- temporary directories ----

TEST_F(VorlanTest, EraseTempDeletesWhatWasRecordedOnce) {
  ScratchDir scratch;
  Ovik part(scratch.path("c.avn"), &kept.fmk, &kept.log);
  // The temporary directory name comes from the part file, so addTemp records that path.
  const std::string temp = part.tempPath();
  ASSERT_FALSE(temp.empty());
  makeDirectory(temp);
  writeText(temp + "/chunk", "bytes");
  engine.addTemp(part);
  // Recording the same part twice leaves a single entry.
  engine.addTemp(part);
  // The directory is deleted together with the file inside it.
  engine.eraseTemp();
  EXPECT_FALSE(present(temp));
  // The list is empty now: a directory made again under the name stays.
  makeDirectory(temp);
  // The list was emptied by the erase before, so this call leaves the re-made directory alone.
  engine.eraseTemp();
  EXPECT_TRUE(present(temp));
  ::rmdir(temp.c_str());
  EXPECT_TRUE(take().empty());
}

TEST_F(VorlanTest, DestructionDeletesRecordedDirectories) {
  ScratchDir scratch;
  std::string temp;
  {
    // The engine's lifetime ends with this block, before the directory is checked, while temp
    // survives outside it.
    Vorlan scoped(&kept.fmk, &kept.log);
    Ovik part(scratch.path("d.avn"), &kept.fmk, &kept.log);
    temp = part.tempPath();
    makeDirectory(temp);
    scoped.addTemp(part);
  }
  EXPECT_FALSE(present(temp));
}

// ---- part-file events ----

TEST_F(VorlanTest, BuffersForwardsTheEventWithItsSizeText) {
  // With no handler registered, buffers does nothing and logs nothing.
  engine.buffers(10, Ovik::event_t::READ);  // nothing registered: nothing happens
  std::vector<std::tuple<Ovik::event_t, uint64_t, std::string>> seen;
  engine.handlers().set<handler::buffers_t>(
      handler::buffers,
      [&seen](Ovik::event_t event, uint64_t bytes, const std::string& text) { seen.emplace_back(event, bytes, text); });
  engine.buffers(2048, Ovik::event_t::WRITE);
  engine.buffers(0, Ovik::event_t::READ);
  ASSERT_EQ(seen.size(), 2u);
  // The text is the kept formatter's byte text for the count, and zero bytes reads "0 bytes".
  EXPECT_EQ(seen[0], std::make_tuple(Ovik::event_t::WRITE, uint64_t{2048}, kept.fmk.bytes(2048.0, false)));
  EXPECT_EQ(std::get<2>(seen[1]), "0 bytes");

  // A handler that throws is reported, never passed on.
  engine.handlers().set<handler::buffers_t>(
      handler::buffers, [](Ovik::event_t, uint64_t, const std::string&) { throw std::runtime_error("full"); });
  take();
  // The exception's text is logged as an error, and buffers returns normally.
  engine.buffers(1, Ovik::event_t::READ);
  const std::vector<Report> reports = take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (Report{flag_t::ERROR, "full"}));
}

// ---- clear ----

TEST_F(VorlanTest, ClearEmptiesTheTreeAndKeepsTheSettings) {
  engine.threads(3);
  engine.frameSize("2 Mb");
  add(engine, 0, 1, party_t::FILE, "a", "");
  // clear() empties the tree and the recorded names, so the lookup fails and nid 1 now maps only
  // to itself. The thread count and frame size survive, and complete() reports true afterwards.
  engine.clear();
  EXPECT_EQ(engine.checkNode("a", "", 0, party_t::FILE), nullptr);
  EXPECT_EQ(engine.firstPiece(1), 1u);
  EXPECT_EQ(engine.threads(), 3);
  EXPECT_EQ(engine.frameSize(), 2097152u);
  EXPECT_TRUE(engine.complete());
}

}  // namespace
}  // namespace brivok
