#pragma once
// What the code under test reports: a Log that keeps every message for the test, and the capture
// of a standard stream.

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace brivok::testing {

// One message as a subscriber received it.
struct Report {
  Log::flag_t flag;
  std::string text;
  bool operator==(const Report&) const = default;
};

// A Log whose only output is a subscriber that keeps every message; safe to use from many threads.
class CapturedLog {
 public:
  CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  Log* get() { return &log; }
  const Log* get() const { return &log; }

  // The messages kept so far, which are then forgotten.
  std::vector<Report> take();
  // The messages kept so far, kept further.
  std::vector<Report> reports() const;
  // Their texts, all or those of one flag.
  std::vector<std::string> texts() const;
  std::vector<std::string> texts(Log::flag_t flag) const;
  size_t size() const;
  // Some kept text contains the part.
  bool has(const std::string& part) const;
  // A kept message is exactly this one.
  bool has(Log::flag_t flag, const std::string& text) const;
  // Every kept text, one a line, for a failure's description.
  std::string all() const;
  void clear();

  Framework fmk;
  Log log;

 private:
  mutable std::mutex lock;
  std::vector<Report> kept;  // lock
};

// Sends standard output (fd 1) or standard error (fd 2) into a temporary file until take().
class Capture {
 public:
  explicit Capture(int target);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Everything written since construction; the stream goes back to where it was.
  std::string take();

 private:
  void restore();

  int fd;
  int saved = -1;
  std::FILE* file = nullptr;
};

}  // namespace brivok::testing
