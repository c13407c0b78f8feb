// The keyed metadata record: entries, the serialised form and its parser.

#include "container/exif.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "lib/byte_order.hpp"
#include "lib/cityhash.hpp"

namespace brivok {
namespace {

constexpr const char* tag = "EXIF";

using lib::ByteReader;
using lib::ByteWriter;

// Levels by data size: the slower rows only where the data are small enough for them to pay.
Hash::level_t levelFor(size_t size) noexcept {
  if (size > 0x3FFFFFFF) return Hash::level_t::SPEED;
  if (size > 0x0FFFFFFF) return Hash::level_t::NORMAL;
  return Hash::level_t::BEST;
}

}  // namespace

Exif::Exif(const Framework* fmk, const Log* log) : hash(log), fmk(fmk), log(log) {}

void Exif::error(const char* text) const noexcept {
  if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, text);
}

uint64_t Exif::idw(const std::string& name) const noexcept {
  size_t length = name.size();
  if (length > 0 && name[length - 1] == '\0') --length;
  if (length == 0) return 0;
  return lib::CityHash64(name.data(), length);
}

void Exif::crypto(const std::string& password, const std::string& salt, Hash::cipher_t code) {
  std::lock_guard<std::mutex> lock(mutex);
  cipher = code;
  if (password.empty()) return;
  encrypted = true;
  hash.salt(salt);
  hash.password(password);
}

void Exif::seal(const Seal& value) {
  crypto(value.password.text(), value.salt, value.cipher);
  *this = value.metadataMethod();
}

Exif& Exif::operator=(Hash::method_t value) noexcept {
  std::lock_guard<std::mutex> lock(mutex);
  method = value;
  return *this;
}

Exif& Exif::operator=(Hash::cipher_t value) noexcept {
  std::lock_guard<std::mutex> lock(mutex);
  cipher = value;
  return *this;
}

Exif::operator bool() const noexcept { return size() > 0; }

size_t Exif::size() const noexcept {
  std::lock_guard<std::mutex> lock(mutex);
  return liveSlots + entries.size();
}

const Exif::Slot* Exif::slot(uint64_t key) const noexcept {
  if (slots.empty()) return nullptr;
  const size_t range = static_cast<size_t>(key >> directoryShift);
  const auto first = slots.begin() + directory[range];
  const auto last = slots.begin() + directory[range + 1];
  const auto found = std::lower_bound(
      first, last, key, [](const Slot& entry, uint64_t wanted) { return entry.key < wanted; });
  if (found == last || found->key != key || found->size == 0) return nullptr;
  return &*found;
}

Exif::Slot* Exif::slot(uint64_t key) noexcept {
  return const_cast<Slot*>(static_cast<const Exif&>(*this).slot(key));
}

const char* Exif::locate(uint64_t key, uint64_t& size) const noexcept {
  if (key == 0) return nullptr;
  if (const Slot* found = slot(key)) {
    size = found->size;
    return found->data;
  }
  if (entries.empty()) return nullptr;
  const auto found = entries.find(key);
  if (found == entries.end() || found->second.data == nullptr || found->second.size == 0)
    return nullptr;
  size = found->second.size;
  return found->second.data.get();
}

std::vector<std::pair<uint64_t, size_t>> Exif::ascending(const std::vector<uint64_t>& keys) {
  // Ordered by the top bits only, a few keys to a range: keys are hashes, so one counting pass
  // orders them as far as memory cares, where a full sort of a large batch took longer than the
  // look-ups it spared.
  const unsigned bits = static_cast<unsigned>(std::clamp<int>(std::bit_width(keys.size()) - 3, 1, 16));
  const unsigned shift = 64 - bits;
  std::vector<size_t> starts((size_t{1} << bits) + 1, 0);
  for (const uint64_t key : keys) ++starts[static_cast<size_t>(key >> shift) + 1];
  for (size_t range = 1; range < starts.size(); ++range) starts[range] += starts[range - 1];
  std::vector<std::pair<uint64_t, size_t>> order(keys.size());
  for (size_t position = 0; position < keys.size(); ++position) {
    order[starts[static_cast<size_t>(keys[position] >> shift)]++] = {keys[position], position};
  }
  return order;
}

void Exif::dropForm() noexcept {
  adopted.reset();
  std::vector<Slot>().swap(slots);
  std::vector<uint32_t>().swap(directory);
  directoryShift = 64;
  liveSlots = 0;
}

bool Exif::has(uint64_t key) const noexcept {
  if (key == 0) return false;
  std::lock_guard<std::mutex> lock(mutex);
  return slot(key) != nullptr || entries.contains(key);
}

bool Exif::has(const std::string& name) const noexcept { return has(idw(name)); }

bool Exif::del(uint64_t key) noexcept {
  if (key == 0) return false;
  std::lock_guard<std::mutex> lock(mutex);
  if (Slot* found = slot(key)) {
    found->size = 0;
    --liveSlots;
    return true;
  }
  return entries.erase(key) > 0;
}

bool Exif::del(const std::string& name) noexcept { return del(idw(name)); }

void Exif::clear() noexcept {
  std::lock_guard<std::mutex> lock(mutex);
  entries.clear();
  dropForm();
}

bool Exif::set(uint64_t key, const char* data, size_t size) noexcept {
  if (key == 0 || data == nullptr || size == 0) return false;
  try {
    // The copy is made before the lock and before the old value goes, so a failed allocation
    // leaves the entry as it was.
    Buffer value{size, std::make_unique_for_overwrite<char[]>(size)};
    std::memcpy(value.data.get(), data, size);
    std::lock_guard<std::mutex> lock(mutex);
    entries.insert_or_assign(key, std::move(value));
    // Only now that the new value is in does the adopted one go.
    if (Slot* found = slot(key)) {
      found->size = 0;
      --liveSlots;
    }
    return true;
  } catch (const std::exception& failure) {
    if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, failure.what());
    return false;
  }
}

bool Exif::set(uint64_t key, const std::string& text) noexcept { return set(key, text.data(), text.size()); }

bool Exif::set(const std::string& name, const std::string& text) noexcept {
  return set(idw(name), text.data(), text.size());
}

bool Exif::set(const std::string& name, const char* data, size_t size) noexcept {
  return set(idw(name), data, size);
}

bool Exif::get(uint64_t key, std::vector<char>& out) const noexcept {
  if (key == 0) return false;
  try {
    std::lock_guard<std::mutex> lock(mutex);
    if (const Slot* adoptedValue = slot(key)) {
      out.assign(adoptedValue->data, adoptedValue->data + adoptedValue->size);
      return true;
    }
    const auto found = entries.find(key);
    if (found == entries.end()) return false;
    if (found->second.size == 0 || found->second.data == nullptr) {
      if (log != nullptr)
        log->print("%s: Metadata [%llu] in container does not match content", Log::flag_t::ERROR, tag,
                   static_cast<unsigned long long>(key));
      return false;
    }
    const char* bytes = found->second.data.get();
    out.assign(bytes, bytes + found->second.size);
    return true;
  } catch (const std::exception& failure) {
    if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, failure.what());
    return false;
  }
}

bool Exif::get(const std::string& name, std::vector<char>& out) const noexcept { return get(idw(name), out); }

size_t Exif::copy(uint64_t key, void* dest, size_t n) const noexcept {
  std::lock_guard<std::mutex> lock(mutex);
  uint64_t size = 0;
  const char* data = locate(key, size);
  if (data == nullptr) return 0;
  const size_t taken = std::min<uint64_t>(n, size);
  std::memcpy(dest, data, taken);
  return taken;
}

Exif::Shared Exif::share(uint64_t key) const noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex);
    if (const Slot* found = slot(key)) {
      return Shared{adopted, found->data, static_cast<size_t>(found->size)};
    }
    uint64_t size = 0;
    const char* data = locate(key, size);
    if (data == nullptr) return {};
    auto copied = std::make_shared<const std::vector<char>>(data, data + size);
    return Shared{copied, copied->data(), copied->size()};
  } catch (const std::exception& failure) {
    if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, failure.what());
    return {};
  }
}

std::vector<char> Exif::data() const {
  const size_t count = liveSlots + entries.size();
  if (count > std::numeric_limits<uint32_t>::max())
    throw std::length_error("Metadata holds more entries than its count can name");
  size_t total = Record::entries;
  for (const Slot& entry : slots) total += entry.size == 0 ? 0 : Entry::data + entry.size;
  for (const auto& [key, value] : entries) total += Entry::data + value.size;
  std::vector<char> out;
  out.reserve(total);
  ByteWriter writer(out);
  writer.put(static_cast<uint32_t>(count));
  const auto put = [&writer](uint64_t key, const char* bytes, uint64_t size) {
    writer.put(key);
    writer.put(size);
    writer.bytes(bytes, size);
  };
  // Both sources are in ascending key order and share no live key: one merging pass keeps the
  // form's order.
  auto set = entries.begin();
  for (const Slot& entry : slots) {
    if (entry.size == 0) continue;
    for (; set != entries.end() && set->first < entry.key; ++set)
      put(set->first, set->second.data.get(), set->second.size);
    put(entry.key, entry.data, entry.size);
  }
  for (; set != entries.end(); ++set) put(set->first, set->second.data.get(), set->second.size);
  return out;
}

Exif::operator std::vector<char>() const {
  try {
    std::lock_guard<std::mutex> lock(mutex);
    if (entries.empty() && liveSlots == 0) return {};
    std::vector<char> body = data();

    Hash::method_t stored = Hash::method_t::NONE;
    if (method != Hash::method_t::NONE && body.size() > compressThreshold) {
      // Brotli's quick row for the record: quality 11 or 9 would dominate a whole packing.
      hash.level(method == Hash::method_t::BROTLI ? Hash::level_t::SPEED : levelFor(body.size()));
      std::vector<char> packed;
      hash.compress(body.data(), body.size(), method, packed);
      // A method that gives nothing, or data that would expand past what a reader lets them, are
      // left as they are, which every reader can take.
      if (!packed.empty() && body.size() <= Hash::blockCap(packed.size(), Hash::defaultCap)) {
        body = std::move(packed);
        stored = method;
      }
    }

    Hash::cipher_t sealed = Hash::cipher_t::NONE;
    if (encrypted && cipher != Hash::cipher_t::NONE) {
      const lib::CityHash128Value sum = lib::CityHash128(body.data(), body.size());
      std::vector<char> plain;
      plain.reserve(Record::checksum + body.size());
      ByteWriter writer(plain);
      writer.put(sum.low);
      writer.put(sum.high);
      writer.bytes(body.data(), body.size());
      std::vector<char> secret;
      hash.encode(plain.data(), plain.size(), cipher, secret);
      // A record that was meant to be encrypted is never written in the clear instead.
      if (secret.empty()) {
        error("Metadata cannot be encrypted");
        return {};
      }
      body = std::move(secret);
      sealed = cipher;
    }

    std::vector<char> out;
    out.reserve(Record::body + body.size());
    ByteWriter writer(out);
    writer.put(static_cast<uint16_t>(sealed));
    writer.put(static_cast<uint8_t>(stored));
    writer.bytes(body.data(), body.size());
    return out;
  } catch (const std::exception& failure) {
    if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, failure.what());
    return {};
  }
}

Exif& Exif::operator=(const std::vector<char>& form) {
  parse(form, false);
  return *this;
}

std::optional<Hash::cipher_t> Exif::cipherOf(const std::vector<char>& form) noexcept {
  ByteReader head(form);
  uint16_t code = 0;
  if (!head.get(code)) return std::nullopt;
  switch (static_cast<Hash::cipher_t>(code)) {
    case Hash::cipher_t::NONE:
    case Hash::cipher_t::AES128:
    case Hash::cipher_t::AES192:
    case Hash::cipher_t::AES256:
      return static_cast<Hash::cipher_t>(code);
    default:
      return std::nullopt;
  }
}

bool Exif::parse(const std::vector<char>& form, bool encryptedPart, int* shortage) {
  if (shortage != nullptr) *shortage = 0;
  try {
    std::lock_guard<std::mutex> lock(mutex);
    if (form.empty()) return true;
    ByteReader head(form);
    uint16_t cipherCode = 0;
    uint8_t methodCode = 0;
    if (!head.get(cipherCode) || !head.get(methodCode)) {
      error("Data in the container is corrupted");
      return false;
    }
    const char* rest = form.data() + Record::body;
    const size_t restSize = form.size() - Record::body;

    // Base64 is an encoding, not a cipher: anyone can write such a body with a fitting checksum.
    const bool keyed = cipherCode == static_cast<uint16_t>(Hash::cipher_t::AES128) ||
                       cipherCode == static_cast<uint16_t>(Hash::cipher_t::AES192) ||
                       cipherCode == static_cast<uint16_t>(Hash::cipher_t::AES256);
    if (encryptedPart && encrypted && !keyed) {
      error("Metadata of an encrypted container is not encrypted");
      return false;
    }

    std::vector<char> opened;
    const char* body = rest;
    size_t bodySize = restSize;
    if (cipherCode != 0) {
      if (!encrypted) {
        error("Data is encrypted, decryption required");
        return false;
      }
      hash.decode(rest, restSize, static_cast<Hash::cipher_t>(cipherCode), opened);
      if (opened.empty()) return false;  // the Hash has said why
      if (opened.size() <= Record::checksum) {
        error("Data in the container is corrupted");
        return false;
      }
      ByteReader sumReader(opened);
      lib::CityHash128Value stored;
      sumReader.get(stored.low);
      sumReader.get(stored.high);
      body = opened.data() + Record::checksum;
      bodySize = opened.size() - Record::checksum;
      if (lib::CityHash128(body, bodySize) != stored) {
        error(wrongPasswordOrDamage);
        return false;
      }
    }

    if (methodCode != 0) {
      if (bodySize == 0) return false;
      std::vector<char> unpacked;
      hash.bound(Hash::blockCap(bodySize, Hash::defaultCap));
      hash.decompress(body, bodySize, static_cast<Hash::method_t>(methodCode), unpacked);
      if (unpacked.empty()) {
        // The Hash has said why; a decoder that got no memory leaves it to the caller to fail.
        if (shortage != nullptr && errno == ENOMEM) *shortage = ENOMEM;
        return false;
      }
      const char* data = unpacked.data();
      return merge(data, unpacked.size(), std::move(unpacked));
    }
    // The opened body is ours to keep; the form's bytes are only lent.
    return merge(body, bodySize, std::move(opened));
  } catch (const std::bad_alloc& failure) {
    if (shortage != nullptr) {
      *shortage = ENOMEM;
    } else if (log != nullptr) {
      log->print("%s: %s", Log::flag_t::ERROR, tag, failure.what());
    }
    return false;
  } catch (const std::exception& failure) {
    if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, failure.what());
    return false;
  }
}

bool Exif::merge(const char* data, size_t size, std::vector<char>&& owner) {
  if (size == 0) return true;
  ByteReader reader(data, size);
  uint32_t count = 0;
  if (!reader.get(count)) {
    error("Data in the container is corrupted");
    return false;
  }
  // The count is only a bound on the loop: every entry is checked against the bytes left, so
  // a count or size that the data cannot hold stops here instead of reading past them. Nothing
  // is sized by it beyond the entries the bytes can hold.
  std::vector<Slot> read;
  read.reserve(std::min<size_t>(count, reader.remaining() / (Entry::data + 1)));
  bool whole = true;
  for (uint32_t index = 0; index < count; ++index) {
    uint64_t key = 0;
    uint64_t length = 0;
    const char* bytes = nullptr;
    if (reader.get(key) && reader.get(length) && key != 0 && length != 0) {
      bytes = reader.bytes(length);
    }
    if (bytes == nullptr) {
      error("Metadata entry cannot be retrieved");
      whole = false;  // the entries read before it stay merged
      break;
    }
    read.push_back(Slot{key, bytes, length});
  }
  if (read.empty()) return whole;

  if (liveSlots == 0 && entries.empty()) {
    adopt(std::move(read), std::move(owner), data, size);
    return whole;
  }
  // A record that holds entries already takes the form's values as copies, each as set would.
  for (const Slot& entry : read) {
    Buffer value{entry.size,
                 std::make_unique_for_overwrite<char[]>(static_cast<size_t>(entry.size))};
    std::memcpy(value.data.get(), entry.data, static_cast<size_t>(entry.size));
    entries.insert_or_assign(entry.key, std::move(value));
    if (Slot* found = slot(entry.key)) {
      found->size = 0;
      --liveSlots;
    }
  }
  return whole;
}

void Exif::adopt(std::vector<Slot>&& read, std::vector<char>&& owner, const char* data,
                 size_t size) {
  // The slots point into the bytes: they must lie in memory the record owns. Lent bytes are
  // copied once, whole.
  const bool owned = !owner.empty() && data >= owner.data() && size <= owner.size() &&
                     static_cast<size_t>(data - owner.data()) <= owner.size() - size;
  std::shared_ptr<const std::vector<char>> bytes;
  if (owned) {
    bytes = std::make_shared<const std::vector<char>>(std::move(owner));
  } else {
    auto copied = std::make_shared<std::vector<char>>(data, data + size);
    for (Slot& entry : read) entry.data = copied->data() + (entry.data - data);
    bytes = std::move(copied);
  }

  // Writers keep the keys ascending; a form that does not is read as a merge in its own order
  // would read it: the last value of a key stands.
  const bool ascending =
      std::adjacent_find(read.begin(), read.end(), [](const Slot& left, const Slot& right) {
        return left.key >= right.key;
      }) == read.end();
  if (!ascending) {
    // Entries lie in the bytes in the form's order, so among equal keys the place tells which
    // came later.
    std::sort(read.begin(), read.end(), [](const Slot& left, const Slot& right) {
      return left.key != right.key ? left.key < right.key
                                   : std::less<const char*>()(left.data, right.data);
    });
    // Of each run of one key, its last (latest in the form) is kept.
    size_t kept = 0;
    for (size_t k = 0; k < read.size(); ++k) {
      if (k + 1 < read.size() && read[k + 1].key == read[k].key) continue;
      read[kept++] = read[k];
    }
    read.resize(kept);
  }

  // About one slot per directory range; at most 2^22 ranges (16 MiB).
  const unsigned bits = static_cast<unsigned>(std::clamp<int>(std::bit_width(read.size()), 1, 22));
  std::vector<uint32_t> ranges(static_cast<size_t>(1) << bits);
  ranges.push_back(static_cast<uint32_t>(read.size()));
  const unsigned shift = 64 - bits;
  size_t next = 0;
  for (size_t range = 0; range + 1 < ranges.size(); ++range) {
    while (next < read.size() && (read[next].key >> shift) < range) ++next;
    ranges[range] = static_cast<uint32_t>(next);
  }

  adopted = std::move(bytes);
  liveSlots = read.size();
  slots = std::move(read);
  directory = std::move(ranges);
  directoryShift = shift;
}

}  // namespace brivok
