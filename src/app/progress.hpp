#pragma once
// The full-screen progress display of long runs: a picture, a title line with the percent and
// the remaining time, a bar, a spinner, the name being handled and the last log message, redrawn
// at most once a second, and a result screen at 100 percent.
//
// What a redraw shows is a pure function of a Scene (render()); the object keeps the state,
// throttles, and hands the text to its output. One mutex guards the state and keeps each frame
// whole; nothing is logged while it is held, and the log's subscriber call (made under the log's
// own lock) only takes it, so the two locks are always taken in that one order.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "chrono/chrono.hpp"
#include "runtime/log.hpp"

namespace brivok {

class Framework;

class Progress {
 public:
  // The terminal size; 0 x 0 when it cannot be read (not a terminal).
  struct Window {
    unsigned short cols = 0;
    unsigned short rows = 0;
  };
  using window_t = std::function<Window()>;
  using output_t = std::function<void(const std::string&)>;

  // Everything one redraw depends on.
  struct Scene {
    Window window;
    uint8_t percent = 0;
    std::string title;
    std::string status;       // the remaining-time text
    std::string description;  // the name being handled
    std::string pending;      // the last log line, formatted
    std::string datePattern;
    size_t spinner = 0;       // index into spinnerFrames
  };

  static constexpr const char* productName = "BRIVOK - Vorlan";
  static constexpr const char* defaultPattern = "%m/%d/%Y %H:%M:%S";
  static constexpr uint64_t redrawInterval = 1000;  // milliseconds
  static const std::array<const char*, 4> spinnerFrames;

  // The picture: 28 lines of 60 columns, each within its colour sequences.
  static const std::vector<std::string>& picture();
  // The picture with its reset, top margin and product name, placed for the scene's window.
  static std::string renderLogo(const Scene& scene);
  // A redraw: reset, picture and title line (when there is a title and a date pattern), bar,
  // spinner, description and pending log line.
  static std::string render(const Scene& scene);
  // The screen shown at 100 percent.
  static std::string renderResult(const std::string& result);
  // A log message as the screen shows it; "" for an empty text or a kind it does not show.
  static std::string renderLogLine(Log::flag_t flag, const std::string& date,
                                   const std::string& text);

  // Switches the log's outputs to file and subscriber and subscribes this screen. Neither
  // pointer is owned; both must outlive the screen.
  Progress(const Framework* fmk, const Log* log);
  // Unsubscribes from the log and shows a log line that no redraw has shown.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The log's subscriber: the message becomes the pending line of the next redraw.
  void log(Log::flag_t flag, const std::string& text);
  // Replaces the title and the result text, each only when the new one is not empty.
  void title(const std::string& title, const std::string& result);
  // Records the percent and the status; redraws when the last redraw is a second old; at 100
  // percent or more shows the result screen (when there is a result) and clears.
  void update(uint8_t percent, const std::string& status);
  // Replaces the description; a non-empty one redraws like update() with the last values, once
  // a percent below 100 is recorded.
  void description(const std::string& text);
  void format(const std::string& pattern);
  // No percent, the first spinner frame, and no title, result or description.
  void clear();
  Window window() const;
  // Writes the picture for the current window.
  void logo() const;
  // Shows the pending log line now, when there is one: a refusal or an error logged after the
  // last redraw must reach the user before the run ends.
  void flush();

  // The clock (nanoseconds since 1970) and the window size, for tests; the output, where the
  // screen goes instead of standard output (the tool's, which leaves the sequences to terminals).
  void setClock(std::function<int64_t()> nanoseconds);
  void setWindow(window_t source);
  void setOutput(output_t sink);

 private:
  void updateLocked(uint8_t percent, const std::string& status);
  void clearLocked();
  Scene scene(uint8_t percent) const;
  Window windowLocked() const;
  void write(const std::string& text) const;

  mutable std::mutex guard;  // guards every member below but fmk and logger
  Chrono clock;
  uint64_t lastRedraw = 0;
  uint8_t percent = 101;  // 101: none recorded
  std::string titleText;
  std::string result;
  std::string datePattern = defaultPattern;
  std::string pending;
  std::string status;
  std::string descriptionText;
  size_t spinner = 0;
  window_t windowSource;
  output_t output;
  const Framework* fmk;
  const Log* logger;
};

}  // namespace brivok
