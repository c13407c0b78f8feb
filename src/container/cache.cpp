#include "container/cache.hpp"

#include <cstring>
#include <exception>
#include <utility>

namespace brivok {

namespace {
constexpr const char* tag = "CACHE";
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
    if (frame.size() > limit) {
      refuse(frame.size(), limit);
      return false;
    }
    return set(id, std::make_shared<const std::vector<char>>(frame));
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, error.what());
  }
  return false;
}

bool Cache::set(uint64_t id, std::shared_ptr<const std::vector<char>> frame) noexcept {
  if (!frame) return false;
  const uint64_t size = frame->size();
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
        entries.emplace(id, Buffer{size, std::move(frame)});
        usedBytes += size;
        return true;
      } catch (const std::exception& error) {
        if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, error.what());
        return false;
      }
    }
  }
  refuse(static_cast<size_t>(size), limit);
  return false;
}

void Cache::refuse(size_t size, uint32_t limit) const noexcept {
  if (log != nullptr) {
    log->print("%s: Data block %zu exceeds the capacity of cache %u", Log::flag_t::ERROR, tag, size,
               limit);
  }
}

std::shared_ptr<const std::vector<char>> Cache::holding(uint64_t id, uint32_t offset,
                                                       uint32_t length) const noexcept {
  const std::lock_guard<std::mutex> lock(mutex);
  const auto held = entries.find(id);
  if (held == entries.end()) return nullptr;
  if (held->second.size < static_cast<uint64_t>(offset) + length) return nullptr;
  return held->second.data;
}

// The shared bytes never change, so the copies below need no lock and other readers are not held
// up by a long copy.
std::vector<char> Cache::get(uint64_t id, uint32_t offset, uint32_t length) const noexcept {
  try {
    const auto bytes = holding(id, offset, length);
    if (!bytes) return {};
    return std::vector<char>(bytes->begin() + offset, bytes->begin() + offset + length);
  } catch (const std::exception& error) {
    if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, error.what());
  }
  return {};
}

bool Cache::get(uint64_t id, uint32_t offset, uint32_t length, char* into) const noexcept {
  const auto bytes = holding(id, offset, length);
  if (!bytes) return false;
  if (length != 0) std::memcpy(into, bytes->data() + offset, length);
  return true;
}

std::shared_ptr<const std::vector<char>> Cache::share(uint64_t id) const noexcept {
  const std::lock_guard<std::mutex> lock(mutex);
  const auto held = entries.find(id);
  return held == entries.end() ? nullptr : held->second.data;
}

std::vector<char> Cache::get(uint64_t id) const noexcept {
  try {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto held = entries.find(id);
    if (held == entries.end()) return {};
    return *held->second.data;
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
