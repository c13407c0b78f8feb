// Name search over a small tree made in the test: name vectors, training, short and long queries
// with their folder filters and ranking, the stored catalog and the catalogs that are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/vorlan.hpp"
#include "support/all.hpp"
#include "text/levenshtein.hpp"
#include "text/utf8.hpp"
#include "vorlan_support.hpp"

namespace brivok {

namespace {

using namespace brivok::testing;
using flag_t = Log::flag_t;
using party_t = Vorlan::party_t;
using Nids = std::vector<uint64_t>;

// A child of parent as a walk or an opening leaves it, before training.
Vorlan::Node& add(Vorlan& engine, uint64_t parent, uint64_t nid, party_t type, const std::string& name,
                  const std::string& ext) {
  Vorlan::Node& node = graft(engine, parent, nid, type, name, ext, false);
  node.dislocation = "/source";
  return node;
}

//  /docs(1)/{report.pdf(10) notes.txt(11) TODO.TXT(12) archive(13)/ latest(14, link)}
//  /docs/archive/{notes.txt(20) quarterly_financial_statement.xlsx(21) big.iso(22, 23, 24: pieces)}
//  /readme.md(2) /report(3)/ /Report.pdf(4) /quarterly_financial_report.pdf(5)
//  /Annual Financial Statement.docx(6) /mytxtfile(7) /<Cyrillic "report">_report.pdf(8)
void plant(Vorlan& engine) {
  add(engine, 0, 1, party_t::FOLDER, "docs", "");
  add(engine, 0, 2, party_t::FILE, "readme", "md");
  add(engine, 0, 3, party_t::FOLDER, "report", "");
  add(engine, 0, 4, party_t::FILE, "Report", "pdf");
  add(engine, 0, 5, party_t::FILE, "quarterly_financial_report", "pdf");
  add(engine, 0, 6, party_t::FILE, "Annual Financial Statement", "docx");
  add(engine, 0, 7, party_t::FILE, "mytxtfile", "");
  add(engine, 0, 8, party_t::FILE, "\u043E\u0442\u0447\u0451\u0442_report", "pdf");
  add(engine, 1, 10, party_t::FILE, "report", "pdf");
  add(engine, 1, 11, party_t::FILE, "notes", "txt");
  add(engine, 1, 12, party_t::FILE, "TODO", "TXT");
  add(engine, 1, 13, party_t::FOLDER, "archive", "");
  add(engine, 1, 14, party_t::LINK, "latest", "");
  add(engine, 13, 20, party_t::FILE, "notes", "txt");
  add(engine, 13, 21, party_t::FILE, "quarterly_financial_statement", "xlsx");
  for (uint32_t piece = 0; piece < 3; ++piece) {
    Vorlan::Node& node = add(engine, 13, 22 + piece, party_t::FILE, "big", "iso");
    node.num = piece;
    node.fid = 22;
    node.count = piece == 0 ? 3 : 0;
  }
  VorlanProbe::issued(engine, 24);  // as opening leaves it: new nodes take nids of their own
}
constexpr size_t plantedNodes = 18;
constexpr size_t plantedNames = 16;  // all but the two later pieces

Nids nidsOf(const std::vector<Vorlan::hit_t>& hits) {
  Nids nids;
  for (const auto& [parent, node] : hits) nids.push_back(node->nid);
  return nids;
}

class VorlanSearchTest : public ::testing::Test {
 protected:
  VorlanSearchTest() : engine(&kept.fmk, &kept.log) {
    plant(engine);
    engine.train();
  }

  Nids find(const std::string& query, uint64_t nid = 0, bool absolute = false, bool exact = false) {
    return nidsOf(engine.search(query, nid, absolute, exact));
  }

  struct QueryCase {
    std::string query;
    uint64_t nid;
    bool absolute;
    bool exact;
    Nids expected;
  };
  template <size_t N>
  void expectHits(const QueryCase (&cases)[N]) {
    for (const QueryCase& c : cases) {
      EXPECT_EQ(find(c.query, c.nid, c.absolute, c.exact), c.expected)
          << c.query << " in " << c.nid << (c.absolute ? " absolute" : "") << (c.exact ? " exact" : "");
    }
  }

  KeptLog kept;
  Vorlan engine;
};

// ---- name vectors ----

TEST_F(VorlanSearchTest, TruncationLowersDropsBlanksAndKeepsTheEnds) {
  struct Case {
    std::wstring name;
    std::wstring expected;
  };
  const std::wstring forty = L"abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const Case cases[] = {
      {L"", L""},
      {L"My File Name", L"myfilename"},
      {L"a   b", L"ab"},
      {L"a\tb", L"a\tb"},  // only the blank goes
      {forty, L"abcdefghijklmnopq" L"xyz0123456789abcd"},
      {std::wstring(35, L'x'), std::wstring(35, L'x')},
  };
  for (const Case& c : cases) {
    std::wstring name = c.name;
    EXPECT_EQ(engine.truncation(name), c.expected);
    EXPECT_EQ(name, c.expected);  // in place
  }
}

TEST_F(VorlanSearchTest, VectorsOfLetterClasses) {
  struct Case {
    std::wstring name;
    std::vector<std::pair<size_t, float>> set;  // every other place is 0
  };
  const Case cases[] = {
      {L"aa", {{0, 1.53F}}},
      {L"a", {{0, 1.01F}}},
      {L"A", {{0, 1.01F}}},
      {L"5", {{29, 1.01F}}},
      {L"\u20ACa", {{0, 1.02F}}},  // a letter without a class still takes its place
      {L"b a", {{2, 1.01F}, {0, 1.02F}}},  // the blank is gone before the places are counted
      {L"ao", {{0, 1.53F}}},  // one class for both
  };
  for (const Case& c : cases) {
    std::wstring name = c.name;
    const std::vector<float> vector = engine.vec(name);
    ASSERT_EQ(vector.size(), 31U);
    std::vector<float> expected(31, 0.0F);
    for (const auto& [at, value] : c.set) expected[at] = value;
    for (size_t i = 0; i < 31; ++i) EXPECT_FLOAT_EQ(vector[i], expected[i]) << i;
  }
  std::wstring empty;
  EXPECT_TRUE(engine.vec(empty).empty());
  std::wstring blanks = L"   ";
  EXPECT_EQ(engine.vec(blanks), std::vector<float>(31, 0.0F));
}

// ---- training ----

TEST_F(VorlanSearchTest, TrainingIndexesEveryNameButLaterPieces) {
  EXPECT_EQ(VorlanProbe::tree(engine).parents().size(), plantedNodes);
  EXPECT_EQ(VorlanProbe::tree(engine).index().size(), plantedNodes);
  EXPECT_EQ(VorlanProbe::tree(engine).parents().at(21), 13U);
  EXPECT_EQ(VorlanProbe::hnsw(engine).countCurrent(), plantedNames);
  EXPECT_EQ(VorlanProbe::vectors(engine), plantedNames);
  Nids labels = VorlanProbe::hnsw(engine).ids();
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (Nids{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 20, 21, 22}));
  EXPECT_TRUE(kept.take().empty());
}

TEST_F(VorlanSearchTest, TrainingRebuildsThePathsAndKeepsTheThreadCount) {
  engine.threads(3);
  EXPECT_EQ(engine.path(10, false), "/docs/report.pdf");
  // Renamed behind the tree's back: the cached path is stale until training makes it anew.
  const_cast<Vorlan::Node*>(engine.node(10).second)->name = "summary";
  EXPECT_EQ(engine.path(10, false), "/docs/report.pdf");
  engine.train();
  EXPECT_EQ(VorlanProbe::tree(engine).cachedPaths().at(10), "/docs/summary.pdf");
  EXPECT_EQ(VorlanProbe::tree(engine).cachedPaths().at(21), "/docs/archive/quarterly_financial_statement.xlsx");
  EXPECT_EQ(VorlanProbe::hnsw(engine).threads(), 3);
}

// Such a name has no letters to class: it is left out of the index without a word, and found by
// its bytes.
TEST_F(VorlanSearchTest, ANameThatIsNotUtf8IsLeftOutOfTheIndexQuietly) {
  add(engine, 1, 30, party_t::FILE, "bad\xff", "txt");
  engine.train();
  EXPECT_TRUE(kept.take().empty());
  EXPECT_EQ(VorlanProbe::hnsw(engine).countCurrent(), plantedNames);
  EXPECT_EQ(VorlanProbe::tree(engine).parents().count(30), 1U);
  EXPECT_EQ(find("bad\xff.txt"), Nids{30});
}

TEST(VorlanSearchAloneTest, OnlyLaterPiecesTrainNoIndex) {
  KeptLog kept;
  Vorlan engine(&kept.fmk, &kept.log);
  for (uint64_t nid : {23, 24}) {
    Vorlan::Node& node = add(engine, 0, nid, party_t::FILE, "big", "iso");
    node.num = static_cast<uint32_t>(nid - 22);
    node.fid = 22;
  }
  engine.train();
  EXPECT_TRUE(VorlanProbe::hnsw(engine).empty());
  EXPECT_EQ(VorlanProbe::tree(engine).parents().size(), 2U);
  EXPECT_TRUE(engine.search("big.iso", 0, false, false).empty());
  EXPECT_TRUE(engine.search("big_iso_file_name", 0, false, false).empty());
  // Only the pairs are stored.
  EXPECT_EQ(engine.index().size(), 8U + 2 * 16U);
  EXPECT_TRUE(kept.take().empty());
}

TEST(VorlanSearchAloneTest, AnEmptyTreeAnswersNothing) {
  KeptLog kept;
  Vorlan engine(&kept.fmk, &kept.log);
  engine.train();
  EXPECT_TRUE(engine.index().empty());
  EXPECT_TRUE(engine.search("notes", 0, false, false).empty());
  EXPECT_TRUE(engine.search("a_rather_long_query", 0, false, false).empty());
}

// ---- queries ----

TEST_F(VorlanSearchTest, ShortQueriesScanTheNames) {
  const QueryCase cases[] = {
      {"*.txt", 0, false, false, {11, 12, 20}},
      {".TXT", 0, false, false, {11, 12, 20}},
      {"*txt", 0, false, true, {11, 12, 20}},
      {"txt", 0, false, false, {7, 11, 12, 20}},  // also a name holding it
      {"txt", 0, false, true, {11, 12, 20}},
      {"report", 0, false, true, {3}},             // the folder, not report.pdf
      {"report", 0, false, false, {3, 4, 5, 8, 10}},  // bare names, and names holding it
      {"REPORT.PDF", 0, false, true, {4, 10}},
      {"*.PDF", 0, false, true, {4, 5, 8, 10}},
      {"\u043E\u0442\u0447\u0451\u0442", 0, false, false, {8}},  // a query beyond ASCII
      {"\u0451\u0442_rep", 0, false, false, {8}},
      {"\u043E\u0442\u0447\u0451\u0442", 0, false, true, {}},
      {"todo.txt", 0, false, true, {12}},
      {"notes", 1, false, false, {11, 20}},  // the folder and every folder below it
      {"notes", 1, true, false, {11}},       // the folder's own children only
      {"notes", 13, true, false, {20}},
      {"notes", 0, true, false, {}},  // the root holds none itself
      {"notes", 99, true, false, {}},
      {"notes", 3, false, false, {}},
      {"big.iso", 0, false, false, {22}},  // later pieces are never hits
      {"latest", 0, false, true, {14}},
      {"archive", 0, false, false, {13}},
      {"nothing", 0, false, false, {}},
      {"*", 0, false, false, {}},
      {"1234567890", 0, false, false, {}},  // ten characters still scan
  };
  expectHits(cases);
}

// The answers of short queries as a plain walk over the tree gives them: every indexed name of
// the folders looked at, lowered whole, the names that are the query first, each in tree order.
// A name or a query that is not UTF-8 is compared by its bytes, ASCII letters lowered.
class PlainScan {
 public:
  PlainScan(const Vorlan& engine, const Framework& fmk) : engine(engine), fmk(fmk) {
    const auto lowered = [&fmk](const std::string& part, std::wstring& out) {
      out = fmk.convert(part);
      fmk.transform(out, Framework::transform_t::LOWER);
      return !out.empty();
    };
    for (const auto& [parent, children] : VorlanProbe::tree(engine).folders()) {
      for (const auto& [nid, child] : children) {
        Row row{parent, nid, {}, {}, {}, !child.extension.empty(), false};
        if (child.type != party_t::FOLDER && child.num != 0) continue;
        if (!wellFormed(child.name) || !wellFormed(child.extension)) {
          row.bytes = folded(child.name);
          row.bareBytes = row.bytes.size();
          if (row.hasExtension) row.bytes += "." + folded(child.extension);
          row.asBytes = true;
        } else if (!lowered(child.name, row.name) || (row.hasExtension && !lowered(child.extension, row.extension))) {
          continue;
        }
        rows.push_back(std::move(row));
      }
    }
  }

  Nids find(const std::string& query, uint64_t nid, bool absolute, bool exact) const {
    const bool utf8Query = wellFormed(query);
    std::wstring lower = utf8Query ? fmk.convert(query) : std::wstring();
    fmk.transform(lower, Framework::transform_t::LOWER);
    const std::wstring extension = lower.substr(skipOf(lower));
    const std::string bytes = folded(query);
    const std::string byteExtension = bytes.substr(skipOf(bytes));
    Nids equal;
    Nids others;
    for (const Row& row : rows) {
      if (absolute ? row.parent != nid : nid != 0 && row.parent != nid && !engine.isInFolder(row.parent, nid)) continue;
      bool itself = false;
      bool match = false;
      if (row.asBytes) {
        itself = row.bytes == bytes;
        match = (exact ? itself : row.bytes.find(bytes) != std::string::npos) ||
                (row.hasExtension && row.bytes.substr(row.bareBytes + 1) == byteExtension);
      } else if (utf8Query) {
        const std::wstring text = row.hasExtension ? row.name + L"." + row.extension : row.name;
        itself = text == lower;
        match = (exact ? itself : text.find(lower) != std::wstring::npos) ||
                (row.hasExtension && row.extension == extension);
      }
      if (match) (itself ? equal : others).push_back(row.nid);
    }
    equal.insert(equal.end(), others.begin(), others.end());
    return equal;
  }

 private:
  struct Row {
    uint64_t parent;
    uint64_t nid;
    std::wstring name;
    std::wstring extension;
    std::string bytes;  // a name that is not UTF-8
    bool hasExtension;
    bool asBytes;
    size_t bareBytes = 0;
  };
  static bool wellFormed(const std::string& text) {
    size_t at = 0;
    uint32_t point = 0;
    while (at < text.size()) {
      if (utf8::next(text.data(), text.size(), at, point) != utf8::Read::character) return false;
    }
    return true;
  }
  static std::string folded(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  template <typename Text>
  static size_t skipOf(const Text& text) {
    if (text.size() > 2 && text[0] == '*' && text[1] == '.') return 2;
    return !text.empty() && (text[0] == '*' || text[0] == '.') ? 1 : 0;
  }
  const Vorlan& engine;
  const Framework& fmk;
  std::vector<Row> rows;
};

TEST_F(VorlanSearchTest, ShortQueriesAnswerAsAPlainWalkDoesAfterEveryChange) {
  // A second tree beside the planted one: names of every case, beyond ASCII, broken UTF-8, without
  // an extension, with a dot of their own, nested folders, later pieces.
  Vorlan mixed(&kept.fmk, &kept.log);
  const char* const words[] = {"Report", "notes", "TXT", "r\u00E9sum\u00E9", "\u041E\u0442\u0447\u0451\u0442",
                               "CAF\u00C9", "a.b", "README", "txt", "x"};
  const char* const extensions[] = {"pdf", "TXT", "", "txt", "\u0442\u0445\u0442", "tar.gz", "Md"};
  uint64_t nid = 0;
  for (uint64_t folder = 1; folder <= 6; ++folder) {
    add(mixed, folder <= 3 ? 0 : folder - 3, ++nid, party_t::FOLDER, words[folder % 10], "");
  }
  for (size_t i = 0; i < 300; ++i) {
    const uint64_t parent = i % 7;  // the root and the six folders
    const std::string name = std::string(words[i % 10]) + (i % 3 == 0 ? "_" + std::string(words[(i / 10) % 10]) : "");
    Vorlan::Node& node = add(mixed, parent, 100 + i, party_t::FILE, name, extensions[i % 7]);
    node.num = i % 11 == 0 ? 1 : 0;
  }
  add(mixed, 2, 99, party_t::FILE, "bad\xFF", "txt");
  add(mixed, 3, 98, party_t::FILE, "Report", "\xFE");
  add(mixed, 0, 97, party_t::FOLDER, "N\xC3\xA9\xFF", "");
  mixed.train();

  const std::string queries[] = {"report", "REPORT", "txt", "*.txt", ".TXT", "*txt", "*.pdf", "notes.txt",
                                 "x", "t", ".", "a.b", "b.md", "*.gz", "tar.gz", "readme.md", "\u0451\u0442",
                                 "*.\u0422\u0425\u0422", "R\u00C9SUM\u00C9", "caf\u00E9", "bad", "zzz", "_", "1234567890",
                                 "BAD\xFF.TXT", "\xFF", "d\xFF.t", "*.\xFE", "report.pdf", "notes"};
  const auto agree = [&](Vorlan& engine, const std::string& when) {
    const PlainScan plain(engine, kept.fmk);
    for (const std::string& query : queries) {
      for (const uint64_t folder : {uint64_t{0}, uint64_t{1}, uint64_t{4}, uint64_t{13}}) {
        for (const bool absolute : {false, true}) {
          for (const bool exact : {false, true}) {
            EXPECT_EQ(nidsOf(engine.search(query, folder, absolute, exact)),
                      plain.find(query, folder, absolute, exact))
                << when << ": " << query << " in " << folder << (absolute ? " absolute" : "") << (exact ? " exact" : "");
          }
        }
      }
    }
  };
  agree(engine, "planted");
  agree(mixed, "mixed");

  // Each change of the tree is seen by the next query, the names asked before it included.
  ASSERT_TRUE(engine.rename(11, "Minutes.TXT"));
  agree(engine, "after a rename");
  EXPECT_EQ(find("minutes"), (Nids{11}));
  EXPECT_EQ(find("notes"), (Nids{20}));
  ASSERT_TRUE(engine.move(20, 0));
  agree(engine, "after a move");
  EXPECT_EQ(find("notes", 13), Nids{});
  const uint64_t made = engine.folder("notebook", 1, true);
  ASSERT_NE(made, 0U);
  agree(engine, "after a new folder");
  EXPECT_EQ(find("notes"), (Nids{20}));
  EXPECT_EQ(find("noteb", 1), (Nids{made}));
  ASSERT_TRUE(mixed.rename(100 + 1, "renamed.pdf"));
  agree(mixed, "mixed, after a rename");
  engine.clear();
  EXPECT_TRUE(find("notes").empty());
  plant(engine);
  engine.train();
  agree(engine, "planted again");
}

TEST_F(VorlanSearchTest, LongQueriesAskTheIndex) {
  const QueryCase cases[] = {
      {"quarterly_financial_statement.xlsx", 0, false, true, {21}},
      {"Quarterly_Financial_Statement.XLSX", 0, false, true, {21}},
      {"annual financial statement.docx", 0, false, true, {6}},
      {"quarterly_financial_statement.xlsx", 1, false, true, {21}},  // below docs
      {"quarterly_financial_statement.xlsx", 1, true, true, {}},     // not a child of docs
      {"quarterly_financial_statement.xlsx", 13, true, true, {21}},
      {"quarterly_financial_statement.xlsx", 3, false, true, {}},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 0, false, false, {}},
  };
  expectHits(cases);
}

// Names of the same letters share one vector, so the index's nearest candidates cannot tell them
// apart: an exact name is still found, every time, and only it.
TEST_F(VorlanSearchTest, ALongExactNameIsFoundAmongNamesOfTheSameLetters) {
  std::string letters = "abcdefghijklmnop";
  std::vector<std::string> names;
  for (uint64_t nid = 100; names.size() < 3000; ++nid) {
    std::next_permutation(letters.begin(), letters.end());
    names.push_back(letters);
    add(engine, 0, nid, party_t::FILE, letters, "txt");
  }
  engine.train();
  for (size_t i = 0; i < names.size(); i += 97) {
    EXPECT_EQ(find(names[i] + ".txt", 0, false, true), Nids{100 + i}) << names[i];
    EXPECT_EQ(find(names[i] + ".TXT", 0, true, true), Nids{100 + i}) << names[i];
  }
}

// Every digit is one letter class, so f_10000.txt ... f_99999.txt share one vector and the
// index's thousand nearest candidates are any thousand of them: a name asked without --exact is
// still among the hits, first, and the only hit that is the query.
TEST_F(VorlanSearchTest, ANameIsFoundFirstAmongManyNearlyIdenticalNames) {
  constexpr uint64_t count = 20000;
  constexpr uint64_t first = 1000;
  engine.threads(4);
  add(engine, 0, first - 1, party_t::FOLDER, "big", "");
  for (uint64_t n = 1; n <= count; ++n) {
    add(engine, first - 1, first + n, party_t::FILE, "f_" + std::to_string(n), "txt");
  }
  engine.train();
  const auto nameOf = [](const Vorlan::hit_t& hit) { return hit.second->name + "." + hit.second->extension; };
  for (uint64_t n = 7; n <= count; n += 97) {
    const std::string name = "f_" + std::to_string(n) + ".txt";
    for (const std::string& query : {name, "F_" + std::to_string(n) + ".TXT"}) {
      const std::vector<Vorlan::hit_t> hits = engine.search(query, 0, false, false);
      ASSERT_FALSE(hits.empty()) << query;
      EXPECT_EQ(hits[0].second->nid, first + n) << query;
      const auto equal = std::count_if(hits.begin(), hits.end(), [&](const auto& hit) { return nameOf(hit) == name; });
      EXPECT_EQ(equal, 1) << query;
    }
    EXPECT_EQ(find(name, first - 1, true, false).front(), first + n) << name;
  }
}

// A name that is not UTF-8 has no vector and no wide form: it is found by its bytes, by short and
// long queries, asked exactly or not, and neither training nor searching complains about it.
TEST(VorlanSearchAloneTest, NamesThatAreNotUtf8AreMatchedAsBytes) {
  KeptLog kept;
  Vorlan engine(&kept.fmk, &kept.log);
  ::testing::internal::CaptureStderr();
  add(engine, 0, 1, party_t::FILE, "bad\xFF\xFEname", "txt");
  add(engine, 0, 2, party_t::FILE, "Latin1 caf\xE9 menu of the week", "TXT");
  add(engine, 0, 3, party_t::FILE, "name", "txt");
  engine.train();
  const auto find = [&](const std::string& query, bool exact) { return nidsOf(engine.search(query, 0, false, exact)); };
  const struct {
    std::string query;
    bool exact;
    Nids expected;
  } cases[] = {
      {"name.txt", false, {3, 1}},  // the name that is the query first
      {"NAME.TXT", false, {3, 1}},
      {"name.txt", true, {3}},
      {"bad\xFF\xFEname.txt", false, {1}},
      {"BAD\xFF\xFENAME.TXT", true, {1}},
      {"\xFF\xFE", false, {1}},
      {"\xFE", true, {}},
      {"caf\xE9", false, {2}},
      {"menu of the week.txt", false, {2}},  // a long query: the bytes of the name hold it
      {"latin1 caf\xE9 menu of the week.txt", true, {2}},
      {"*.txt", false, {1, 2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.query, c.exact), c.expected) << c.query << (c.exact ? " exact" : "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(kept.take().empty());
}

TEST_F(VorlanSearchTest, LongQueriesRankByEditDistance) {
  const std::string query = "quarterly_financial_report";
  const std::vector<Vorlan::hit_t> hits = engine.search(query, 0, false, false);
  ASSERT_GE(hits.size(), 2U);
  EXPECT_EQ(hits[0].second->nid, 5U);
  EXPECT_EQ(hits[0].first, 0U);
  const Nids found = nidsOf(hits);
  EXPECT_NE(std::find(found.begin(), found.end(), 21U), found.end());
  Levenshtein distance;
  const std::wstring wide = kept.fmk.convert(query);
  unsigned previous = 0;
  for (const auto& [parent, node] : hits) {
    const std::string text = node->extension.empty() ? node->name : node->name + "." + node->extension;
    std::wstring lower = kept.fmk.convert(text);
    kept.fmk.transform(lower, Framework::transform_t::LOWER);
    const unsigned current = distance.damerau(wide, lower);
    EXPECT_LE(previous, current) << text;
    previous = current;
  }
}

TEST_F(VorlanSearchTest, ACapitalisedQueryFindsItsOwnName) {
  for (const std::string query : {"QUARTERLY_FINANCIAL_STATEMENT.XLSX", "Quarterly_Financial_Statement.xlsx"}) {
    const std::vector<Vorlan::hit_t> hits = engine.search(query, 0, false, false);
    ASSERT_FALSE(hits.empty()) << query;
    EXPECT_EQ(hits[0].second->nid, 21U) << query;
    EXPECT_EQ(hits[0].first, 13U) << query;
  }
}

TEST_F(VorlanSearchTest, ShortQueriesScanWhileTheIndexIsEmpty) {
  // The pairs alone, as a tree without any indexed name stores them.
  std::vector<char> pairs = engine.index();
  pairs.resize(8 + plantedNodes * 16);
  ASSERT_TRUE(engine.index(pairs));
  EXPECT_TRUE(VorlanProbe::hnsw(engine).empty());
  EXPECT_EQ(find("notes"), (Nids{11, 20}));
  // A name that is the query needs no index: it is looked for among the names, asked exactly
  // or not; only the similar ones need the index.
  EXPECT_EQ(find("quarterly_financial_statement.xlsx", 0, false, false), Nids{21});
  EXPECT_EQ(find("quarterly_financial_statement.xlsx", 0, false, true), Nids{21});
  EXPECT_TRUE(find("quarterly_financial_statements", 0, false, false).empty());
  EXPECT_TRUE(kept.take().empty());
}

// ---- the stored catalog ----

TEST_F(VorlanSearchTest, CatalogRoundTrip) {
  const std::vector<char> bytes = engine.index();
  // count, the pairs in nid order, the element count, then the saved graph.
  ASSERT_GT(bytes.size(), 8 + plantedNodes * 16 + 8 + HNSW::Header::size);
  Vorlan::Catalog catalog;
  ASSERT_TRUE(vorlan_format::decode(bytes, catalog));
  ASSERT_EQ(catalog.indexes.size(), plantedNodes);
  EXPECT_EQ(catalog.indexes.front(), (Vorlan::Index{1, 0}));
  EXPECT_EQ(catalog.indexes.back(), (Vorlan::Index{24, 13}));
  EXPECT_EQ(catalog.elements, plantedNames);

  Vorlan opened(&kept.fmk, &kept.log);
  opened.threads(2);
  plant(opened);
  ASSERT_TRUE(opened.index(bytes));
  EXPECT_TRUE(kept.take().empty());
  EXPECT_EQ(VorlanProbe::tree(opened).parents(), VorlanProbe::tree(engine).parents());
  EXPECT_EQ(VorlanProbe::tree(opened).index().size(), plantedNodes);
  EXPECT_EQ(VorlanProbe::vectors(opened), plantedNames);
  EXPECT_EQ(VorlanProbe::hnsw(opened).threads(), 2);
  EXPECT_EQ(opened.index(), bytes);
  for (const std::string query : {"notes", "quarterly_financial_report", "QUARTERLY_FINANCIAL_STATEMENT.XLSX"}) {
    EXPECT_EQ(nidsOf(opened.search(query, 0, false, false)), find(query)) << query;
  }
}

// Opening checks the whole catalog but builds its graph only when first needed: by a long query
// or by the catalog written back, which either way comes out as the graph that was stored.
TEST_F(VorlanSearchTest, ACatalogsGraphIsBuiltWhenFirstNeeded) {
  const std::vector<char> bytes = engine.index();
  const std::string query = "quarterly_financial_report";
  for (const bool searchFirst : {true, false}) {
    Vorlan opened(&kept.fmk, &kept.log);
    plant(opened);
    ASSERT_TRUE(opened.index(bytes));
    EXPECT_FALSE(VorlanProbe::graphBuilt(opened));
    // Short queries scan the names and leave the graph alone.
    EXPECT_EQ(nidsOf(opened.search("notes", 0, false, false)), (Nids{11, 20}));
    EXPECT_FALSE(VorlanProbe::graphBuilt(opened));
    if (searchFirst) {
      EXPECT_EQ(nidsOf(opened.search(query, 0, false, false)), find(query));
      EXPECT_EQ(opened.index(), bytes);
    } else {
      EXPECT_EQ(opened.index(), bytes);
      EXPECT_EQ(nidsOf(opened.search(query, 0, false, false)), find(query));
    }
    EXPECT_TRUE(VorlanProbe::graphBuilt(opened));
    EXPECT_EQ(VorlanProbe::vectors(opened), plantedNames);
  }
  EXPECT_TRUE(kept.take().empty());
}

TEST_F(VorlanSearchTest, AContainerWithoutACatalogIsTrained) {
  Vorlan opened(&kept.fmk, &kept.log);
  plant(opened);
  EXPECT_FALSE(opened.index(std::vector<char>()));
  EXPECT_TRUE(kept.take().empty());
  opened.train();
  EXPECT_EQ(nidsOf(opened.search("notes", 0, false, false)), (Nids{11, 20}));
  EXPECT_EQ(nidsOf(opened.search("quarterly_financial_statement.xlsx", 0, false, true)), (Nids{21}));
}

void put64(std::vector<char>& bytes, size_t at, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST_F(VorlanSearchTest, DamagedCatalogsAreRefusedAndTrainingMakesTheTreeSearchable) {
  const std::vector<char> good = engine.index();
  const size_t pairsEnd = 8 + plantedNodes * 16;
  struct Case {
    std::string what;
    std::vector<char> bytes;
    std::string error;  // empty: the index's own report
  };
  std::vector<Case> cases;
  const auto damaged = [&](const std::string& what, const std::string& error, auto change) {
    std::vector<char> bytes = good;
    change(bytes);
    cases.push_back({what, bytes, error});
  };
  const std::string pairsBroken = "Index data is broken";
  const std::string graphBroken = "Search index data is broken";
  damaged("no pairs", pairsBroken, [](std::vector<char>& b) { b.assign(8, 0); });
  damaged("a count short of 8 bytes", pairsBroken, [](std::vector<char>& b) { b.resize(5); });
  damaged("more pairs than bytes", pairsBroken, [](std::vector<char>& b) { put64(b, 0, 1000); });
  damaged("a count of 2^60", pairsBroken, [](std::vector<char>& b) { put64(b, 0, uint64_t{1} << 60); });
  damaged("a pair cut", pairsBroken, [&](std::vector<char>& b) { b.resize(pairsEnd - 3); });
  damaged("a cut element count", pairsBroken, [&](std::vector<char>& b) { b.resize(pairsEnd + 5); });
  damaged("fewer pairs than nodes", pairsBroken, [](std::vector<char>& b) { put64(b, 0, plantedNodes - 1); });
  // docs (1) placed inside its own archive (13): a cycle the ancestor walks would never leave.
  damaged("a pair against the tree", pairsBroken, [](std::vector<char>& b) { put64(b, 8 + 8, 13); });
  damaged("an unknown nid", pairsBroken, [](std::vector<char>& b) { put64(b, 8, 99); });
  damaged("no elements", graphBroken, [&](std::vector<char>& b) { put64(b, pairsEnd, 0); });
  damaged("more elements than nodes", graphBroken, [&](std::vector<char>& b) { put64(b, pairsEnd, 1ULL << 40); });
  damaged("an element count alone", graphBroken, [&](std::vector<char>& b) { b.resize(pairsEnd + 8); });
  damaged("a graph cut", "", [&](std::vector<char>& b) { b.resize(pairsEnd + 8 + 100); });
  damaged("a graph header flipped", "", [&](std::vector<char>& b) { put64(b, pairsEnd + 8 + 24, 7); });

  for (const Case& c : cases) {
    Vorlan opened(&kept.fmk, &kept.log);
    opened.threads(2);
    plant(opened);
    EXPECT_FALSE(opened.index(c.bytes)) << c.what;
    const std::vector<Report> reports = kept.take();
    ASSERT_EQ(reports.size(), 1U) << c.what;
    EXPECT_EQ(reports[0].flag, flag_t::ERROR) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(reports[0].text, c.error) << c.what;
    }
    EXPECT_TRUE(VorlanProbe::hnsw(opened).empty()) << c.what;
    EXPECT_EQ(VorlanProbe::hnsw(opened).threads(), 2) << c.what;
    EXPECT_EQ(VorlanProbe::vectors(opened), 0U) << c.what;
    if (c.error == pairsBroken) {
      EXPECT_TRUE(VorlanProbe::tree(opened).parents().empty()) << c.what;
    }

    opened.train();
    EXPECT_EQ(nidsOf(opened.search("notes", 1, false, false)), (Nids{11, 20})) << c.what;
    EXPECT_EQ(nidsOf(opened.search("quarterly_financial_statement.xlsx", 0, false, true)), (Nids{21})) << c.what;
  }
}

}  // namespace
}  // namespace brivok
