// Progress events: handlers taken from another registry, the percentage and remaining-time text
// of the bytes the operations report, the unit words of that text, and the stop request.

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>

#include "engine/callbacks.hpp"
#include "engine/vorlan.hpp"

namespace brivok {

namespace {

// The longest estimate: the text counts whole seconds in 32 bits (some 136 years).
constexpr uint64_t maxRemaining = uint64_t{std::numeric_limits<uint32_t>::max()} * 1000;

bool singular(uint64_t count) noexcept {
  // The one form the estimate's words have always taken: 1, 21, ... 391, never 11, 111, 211, 311.
  return count >= 1 && count <= 391 && count % 10 == 1 && count % 100 != 11;
}

std::pair<uint32_t, const char*> remainingUnit(uint32_t seconds) noexcept {
  struct Step {
    uint32_t above;  // the next unit is taken when the count exceeds this
    uint32_t per;    // how many of this unit make one of the next
    const char* one;
    const char* many;
  };
  static constexpr Step steps[] = {
      {59, 60, "minute", "minutes"}, {59, 60, "hour", "hours"}, {23, 24, "day", "days"},
      {30, 31, "month", "months"},   {11, 12, "year", "years"},
  };
  uint32_t count = seconds;
  const char* one = "second";
  const char* many = "seconds";
  for (const Step& step : steps) {
    if (count <= step.above) break;
    count /= step.per;
    one = step.one;
    many = step.many;
  }
  return {count, singular(count) ? one : many};
}

uint8_t percentDone(uint64_t done, uint64_t total) noexcept {
  // Nothing to do is all done; the division below would be 0 / 0.
  if (total == 0 || done >= total) return 100;
  return static_cast<uint8_t>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

uint64_t remainingMilliseconds(uint64_t done, uint64_t total, uint64_t elapsed) noexcept {
  if (done == 0 || done >= total || elapsed == 0) return 0;
  const double speed = static_cast<double>(done) / static_cast<double>(elapsed);
  const double remaining = static_cast<double>(total - done) / speed;
  // A slow start gives estimates beyond any range: they are cut before they are converted.
  constexpr double largest = static_cast<double>(maxRemaining);
  if (!std::isfinite(remaining) || remaining >= largest) return maxRemaining;
  return remaining <= 0 ? 0 : static_cast<uint64_t>(remaining);
}

}  // namespace

void Vorlan::callback(const Callback& cb) {
  for (const char* name : {handler::nodes, handler::buffers, handler::progress}) {
    try {
      const std::shared_ptr<Callback::Function> fn = cb.get(name);
      if (fn) events.set(events.fid(name), fn);
    } catch (const std::exception& error) {
      log->print("%s", Log::flag_t::ERROR, error.what());
    }
  }
}

void Vorlan::percent(uint64_t bytes, uint64_t total) {
  // Without a handler nothing is counted: an operation that registers one later starts from 0.
  if (!events.is(handler::progress)) return;
  try {
    const std::lock_guard<std::mutex> hold(progressMutex);
    if (bytes > total) return;
    const uint64_t done = doneBytes.fetch_add(bytes) + bytes;
    const uint64_t now = chrono.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::SYSTEM);
    const uint8_t share = percentDone(done, total);
    std::string eta;
    const uint64_t started = etaStart.load();
    // The clock starts with the first report of a count and runs until the operation is done.
    // Restarting it at every report below 1 percent would time the bytes of a whole long start
    // against the last moment only, and the estimate would read 0 seconds.
    if (started == 0) {
      etaStart.store(now);
    } else if (share < 100 && now > started) {
      const uint64_t remaining = remainingMilliseconds(done, total, now - started);
      const auto [count, word] = remainingUnit(static_cast<uint32_t>(remaining / 1000));
      // Beyond two hours the moment of completion says more than the count.
      std::string date;
      if (static_cast<double>(remaining) / 60000.0 > 120.0) {
        date = chrono.format(std::min(now + remaining, Chrono::lastDate), dateFormat);
      }
      eta = date.empty() ? framework->format("%ld %s", static_cast<long>(count), word)
                         : framework->format("%ld %s, %s", static_cast<long>(count), word, date.c_str());
    }
    events.call<handler::progress_t>(handler::progress, share, eta);
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
  }
}

std::pair<uint32_t, std::string> Vorlan::dimension(uint32_t seconds) const {
  const auto [count, word] = remainingUnit(seconds);
  return {count, word};
}

bool Vorlan::stopProcess() const {
  // The run says why it stopped: the container changed under it.
  if (readChanged.load()) return true;
  if (!stop.load()) return false;
  eraseTemp();
  log->print("Process was interrupted due to user request", Log::flag_t::ERROR);
  return true;
}

void Vorlan::endProcess() { stop.store(true); }

bool Vorlan::changedUnderRead() const {
  if (readChanged.load()) return true;
  if (!changedUnder || !changedUnder()) return false;
  readChanged.store(true);
  return true;
}

float Vorlan::rate(float a, float b) const { return (a - b) / b * 100.0F; }

}  // namespace brivok
