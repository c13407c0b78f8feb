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
// Usage when nothing at all was given or info/H is, else the banner when version/V is, else a
// run.
road_t road(const Env& env);
// The date pattern of the log, the engine and the reports.
std::string datePattern(const Options& options);
// Log outputs (file with console, or with the progress screen) and the log file.
void setUpLog(const Log& log, const FS& fs, const Options& options);

// Merges the configuration file named by "config" and gives the usage text ("" without a
// program name).
std::string usage(Env& env, const Options& options, const std::string& program);
// The banner's fields for the program at argv0; nothing when argv0 is empty or the operating
// system is not one the banner names (said in the log).
std::optional<reports::BannerFields> bannerFields(const char* argv0, const FS& fs, const Log& log);

// What the start-up read for a run.
struct Settings {
  std::optional<std::string> method;  // the method's name; nothing: no method runs
  std::optional<uint64_t> nid;
};
// Applies the engine's settings from the options; "noedit" first, and nothing more when no
// method is named.
Settings configure(Vorlan& engine, const Options& options, const Framework& fmk);
// Runs the named method; its exit status. A name that names no method is an error.
int dispatch(const Services& services, const Settings& settings, const std::string& pattern);

}  // namespace tool

}  // namespace brivok
