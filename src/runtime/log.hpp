#pragma once
// The one reporting channel of the system: a subscriber, the console (coloured and framed) and a
// log file that is compressed into a dated ".gz" copy once it reaches its size limit.
//
// The log file is opened relative to its folder and never through a link at its name: a name that
// is a link, anything but a regular file (a fifo, a device, a socket, a folder), a file of another
// user or a file with more than one hard link is refused, so that nobody who may write the folder
// steers the lines (or the rotation) into a file, or to a reader, of their choice.
//
// Several processes may share one log file: each line is appended, and the file rotated, under an
// exclusive flock(2) on the file the name stands for, so that it is rotated once, whoever passes
// the limit, and every line lands in exactly one copy or in the log. Whoever may read the log may
// hold that lock too: a lock held while the log does not change is waited for about a second,
// once; the lines are then appended without it (and rotate nothing), and a warning says so.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chrono/chrono.hpp"
#include "runtime/posix.hpp"
#include "runtime/screen.hpp"
#include "text/fmk.hpp"

namespace brivok {

class Log {
 public:
  // The kind of a message: it selects the level filter, the prefix and the colour; no kind ends
  // the process.
  enum class flag_t : uint8_t { PLAIN = 0, INFO = 1, WARNING = 2, ERROR = 3 };

  // Which kinds pass print(); any other value lets nothing pass, and PLAIN passes only at ALL.
  enum class level_t : uint8_t {
    NONE = 0,
    INFO = 1,
    WARNING = 2,
    ERROR = 3,
    INFO_WARNING = 4,
    INFO_ERROR = 5,
    WARNING_ERROR = 6,
    ALL = 7,
  };

  // Outputs: the file only while a file name is set, the subscriber only while one is installed.
  enum class mode_t : uint8_t { FILE = 1, CONSOLE = 2, SUBSCRIBER = 3 };

  // When a console message with a kind stands between the START and END lines; any other value
  // behaves as NONE.
  enum class separator_t : uint8_t { NONE = 0, LARGE = 1, ALWAYS = 2 };

  using subscriber_t = std::function<void(flag_t, const std::string&)>;

  // One message on its way to the outputs.
  struct Payload {
    flag_t flag = flag_t::PLAIN;
    std::string text;

    Payload() = default;
    Payload(flag_t kind, std::string message) : flag(kind), text(std::move(message)) {}
    Payload(const Payload&) = default;
    Payload& operator=(const Payload&) = default;
    // A moved-from Payload keeps its kind and is left with an empty text.
    Payload(Payload&& other) noexcept : flag(other.flag), text(std::move(other.text)) {
      other.text.clear();
    }
    Payload& operator=(Payload&& other) noexcept {
      if (this != &other) {
        flag = other.flag;
        text = std::move(other.text);
        other.text.clear();
      }
      return *this;
    }
    bool operator==(const Payload& other) const = default;
  };

  // Largest buffer, in wide characters, the wide printf-style form grows to; a longer message is
  // dropped.
  static constexpr size_t wideLimit = Framework::wideFormatLimit;
  // How long the destructor (and turning the asynchronous flag off) lets the worker deliver
  // queued messages; what is left then is dropped with a message on standard error.
  static constexpr std::chrono::nanoseconds drainLimit = std::chrono::seconds(5);

  Log(const Framework* fmk, const std::string& filename);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // printf-style message. Formats are fixed texts; outside text goes behind "%s". An empty format,
  // a kind the level rejects, a formatting error or an empty result deliver nothing. Never throws.
  void print(const char* format, flag_t flag, ...) const __attribute__((format(printf, 2, 4)));
  // print() for the path that ends the run on a signal: from this message on, no line of this log
  // waits for the log file's lock, which another process may hold for ever; each line takes it
  // only when it is free at once, and is appended without it otherwise.
  void farewell(const char* format, flag_t flag, ...) const __attribute__((format(printf, 2, 4)));
  // The same with a format held in a string; the compiler cannot check it, so prefer the form
  // above with a literal.
  void print(const std::string& format, flag_t flag, ...) const;
  // Template message: "$1", "$2", ... replaced by args. Delivered even when the result is empty;
  // an empty format or no arguments deliver nothing.
  void print(const std::string& format, flag_t flag, const std::vector<std::string>& args) const;
  void print(const char* format, flag_t flag, const std::vector<std::string>& args) const;
  // Wide forms: the result is converted to UTF-8 and then delivered like the forms above.
  void print(const std::wstring& format, flag_t flag, ...) const;
  void print(const std::wstring& format, flag_t flag, const std::vector<std::wstring>& args) const;

  // Delivers one message to the outputs under the output lock. Each output catches what it meets
  // and reports it on standard error, so one failing output never stops the others.
  void receiving(const Payload& payload) const noexcept;

  // Setters and getters. They are const because every component holds a `const Log*`; the
  // state they change is guarded by the output lock (or atomic), so they may run at any time.
  // With the asynchronous flag on, print() only queues a message and a worker thread of this
  // process delivers it (started with the first such message, and again in a forked child).
  // Turning the flag off waits until the queued messages are delivered (at most drainLimit), so
  // a thread's later messages never overtake its earlier ones.
  void async(bool enabled) const;
  // The rotation limit in bytes: size truncated to whole bytes; a negative or NaN size is ignored.
  void maxSize(float size) const;
  void sepSize(size_t size) const;
  void level(level_t value) const;
  void separator(separator_t value) const;
  void format(const std::string& pattern) const;
  std::string format() const;
  void name(const std::string& value) const;
  // The log file at path: its folder is opened as the system resolves it, then the file as for
  // open(). An empty path turns the file output off. The reason the file cannot be used (and the
  // file output is then off), or an empty text.
  std::string filename(const std::string& path) const;
  // The file name in the folder open at folder becomes the log file; shown is its path as the
  // user gave it. A file already there is opened now and kept open; a missing one is made (0644,
  // exclusively) with the first line, once the folder is known to be writable. Refused, with the
  // reason returned and the file output off: a name that is a link, anything but a regular file,
  // a file of another user, a file with more than one hard link, or a name that is no file name
  // at all. Opening never waits for the other end of a fifo.
  std::string open(posix::Descriptor folder, const std::string& name,
                   const std::string& shown) const;
  void mode(const std::set<mode_t>& outputs) const;
  std::set<mode_t> mode() const;
  void subscribe(subscriber_t subscriber) const;
  // While a check is set, a warning or an error is delivered only when the check, asked as the
  // line is printed, answers false; an empty check lets every line through again. A run reading a
  // container without its lock sets one: once another run has changed the container, whatever its
  // reads met (a frame, a record, a stream that does not decode) is no fault of the container, and
  // the run says only that it changed. The lines of the signal path (farewell) pass regardless.
  void withhold(std::function<bool()> check) const;
  // Whether console lines carry their colours (true by default): a console that is no terminal
  // gets the same lines without them.
  void colour(bool enabled) const;

  // Replaces the clock of the log's own Chrono (dates of lines and of rotated copies). For tests:
  // set it before the log is shared between threads.
  void setClock(std::function<int64_t()> source) const;

  // Formats and delivers: the bodies of the printf-style forms, and the form for a component's
  // own reporting function that adds to every format (its tag in front, say).
  void printv(const char* format, flag_t flag, va_list args) const noexcept;

 private:
  // True when the level lets a message of this kind through.
  bool passes(flag_t flag) const noexcept;
  void printv(const wchar_t* format, flag_t flag, va_list args) const noexcept;
  // Whether the check withhold set keeps back a line of this kind now.
  bool withheld(flag_t flag) const noexcept;
  // Hands a formatted message on: queued for the worker when the asynchronous flag is on and
  // the worker runs, otherwise delivered now, on the calling thread.
  void dispatch(Payload&& payload) const noexcept;

  // The worker queue and the process that started its thread.
  struct Worker {
    explicit Worker(pid_t process) : owner(process) {}
    const pid_t owner;
    Screen<Payload> screen;
  };
  // The worker of this process, started when there is none; null when it cannot be started.
  Worker* worker() const;
  // The current local date in the pattern.
  std::string date(const std::string& pattern) const;

  // The outputs; each runs under the output lock and throws what it meets to receiving().
  void toConsole(const Payload& payload, const std::string& when, const std::string& who,
                 const std::string& suffix) const;
  void toFile(const Payload& payload, const std::string& when, const std::string& who,
              const std::string& suffix) const;
  // The log file in its folder opened for appending: a regular file of this user with one name,
  // never reached through a link; with create a missing file is made. Invalid, with the reason in
  // why (empty when the file is only missing), otherwise. Under the output lock.
  posix::Descriptor openFile(bool create, std::string& why) const;

  // Says once, on standard error, that the log's lines are lost, and why.
  void sayLoss(const std::string& why) const;

  // Takes the exclusive lock of the open log file, waiting only as the class comment says; 0, or
  // the errno of the failure (EWOULDBLOCK: held by someone else). Under the output lock.
  int lockFile() const;

  // Rotation and cleaning of the log file (log_rotate.cpp); called under the output lock.
  // Compresses the file at path into a dated ".gz" copy once it reaches the limit; only once the
  // copy is complete does a new empty log with the old one's permissions and owner take the log's
  // name, in the same step as the old one leaves it (where none can, the old one is emptied where
  // it is), so the name is never free. Old logs left by rotations killed half way are copied
  // first. Called with the file's flock held and its name checked.
  void rotate() const;
  // Removes ANSI colour sequences in place and returns the text.
  std::string& cleaner(std::string& text) const;
  // {directory ending in "/", base name} from which the rotated copy's name is built.
  std::pair<std::string, std::string> components(const std::string& path) const;
  // Drops the log file: no file output until a file is set again.
  void closeFile() const;

  const pid_t pid;                                  // getpid() at construction
  mutable std::atomic<bool> asynchronous{false};
  mutable std::atomic<size_t> rotationLimit{1024000};
  mutable std::atomic<size_t> frameLimit{1024};
  mutable std::atomic<level_t> filter{level_t::ALL};
  mutable std::atomic<separator_t> framing{separator_t::ALWAYS};
  mutable std::atomic<bool> coloured{true};
  mutable Chrono chrono;                            // dates lines and rotated copies
  mutable std::string logName = "VORLAN";           // outputLock
  mutable std::string datePattern = "%m/%d/%Y %H:%M:%S";  // outputLock
  mutable std::string logFile;                      // outputLock; empty: no file output
  mutable posix::Descriptor logFolder;              // outputLock; the folder of the log file
  mutable std::string fileName;                     // outputLock; its name in that folder
  mutable posix::Descriptor logOpen;                // outputLock; invalid until the file is made
  mutable ::mode_t fileMode = 0644;                 // outputLock; what a new log file is made with
  mutable bool lockForsaken = false;                // outputLock; its lock stayed held: never waited for again
  mutable bool lossSaid = false;                    // outputLock; a line could not be appended, and that was said
  mutable std::atomic<bool> ending{false};          // farewell() was called: no line waits for the lock
  mutable std::set<mode_t> outputs{mode_t::FILE, mode_t::CONSOLE, mode_t::SUBSCRIBER};  // outputLock
  mutable std::recursive_mutex outputLock;          // one message's outputs at a time
  // Held by shared pointer so that a subscriber replacing itself from inside its own call does
  // not destroy the function while it runs.
  mutable std::shared_ptr<const subscriber_t> listener;  // outputLock
  // Held by shared pointer so that a check replaced while another thread asks it lives on until
  // that thread is done with it.
  mutable std::shared_ptr<const std::function<bool()>> withholding;  // checkLock
  mutable std::mutex checkLock;
  // Owned by the log, but held by a plain pointer so that producers install it without a lock:
  // a forked child replaces the inherited one and leaves it alone (never joined, never freed),
  // as its thread does not exist there and its locks may have been taken at the fork.
  mutable std::atomic<Worker*> queue{nullptr};
  const Framework* fmk;
};

}  // namespace brivok
