/*
 * Collects what tested code emits: Log messages caught by a subscriber, or raw bytes written to
 * descriptor 1 or 2. CapturedLog appends each message to a vector guarded by a mutex that every
 * query also takes. Capture points the descriptor at a temporary file on construction and points
 * it back in restore(), which take() and the destructor call, so the text is complete only once
 * take() has run.
 */
#include "support/log_capture.hpp"

#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace brivok::testing {

// The subscriber captures this, so the object must outlive any message the log still delivers.
CapturedLog::CapturedLog() : log(&fmk, "") {
  log.mode({Log::mode_t::SUBSCRIBER});
  log.subscribe([this](Log::flag_t flag, const std::string& text) {
    const std::lock_guard<std::mutex> guard(lock);
    kept.push_back({flag, text});
  });
}

std::vector<Report> CapturedLog::take() {
  const std::lock_guard<std::mutex> guard(lock);
  // Swapping under the one lock means a message arriving concurrently lands either in the returned
  // batch or in the next one, never in neither.
  return std::exchange(kept, {});
}

std::vector<Report> CapturedLog::reports() const {
  const std::lock_guard<std::mutex> guard(lock);
  return kept;
}

std::vector<std::string> CapturedLog::texts() const {
  const std::lock_guard<std::mutex> guard(lock);
  std::vector<std::string> found;
  for (const Report& report : kept) found.push_back(report.text);
  return found;
}

std::vector<std::string> CapturedLog::texts(Log::flag_t flag) const {
  const std::lock_guard<std::mutex> guard(lock);
  std::vector<std::string> found;
  for (const Report& report : kept) {
    if (report.flag == flag) found.push_back(report.text);
  }
  return found;
}

size_t CapturedLog::size() const {
  const std::lock_guard<std::mutex> guard(lock);
  return kept.size();
}

bool CapturedLog::has(const std::string& part) const {
  const std::lock_guard<std::mutex> guard(lock);
  for (const Report& report : kept) {
    if (report.text.find(part) != std::string::npos) return true;
  }
  return false;
}

bool CapturedLog::has(Log::flag_t flag, const std::string& text) const {
  const std::lock_guard<std::mutex> guard(lock);
  for (const Report& report : kept) {
    if (report.flag == flag && report.text == text) return true;
  }
  return false;
}

std::string CapturedLog::all() const {
  const std::lock_guard<std::mutex> guard(lock);
  std::string joined;
  for (const Report& report : kept) joined += report.text + "\n";
  return joined;
}

void CapturedLog::clear() {
  const std::lock_guard<std::mutex> guard(lock);
  kept.clear();
}

Capture::Capture(int target) : fd(target) {
  // Flushing first sends text still buffered in the C stream to the old target rather than into
  // the capture; any target other than 1 flushes stderr.
  std::fflush(fd == 1 ? stdout : stderr);
  saved = ::dup(fd);
  std::FILE* temporary = std::tmpfile();
  if (saved < 0 || temporary == nullptr) throw std::runtime_error("cannot capture");
  file = temporary;
  ::dup2(::fileno(file), fd);
}

Capture::~Capture() {
  restore();
  if (file != nullptr) std::fclose(file);
}

std::string Capture::take() {
  restore();
  std::string text;
  if (file != nullptr) {
    std::rewind(file);
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    file = nullptr;
  }
  return text;
}

void Capture::restore() {
  // saved becomes -1 once restored, so the destructor's call after take() does nothing.
  if (saved >= 0) {
    std::fflush(fd == 1 ? stdout : stderr);
    ::dup2(saved, fd);
    ::close(saved);
    saved = -1;
  }
}

}  // namespace brivok::testing
