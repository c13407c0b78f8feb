#pragma once
// Decoded frames of one part file, kept so that the pieces of several items lying in one frame
// cost one file read and one decode.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/log.hpp"

namespace brivok {

class Cache {
 public:
  // One decoded frame. The bytes are shared and never changed after they are stored, so a
  // reader that still holds them keeps them alive after the entry is evicted or replaced. Their
  // owner may be anything (a vector, a block read straight from the file): data shares it.
  struct Buffer {
    uint64_t size = 0;
    std::shared_ptr<const char[]> data;

    // A buffer over a vector's bytes, taking the vector over.
    static Buffer of(std::vector<char>&& bytes, size_t skip = 0);
  };

  static constexpr uint32_t defaultCapacity = 0x40000000;  // 1 GiB

  explicit Cache(const Log* log);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Capacity in bytes; 0 restores the default. Called by the owner while no read runs.
  void max(uint32_t capacity) noexcept;
  uint32_t max() const noexcept;

  // Stores a frame under its full 64-bit frame id, replacing an entry of the same id and evicting
  // the lowest frame ids until it fits. A frame above the capacity is refused with a message and
  // an entry already held under id stays. True when stored.
  bool set(uint64_t id, const std::vector<char>& frame) noexcept;
  // The same without copying: the cache shares the caller's bytes, which must not change again.
  bool set(uint64_t id, Buffer frame) noexcept;

  // A copy of [offset, offset + length) of the entry; empty when there is none or it is shorter.
  std::vector<char> get(uint64_t id, uint32_t offset, uint32_t length) const noexcept;
  // The same range copied to into (room for length bytes); false, nothing written, on a miss.
  bool get(uint64_t id, uint32_t offset, uint32_t length, char* into) const noexcept;
  // The entry's bytes, shared (they never change); a null data when absent.
  Buffer share(uint64_t id) const noexcept;
  // A copy of the whole entry; empty when absent.
  std::vector<char> get(uint64_t id) const noexcept;

  // Drops every entry. Called by the owner while no read runs.
  void clear() noexcept;

  // Bytes held now and number of entries, for the owner's accounting and for tests.
  uint64_t used() const noexcept;
  size_t count() const noexcept;

 private:
  // Reports a frame above the capacity.
  void refuse(size_t size, uint32_t limit) const noexcept;
  // The bytes of the entry when it holds [offset, offset + length); null otherwise.
  std::shared_ptr<const char[]> holding(uint64_t id, uint32_t offset, uint32_t length) const noexcept;

  uint32_t capacity = defaultCapacity;  // guarded by mutex
  uint64_t usedBytes = 0;               // guarded by mutex: the sum of the entries' sizes
  mutable std::mutex mutex;
  std::map<uint64_t, Buffer> entries;  // guarded by mutex; ascending id is the eviction order
  const Log* log;                      // not owned; may be null
};

}  // namespace brivok
