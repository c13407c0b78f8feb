/*
 * Hands out an uninitialised byte buffer of a given size, owned by one PageBuffer and moved but
 * never copied. Sizes below largeSize come from new[]; larger ones get a private anonymous mapping
 * whose start is aligned up to 2 MiB. The field mapped tells release which of the two frees it, so
 * every path that sets bytes must set mapped to match.
 */
#include "runtime/page_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace brivok {

namespace {

constexpr size_t hugePage = size_t{2} << 20;

// For example, roundUp(3 MiB, 2 MiB) = (3 MiB + 2 MiB - 1) / 2 MiB * 2 MiB = 2 * 2 MiB = 4 MiB.
size_t roundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

}  // namespace

PageBuffer::PageBuffer(size_t size) : length(size) {
  if (size == 0) return;
  if (size < largeSize) {
    bytes = new char[size];
    return;
  }
  // Keeps roundUp(size, hugePage) plus one more huge page from overflowing size_t.
  if (size > SIZE_MAX / 2) throw std::bad_alloc();
  // One huge page more than needed, so that an aligned start lies inside; the pages before it are
  // never touched and cost nothing.
  mappedSize = roundUp(size, hugePage) + hugePage;
  mapped = ::mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    mapped = nullptr;
    throw std::bad_alloc();
  }
  const uintptr_t start = roundUp(reinterpret_cast<uintptr_t>(mapped), hugePage);
  bytes = reinterpret_cast<char*>(start);
  ::madvise(bytes, roundUp(size, hugePage), MADV_HUGEPAGE);  // advice: ignored where not granted
}

PageBuffer::~PageBuffer() { release(); }

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)),
      length(std::exchange(other.length, 0)),
      mapped(std::exchange(other.mapped, nullptr)),
      mappedSize(std::exchange(other.mappedSize, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    bytes = std::exchange(other.bytes, nullptr);
    length = std::exchange(other.length, 0);
    mapped = std::exchange(other.mapped, nullptr);
    mappedSize = std::exchange(other.mappedSize, 0);
  }
  return *this;
}

void PageBuffer::release() noexcept {
  if (mapped != nullptr) {
    ::munmap(mapped, mappedSize);
  } else {
    delete[] bytes;
  }
  bytes = nullptr;
  length = 0;
  mapped = nullptr;
  mappedSize = 0;
}

}  // namespace brivok
