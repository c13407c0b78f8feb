// How the tool reads its options: given texts for text options, kind rules with a warning
// naming an option of the wrong kind, the compression and cipher names, and secrets taken out
// of the argument vector.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.hpp"
#include "app_support.hpp"

namespace brivok {
namespace {

using testing::Arguments;
using testing::lines;
using testing::Store;
using testing::Variable;
using method_t = code::method_t;
using cipher_t = code::cipher_t;

// This builds the warning text that the reader is expected to log for an option of the wrong kind.
std::string warning(const std::string& key, const std::string& needs) {
  return "W: Option \"" + key + "\" is ignored: it needs " + needs;
}

// Members initialise in declaration order, so store exists when options takes its addresses.
// Options is built before store.init runs in the body, and every read in the tests comes after
// that.
struct Reader {
  explicit Reader(const std::vector<std::string>& arguments) { store.init(arguments); }
  Store store;
  Options options{&store.env, &store.kept.fmk, &store.kept.log};
};

// ---- text options ----

struct TextCase {
  std::vector<std::string> arguments;
  std::string key;
  std::optional<std::string> text;
  std::vector<std::string> messages;
};

// Text options read the text given, so numbers, lists and booleans come back as typed and trimmed.
// An empty value or an absent option gives nullopt with no warning; only a bare flag is warned
// about.
TEST(OptionsText, TextOptionsReadTheTextGivenWhateverItWasStoredAs) {
  const std::vector<TextCase> cases = {
      {{"--password=1234"}, "password", "1234", {}},
      {{"--password=ab|cd"}, "password", "ab|cd", {}},
      {{"--dest=2024"}, "dest", "2024", {}},
      {{"-name", "007"}, "name", "007", {}},
      {{"--name= box "}, "name", "box", {}},
      {{"--name=true"}, "name", "true", {}},
      {{"--frameSize=1.5"}, "frameSize", "1.5", {}},
      {{"--formatDate=%H:%M"}, "formatDate", "%H:%M", {}},
      {{"--name="}, "name", std::nullopt, {}},
      {{"--nid=1"}, "name", std::nullopt, {}},
      // A bare flag gives no text.
      {{"--password"}, "password", std::nullopt, {warning("password", "a text")}},
      {{"-name"}, "name", std::nullopt, {warning("name", "a text")}},
  };
  for (const TextCase& c : cases) {
    Reader reader(c.arguments);
    EXPECT_EQ(reader.options.text(c.key), c.text) << c.arguments.front();
    // take drains the messages kept so far, and lines splits them so each case compares its own
    // warnings.
    EXPECT_EQ(lines(reader.store.kept.take()), c.messages) << c.arguments.front();
  }
}

// ---- the other kinds ----

TEST(OptionsKinds, PresentOptionsOfTheWrongKindAreWarnedAbout) {
  struct Case {
    std::string argument;
    std::function<std::string(const Options&)> read;
    std::string value;  // what the reader gave, "-" for nothing
    std::vector<std::string> messages;
  };
  // show turns a reader's optional result into one comparable string: "-" for nothing, vectors
  // joined with ";" after each item, and anything else through std::to_string, so a flag shows as
  // 1 or 0.
  const auto show = [](const auto& value) -> std::string {
    if (!value) return "-";
    if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::vector<std::string>>) {
      std::string joined;
      for (const std::string& item : *value) joined += item + ";";
      return joined;
    } else if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::vector<uint64_t>>) {
      std::string joined;
      for (uint64_t item : *value) joined += std::to_string(item) + ";";
      return joined;
    } else {
      return std::to_string(*value);
    }
  };
  const auto id = [&](const Options& o) { return show(o.id("nid")); };
  const auto flag = [&](const Options& o) { return show(o.flag("optimize")); };
  const auto list = [&](const Options& o) { return show(o.list("blacklist")); };
  const auto ids = [&](const Options& o) { return show(o.ids("nids")); };
  const auto number = [&](const Options& o) { return show(o.number("maxBox")); };
  const auto workers = [&](const Options& o) { return show(o.workers()); };
  const std::string needsId = warning("nid", "a node id (an unsigned integer)");
  const std::string needsFlag = warning("optimize", "true or false (or on, off, yes, no)");
  const std::string needsList = warning("blacklist", "a value or a list of values joined by \"|\"");
  const std::string needsNumber = warning("maxBox", "an unsigned integer up to 4294967295");
  // nid takes the full 64-bit range but no sign, fraction or trailing letters. maxBox stops at
  // 2^32-1 = 4294967295. workers accepts what maxBox accepts yet reads it into 16 bits:
  // 70000-65536 = 4464 and 65536 gives 0. A bare --optimize counts as true, while 1 is refused.
  const std::vector<Case> cases = {
      {"--nid=12", id, "12", {}},
      {"--nid=18446744073709551615", id, "18446744073709551615", {}},
      {"--nid=12x", id, "-", {needsId}},
      {"--nid=-5", id, "-", {needsId}},
      {"--nid=1.0", id, "-", {needsId}},
      {"--nid", id, "-", {needsId}},
      {"--other=1", id, "-", {}},
      {"--optimize=TRUE", flag, "1", {}},
      {"--optimize=false", flag, "0", {}},
      {"--optimize", flag, "1", {}},
      // The words the usage text offers for a flag.
      {"--optimize=ON", flag, "1", {}},
      {"--optimize=no", flag, "0", {}},
      {"--optimize=1", flag, "-", {needsFlag}},
      {"--blacklist=exe|dll", list, "exe;dll;", {}},
      {"--blacklist=exe", list, "exe;", {}},
      {"--blacklist", list, "-", {needsList}},
      // An element that is no id names no node: no list stands in for the one given.
      {"--nids=3|x|4.9", ids, "-", {warning("nids", "node ids (unsigned integers joined by \"|\")")}},
      {"--nids=3|-1", ids, "-", {warning("nids", "node ids (unsigned integers joined by \"|\")")}},
      {"--nids=3|18446744073709551615", ids, "3;18446744073709551615;", {}},
      {"--nids=3", ids, "3;", {}},
      {"--maxBox=100000", number, "100000", {}},
      {"--maxBox=4294967295", number, "4294967295", {}},
      {"--maxBox=4294967296", number, "-", {needsNumber}},
      {"--maxBox=5.0", number, "-", {needsNumber}},
      {"--maxBox=-1", number, "-", {needsNumber}},
      {"--workers=4", workers, "4", {}},
      {"--workers=70000", workers, "4464", {}},
      {"--workers=65536", workers, "0", {}},
      {"--workers=-1", workers, "-", {warning("workers", "an unsigned integer up to 4294967295")}},
  };
  for (const Case& c : cases) {
    Reader reader({c.argument});
    EXPECT_EQ(c.read(reader.options), c.value) << c.argument;
    EXPECT_EQ(lines(reader.store.kept.take()), c.messages) << c.argument;
  }
}

TEST(OptionsKinds, AnEmptyStoreAsksNoVariableAndAFilledOneDoes) {
  Variable nid("VORLAN_NID", "12x");
  Variable maxBox("VORLAN_MAXBOX", "64");
  {
    Reader reader({});
    // With an empty store, the variable "12x" is never read: nothing is stored and no warning is
    // kept.
    EXPECT_EQ(reader.options.id("nid"), std::nullopt);
    EXPECT_EQ(reader.store.env.count(true), 0u);
    EXPECT_TRUE(reader.store.kept.take().empty());
  }
  Reader reader({"--name=box"});
  // Once the store is filled, maxBox comes from its variable. The variable "12x" for nid is
  // refused and warned about like a command-line value.
  EXPECT_EQ(reader.options.number("maxBox"), 64u);
  EXPECT_EQ(reader.options.id("nid"), std::nullopt);
  EXPECT_EQ(lines(reader.store.kept.take()),
            std::vector<std::string>{warning("nid", "a node id (an unsigned integer)")});
}

// ---- compression and cipher names ----

TEST(OptionsNames, CompressionNamesMapToTheirMethods) {
  struct Case {
    std::string name;
    std::optional<method_t> method;
  };
  // Names match case-insensitively but exactly, so a trailing space, a prefix such as LZ, an empty
  // name or an unknown one gives nullopt.
  const std::vector<Case> cases = {
      {"lz4", method_t::LZ4},         {"LZMA", method_t::LZMA},       {"Zstd", method_t::ZSTD},
      {"gzip", method_t::GZIP},       {"BZIP2", method_t::BZIP2},     {"snappy", method_t::SNAPPY},
      {"brotli", method_t::BROTLI},   {"LIZARD", method_t::LIZARD},   {"deflate", method_t::DEFLATE},
      {"DENSITY", method_t::DENSITY}, {"none", method_t::NONE},       {"zip", std::nullopt},
      {"", std::nullopt},             {"lz4 ", std::nullopt},         {"LZ", std::nullopt},
  };
  Framework fmk;
  for (const Case& c : cases) EXPECT_EQ(Options::compressMethod(fmk, c.name), c.method) << c.name;
}

// ---- sizes ----

// A size is a number, one space or none, and a unit; a fraction must make whole bytes, told
// exactly however many digits it has (a double would round 1 + 1e-20 TB to 1 TB).
TEST(OptionsSizes, OnlyTheWrittenFormsThatMakeWholeBytesAreSizes) {
  struct Case {
    std::string text;
    std::optional<double> bytes;
  };
  // Units count in 1024s: 64MB = 64 × 1048576 = 67108864, 1.5GB = 1.5 × 2^30 = 1610612736, and
  // 0.0009765625KB = 1 byte. 0.00048828125KB is half a byte and 1.0000001MB is 1048576.1048576
  // bytes, so both are refused. Only one plain space or none may separate number and unit, with no
  // sign, tab or surrounding whitespace.
  const std::vector<Case> cases = {
      {"64MB", 67108864.0},
      {"64 mb", 67108864.0},
      {"1.5GB", 1610612736.0},
      {"1048576B", 1048576.0},
      {"1048576 bytes", 1048576.0},
      {"0.5KB", 512.0},
      {"1.0000000000MB", 1048576.0},
      {"0.0009765625KB", 1.0},
      {"64  MB", std::nullopt},
      {"64\tMB", std::nullopt},
      {" 64MB", std::nullopt},
      {"64MB ", std::nullopt},
      {"64 MB\n", std::nullopt},
      {"+64MB", std::nullopt},
      {"1048576.5B", std::nullopt},
      {"1.0000001MB", std::nullopt},
      {"0.3B", std::nullopt},
      {"1.00000000000000000001TB", std::nullopt},
      {"0.00048828125KB", std::nullopt},
  };
  Framework fmk;
  for (const Case& c : cases) EXPECT_EQ(Options::sizeBytes(fmk, c.text), c.bytes) << c.text;
}

TEST(OptionsNames, CipherNamesMapToTheirKeySizes) {
  struct Case {
    std::string name;
    std::optional<cipher_t> cipher;
  };
  // Cipher names match case-insensitively, and only the three AES sizes are known.
  const std::vector<Case> cases = {
      {"AES128", cipher_t::AES128}, {"aes192", cipher_t::AES192}, {"Aes256", cipher_t::AES256},
      {"AES512", std::nullopt},     {"BASE64", std::nullopt},     {"", std::nullopt},
  };
  Framework fmk;
  for (const Case& c : cases) EXPECT_EQ(Options::cipherCode(fmk, c.name), c.cipher) << c.name;
}

// An absent --compress gives nullopt while an absent --cipher falls back to AES128, and neither
// warns. A number or a list is named in the warning by its given text, 12 or 1|2, and the escape
// byte in the last case is shown as "?".
TEST(OptionsNames, UnknownNamesAreWarnedAboutAndNothingStandsInForThem) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<method_t> method;
    std::optional<cipher_t> cipher;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {{"--name=x"}, std::nullopt, cipher_t::AES128, {}},
      {{"--compress=snappy", "--cipher=aes256"}, method_t::SNAPPY, cipher_t::AES256, {}},
      {{"--compress=zip", "--cipher=AES512"},
       std::nullopt,
       std::nullopt,
       {"W: Option \"compress\": unknown method \"zip\"", "W: Option \"cipher\": unknown cipher \"AES512\""}},
      {{"--compress=12", "--cipher=1|2"},
       std::nullopt,
       std::nullopt,
       {"W: Option \"compress\": unknown method \"12\"", "W: Option \"cipher\": unknown cipher \"1|2\""}},
      // Control bytes of the text are not sent to the terminal.
      {{"--compress=\x1b[2Jx"}, std::nullopt, cipher_t::AES128, {"W: Option \"compress\": unknown method \"?[2Jx\""}},
  };
  for (const Case& c : cases) {
    Reader reader(c.arguments);
    EXPECT_EQ(reader.options.compress(), c.method) << c.arguments.front();
    EXPECT_EQ(reader.options.cipher(), c.cipher) << c.arguments.front();
    EXPECT_EQ(lines(reader.store.kept.take()), c.messages) << c.arguments.front();
  }
}

// ---- secrets in the argument vector ----

TEST(OptionsSecrets, PasswordsAreOverwrittenInTheArgumentVectorOnceRead) {
  // token is registered as a secret before init, so it is masked like password and copypass.
  Store store;
  store.env.secret("token");
  // Each secret value is overwritten in place, one x per character: s3cr3t gives six, "pa ss"
  // five, abc three, and the word -x after -password two. An empty value after "=" and the other
  // options stay as they are.
  Arguments argv({"vorlan", "--password=s3cr3t", "-copypass", "pa ss", "--name=box", "-token",
                  "abc", "--copypass=", "-password", "-x"});
  store.env.init(argv.argv(), argv.count());
  EXPECT_EQ(argv.at(1), "--password=xxxxxx");
  EXPECT_EQ(argv.at(3), "xxxxx");
  EXPECT_EQ(argv.at(4), "--name=box");
  EXPECT_EQ(argv.at(6), "xxx");
  EXPECT_EQ(argv.at(7), "--copypass=");
  EXPECT_EQ(argv.at(9), "xx");
  // Options read after the overwrite still give the original values, so the store holds its own
  // text of each secret.
  Options options(&store.env, &store.kept.fmk, &store.kept.log);
  EXPECT_EQ(options.text("copypass"), "pa ss");
  EXPECT_EQ(options.text("token"), "abc");
  // -password then -x: the word after a secret option is its value, whatever it begins with.
  EXPECT_EQ(options.text("password"), "-x");
}

TEST(OptionsSecrets, AWordAfterASecretOptionIsTheSecretWhateverItBeginsWith) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> argv;            // as it reads after the intake
    std::optional<std::string> password;      // the stored password
    std::optional<std::string> copypass;
  };
  const std::vector<Case> cases = {
      {{"-password", "-SECRET7"}, {"-password", "xxxxxxxx"}, "-SECRET7", std::nullopt},
      {{"-password", "--SECRET10"}, {"-password", "xxxxxxxxxx"}, "--SECRET10", std::nullopt},
      {{"-copypass", "-SECRET11", "--name=box"}, {"-copypass", "xxxxxxxxx", "--name=box"}, std::nullopt,
       "-SECRET11"},
      {{"-password", "--name=x", "--name=box"}, {"-password", "xxxxxxxx", "--name=box"}, "--name=x", std::nullopt},
      // The flag form takes no value: the word is a stray, not kept, and still overwritten.
      {{"--password", "-SECRET8"}, {"--password", "xxxxxxxx"}, std::nullopt, std::nullopt},
      {{"--copypass", "--SECRET12"}, {"--copypass", "xxxxxxxxxx"}, std::nullopt, std::nullopt},
      // A secret option misspelled with "=" is refused by name; its value is not left readable.
      {{"-password=SECRET16"}, {"-password=xxxxxxxx"}, std::nullopt, std::nullopt},
      {{"-password="}, {"-password="}, std::nullopt, std::nullopt},
      // Only the word right after: the next one is read as ever.
      {{"-password", "-SECRET9", "-name", "box"}, {"-password", "xxxxxxxx", "-name", "box"}, "-SECRET9",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
    Store store;
    // The program name goes first as argv[0], which is why each word is checked at index + 1.
    std::vector<std::string> texts{"vorlan"};
    texts.insert(texts.end(), c.arguments.begin(), c.arguments.end());
    Arguments argv(texts);
    store.env.init(argv.argv(), argv.count());
    for (size_t index = 0; index < c.argv.size(); ++index) EXPECT_EQ(argv.at(index + 1), c.argv[index]);
    Options options(&store.env, &store.kept.fmk, &store.kept.log);
    EXPECT_EQ(options.text("password"), c.password);
    EXPECT_EQ(options.text("copypass"), c.copypass);
    // Every secret in these cases contains SECRET, so one search shows that no problem message
    // repeats a secret's text.
    for (const std::string& problem : options.problems()) {
      EXPECT_EQ(problem.find("SECRET"), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace brivok
