#include "app/tool.hpp"

#include "app/env.hpp"
#include "app/options.hpp"
#include "app/progress.hpp"
#include "engine/vorlan.hpp"
#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "runtime/os.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/ver.hpp"
#include "text/fmk.hpp"
#include "text/printable.hpp"

#ifndef VORLAN_VERSION
#error "VORLAN_VERSION comes from the build (the project's version)"
#endif
#ifndef VORLAN_SITE
#define VORLAN_SITE ""
#endif
#ifndef VORLAN_EMAIL
#define VORLAN_EMAIL ""
#endif

namespace brivok::tool {

std::string programName(const char* argv0, const FS& fs) {
  if (argv0 == nullptr || *argv0 == '\0') return {};
  const auto [name, extension] = fs.components(argv0, false, false);
  if (extension.empty()) return name;
  return name + "." + extension;
}

bool coloured(bool terminal, const char* noColor) {
  return terminal && (noColor == nullptr || *noColor == '\0');
}

namespace {

// A key a configuration file gave more than once, with the file: an option of "work" by its name,
// any other by the keys leading to it.
std::string repeatedKey(const std::vector<std::string>& keys, const std::string& config) {
  std::string named;
  if (keys.size() == 2 && keys.front() == "work") {
    named = "Option \"" + printable(keys.back()) + "\"";
  } else {
    for (const std::string& key : keys) named += (named.empty() ? "" : ".") + printable(key);
    named = "Member \"" + named + "\"";
  }
  return named + " is given more than once in configuration file \"" + printable(config) +
         "\": give it once, as which of its values was meant cannot be told";
}

}  // namespace

bool intake(Env& env, const Options& options, const Log& log) {
  std::vector<std::string> problems;
  if (env.count(true) != 0) {
    if (const auto config = options.text("config"); config && !config->empty()) {
      // A configuration reached through a link another user planted in /tmp would be theirs to
      // choose: it is not followed, as the system's protection of such links does.
      std::string refused;
      safe_path::openEntry(*config, refused);
      if (!refused.empty()) {
        problems.push_back("Configuration file \"" + printable(*config) + "\" goes through " +
                           safe_path::refusedLink(printable(refused)) + ": it is not followed");
      } else if (!env.filename(*config) && env.repeatedKeys().empty()) {
        problems.push_back("Configuration file \"" + printable(*config) + "\" could not be read");
      }
      for (const std::vector<std::string>& keys : env.repeatedKeys()) {
        problems.push_back(repeatedKey(keys, *config));
      }
    }
  }
  for (std::string& problem : options.problems()) problems.push_back(std::move(problem));
  for (const std::string& problem : problems) log.print("%s", Log::flag_t::ERROR, problem.c_str());
  return problems.empty();
}

road_t road(const Env& env) {
  // An empty store consults no environment: the environment alone never makes a run.
  if (env.count(true) == 0) return road_t::USAGE;
  for (const char* key : {"info", "H", "help", "h"}) {
    if (env.is(false, key, "")) return road_t::USAGE;
  }
  if (env.is(false, "version", "") || env.is(false, "V", "")) return road_t::BANNER;
  return road_t::RUN;
}

std::string datePattern(const Options& options) { return options.text("formatDate").value_or(defaultPattern); }

bool setUpLog(const Log& log, const Options& options) {
  const std::string file = options.text("log").value_or("");
  if (!file.empty()) {
    // The folder is reached as the system reaches it, never through a link's text read in
    // advance, and a link another user planted in a shared sticky folder is not followed.
    const auto [folder, name] = safe_path::folderAndName(file);
    std::string refused;
    posix::Descriptor opened = safe_path::openFolder(folder, true, refused);
    std::string why;
    if (!refused.empty()) {
      why = "it goes through " + safe_path::refusedLink(printable(refused));
    } else if (!opened.valid()) {
      why = posix::errorText(errno);
    } else {
      why = log.open(std::move(opened), name, file);
    }
    if (!why.empty()) {
      log.print("%s", Log::flag_t::ERROR,
                ("Option \"log\" names a file that cannot be the log, \"" + printable(file) +
                 "\": " + why)
                    .c_str());
      return false;
    }
  }
  if (options.flag("progress").value_or(false)) {
    log.mode({Log::mode_t::FILE, Log::mode_t::SUBSCRIBER});
  } else {
    log.mode({Log::mode_t::FILE, Log::mode_t::CONSOLE});
  }
  return true;
}

std::string usage(const std::string& program) {
  if (program.empty()) return {};
  return reports::usageText(methodLines(), program);
}

std::optional<reports::BannerFields> bannerFields(const char* argv0, const FS& fs, const Log& log) {
  if (argv0 == nullptr || *argv0 == '\0') return std::nullopt;
  const auto family = static_cast<unsigned>(OS().family());
  reports::BannerFields fields;
  fields.system = reports::systemName(family);
  if (fields.system.empty()) {
    log.print("%s", Log::flag_t::ERROR, "Operating system is not identified");
    return std::nullopt;
  }
  // A name found through PATH says nothing of where the program lies; the kernel knows.
  const std::string program = fs.realPath(std::string(argv0).find('/') == std::string::npos ? "/proc/self/exe" : argv0,
                                          true);
  const size_t slash = program.rfind('/');
  fields.directory = slash == std::string::npos ? program : program.substr(0, slash);
  fields.version = VORLAN_VERSION;
  fields.buildDate = reports::buildDate(__DATE__);
  fields.buildTime = __TIME__;
  fields.formatVersion = Vorlan::writtenVersion();
  fields.site = VORLAN_SITE;
  fields.email = VORLAN_EMAIL;
  return fields;
}

Settings configure(Vorlan& engine, const Options& options, const Framework& fmk) {
  Settings settings;
  if (const auto noedit = options.flag("noedit")) engine.editable(!*noedit);
  settings.method = options.text("method");
  if (!settings.method) return settings;

  settings.nid = options.id("nid");
  if (const auto list = options.list("blacklist")) engine.blacklist(*list);
  if (const auto list = options.list("whitelist")) engine.whitelist(*list);
  // One seal for the whole run: the engine hands it to its record and to every part file.
  Seal seal = engine.seal();
  if (const auto password = options.text("password"); password && !password->empty()) {
    seal.password.assign(*password);
    seal.salt.clear();
    seal.cipher = options.cipher().value_or(Hash::cipher_t::AES128);
  }
  if (const auto method = options.compress()) seal.method = *method;
  engine.seal(seal);
  if (const auto workers = options.workers()) engine.threads(*workers);
  if (const auto size = options.text("frameSize")) {
    engine.frameSize(fmk.transform(std::string(*size), Framework::transform_t::UPPER));
  }
  const uint32_t maxBox = options.number("maxBox").value_or(0);
  const uint32_t maxFrame = options.number("maxFrame").value_or(0);
  const uint32_t minFrame = options.number("minFrame").value_or(0);
  const uint32_t maxCache = options.number("maxCache").value_or(0);
  if (const auto optimize = options.flag("optimize")) engine.optimize(*optimize);
  // Called on every run: zeros stand for the part file's defaults.
  settings.ok = engine.scale(maxBox, maxFrame, minFrame, maxCache);
  return settings;
}

int dispatch(const Services& services, const Settings& settings, const std::string& pattern) {
  if (!settings.ok) {
    services.progress.flush();
    return 1;
  }
  if (!settings.method) return 0;
  const Method* method = findMethod(services.fmk, *settings.method);
  if (method == nullptr) {
    services.log.print("Method \"%s\" is not known", Log::flag_t::ERROR, printable(*settings.method).c_str());
    services.progress.flush();
    return 1;
  }
  Run run(services, *method, pattern, settings.nid);
  return run.execute();
}

}  // namespace brivok::tool
