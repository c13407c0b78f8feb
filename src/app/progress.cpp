/*
 * Draws a full-screen progress display as text and hands it to a sink that defaults to standard
 * output. The static render functions turn a Scene snapshot into text with escape sequences, and
 * the object holds the live state under one mutex. Each public entry locks that mutex and calls an
 * unlocked helper, so a frame is built and written whole. Log messages arrive through the
 * subscription made in the constructor and wait in pending until the next redraw or flush() prints
 * them. Updates below 100 percent redraw at most once per interval, and 100 or more shows the
 * result screen and clears the state.
 */
#include "app/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "runtime/error_line.hpp"
#include "runtime/standard_output.hpp"
#include "text/fmk.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

// Every full frame begins with this terminal reset, so a redraw replaces the previous screen
// instead of scrolling below it.
constexpr const char* resetScreen = "\033c\033[0m";
constexpr const char* lineStart = "\033[0;37;5;47;107m";
constexpr const char* lineEnd = "\033[0m";

// The picture without its colour sequences: a shaded globe with a V carved through it.
const char* const pictureRows[] = {
    "                                                            ",
    "                   ...%%%%%%%%%ttttt;;...                   ",
    "               ..%SSSSSSS%%%%%%%%%ttttt;;;:..               ",
    "            .SSSSSSSSSSSSSSS%%%%%%%ttttt;;;;:::.            ",
    "         ..SS@@@@@SSSSSSSSSSSS%%%%%%ttttt;@@@@@:...         ",
    "       ..SSSSS@@@@SSSSSSSSSSSS%%%%%%%ttttt@@@@:::....       ",
    "      .SSSSSSSS@@@@SSSSSSSSSSS%%%%%%%tttt@@@@;:::.....      ",
    "     .SSSSSSSSSS@@@@SSSSSSSSSS%%%%%%%ttt@@@@;;::::.....     ",
    "    %SSSSSSSSSSS@@@@@SSSSSSSS%%%%%%%ttt@@@@@;;::::......    ",
    "   .%SSSSSSSSSSSS@@@@@SSSSSS%%%%%%%%tt@@@@@;;;::::.......   ",
    "  .%%SSSSSSSSSSSSS@@@@SSSSS%%%%%%%%ttt@@@@;;;::::.........  ",
    "  %%%SSSSSSSSSSSSSS@@@@SS%%%%%%%%%ttt@@@@;;;;::::.........  ",
    " .%%%%SSSSSSSSSSSSS@@@@@%%%%%%%%tttt@@@@@;;;::::........... ",
    " .t%%%%%SSSSSSSSSSS%@@@@@%%%%%ttttt@@@@@;;;::::............ ",
    " .t%%%%%%%%%%%%%%%%%%@@@@%%%ttttttt@@@@;;:::::............. ",
    " .ttt%%%%%%%%%%%%%%%%%@@@@tttttttt@@@@;;:::::.............. ",
    "  ;tttt%%%%%%%%%%%%%%t@@@@@tttt;;@@@@@:::::...............  ",
    "  .;ttttttttttttttttttt@@@@@;;;;@@@@@:::::................  ",
    "   .;;tttttttttttttttttt@@@@;;;;@@@@::::.................   ",
    "    :;;;;;;ttttttt;;;;;;;@@@@;:@@@@::...................    ",
    "     .:;;;;;;;;;;;;;;;;;;;@@@@@@@@.....................     ",
    "      .::::::;;;;;;:::::::@@@@@@@@....................      ",
    "       ...::::::::::::::::.@@@@@@....................       ",
    "         ...................@@@@...................         ",
    "            ....................................            ",
    "               ..............................               ",
    "                   ......................                   ",
    "                                                            ",
};

}  // namespace

// The frames differ in width ("--" takes two columns). render() picks one with spinner modulo the
// array size, so any counter value is a valid index.
const std::array<const char*, 4> Progress::spinnerFrames = {"|", "/", "--", "\\"};

const std::vector<std::string>& Progress::picture() {
  // Built once, on the first call, with the colour sequences wrapped around each row;
  // initialisation of a function-local static is thread-safe in C++11 and later.
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> built;
    for (const char* row : pictureRows) built.push_back(std::string(lineStart) + row + lineEnd);
    return built;
  }();
  return lines;
}

std::string Progress::renderLogo(const Scene& scene) {
  const std::vector<std::string>& lines = picture();
  if (lines.empty()) return {};
  std::string text = resetScreen;
  // The indent is half the width minus 32 once the half exceeds 32: a 120-column window gives 60 -
  // 32 = 28 spaces before the product name and before each row.
  const unsigned half = scene.window.cols / 2;
  const std::string indent(half > 32 ? half - 32 : half, ' ');
  const unsigned middle = scene.window.rows / 2;
  // The top margin is half the height minus 20 once the half exceeds 20: 50 rows give 25 - 20 = 5
  // blank lines.
  unsigned margin = middle > 20 ? middle - 20 : middle;
  // A pending log line is printed below the picture, so three lines of margin are given up for it
  // without going below zero: a margin of 5 becomes 2, and a margin of 2 becomes 0.
  if (!scene.pending.empty()) margin = (margin > 3 ? margin : 3) - 3;
  text.append(margin, '\n');
  text += "\n" + indent + "\033[34m\033[1m" + productName + "\033[0m\n\n";
  for (const std::string& line : lines) text += indent + line + "\n";
  return text;
}

std::string Progress::render(const Scene& scene) {
  std::string text = resetScreen;
  const unsigned percent = scene.percent;
  // The logo and title line need both fields. Without a title or a date pattern the frame holds
  // only the bar, spinner, description and pending line.
  if (!scene.title.empty() && !scene.datePattern.empty()) {
    text += renderLogo(scene);
    text += "\r\n \033[36m\033[1m" + scene.title + ":\033[0m \033[32m\033[1m" +
            std::to_string(percent) + "%\033[0m";
    // The status appears only once some progress is recorded, so a status passed with 0 percent is
    // left out.
    if (percent > 0 && !scene.status.empty()) {
      text += " \033[33m\033[1m[" + scene.status + "]\033[0m";
    }
    text += "\r\n ";
  }
  const unsigned cols = scene.window.cols;
  // Below 7 columns none of the bar, spinner or description is drawn. An unreadable window, with 0
  // columns, lands here too.
  if (cols >= 7) {
    // Filled cells are the percent's share of the full width, but the bar always totals cols - 5
    // cells: at 40 percent of 80 columns filled is 32, giving 27 coloured cells and 80 - 32 = 48
    // white ones, 75 in all.
    const auto filled = static_cast<unsigned>(percent * static_cast<double>(cols) / 100.0);
    unsigned white = cols - 5;
    // Five filled cells or fewer count as no visible progress, and the whole bar stays white.
    if (filled > 5) {
      // The coloured cells switch background colour at 50 percent.
      const std::string cell = std::string("\033[4") + (percent < 50 ? "1" : "2") + "m \033[0m";
      for (unsigned index = 0; index < filled - 5; ++index) text += cell;
      white = cols > filled ? cols - filled : 0;
    }
    for (unsigned index = 0; index < white; ++index) text += "\033[47m \033[0m";
    text += std::string(" \033[33m\033[1m") + spinnerFrames[scene.spinner % spinnerFrames.size()] +
            "\033[0m\n";
    if (!scene.description.empty()) {
      // The description passes through printable(), so control bytes in a handled name never reach
      // the terminal.
      text += " \033[34m\033[1m" + printable(scene.description) + "\033[0m\n\n";
    } else {
      text += "\n";
    }
  }
  if (!scene.pending.empty()) text += " " + scene.pending + "\n\n";
  return text;
}

std::string Progress::renderResult(const std::string& result) {
  // Begins with the reset, so the result replaces whatever frame was shown last.
  return std::string(resetScreen) + "\r\n\033[36m\033[1mResult:\033[0m " + result + "\r\n\r\n";
}

std::string Progress::renderLogLine(Log::flag_t flag, const std::string& date,
                                    const std::string& text) {
  // An empty text yields an empty string, as does a flag outside the four cases.
  if (text.empty()) return {};
  const std::string shown = printable(text);
  switch (flag) {
    case Log::flag_t::PLAIN:
      return shown;
    case Log::flag_t::INFO:
      return "\033[32m\033[1mInfo\033[0m \033[32m" + date + " :\033[0m " + shown;
    case Log::flag_t::WARNING:
      return "\033[33m\033[1mWarning\033[0m \033[33m" + date + " :\033[0m " + shown;
    case Log::flag_t::ERROR:
      return "\033[31m\033[1mError\033[0m \033[31m" + date + " :\033[0m " + shown;
  }
  return {};
}

// The subscriber lambda captures this, so the destructor must unsubscribe before the members it
// touches are destroyed.
Progress::Progress(const Framework* fmk, const Log* log) : clock(fmk), fmk(fmk), logger(log) {
  if (logger != nullptr) {
    logger->mode({Log::mode_t::FILE, Log::mode_t::SUBSCRIBER});
    logger->subscribe([this](Log::flag_t flag, const std::string& text) { this->log(flag, text); });
  }
}

Progress::~Progress() {
  // The log waits for a delivery in progress before it lets the subscriber go.
  if (logger != nullptr) logger->subscribe(nullptr);
  // Runs after the unsubscribe, so no new message can replace the pending line while it is being
  // written.
  flush();
}

void Progress::log(Log::flag_t flag, const std::string& text) {
  try {
    std::lock_guard<std::mutex> hold(guard);
    // Messages are dropped when there is no text or no date pattern. The date is formatted even
    // for PLAIN, which does not display it.
    if (text.empty() || datePattern.empty()) return;
    if (flag != Log::flag_t::PLAIN && flag != Log::flag_t::INFO && flag != Log::flag_t::WARNING &&
        flag != Log::flag_t::ERROR) {
      return;
    }
    // Only the last message is kept: a second message before the next redraw replaces the first.
    pending = renderLogLine(flag, clock.format(datePattern, Chrono::storage_t::SYSTEM), text);
  } catch (const std::exception& error) {
    error_line::print(error.what());
  }
}

void Progress::title(const std::string& title, const std::string& resultText) {
  std::lock_guard<std::mutex> hold(guard);
  if (!title.empty()) titleText = title;
  if (!resultText.empty()) result = resultText;
}

void Progress::update(uint8_t newPercent, const std::string& newStatus) {
  try {
    std::lock_guard<std::mutex> hold(guard);
    updateLocked(newPercent, newStatus);
  } catch (const std::exception& error) {
    error_line::print(error.what());
  }
}

void Progress::description(const std::string& text) {
  try {
    std::lock_guard<std::mutex> hold(guard);
    descriptionText = text;
    // Without a recorded percent there is nothing to redraw, and above all no result to show
    // before the work has begun.
    if (!text.empty() && percent < 100) updateLocked(percent, status);
  } catch (const std::exception& error) {
    error_line::print(error.what());
  }
}

void Progress::updateLocked(uint8_t newPercent, const std::string& newStatus) {
  // At 100 or more the run's display ends. With no result text nothing is written and the state is
  // left as it was. Otherwise the result screen is written and the state is cleared, which sets
  // percent back to 101.
  if (newPercent >= 100) {
    if (result.empty()) return;
    write(renderResult(result));
    clearLocked();
    return;
  }
  status = newStatus;
  const uint64_t now = clock.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::SYSTEM);
  // A clock set back counts as due: the screen never freezes waiting for it.
  if (now >= lastRedraw && now - lastRedraw < redrawInterval) {
    // The percent is still recorded while throttled, so a later description() redraw uses the
    // latest value.
    percent = newPercent;
    return;
  }
  // lastRedraw starts at 0, so the first update always draws.
  lastRedraw = now;
  // newPercent is passed in explicitly, and pending is cleared only after the scene has copied it,
  // so a log line appears in exactly one frame.
  const Scene shown = scene(newPercent);
  percent = newPercent;
  // The spinner advances only when render() draws it, so a narrow window leaves it where it is.
  if (shown.window.cols >= 7) spinner = (spinner + 1) % spinnerFrames.size();
  pending.clear();
  write(render(shown));
}

Progress::Scene Progress::scene(uint8_t shownPercent) const {
  Scene built;
  // The terminal is queried on every redraw, so a resize shows at the next frame.
  built.window = windowLocked();
  built.percent = shownPercent;
  built.title = titleText;
  built.status = status;
  built.description = descriptionText;
  built.pending = pending;
  built.datePattern = datePattern;
  built.spinner = spinner;
  return built;
}

void Progress::format(const std::string& pattern) {
  std::lock_guard<std::mutex> hold(guard);
  datePattern = pattern;
}

void Progress::clear() {
  std::lock_guard<std::mutex> hold(guard);
  clearLocked();
}

void Progress::clearLocked() {
  // 101 means no percent is recorded, which keeps description() from redrawing until update()
  // records a value below 100.
  percent = 101;
  spinner = 0;
  titleText.clear();
  result.clear();
  descriptionText.clear();
}

Progress::Window Progress::window() const {
  std::lock_guard<std::mutex> hold(guard);
  return windowLocked();
}

Progress::Window Progress::windowLocked() const {
  // A source set through setWindow() replaces the terminal query.
  if (windowSource) return windowSource();
  // Zeroed, and used only when the call succeeds: standard output may be no terminal.
  struct winsize size {};
  // On failure the 0 x 0 window makes render() skip the bar and renderLogo() use no indent and no
  // margin.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

void Progress::logo() const {
  try {
    std::lock_guard<std::mutex> hold(guard);
    // renderLogo() reads only the window and pending from the scene, so the percent passed here
    // has no effect on the output.
    write(renderLogo(scene(percent)));
  } catch (const std::exception& error) {
    error_line::print(error.what());
  }
}

void Progress::flush() {
  try {
    std::lock_guard<std::mutex> hold(guard);
    if (pending.empty()) return;
    // Same layout as the pending line at the end of render().
    write(" " + pending + "\n\n");
    pending.clear();
  } catch (const std::exception& error) {
    error_line::print(error.what());
  }
}

// Every caller holds the mutex, so frames from different threads never interleave.
void Progress::write(const std::string& text) const {
  // An empty render produces no write at all, so a sink is never called with nothing.
  if (text.empty()) return;
  if (output) {
    output(text);
    return;
  }
  standard_output::write(text);
}

void Progress::setClock(std::function<int64_t()> nanoseconds) {
  std::lock_guard<std::mutex> hold(guard);
  // The replaced clock drives both the redraw throttle and the dates in log lines.
  clock.setClock(std::move(nanoseconds));
}

void Progress::setWindow(window_t source) {
  std::lock_guard<std::mutex> hold(guard);
  windowSource = std::move(source);
}

void Progress::setOutput(output_t sink) {
  std::lock_guard<std::mutex> hold(guard);
  output = std::move(sink);
}

}  // namespace brivok
