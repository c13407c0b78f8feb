#pragma once
// The keyed metadata record: byte values under 64-bit keys, serialised into one block that can be
// compressed and encrypted. The engine keeps a container's whole node tree in one of these, so
// the parser treats every form it is given as hostile.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "container/hash.hpp"
#include "container/seal.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace brivok {

class Exif {
 public:
  // One stored value. Never empty once stored.
  struct Buffer {
    uint64_t size = 0;
    std::unique_ptr<char[]> data;
  };

  // Serialised form, all fields little-endian: a 3-byte head, then the body. The body is the data
  // itself, or, with a cipher in the head, the encryption of [checksum][data], the checksum being
  // CityHash128 of the data (low half first). The data may be compressed by the head's method.
  struct Record {
    static constexpr size_t cipher = 0;     // uint16_t Hash::cipher_t; 0 = body in the clear
    static constexpr size_t method = 2;     // uint8_t Hash::method_t; 0 = data not compressed
    static constexpr size_t body = 3;       // size of the head
    static constexpr size_t checksum = 16;  // bytes in front of the data inside an encrypted body
    // Inside the data:
    static constexpr size_t count = 0;    // uint32_t number of entries
    static constexpr size_t entries = 4;  // entries in ascending key order
  };
  // One entry of the data: key, size, then size bytes.
  struct Entry {
    static constexpr size_t key = 0;   // uint64_t, never 0
    static constexpr size_t size = 8;  // uint64_t, never 0
    static constexpr size_t data = 16;
  };

  // Data up to this size are never compressed.
  static constexpr size_t compressThreshold = 256;

  Exif(const Framework* fmk, const Log* log);
  Exif(const Exif&) = delete;
  Exif& operator=(const Exif&) = delete;

  // CityHash64 of the name without one trailing NUL byte; 0 (refused everywhere) for a name that
  // is empty after that.
  uint64_t idw(const std::string& name) const noexcept;

  // The cipher a serialised record's head names: NONE for one in the clear; none for a head cut
  // short or naming no cipher a record is sealed with.
  static std::optional<Hash::cipher_t> cipherOf(const std::vector<char>& form) noexcept;

  // The record of data sealed so: compressed with the seal's metadata method, and its cipher and
  // password taken as crypto() takes them.
  void seal(const Seal& value);
  // A non-empty password marks the record encrypted and goes, with the salt, to the record's Hash;
  // the cipher is set in any case.
  void crypto(const std::string& password, const std::string& salt, Hash::cipher_t cipher);
  Exif& operator=(Hash::method_t method) noexcept;
  Exif& operator=(Hash::cipher_t cipher) noexcept;

  explicit operator bool() const noexcept;
  size_t size() const noexcept;

  bool has(uint64_t key) const noexcept;
  bool has(const std::string& name) const noexcept;
  bool del(uint64_t key) noexcept;
  bool del(const std::string& name) noexcept;
  // Empties the entries; cipher, method and password stay.
  void clear() noexcept;

  // Stores a copy, replacing any value. False for key 0, an empty name, no bytes.
  bool set(uint64_t key, const char* data, size_t size) noexcept;
  bool set(uint64_t key, const std::string& text) noexcept;
  bool set(const std::string& name, const std::string& text) noexcept;
  bool set(const std::string& name, const char* data, size_t size) noexcept;

  // Replaces out with a copy of the value; false (out untouched) when absent.
  bool get(uint64_t key, std::vector<char>& out) const noexcept;
  bool get(const std::string& name, std::vector<char>& out) const noexcept;

  // Calls read(const char* data, size_t size) on the value where it lies, with the record's lock
  // held, and returns true; false, read not called, when absent. Nothing is copied or allocated,
  // so the hot loops of opening read their records this way. read must not call into this record.
  template <typename Read>
  bool view(uint64_t key, Read&& read) const {
    std::lock_guard<std::mutex> lock(mutex);
    uint64_t size = 0;
    const char* data = locate(key, size);
    if (data == nullptr) return false;
    read(data, static_cast<size_t>(size));
    return true;
  }

  // view for many keys at once: read(position, data, size) for each keys[position] present, all
  // with the record's lock held. The keys are looked up about in ascending order, not in the order
  // given: slots and values then follow one another in memory, where keys looked up in the
  // caller's order (hash order) miss the cache at every step. Opening a large container looks up
  // four per node.
  template <typename Read>
  void viewEach(const std::vector<uint64_t>& keys, Read&& read) const {
    const std::vector<std::pair<uint64_t, size_t>> order = ascending(keys);
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [key, position] : order) {
      uint64_t size = 0;
      const char* data = locate(key, size);
      if (data != nullptr) read(position, data, static_cast<size_t>(size));
    }
  }

  // A value that stays readable whatever happens to the record afterwards: a view into the bytes
  // of the parsed form, which owner keeps alive, or, for a value set since, into a copy.
  struct Shared {
    std::shared_ptr<const void> owner;
    const char* data = nullptr;
    size_t size = 0;
  };
  // Empty (null data) when absent or when the copy cannot be made.
  Shared share(uint64_t key) const noexcept;
  Shared share(const std::string& name) const noexcept { return share(idw(name)); }

  // Values stored as their own bytes in host order: numbers and plain fixed-size records.
  template <typename T>
  static constexpr bool plain = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> &&
                                !std::is_array_v<T> && !std::is_member_pointer_v<T>;
  // Element types of the vector setters.
  template <typename T>
  static constexpr bool element = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

  template <typename T>
    requires plain<T>
  bool set(uint64_t key, T value) noexcept {
    return set(key, reinterpret_cast<const char*>(&value), sizeof(T));
  }
  template <typename T>
    requires plain<T>
  bool set(const std::string& name, T value) noexcept {
    return set(idw(name), value);
  }
  template <typename T>
    requires element<T>
  bool set(uint64_t key, const std::vector<T>& values) noexcept {
    return set(key, reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  }
  template <typename T>
    requires element<T>
  bool set(const std::string& name, const std::vector<T>& values) noexcept {
    return set(idw(name), values);
  }

  // The first sizeof(T) bytes of the value; a shorter value leaves the rest zero. Absent: T{}
  // (0, false, a zeroed record). bool reads the first byte as "not 0".
  // std::string and std::vector<char> take the whole value; absent: empty.
  template <typename T>
  T get(uint64_t key) const noexcept {
    if constexpr (std::is_same_v<T, std::string>) {
      try {
        std::string text;
        view(key, [&text](const char* data, size_t size) { text.assign(data, size); });
        return text;
      } catch (...) {
        return {};
      }
    } else if constexpr (std::is_same_v<T, std::vector<char>>) {
      std::vector<char> bytes;
      get(key, bytes);
      return bytes;
    } else if constexpr (std::is_same_v<T, bool>) {
      unsigned char first = 0;
      copy(key, &first, 1);
      return first != 0;
    } else {
      static_assert(plain<T> && std::is_default_constructible_v<T>, "a number or a plain record");
      unsigned char bytes[sizeof(T)] = {};
      copy(key, bytes, sizeof(T));
      T value{};
      std::memcpy(static_cast<void*>(&value), bytes, sizeof(T));
      return value;
    }
  }
  template <typename T>
  T get(const std::string& name) const noexcept {
    return get<T>(idw(name));
  }

  // The serialised form; empty for an empty record and for any failure (never a partial form).
  explicit operator std::vector<char>() const;

  // Reads a serialised form and merges its entries: a key the form carries takes its value,
  // every other entry stays. Entries read before a damaged one stay merged.
  Exif& operator=(const std::vector<char>& form);
  // The same, told whether the part the form comes from is encrypted: then, while a password is
  // set, a form that is not AES-encrypted (in the clear or only Base64) is refused, since whoever
  // could write it could rewrite the node tree and the paths extraction writes to. True when the
  // whole form was merged. With shortage, a form that could not be decoded for want of memory
  // leaves ENOMEM there, else 0: it may well be sound, and its caller says so rather than this
  // record calling it corrupted.
  bool parse(const std::vector<char>& form, bool encryptedPart, int* shortage = nullptr);

 private:
  // A value of the adopted form: where it lies in the form's bytes. Size 0: deleted or replaced
  // since (stored values are never empty).
  struct Slot {
    uint64_t key = 0;
    const char* data = nullptr;
    uint64_t size = 0;
  };

  // Each key with its position among keys, ordered by the keys' top bits.
  static std::vector<std::pair<uint64_t, size_t>> ascending(const std::vector<uint64_t>& keys);
  // Copies up to n bytes of the value into dest; the number copied (0 when absent).
  size_t copy(uint64_t key, void* dest, size_t n) const noexcept;
  // The value's bytes and size, or null when absent. Called with the mutex held.
  const char* locate(uint64_t key, uint64_t& size) const noexcept;
  // The live slot of the key, or null. Called with the mutex held.
  Slot* slot(uint64_t key) noexcept;
  const Slot* slot(uint64_t key) const noexcept;
  // Drops the adopted form and its slots. Called with the mutex held.
  void dropForm() noexcept;
  // The serialised data: count and entries. Called with the mutex held.
  std::vector<char> data() const;
  // Reads count and entries from the data and merges them. owner is the vector the data lie in
  // (taken over when the record is empty and adopts the form) or empty when the data are only
  // lent. Called with the mutex held.
  bool merge(const char* data, size_t size, std::vector<char>&& owner);
  // Takes entries read from a form, in the form's order, as the record's contents. The record is
  // empty. Called with the mutex held.
  void adopt(std::vector<Slot>&& read, std::vector<char>&& owner, const char* data, size_t size);
  void error(const char* text) const noexcept;

  bool encrypted = false;
  mutable Hash hash;          // level rows change while serialising; mutex
  mutable std::mutex mutex;   // guards entries, cipher, method and the Hash's settings
  Hash::cipher_t cipher = Hash::cipher_t::NONE;
  Hash::method_t method = Hash::method_t::NONE;
  // The contents are the live slots of the last form read into an empty record, which stay where
  // the form's bytes lie, and the entries set since: a key is live in one of the two at most. A
  // record read from a container is mostly only read, so opening one costs no copy per value.
  std::map<uint64_t, Buffer> entries;  // mutex
  std::shared_ptr<const std::vector<char>> adopted;  // mutex: the bytes the slots point into
  std::vector<Slot> slots;                           // mutex: ascending keys, each once
  // mutex: for each value p of a key's top bits, the first slot whose key has top bits p or more
  // (one more element closes the last range). Keys are hashes, so a range holds about one slot;
  // keys a crafted form crowds together only make the range longer, searched by halving.
  std::vector<uint32_t> directory;
  unsigned directoryShift = 64;  // mutex: 64 minus the number of top bits
  size_t liveSlots = 0;          // mutex
  const Framework* fmk;
  const Log* log;
};

}  // namespace brivok
