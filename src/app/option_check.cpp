// The check of a run's options before anything runs: every name must be one the tool reads, and
// every value one it can use. A typo in a name or a value would otherwise fall back to a default
// and, for a password, silently pack an unencrypted container.

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <limits>

#include "app/options.hpp"
#include "container/ovik.hpp"
#include "container/ovik_format.hpp"
#include "engine/vorlan.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"
#include "text/levenshtein.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

using value_t = Options::value_t;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "one of A | B | C" of a table of names.
template <typename Table>
std::string oneOf(const Table& table) {
  std::string text = "one of ";
  for (size_t index = 0; index < table.size(); ++index) text += (index == 0 ? "" : " | ") + std::string(table[index].text);
  return text;
}

// What a value must be, as the messages say it.
std::string expected(value_t value) {
  switch (value) {
    case value_t::ANY:
    case value_t::TEXT:
    case value_t::METHOD:
      return "a value";
    case value_t::FLAG:
      return "true or false (or on, off, yes, no)";
    case value_t::LIST:
      return "a value or a list of values joined by \"|\"";
    case value_t::NUMBER:
      return "an unsigned integer up to 4294967295";
    case value_t::THREADS:
      return "an unsigned integer up to 65535";
    case value_t::ID:
      return "a node id (an unsigned integer)";
    case value_t::IDS:
      return "node ids (unsigned integers joined by \"|\")";
    case value_t::CIPHER:
      return oneOf(Options::cipherNames);
    case value_t::COMPRESS:
      return oneOf(Options::compressNames);
    case value_t::SIZE:
      return "a size from 1 MB to 20 GB in whole bytes: a number, one space or none, and one unit of "
             "B, KB, MB, GB, TB in any case (64MB, 1.5 GB, 1048576B)";
  }
  return "a value";
}

// Where an option came from, as the messages name it after the option.
std::string origin(const Env& env, const std::string& key) {
  const auto from = env.source(key);
  if (!from) return {};
  switch (*from) {
    case Env::source_t::ENVIRONMENT: {
      std::string name = key;
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return " (from VORLAN_" + printable(name) + ")";
    }
    case Env::source_t::FILE:
      return " (in the configuration file)";
    case Env::source_t::INPUT:
      return " (from standard input)";
    case Env::source_t::ARGUMENT:
      break;
  }
  return {};
}

// The frame limits a run takes, zero or none standing for the part file's defaults. A frame holds
// up to maxFrame + minFrame bytes before it is compressed, and its offsets and lengths are 32-bit
// fields of the file: each limit may take only what the other leaves of them.
struct FrameLimits {
  std::optional<uint32_t> frameGiven;
  std::optional<uint32_t> tailGiven;
  uint64_t frame = Ovik::defaultMaxFrame;
  uint64_t tail = Ovik::defaultMinFrame;
};

FrameLimits frameLimits(const Options& quiet) {
  FrameLimits limits;
  limits.frameGiven = quiet.number("maxFrame");
  limits.tailGiven = quiet.number("minFrame");
  if (limits.frameGiven.value_or(0) != 0) limits.frame = *limits.frameGiven;
  if (limits.tailGiven.value_or(0) != 0) limits.tail = *limits.tailGiven;
  return limits;
}

// The largest number an option of that kind takes, as far as it can be told alone: a frame limit
// with the other one as given.
uint64_t largestNumber(const Options& quiet, const std::string& key) {
  if (key == "maxFrame") return ovik_format::fieldLimit - frameLimits(quiet).tail;
  if (key == "minFrame") return ovik_format::fieldLimit - frameLimits(quiet).frame;
  return std::numeric_limits<uint32_t>::max();
}

}  // namespace

const std::vector<Options::Known>& Options::known() {
  // Every option the tool reads, with the value it needs.
  static const std::vector<Known> table = {
      {"method", value_t::METHOD, false},    {"vorlan", value_t::TEXT, false},
      {"src", value_t::TEXT, false},         {"dest", value_t::TEXT, false},
      {"name", value_t::TEXT, false},        {"nid", value_t::ID, false},
      {"nids", value_t::IDS, false},         {"password", value_t::TEXT, true},
      {"copypass", value_t::TEXT, true},     {"cipher", value_t::CIPHER, false},
      {"compress", value_t::COMPRESS, false}, {"workers", value_t::THREADS, false},
      {"frameSize", value_t::SIZE, false},   {"maxBox", value_t::NUMBER, false},
      {"maxFrame", value_t::NUMBER, false},  {"minFrame", value_t::NUMBER, false},
      {"maxCache", value_t::NUMBER, false},  {"optimize", value_t::FLAG, false},
      {"noedit", value_t::FLAG, false},      {"progress", value_t::FLAG, false},
      {"status", value_t::FLAG, false},      {"exact", value_t::FLAG, false},
      {"absolute", value_t::FLAG, false},    {"blacklist", value_t::LIST, false},
      {"whitelist", value_t::LIST, false},   {"author", value_t::TEXT, false},
      {"contacts", value_t::TEXT, false},    {"copyright", value_t::TEXT, false},
      {"description", value_t::TEXT, false}, {"formatDate", value_t::TEXT, false},
      {"log", value_t::TEXT, false},         {"config", value_t::TEXT, false},
      {"info", value_t::ANY, false},         {"H", value_t::ANY, false},
      {"help", value_t::ANY, false},         {"h", value_t::ANY, false},
      {"version", value_t::ANY, false},      {"V", value_t::ANY, false},
      // The line of standard input is stored under this name.
      {"text", value_t::ANY, false},
  };
  return table;
}

const Options::Known* Options::find(const std::string& key) {
  for (const Known& option : known()) {
    if (key == option.key) return &option;
  }
  return nullptr;
}

std::string Options::nearest(const std::string& name) {
  const std::string folded = lower(name);
  if (folded.empty()) return {};
  const Levenshtein distances;
  std::string best;
  unsigned bestDistance = 0;
  for (const Known& option : known()) {
    const std::string candidate = lower(option.key);
    const unsigned distance = candidate == folded ? 0 : distances.damerau(folded, candidate);
    // Near enough: at most two edits, and fewer than a third of the longer name, so that a
    // one-letter name is never taken for another one-letter name.
    const size_t longer = std::max(folded.size(), candidate.size());
    if (distance > 2 || distance * 3 > longer) continue;
    if (best.empty() || distance < bestDistance) {
      best = option.key;
      bestDistance = distance;
    }
  }
  return best;
}

std::string Options::problem(const Known& option) const {
  const std::string key = option.key;
  if (option.value == value_t::ANY) return {};
  const std::string where = origin(*env, key);
  const std::string wanted =
      option.value == value_t::NUMBER
          ? "an unsigned integer up to " + std::to_string(largestNumber(Options(env, fmk, nullptr), key))
          : expected(option.value);
  const std::string needs = "Option \"" + printable(key) + "\"" + where + " needs " + wanted;
  if (env->blank(key) && !env->exist(false, key)) return needs;
  if (!env->exist(false, key)) return {};
  const std::optional<std::string> given = env->given(key);
  // The text as written, blanks around it kept: a number or a size takes none. A number from the
  // configuration file has no written text but its given one.
  std::optional<std::string> written = env->written(key);
  if (!written) written = given;
  // A bare flag, or a list or object from the configuration file, gives no text.
  const std::string shown =
      option.secret || !written ? std::string() : ", not \"" + printable(*written) + "\"";
  // The unsigned integers are digits alone: a sign or blanks would be read past in silence.
  const auto digitsAlone = [&written](std::string_view more) {
    if (!written || written->empty()) return true;
    const std::string allowed = "0123456789" + std::string(more);
    return written->find_first_not_of(allowed) == std::string::npos;
  };
  const auto present = [&](Env::type_t type) { return env->isType(false, type, key); };
  bool usable = true;
  switch (option.value) {
    case value_t::ANY:
      break;
    case value_t::TEXT:
    case value_t::METHOD:
      usable = given && !given->empty() && !env->blank(key);
      break;
    case value_t::FLAG:
      usable = present(Env::type_t::BOOL) || (given && flagWord(*fmk, *given));
      break;
    case value_t::LIST:
      usable = present(Env::type_t::ARRAY) || (given && !given->empty());
      // An entry that can match no file would pass in silence what the list was to keep out.
      for (const std::string& entry :
           Options(env, fmk, nullptr).list(key).value_or(std::vector<std::string>{})) {
        if (usable && !vorlan_rules::listEntry(entry)) {
          return "Entry \"" + printable(entry) + "\" of option \"" + printable(key) + "\"" + where +
                 " can never match: give an extension (pem, .pem or *.pem) or a whole file name "
                 "(.env, secrets.json)";
        }
      }
      break;
    case value_t::NUMBER:
      usable = present(Env::type_t::UINT) && digitsAlone("");
      break;
    case value_t::THREADS:
      usable = present(Env::type_t::UINT) && env->get<unsigned int>(false, key) <= 65535 &&
               digitsAlone("");
      break;
    case value_t::ID:
      usable = present(Env::type_t::UINT64) && digitsAlone("");
      break;
    case value_t::IDS:
      usable = Options(env, fmk, nullptr).ids(key).has_value() && digitsAlone("|");
      break;
    case value_t::CIPHER:
      usable = given && cipherCode(*fmk, *given).has_value();
      break;
    case value_t::COMPRESS:
      usable = given && compressMethod(*fmk, *given).has_value();
      break;
    case value_t::SIZE: {
      const std::optional<double> bytes = written ? sizeBytes(*fmk, *written) : std::nullopt;
      // The rule the engine applies to the size, before any limit of the run is set.
      usable = bytes && vorlan_rules::frameSizeFor(*bytes, Ovik::defaultMaxBox) != 0;
      break;
    }
  }
  return usable ? std::string() : needs + shown;
}

std::vector<std::string> Options::together() const {
  std::vector<std::string> found;
  const Options quiet(env, fmk, nullptr);
  const auto given = [&quiet](const char* key) { return !quiet.text(key).value_or("").empty(); };
  const auto named = [this](const char* key) { return "Option \"" + std::string(key) + "\"" + origin(*env, key); };

  // A cipher is a kind of encryption, and only a password encrypts.
  if (env->exist(false, "cipher") && !env->exist(false, "password")) {
    found.push_back(named("cipher") + " needs \"password\" as well: without a password nothing is encrypted");
  }

  // A copy password is kept only in the author record of a new container that can be edited; a
  // run that dropped it would leave open to every edit what was meant to be guarded.
  const std::string method = quiet.text("method").value_or("");
  if (given("copypass") && fmk->compare(method, "INTRACT")) {
    std::string missing;
    if (quiet.flag("noedit").value_or(false)) {
      found.push_back(named("copypass") +
                      " cannot go with \"noedit\": a container made with noedit can never be edited, so no copy "
                      "password is kept");
    } else if (!given("copyright")) {
      missing = "\"copyright\" is not given";
    } else if (!given("author") && !given("description")) {
      missing = "neither \"author\" nor \"description\" is given";
    }
    if (!missing.empty()) {
      found.push_back(named("copypass") +
                      " needs \"copyright\" and an \"author\" or a \"description\": the copy password is kept "
                      "only in such an author record, and " + missing);
    }
  }

  // Edit protection and the author record are fixed when a container is packed: an edit keeps
  // those its container has. Asked of an edit itself, they would be dropped while the run says
  // done, and the container stay as open to edits as before. Standing settings (the environment,
  // a configuration file) are meant for the packs among the runs they serve, and stay quiet.
  static constexpr std::array<const char*, 5> editMethods = {"APPEND", "DELETE", "MKLINK", "MOVE", "RENAME"};
  const bool edit = std::any_of(editMethods.begin(), editMethods.end(),
                                [&](const char* name) { return fmk->compare(method, name); });
  if (edit) {
    const auto askedHere = [this](const char* key) {
      const auto from = env->source(key);
      return from == Env::source_t::ARGUMENT || from == Env::source_t::INPUT;
    };
    for (const char* key : {"noedit", "author", "contacts", "copyright", "description"}) {
      const bool set = std::string_view(key) == "noedit" ? quiet.flag(key).value_or(false) : given(key);
      if (set && askedHere(key)) {
        found.push_back(named(key) +
                        " is kept only by a new container (INTRACT): an edit keeps the protection and the author "
                        "record its container was packed with");
      }
    }
  }

  // A sum of the frame limits beyond the fields could make no frame at all.
  const FrameLimits limits = frameLimits(quiet);
  const uint64_t frameLimit = limits.frame;
  const uint64_t tailLimit = limits.tail;
  if (frameLimit + tailLimit > ovik_format::fieldLimit) {
    const bool frameGiven = limits.frameGiven.value_or(0) != 0;
    const char* key = frameGiven ? "maxFrame" : "minFrame";
    const uint64_t other = frameGiven ? tailLimit : frameLimit;
    found.push_back(named(key) + " needs at most " + std::to_string(ovik_format::fieldLimit - other) +
                    ", so that maxFrame + minFrame (" + std::to_string(frameLimit) + " + " +
                    std::to_string(tailLimit) + ") fit in " + std::to_string(ovik_format::fieldLimit) +
                    " bytes, not \"" + std::to_string(frameGiven ? frameLimit : tailLimit) + "\"");
    return found;
  }

  // Files are cut into pieces of half a frame, and no stored item may pass maxBox; nor may a frame
  // read back, which holds up to maxFrame + minFrame bytes before it is compressed and may come
  // out larger (no codec doubles it).
  if (const std::optional<uint32_t> box = quiet.number("maxBox"); box && *box != 0) {
    uint64_t frame = Vorlan::defaultFrameSize;
    if (const auto size = quiet.text("frameSize")) {
      frame = vorlan_rules::frameSizeFor(sizeBytes(*fmk, *size).value_or(0), Ovik::defaultMaxBox);
    }
    const uint64_t piece = vorlan_rules::pieceSize(frame);
    const uint64_t stored = 2 * (frameLimit + tailLimit);
    const uint64_t least = std::max(piece, stored);
    if (*box < least) {
      found.push_back(named("maxBox") + " needs 0 (the default, 10 GB) or at least " + std::to_string(least) +
                      " bytes, so that a piece of a file (half of frameSize: " + std::to_string(piece) +
                      ") and a frame read back (twice maxFrame + minFrame: " + std::to_string(stored) +
                      ") fit, not \"" + std::to_string(*box) + "\"");
    }
  }
  return found;
}

std::vector<std::string> Options::problems() const {
  std::vector<std::string> found;
  if (env == nullptr || fmk == nullptr) return found;
  try {
    // Options the environment gives are checked like the others: asking for each brings it in.
    for (const Known& option : known()) {
      if (option.value != value_t::ANY) env->exist(false, option.key);
    }
    for (const std::string& key : env->keys(false)) {
      const Known* option = find(key);
      if (option != nullptr) {
        if (std::string text = problem(*option); !text.empty()) found.push_back(std::move(text));
        continue;
      }
      // -password=x names the option "password=x": the value is not repeated, it may be a secret.
      const size_t equals = key.find('=');
      const std::string name = key.substr(0, equals);
      const std::string shown = printable(name) + (equals == std::string::npos ? "" : "=...");
      std::string text = "Option \"" + shown + "\"" + origin(*env, key) + " is not known";
      const std::string near = nearest(name);
      if (near.empty()) {
        text += " (-H lists the options)";
      } else if (equals != std::string::npos && near == name) {
        text += ": did you mean \"--" + near + "=...\" or \"-" + near + " ...\"?";
      } else {
        text += ": did you mean \"" + near + "\"?";
      }
      found.push_back(std::move(text));
    }
    for (const Env::Stray& stray : env->strayWords()) {
      const std::string what =
          stray.secretOf.empty()
              ? "Argument \"" + printable(stray.word) + "\" is not an option"
              : "A word after the " + stray.secretOf + " option was not understood";
      found.push_back(what + ": options are given as --key=value or -key value");
    }
    if (found.empty()) {
      for (std::string& text : together()) found.push_back(std::move(text));
    }
    for (const std::string& member : env->keys(true)) {
      if (member == "work") continue;
      found.push_back("Member \"" + printable(member) +
                      "\" of the configuration file is not known: options belong in its \"work\" object");
    }
  } catch (const std::exception& error) {
    found.emplace_back(error.what());
  }
  return found;
}

}  // namespace brivok
