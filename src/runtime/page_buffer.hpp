#pragma once
// A buffer of megabytes that is filled once, in fresh pages that fault in few at a time.

#include <cstddef>

namespace brivok {

// On virtual machines the first touch of each 4 KiB page of fresh memory traps, at tens of
// microseconds a page: filling a buffer of a few megabytes then costs more than reading it. A
// buffer from largeSize on is mapped on its own, aligned to 2 MiB and asked for huge pages, which
// fault in 2 MiB at a time where the kernel grants them (elsewhere it is a plain mapping); smaller
// ones come from the allocator. The bytes are left uninitialised.
class PageBuffer {
 public:
  static constexpr size_t largeSize = size_t{1} << 20;

  PageBuffer() noexcept = default;
  // Throws std::bad_alloc when the memory cannot be had.
  explicit PageBuffer(size_t size);
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  char* data() noexcept { return bytes; }
  const char* data() const noexcept { return bytes; }
  size_t size() const noexcept { return length; }
  explicit operator bool() const noexcept { return bytes != nullptr; }

 private:
  void release() noexcept;

  char* bytes = nullptr;
  size_t length = 0;
  void* mapped = nullptr;  // the mapping, when the buffer has one of its own
  size_t mappedSize = 0;
};

}  // namespace brivok
