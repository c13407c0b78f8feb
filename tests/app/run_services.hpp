#pragma once
// The services one run of a method needs, built over an option store without the program around
// them, with everything the run reports kept: its log, its output and the progress screen.

#include <string>
#include <vector>

#include "app/methods.hpp"
#include "app/options.hpp"
#include "app/progress.hpp"
#include "app_support.hpp"
#include "chrono/chrono.hpp"
#include "runtime/fs.hpp"

namespace brivok::testing {

// The services of a run over a store of the given options, with its reports kept.
struct Bench {
  explicit Bench(const std::vector<std::string>& arguments) {
    store.init(arguments);
    progress.setOutput([this](const std::string& text) { screen += text; });
    progress.setWindow([] { return Progress::Window{80, 40}; });
  }
  Services services() {
    return Services{store.kept.fmk, store.kept.log, fs, chrono, engine, progress, options,
                    [this](const std::string& text) { shown.push_back(text); }};
  }
  std::vector<std::string> errors() {
    std::vector<std::string> found;
    for (const Report& report : store.kept.take()) {
      if (report.flag == Log::flag_t::ERROR) found.push_back(report.text);
    }
    return found;
  }

  Store store;
  FS fs{&store.kept.fmk, &store.kept.log};
  Chrono chrono{&store.kept.fmk};
  Vorlan engine{&store.kept.fmk, &store.kept.log};
  // A log of its own: the screen subscribes to the log it is given, and the kept log keeps its own.
  Log screenLog{&store.kept.fmk, ""};
  Progress progress{&store.kept.fmk, &screenLog};
  Options options{&store.env, &store.kept.fmk, &store.kept.log};
  std::vector<std::string> shown;
  std::string screen;
};

}  // namespace brivok::testing
