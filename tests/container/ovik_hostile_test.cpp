// A valid encrypted, compressed part is cut at every offset and has every byte of its head
// flipped. Opening and reading each variant must never crash, never make an allocation larger
// than a small multiple of the file, and end either in the true bytes of an item or in false
// with nothing handed out.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "container/ovik.hpp"
#include "runtime/log.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/part_builder.hpp"
#include "support/samples.hpp"
#include "support/scratch.hpp"
#include "text/fmk.hpp"

namespace {

// The largest single request while a variant is read; only counted while armed.
std::atomic<bool> armed{false};
std::atomic<size_t> largest{0};

void note(size_t size) {
  if (!armed.load(std::memory_order_relaxed)) return;
  size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
}

}  // namespace

// Replaced, every form, so that every request passes note(); malloc and free keep the
// sanitizers' checks.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
void* take(size_t size) noexcept {
  note(size);
  return std::malloc(size == 0 ? 1 : size);
}
void* takeAligned(size_t size, std::align_val_t align) noexcept {
  note(size);
  const size_t alignment = static_cast<size_t>(align);
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
}
}  // namespace

void* operator new(size_t size) {
  if (void* block = take(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* block = take(size)) return block;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new(size_t size, std::align_val_t align) {
  if (void* block = takeAligned(size, align)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t align) {
  if (void* block = takeAligned(size, align)) return block;
  throw std::bad_alloc();
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return takeAligned(size, align);
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return takeAligned(size, align);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }

namespace brivok {
namespace {

using testing::PartBuilder;
using testing::pattern;
using method_t = Hash::method_t;
using cipher_t = Hash::cipher_t;

constexpr const char* kPassword = "hostile";

class OvikHostile : public ::testing::Test {
 protected:
  OvikHostile() {
    PartBuilder part(nullptr);
    part.password = kPassword;
    part.metaMethod = method_t::ZSTD;
    part.infoMethod = method_t::ZSTD;
    part.description = std::string(200, 'x');
    part.inject = testing::bytesOf("engine metadata record");
    items = {{}, pattern(900, 1), pattern(1500, 2), pattern(400, 3), pattern(2400, 4)};
    part.pack({{1, items[1]}, {2, items[2]}}, method_t::ZSTD, cipher_t::AES256);
    part.pack({{3, items[3]}}, method_t::LZ4, cipher_t::AES256);
    part.split(4, items[4], {800, 800, 800}, method_t::ZSTD, cipher_t::AES256);
    original = part.build();
    injectSize = part.inject.size();
    layout = part.layout;
    // Where each item's last frame ends in the file.
    itemEnd = {0, layout.frameAt[0] + layout.frameStored[0], layout.frameAt[0] + layout.frameStored[0],
               layout.frameAt[1] + layout.frameStored[1], layout.frameAt[4] + layout.frameStored[4]};
    path = dir.path("hostile.avn");
  }

  // Opens and reads every item of the bytes; returns false when anything broke the promises
  // (the failure is recorded through gtest with the variant's description).
  void readAll(const std::vector<char>& bytes, const std::string& variant,
               const std::function<bool(uint64_t)>& mustBeTrue, bool mayDiffer) {
    testing::writeBytes(path, bytes);
    // What a variant reports is not checked, only kept: forgotten here, so the log's own storage
    // stays far below the bound.
    captured.clear();
    largest = 0;
    armed = true;
    {
      Ovik ovik(path, &fmk, &log);
      ovik.crypto(kPassword, "", cipher_t::AES256);
      const bool opened = ovik.fetch();
      for (uint64_t id = 1; id < items.size(); ++id) {
        std::vector<char> out(3, 'x');
        const bool read = ovik.get(id, out);
        if (!read) {
          if (!out.empty()) ADD_FAILURE() << variant << ": a failed read handed out bytes, item " << id;
        } else if (out != items[id] && !mayDiffer) {
          ADD_FAILURE() << variant << ": item " << id << " read wrong bytes";
        } else if (out.empty()) {
          ADD_FAILURE() << variant << ": item " << id << " read true and empty";
        }
        if (mustBeTrue(id) && (!opened || !read || out != items[id])) {
          ADD_FAILURE() << variant << ": item " << id << " lies in the intact part and was not read";
        }
        for (uint64_t n = 0; n <= ovik.sides(id); ++n) ovik.side(id, n);
      }
      ovik.has(1);
      static_cast<void>(static_cast<Ovik::Info>(ovik));
    }
    armed = false;
    if (largest.load() > bound()) {
      ADD_FAILURE() << variant << ": allocated " << largest.load() << " bytes at once for a file of "
                    << original.size();
    }
  }

  // A small multiple of the file: the decoded frames of this part are about twice its size.
  size_t bound() const { return 16 * original.size() + 64 * 1024; }

  testing::CapturedLog captured;
  Framework& fmk = captured.fmk;
  Log& log = captured.log;
  testing::ScratchDir dir;
  std::vector<std::vector<char>> items;
  std::vector<char> original;
  PartBuilder::Layout layout;
  std::vector<uint64_t> itemEnd;
  uint64_t injectSize = 0;
  std::string path;
};

TEST_F(OvikHostile, IntactPartReads) {
  readAll(original, "intact", [](uint64_t) { return true; }, false);
}

TEST_F(OvikHostile, TruncatedAtEveryOffset) {
  for (size_t cut = 0; cut < original.size(); ++cut) {
    const std::vector<char> bytes(original.begin(), original.begin() + static_cast<long>(cut));
    // An item whose frames lie wholly before the cut is read when the head is whole; the others
    // never are.
    readAll(bytes, "cut at " + std::to_string(cut),
            [&](uint64_t id) { return cut >= layout.payload && itemEnd[id] <= cut; }, false);
    if (HasFailure()) return;
  }
}

TEST_F(OvikHostile, EveryByteOfTheHeadFlipped) {
  const uint8_t patterns[] = {0xFF, 0x01, 0x80};
  const uint64_t bodyStart = layout.metaAt + 8 + injectSize + 1;  // after the inject and method
  const uint64_t bodyEnd = layout.metaAt + layout.metaLength;
  for (uint64_t at = 0; at < layout.payload; ++at) {
    for (uint8_t pattern : patterns) {
      std::vector<char> bytes = original;
      bytes[at] = static_cast<char>(bytes[at] ^ pattern);
      // Inside the compressed meta body a change can still decode to other, plausible tables,
      // and nothing in the format protects them; everywhere else wrong bytes are a fault.
      const bool mayDiffer = at >= bodyStart && at < bodyEnd;
      readAll(bytes, "byte " + std::to_string(at) + " ^ " + std::to_string(pattern),
              [](uint64_t) { return false; }, mayDiffer);
      if (HasFailure()) return;
    }
  }
}

TEST_F(OvikHostile, ForgedLengthsDoNotSizeAllocations) {
  // Fields rewritten in place to the largest values the checks let through before the bytes
  // are looked at.
  struct Case {
    const char* name;
    uint64_t offset;
    uint64_t value;
  };
  const Case cases[] = {
      {"meta length", layout.metaLengthAt, 10737418240ULL},
      {"info length", layout.infoLengthAt, 10737418240ULL},
      {"inject length", layout.metaAt, 10737418240ULL},
      {"payload offset", 11, 10737418240ULL},
  };
  for (const Case& c : cases) {
    std::vector<char> bytes = original;
    for (int i = 0; i < 8; ++i) bytes[c.offset + i] = static_cast<char>((c.value >> (8 * i)) & 0xFF);
    readAll(bytes, c.name, [](uint64_t) { return false; }, false);
  }
}

// The meta and info blocks decode to at most 1,024 times their stored length: a few KiB that
// inflate to 16 MiB are refused without the memory they ask for. A meta body that cannot be
// decoded leaves nothing to read; an info block that cannot leaves the record as it was.
TEST_F(OvikHostile, MetaAndInfoBlocksExpandAtMost1024Times) {
  constexpr size_t bomb = 16 << 20;
  struct Case {
    const char* name;
    std::function<void(PartBuilder&)> inflate;
    bool opens;
  };
  const Case cases[] = {
      {"meta body", [](PartBuilder& p) { p.bodyTail.assign(bomb, '\0'); }, false},
      {"info content", [](PartBuilder& p) { p.description.assign(bomb, 'x'); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartBuilder part(nullptr);
    part.metaMethod = method_t::ZSTD;
    part.infoMethod = method_t::ZSTD;
    part.pack({{1, items[1]}});
    c.inflate(part);
    const std::vector<char> bytes = part.build();
    ASSERT_LT(bytes.size() * 1024, bomb);
    testing::writeBytes(path, bytes);
    largest = 0;
    armed = true;
    {
      Ovik ovik(path, &fmk, &log);
      EXPECT_EQ(ovik.fetch(), c.opens);
      EXPECT_TRUE(static_cast<Ovik::Info>(ovik).description.empty());
    }
    armed = false;
    EXPECT_LT(largest.load(), size_t{8} << 20);
  }
}

}  // namespace
}  // namespace brivok
