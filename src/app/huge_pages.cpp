// Memory for the allocator in 2 MiB pages where the kernel grants them. Packing and extraction
// touch hundreds of megabytes of fresh memory; on virtual machines each first touch of a 4 KiB
// page is a trap costing tens of microseconds, which made page faults the largest single cost
// of a run. Regions asked for with MADV_HUGEPAGE fault in 2 MiB at a time. Only the program
// links this (with tcmalloc); the libraries and the tests keep the default allocator.
#include <gperftools/malloc_extension.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t hugePage = size_t{2} << 20;
constexpr size_t regionSize = size_t{64} << 20;

size_t roundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

class HugePageAllocator final : public SysAllocator {
 public:
  explicit HugePageAllocator(SysAllocator* fallback) : fallback(fallback) {}

  // tcmalloc calls this under its page-heap lock: one caller at a time.
  void* Alloc(size_t size, size_t* actual, size_t alignment) override {
    if (alignment < 4096) alignment = 4096;
    if (size == 0 || size > (size_t{1} << 46) || alignment > hugePage)
      return fallback->Alloc(size, actual, alignment);
    uintptr_t at = roundUp(next, alignment);
    if (next == 0 || at + size > end) {
      if (!reserve(size + alignment)) return fallback->Alloc(size, actual, alignment);
      at = roundUp(next, alignment);
    }
    next = at + size;
    if (actual != nullptr) *actual = size;
    return reinterpret_cast<void*>(at);
  }

 private:
  // A new region aligned to a huge page; the tail of the last one stays untouched and costs no
  // memory.
  bool reserve(size_t least) {
    const size_t size = roundUp(least > regionSize ? least : regionSize, hugePage);
    void* mapped =
        mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    const uintptr_t base = roundUp(reinterpret_cast<uintptr_t>(mapped), hugePage);
    madvise(reinterpret_cast<void*>(base), size, MADV_HUGEPAGE);
    next = base;
    end = base + size;
    return true;
  }

  SysAllocator* fallback;
  uintptr_t next = 0;
  uintptr_t end = 0;
};

struct Install {
  Install() {
    MallocExtension* extension = MallocExtension::instance();
    SysAllocator* fallback = extension->GetSystemAllocator();
    if (fallback == nullptr) return;
    static HugePageAllocator allocator(fallback);
    extension->SetSystemAllocator(&allocator);
    // Freed pages stay with the process for the next buffer instead of being handed back and
    // faulted in again; the peak is what a run needs at once either way.
    extension->SetMemoryReleaseRate(0);
  }
} install;

}  // namespace
