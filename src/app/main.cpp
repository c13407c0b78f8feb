// vorlan: packs files and directories into a container and works on it afterwards. One run
// performs one method, named by the option "method"; see the usage text (no arguments, or -H).
#include <unistd.h>

#include <cstdlib>

#include "app/env.hpp"
#include "app/methods.hpp"
#include "app/options.hpp"
#include "app/progress.hpp"
#include "app/signals.hpp"
#include "app/staging.hpp"
#include "app/tool.hpp"
#include "chrono/chrono.hpp"
#include "engine/vorlan.hpp"
#include "runtime/fs.hpp"
#include "runtime/log.hpp"
#include "runtime/standard_output.hpp"
#include "text/fmk.hpp"
#include "text/sequences.hpp"

namespace {

using namespace brivok;

// One run; every service it builds is gone when it returns, the log's queued lines written.
int run(int argc, char** argv) {
  Framework fmk;
  Log log(&fmk, "");
  FS fs(&fmk, &log);
  Chrono chrono(&fmk);
  Vorlan engine(&fmk, &log);
  Progress progress(&fmk, &log);
  // Everything the signal path reaches is built before the signals and so outlives them.
  Staging staging;
  Signals signals(&fmk, &log);
  const Signals::Shutdown shutdown{[&engine] { engine.endProcess(); },
                                   [&engine, &staging] {
                                     // A packing placing its files ends them first, and
                                     // no worker is halfway through making one when the
                                     // folder is looked at.
                                     engine.holdPlacing();
                                     engine.holdWriting();
                                     staging.erase();
                                   },
                                   [&engine] {
                                     engine.abandonExtraction();
                                     engine.eraseTemp();
                                   },
                                   [&progress] { progress.flush(); }};
  signals.on([&log, shutdown](int signal) { crashSignal(signal, &log, shutdown); });
  Env env("VORLAN", "text", &fmk, &log);
  log.name("VORLAN");
  // Reports, log lines and the progress screen are one text for a terminal and for a pipe, a
  // file or a reader who asked for no colour; only the terminal gets the sequences.
  const bool coloured = tool::coloured(::isatty(STDOUT_FILENO) != 0, std::getenv("NO_COLOR"));
  const auto show = [coloured](const std::string& text) {
    standard_output::write(coloured ? text : withoutSequences(text));
  };
  log.colour(coloured);
  progress.setOutput(show);

  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  const std::string program = tool::programName(argv0, fs);
  env.init(argv, argc);
  const Options options(&env, &fmk, &log);
  // Nothing runs on options that are not understood: the problems go to the console (no log file
  // is set up from them).
  log.mode({Log::mode_t::CONSOLE});
  if (!tool::intake(env, options, log)) return 1;
  const std::string pattern = tool::datePattern(options);
  engine.format(pattern);
  log.format(pattern);
  if (!tool::setUpLog(log, options)) return 1;

  switch (tool::road(env)) {
    case tool::road_t::USAGE:
      show(tool::usage(program));
      return 0;
    case tool::road_t::BANNER:
      if (const auto fields = tool::bannerFields(argv0, fs, log)) show(reports::banner(*fields));
      return 0;
    case tool::road_t::RUN:
      break;
  }

  if (!signals.start()) return 1;
  const tool::Settings settings = tool::configure(engine, options, fmk);
  const Services services{fmk, log, fs, chrono, engine, progress, options, show, &staging};
  const int status = tool::dispatch(services, settings, pattern);
  // The work is done: a late Ctrl-C has nothing left to end, and must not kill the process while
  // the services write their last lines nor leave a status that says it was killed.
  signals.finish();
  return status;
}

}  // namespace

int main(int argc, char** argv) { return standard_output::settle(run(argc, argv)); }
