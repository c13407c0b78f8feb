#pragma once
// A hash table held in one array (linear probing) for keys of fixed size: the source walk records
// a few entries per file, and node-based maps spent most of that time allocating nodes, dividing
// by prime bucket counts and chasing pointers.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace brivok {

// 64-bit keys spread over the table (the finaliser of splitmix64): nids are dense, and dense keys
// would fill neighbouring cells.
struct MixHash {
  size_t operator()(uint64_t key) const noexcept {
    key ^= key >> 30;
    key *= 0xBF58476D1CE4E5B9ULL;
    key ^= key >> 27;
    key *= 0x94D049BB133111EBULL;
    key ^= key >> 31;
    return static_cast<size_t>(key);
  }
  size_t operator()(const std::pair<uint64_t, uint64_t>& key) const noexcept {
    return (*this)(key.first ^ (*this)(key.second));
  }
};

// A value of nothing: a table of it is a set.
struct NoValue {
  bool operator==(const NoValue&) const noexcept = default;
};

// The key that marks a vacant cell: every bit set.
inline constexpr uint64_t vacant(uint64_t) noexcept { return ~uint64_t{0}; }
inline constexpr std::pair<uint64_t, uint64_t> vacant(const std::pair<uint64_t, uint64_t>&) noexcept {
  return {~uint64_t{0}, ~uint64_t{0}};
}

// Key and Value are trivially copyable; entries are never erased one by one. Cells hold nothing
// but the key and the value (a key equal to the vacant mark is kept aside), so that the table
// stays small: the fresh pages a large table takes cost more than its look-ups.
template <typename Key, typename Value>
class FlatTable {
 public:
  // The value of key, or null.
  const Value* find(const Key& key) const noexcept {
    if (key == vacant(key)) return markHeld ? &markValue : nullptr;
    if (cells.empty()) return nullptr;
    for (size_t i = MixHash{}(key) & mask();; i = (i + 1) & mask()) {
      const Cell& cell = cells[i];
      if (cell.key == key) return &cell.value;
      if (cell.key == vacant(key)) return nullptr;
    }
  }

  // Records key -> value unless key is present. The value held, and whether it is the new one.
  std::pair<const Value*, bool> insert(const Key& key, const Value& value) {
    if (key == vacant(key)) {
      if (markHeld) return {&markValue, false};
      markHeld = true;
      markValue = value;
      return {&markValue, true};
    }
    // At most three quarters full, so that probes stay short.
    if ((count + 1) * 4 > cells.size() * 3) grow();
    for (size_t i = MixHash{}(key) & mask();; i = (i + 1) & mask()) {
      Cell& cell = cells[i];
      if (cell.key == key) return {&cell.value, false};
      if (cell.key != vacant(key)) continue;
      cell = Cell{key, value};
      ++count;
      return {&cell.value, true};
    }
  }

  // Emptied, its memory given back: a walk of a large tree leaves a large table behind.
  void clear() noexcept {
    std::vector<Cell>().swap(cells);
    count = 0;
    markHeld = false;
  }

 private:
  struct Cell {
    Key key;
    [[no_unique_address]] Value value;
  };

  size_t mask() const noexcept { return cells.size() - 1; }

  void grow() {
    std::vector<Cell> old(cells.empty() ? 64 : cells.size() * 2, Cell{vacant(Key{}), Value{}});
    old.swap(cells);
    count = 0;
    for (const Cell& cell : old) {
      if (cell.key != vacant(cell.key)) insert(cell.key, cell.value);
    }
  }

  std::vector<Cell> cells;  // a power of two in size
  size_t count = 0;         // cells in use
  bool markHeld = false;    // whether the key equal to the vacant mark is held, in markValue
  Value markValue{};
};

}  // namespace brivok
