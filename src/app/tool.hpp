#pragma once
// The start-up of the tool between building its services and running a method: the program's
// name, the log's date pattern, outputs and file, the choice of road, the usage text and the
// banner, the engine's settings and the dispatch of the method named by "method".

#include <cstdint>
#include <optional>
#include <string>

#include "app/methods.hpp"
#include "app/reports.hpp"

namespace brivok {

class Env;
class FS;
class Framework;
class Log;
class Options;
class Vorlan;

namespace tool {

enum class road_t : uint8_t { USAGE = 1, BANNER = 2, RUN = 3 };

inline constexpr const char* defaultPattern = "%m/%d/%Y %H:%M:%S";

// The last component of the program's path, as the usage text names it; "" for a missing or
// empty argv[0].
std::string programName(const char* argv0, const FS& fs);
// Whether what the tool prints carries colours and the progress screen's terminal sequences:
// only on a terminal, and not when NO_COLOR is set to a non-empty text (noColor: its value, null
// when unset).
bool coloured(bool terminal, const char* noColor);
// Reads the configuration file named by "config" into the store (refusing one that gives a key
// more than once in an object) and checks every option of the run (Options::problems). Each
// problem is logged as an error; false when there is one, and then nothing is to run.
bool intake(Env& env, const Options& options, const Log& log);
// Usage when nothing at all was given or info/H/help/h is, else the banner when version/V is,
// else a run.
road_t road(const Env& env);
// The date pattern of the log, the engine and the reports.
std::string datePattern(const Options& options);
// The log file named by "log" (its folder made where missing), then the log outputs (file with
// console, or with the progress screen). A log file that cannot be used is said as an error and
// gives false: nothing is to run.
bool setUpLog(const Log& log, const Options& options);

// The usage text ("" without a program name).
std::string usage(const std::string& program);
// The banner's fields for the program at argv0; nothing when argv0 is empty or the operating
// system is not one the banner names (said in the log).
std::optional<reports::BannerFields> bannerFields(const char* argv0, const FS& fs, const Log& log);

// What the start-up read for a run.
struct Settings {
  std::optional<std::string> method;  // the method's name; nothing: no method runs
  std::optional<uint64_t> nid;
  bool ok = true;
};
// Applies the engine's settings from the options; "noedit" first, and nothing more when no
// method is named. ok is false when the engine refused a setting (it says why).
Settings configure(Vorlan& engine, const Options& options, const Framework& fmk);
// Runs the named method; its exit status. A name that names no method is an error.
int dispatch(const Services& services, const Settings& settings, const std::string& pattern);

}  // namespace tool

}  // namespace brivok
