/*
 * Holds decoded frames in an id-ordered map behind one mutex, bounded by a byte capacity that set
 * enforces by evicting the lowest ids first. Each Buffer's bytes sit behind a shared pointer, so a
 * lookup only needs the lock long enough to find the entry and take a reference. holding checks
 * that the requested range fits and hands back that reference, and the ranged get overloads then
 * copy from it after the lock is released. Exceptions are caught and logged, so every public
 * method can stay noexcept.
 */
#include "container/cache.hpp"

#include <cstring>
#include <exception>
#include <utility>

namespace brivok {

namespace {
constexpr const char* tag = "CACHE";
}

Cache::Buffer Cache::Buffer::of(std::vector<char>&& bytes, size_t skip) {
  if (skip > bytes.size()) skip = bytes.size();
  // The aliasing shared_ptr below keeps the whole vector alive while pointing skip bytes in: 100
  // bytes with skip 10 give size 90 and data at byte 10. Clamping skip keeps the size from
  // wrapping.
  auto owner = std::make_shared<const std::vector<char>>(std::move(bytes));
  const char* start = owner->data() + skip;
  return Buffer{owner->size() - skip, std::shared_ptr<const char[]>(owner, start)};
}

Cache::Cache(const Log* log) : log(log) {}

void Cache::max(uint32_t value) noexcept {
  const std::lock_guard<std::mutex> lock(mutex);
  capacity = value == 0 ? defaultCapacity : value;
}

uint32_t Cache::max() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex);
  return capacity;
}

bool Cache::set(uint64_t id, const std::vector<char>& frame) noexcept {
  try {
    // Refused before the copy is made, so an oversized frame costs no memory.
    const uint32_t limit = max();
    // The capacity is read again under the lock in the Buffer overload, so a frame that passes
    // here is still checked there.
    if (frame.size() > limit) {
      refuse(frame.size(), limit);
      return false;
    }
    return set(id, Buffer::of(std::vector<char>(frame)));
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, error.what());
  }
  return false;
}

bool Cache::set(uint64_t id, Buffer frame) noexcept {
  // An empty frame may carry no bytes at all; only a non-empty size without bytes is rejected.
  if (!frame.data && frame.size != 0) return false;
  const uint64_t size = frame.size;
  uint32_t limit = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    limit = capacity;
    if (size <= limit) {
      try {
        const auto held = entries.find(id);
        if (held != entries.end()) {
          usedBytes -= held->second.size;
          entries.erase(held);
        }
        // The entry being replaced is already gone, so eviction never touches it.
        while (limit - usedBytes < size && !entries.empty()) {
          const auto lowest = entries.begin();
          usedBytes -= lowest->second.size;
          entries.erase(lowest);
        }
        entries.emplace(id, std::move(frame));
        usedBytes += size;
        return true;
      } catch (const std::exception& error) {
        if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, error.what());
        return false;
      }
    }
  }
  // The refusal is logged after the lock is released, so logging never holds up other callers.
  refuse(static_cast<size_t>(size), limit);
  return false;
}

void Cache::refuse(size_t size, uint32_t limit) const noexcept {
  if (log != nullptr) {
    log->print("%s: Data block %zu exceeds the capacity of cache %u", Log::flag_t::ERROR, tag, size,
               limit);
  }
}

std::shared_ptr<const char[]> Cache::holding(uint64_t id, uint32_t offset, uint32_t length) const noexcept {
  const std::lock_guard<std::mutex> lock(mutex);
  const auto held = entries.find(id);
  if (held == entries.end()) return nullptr;
  // Widening to 64 bits keeps offset + length from wrapping: offset 0xFFFFFFFF with length 2 is
  // refused rather than passing as 1.
  if (held->second.size < static_cast<uint64_t>(offset) + length) return nullptr;
  return held->second.data;
}

// The shared bytes never change, so the copies below need no lock and other readers are not held
// up by a long copy.
std::vector<char> Cache::get(uint64_t id, uint32_t offset, uint32_t length) const noexcept {
  try {
    const auto bytes = holding(id, offset, length);
    if (!bytes) return {};
    return std::vector<char>(bytes.get() + offset, bytes.get() + offset + length);
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, error.what());
  }
  return {};
}

bool Cache::get(uint64_t id, uint32_t offset, uint32_t length, char* into) const noexcept {
  const auto bytes = holding(id, offset, length);
  if (!bytes) return false;
  // With a zero length nothing is copied, so into is never touched.
  if (length != 0) std::memcpy(into, bytes.get() + offset, length);
  return true;
}

Cache::Buffer Cache::share(uint64_t id) const noexcept {
  const std::lock_guard<std::mutex> lock(mutex);
  const auto held = entries.find(id);
  // The returned Buffer shares the entry's bytes, so it stays valid after eviction.
  return held == entries.end() ? Buffer{} : held->second;
}

std::vector<char> Cache::get(uint64_t id) const noexcept {
  try {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto held = entries.find(id);
    if (held == entries.end()) return {};
    const Buffer& frame = held->second;
    // A zero-size entry may hold a null pointer, so no range is built from it.
    return frame.size == 0 ? std::vector<char>() : std::vector<char>(frame.data.get(), frame.data.get() + frame.size);
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, error.what());
  }
  return {};
}

void Cache::clear() noexcept {
  const std::lock_guard<std::mutex> lock(mutex);
  entries.clear();
  usedBytes = 0;
}

uint64_t Cache::used() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex);
  return usedBytes;
}

size_t Cache::count() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex);
  return entries.size();
}

}  // namespace brivok
