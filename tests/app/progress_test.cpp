// The progress screen: frames rendered from a scene, and the screen object driven with an
// injected window size and clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/progress.hpp"
#include "app_support.hpp"

namespace brivok {
namespace {

using Scene = Progress::Scene;
using Window = Progress::Window;

// Every frame starts with this pair: ESC c resets the terminal and ESC[0m clears attributes.
// Checks on where a frame starts key on it.
const std::string kReset = "\033c\033[0m";
// One bar cell is a single space on a red, green or white background, then a reset. So the number
// of cells of a colour equals the number of times its string occurs in a frame.
const std::string kRed = "\033[41m \033[0m";
const std::string kGreen = "\033[42m \033[0m";
const std::string kWhite = "\033[47m \033[0m";

// Counts matches that do not overlap, because the search resumes past the end of each match. For
// example, "aaa" holds "aa" once.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The spinner line as render writes it: a space, the frame character in bold yellow, a reset and a
// newline.
std::string spinnerLine(const char* frame) {
  return std::string(" \033[33m\033[1m") + frame + "\033[0m\n";
}

// ---- pure frames ----

struct BarCase {
  unsigned short cols;
  uint8_t percent;
  // Expected counts of red, green and white cells for this width and percent.
  size_t red;
  size_t green;
  size_t white;
};

// In the cases, fill below 50 percent is red and fill from 50 up is green (40 and 49 are red, 50
// and 99 are green), and the rest of the bar is white. At 80 columns, 5 and 0 percent leave the
// whole 75-cell bar white. A 7-column window still gets a 2-cell bar.
TEST(ProgressRender, TheBarIsAlwaysFiveCellsNarrowerThanTheWindow) {
  const std::vector<BarCase> cases = {
      {80, 40, 27, 0, 48}, {80, 50, 0, 35, 40}, {80, 5, 0, 0, 75},   {80, 0, 0, 0, 75},
      {80, 99, 0, 74, 1},  {7, 99, 0, 1, 1},    {100, 6, 1, 0, 94},  {100, 49, 44, 0, 51},
  };
  for (const BarCase& c : cases) {
    Scene scene;
    scene.window = {c.cols, 24};
    scene.percent = c.percent;
    const std::string frame = Progress::render(scene);
    EXPECT_EQ(occurrences(frame, kRed), c.red) << c.cols << " " << int(c.percent);
    EXPECT_EQ(occurrences(frame, kGreen), c.green) << c.cols << " " << int(c.percent);
    EXPECT_EQ(occurrences(frame, kWhite), c.white) << c.cols << " " << int(c.percent);
    // Checks the table itself: 80 columns give 27 + 0 + 48 = 75 cells.
    EXPECT_EQ(c.red + c.green + c.white, c.cols - 5u);
  }
}

TEST(ProgressRender, AFrameWithoutTitleIsBarSpinnerDescriptionAndLogLine) {
  Scene scene;
  scene.window = {8, 3};
  // At 8 columns the bar has 3 cells, and 90 percent fills two of them green.
  scene.percent = 90;
  // Spinner index 3 draws a backslash and index 1 draws a slash.
  scene.spinner = 3;
  scene.description = "file.txt";
  scene.pending = "last words";
  EXPECT_EQ(Progress::render(scene),
            kReset + kGreen + kGreen + kWhite + " \033[33m\033[1m\\\033[0m\n" +
                " \033[34m\033[1mfile.txt\033[0m\n\n" + " last words\n\n");
  scene.description.clear();
  scene.pending.clear();
  scene.spinner = 1;
  // Without a description or a pending log line, the frame ends with the spinner line and one
  // blank line.
  EXPECT_EQ(Progress::render(scene), kReset + kGreen + kGreen + kWhite + spinnerLine("/") + "\n");
}

TEST(ProgressRender, NarrowWindowsShowNoBarNoSpinnerAndNoDescription) {
  Scene scene;
  scene.window = {6, 40};
  scene.percent = 50;
  scene.description = "file.txt";
  scene.pending = "note";
  // At 6 columns the bar would have one cell, yet the bar, spinner and description all vanish.
  // Only the pending log line remains, just as for a zero-size window.
  EXPECT_EQ(Progress::render(scene), kReset + " note\n\n");
  scene.window = {};
  EXPECT_EQ(Progress::render(scene), kReset + " note\n\n");
}

struct TitleCase {
  uint8_t percent;
  std::string status;
  std::string line;
};

TEST(ProgressRender, TheTitleLineFollowsThePicture) {
  const std::vector<TitleCase> cases = {
      {40, "2 min", "\r\n \033[36m\033[1mCreate container:\033[0m \033[32m\033[1m40%\033[0m "
                    "\033[33m\033[1m[2 min]\033[0m\r\n "},
      {40, "", "\r\n \033[36m\033[1mCreate container:\033[0m \033[32m\033[1m40%\033[0m\r\n "},
      {0, "2 min", "\r\n \033[36m\033[1mCreate container:\033[0m \033[32m\033[1m0%\033[0m\r\n "},
  };
  for (const TitleCase& c : cases) {
    Scene scene;
    scene.window = {6, 10};
    scene.percent = c.percent;
    scene.status = c.status;
    scene.title = "Create container";
    scene.datePattern = Progress::defaultPattern;
    // The title line opens with CR LF and shows the title and percent. It adds the status in
    // brackets only when the status is non-empty and the percent is non-zero, so the 0 percent
    // case drops "2 min".
    EXPECT_EQ(Progress::render(scene), kReset + Progress::renderLogo(scene) + c.line);
    // Without a date pattern the picture and the title line are left out.
    scene.datePattern.clear();
    // With no date pattern and a narrow window, only the reset is left.
    EXPECT_EQ(Progress::render(scene), kReset);
  }
}

struct LogoCase {
  unsigned short cols;
  unsigned short rows;
  bool pending;
  size_t indent;
  size_t margin;
};

// In these cases the indent is half the width up to 65 columns and (cols - 64) / 2 from 66 up, so
// 80 gives 8 and 200 gives 68. The top margin has the same shape with 40 in place of 64 (24 rows
// give 12, 60 give 10). A pending log line lifts the picture three rows, or from 2 down to 0 at 4
// rows.
TEST(ProgressRender, ThePictureIsCentredAndMovesUpForALogLine) {
  const std::vector<LogoCase> cases = {
      {80, 24, false, 8, 12},  {80, 24, true, 8, 9},   {200, 60, false, 68, 10},
      {200, 60, true, 68, 7},  {40, 4, false, 20, 2},  {40, 4, true, 20, 0},
      {0, 0, false, 0, 0},     {65, 41, false, 32, 20}, {66, 42, false, 1, 1},
  };
  for (const LogoCase& c : cases) {
    Scene scene;
    scene.window = {c.cols, c.rows};
    if (c.pending) scene.pending = "x";
    // The expected text: the margin newlines, one more newline, the indented bold blue heading and
    // a blank line. Then comes every picture line under the same indent.
    std::string expected = kReset + std::string(c.margin, '\n') + "\n" + std::string(c.indent, ' ') +
                           "\033[34m\033[1mBRIVOK - Vorlan\033[0m\n\n";
    for (const std::string& line : Progress::picture()) {
      expected += std::string(c.indent, ' ') + line + "\n";
    }
    EXPECT_EQ(Progress::renderLogo(scene), expected) << c.cols << "x" << c.rows;
  }
}

TEST(ProgressRender, ThePictureHas28LinesOf60ColumnsInItsColours) {
  const std::string start = "\033[0;37;5;47;107m";
  const std::string end = "\033[0m";
  ASSERT_EQ(Progress::picture().size(), 28u);
  for (const std::string& line : Progress::picture()) {
    // Each line opens with the same colour sequence and closes with a reset. Only the 60
    // characters between them are drawn, all taken from a fixed set of shading characters.
    ASSERT_EQ(line.substr(0, start.size()), start);
    ASSERT_EQ(line.substr(line.size() - end.size()), end);
    const std::string body = line.substr(start.size(), line.size() - start.size() - end.size());
    EXPECT_EQ(body.size(), 60u);
    EXPECT_EQ(body.find_first_not_of(" .:;t%SX8@"), std::string::npos) << body;
  }
}

TEST(ProgressRender, LogLinesAreColouredByKindAndControlBytesReplaced) {
  const std::string date = "12/01/2026 10:20:30";
  EXPECT_EQ(Progress::renderLogLine(Log::flag_t::INFO, date, "done"),
            "\033[32m\033[1mInfo\033[0m \033[32m12/01/2026 10:20:30 :\033[0m done");
  EXPECT_EQ(Progress::renderLogLine(Log::flag_t::WARNING, date, "careful"),
            "\033[33m\033[1mWarning\033[0m \033[33m12/01/2026 10:20:30 :\033[0m careful");
  // Control bytes in the message, here ESC and the newline, become '?', so stored text cannot move
  // the cursor or clear the screen.
  EXPECT_EQ(Progress::renderLogLine(Log::flag_t::ERROR, date, "bad\x1b[2J\n"),
            "\033[31m\033[1mError\033[0m \033[31m12/01/2026 10:20:30 :\033[0m bad?[2J?");
  // PLAIN gives the message bare. An unknown kind gives nothing, and an empty message gives
  // nothing even for INFO.
  EXPECT_EQ(Progress::renderLogLine(Log::flag_t::PLAIN, date, "plain"), "plain");
  EXPECT_EQ(Progress::renderLogLine(static_cast<Log::flag_t>(9), date, "odd"), "");
  EXPECT_EQ(Progress::renderLogLine(Log::flag_t::INFO, date, ""), "");
  // The result frame starts with the reset, so it replaces the progress screen.
  EXPECT_EQ(Progress::renderResult("Container created successfully"),
            kReset + "\r\n\033[36m\033[1mResult:\033[0m Container created successfully\r\n\r\n");
}

// ---- the screen object ----

class ProgressScreen : public ::testing::Test {
 protected:
  // Each injected source points at a fixture member: the clock returns now, the size returns
  // window, and output lands in written. Tests therefore steer time and size and read every write.
  // useUtc keeps the rendered log dates fixed.
  ProgressScreen() {
    testing::useUtc();
    screen.setClock([this] { return now; });
    screen.setWindow([this] { return window; });
    screen.setOutput([this](const std::string& text) { written.push_back(text); });
  }

  // The clock counts nanoseconds, so milliseconds are scaled by a million.
  void advance(int64_t milliseconds) { now += milliseconds * 1000000; }
  // Returns what has been written so far and leaves written empty for the next check.
  std::vector<std::string> take() { return std::exchange(written, {}); }

  Framework fmk;
  Log log{&fmk, ""};
  // Built before the screen, whose destructor may still write.
  int64_t now = testing::fixedNanoseconds;
  Window window{20, 10};
  std::vector<std::string> written;
  // Declared last, so it is built after, and destroyed before, the members its callbacks reach
  // through this.
  Progress screen{&fmk, &log};
};

TEST_F(ProgressScreen, TakesTheLogOverFromTheConsole) {
  // Constructing the screen switches the log to file and subscriber modes only, so messages reach
  // the screen instead of the console.
  EXPECT_EQ(log.mode(), (std::set<Log::mode_t>{Log::mode_t::FILE, Log::mode_t::SUBSCRIBER}));
}

TEST_F(ProgressScreen, RedrawsAtMostOnceASecondWithTheLatestValues) {
  // The first update draws at once. At 20 columns the 15-cell bar has no red cell at 10 percent.
  screen.update(10, "5 min");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(occurrences(written[0], kRed), 0u);
  advance(300);
  // This update comes 300 ms after the last frame, so it is only stored, not drawn.
  screen.update(60, "1 min");
  EXPECT_EQ(written.size(), 1u);
  advance(700);
  // A full second after the first frame, the description triggers a redraw that carries the stored
  // 60 percent and "1 min".
  screen.description("next.bin");
  const std::vector<std::string> frames = take();
  ASSERT_EQ(frames.size(), 2u);
  Scene expected;
  expected.window = window;
  expected.percent = 60;
  expected.status = "1 min";
  expected.description = "next.bin";
  // The spinner steps once per drawn frame: 0 for the first frame, 1 for this second one.
  expected.spinner = 1;
  EXPECT_EQ(frames[1], Progress::render(expected));
}

TEST_F(ProgressScreen, TheTitleAndPictureShowWhileATitleIsSet) {
  screen.title("Create container", "Container created successfully");
  // The default date pattern makes the frame carry the picture and the title line.
  screen.update(0, "");
  Scene expected;
  expected.window = window;
  expected.title = "Create container";
  expected.datePattern = Progress::defaultPattern;
  EXPECT_EQ(take(), std::vector<std::string>{Progress::render(expected)});
  // An empty format clears the date pattern, so the next frame has neither.
  screen.format("");
  advance(1000);
  screen.update(20, "soon");
  expected.datePattern.clear();
  expected.percent = 20;
  expected.status = "soon";
  expected.spinner = 1;
  EXPECT_EQ(take(), std::vector<std::string>{Progress::render(expected)});
}

TEST_F(ProgressScreen, AHundredPercentShowsTheResultOnceAndClears) {
  // Without a title there is no result text, so 100 percent writes nothing.
  screen.update(100, "");
  EXPECT_TRUE(take().empty());
  // Nothing was recorded: a description still finds no percent to redraw with.
  screen.description("a.txt");
  EXPECT_TRUE(take().empty());

  screen.title("Create container", "Container created successfully");
  // Before any percent, a description shows nothing, and above all not the result.
  screen.description("early.txt");
  EXPECT_TRUE(take().empty());
  screen.update(0, "");
  // The result is written at once, even though no time has passed since the previous frame.
  screen.update(100, "");
  const std::vector<std::string> frames = take();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], Progress::renderResult("Container created successfully"));
  // Cleared: no title, so later redraws come without the picture.
  advance(1000);
  screen.update(30, "");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].find("BRIVOK"), std::string::npos);
  take();
  screen.description("after.txt");
  // With the title cleared, 100 percent again writes nothing. The description comes within a
  // second of the last frame, so it draws nothing either.
  screen.update(100, "");
  EXPECT_TRUE(take().empty());
}

TEST_F(ProgressScreen, ALoggedWarningShowsOnceAtTheNextRedraw) {
  screen.update(10, "");
  take();
  // The warning waits as the pending log line, and nothing is written until a frame is due.
  log.print("Path name: \"%s\" is not found", Log::flag_t::WARNING, "/gone");
  EXPECT_TRUE(written.empty());
  advance(1000);
  screen.update(20, "");
  advance(1000);
  screen.update(30, "");
  const std::vector<std::string> frames = take();
  ASSERT_EQ(frames.size(), 2u);
  // The date comes from the fixed clock under UTC. The line follows a leading space and is
  // followed by a blank line.
  const std::string line =
      " \033[33m\033[1mWarning\033[0m \033[33m12/01/2026 10:20:30 :\033[0m Path name: \"/gone\" is "
      "not found\n\n";
  EXPECT_EQ(occurrences(frames[0], line), 1u);
  // The second frame no longer has the line: a pending line is dropped once it is drawn.
  EXPECT_EQ(occurrences(frames[1], line), 0u);
}

TEST_F(ProgressScreen, AnErrorAfterTheLastRedrawIsFlushedToTheUser) {
  screen.title("Create container", "Container created successfully");
  screen.update(0, "");
  screen.update(100, "");
  take();
  log.print("%s", Log::flag_t::ERROR, "This container cannot be edited");
  // flush writes the pending line alone, with no reset or bar, after the result has already
  // replaced the screen.
  screen.flush();
  EXPECT_EQ(take(), std::vector<std::string>{
                        " \033[31m\033[1mError\033[0m \033[31m12/01/2026 10:20:30 :\033[0m This "
                        "container cannot be edited\n\n"});
  // The line was consumed, so another flush writes nothing.
  screen.flush();
  EXPECT_TRUE(take().empty());
}

TEST_F(ProgressScreen, AClockSetBackRedrawsAtOnce) {
  screen.update(10, "");
  // Going five seconds back puts now before the last frame, and the update is drawn at once
  // instead of waiting a second.
  advance(-5000);
  screen.update(11, "");
  EXPECT_EQ(take().size(), 2u);
}

TEST(ProgressWindow, NoTerminalGivesAZeroSize) {
  Framework fmk;
  Log log(&fmk, "");
  Progress screen(&fmk, &log);
  testing::Capture out(1);
  // With no injected size, window() asks the terminal itself. Here it finds none and gives 0 by 0.
  const Window size = screen.window();
  out.take();
  EXPECT_EQ(size.cols, 0u);
  EXPECT_EQ(size.rows, 0u);
}

TEST(ProgressLifetime, TheLogForgetsTheScreenWhenItGoes) {
  Framework fmk;
  Log log(&fmk, "");
  std::vector<std::string> written;
  {
    Progress screen(&fmk, &log);
    screen.setOutput([&](const std::string& text) { written.push_back(text); });
    // Nothing has been drawn, so this line is still pending when the screen goes. The destructor
    // writes it through the output set above.
    log.print("%s", Log::flag_t::PLAIN, "pending at the end");
  }
  EXPECT_EQ(written, std::vector<std::string>{" pending at the end\n\n"});
  // A message after the screen is gone reaches no dangling subscriber.
  log.print("%s", Log::flag_t::PLAIN, "later");
}

}  // namespace
}  // namespace brivok
