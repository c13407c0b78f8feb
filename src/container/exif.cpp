// The keyed metadata record: entries, the serialised form and its parser.

#include "container/exif.hpp"

#include <algorithm>
#include <exception>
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
  return entries.size();
}

bool Exif::has(uint64_t key) const noexcept {
  if (key == 0) return false;
  std::lock_guard<std::mutex> lock(mutex);
  return entries.contains(key);
}

bool Exif::has(const std::string& name) const noexcept { return has(idw(name)); }

bool Exif::del(uint64_t key) noexcept {
  if (key == 0) return false;
  std::lock_guard<std::mutex> lock(mutex);
  return entries.erase(key) > 0;
}

bool Exif::del(const std::string& name) noexcept { return del(idw(name)); }

void Exif::clear() noexcept {
  std::lock_guard<std::mutex> lock(mutex);
  entries.clear();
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
  if (key == 0) return 0;
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = entries.find(key);
  if (found == entries.end() || found->second.data == nullptr) return 0;
  const size_t taken = std::min<uint64_t>(n, found->second.size);
  std::memcpy(dest, found->second.data.get(), taken);
  return taken;
}

std::vector<char> Exif::data() const {
  if (entries.size() > std::numeric_limits<uint32_t>::max())
    throw std::length_error("Metadata holds more entries than its count can name");
  size_t total = Record::entries;
  for (const auto& [key, value] : entries) total += Entry::data + value.size;
  std::vector<char> out;
  out.reserve(total);
  ByteWriter writer(out);
  writer.put(static_cast<uint32_t>(entries.size()));
  for (const auto& [key, value] : entries) {
    writer.put(key);
    writer.put(value.size);
    writer.bytes(value.data.get(), value.size);
  }
  return out;
}

Exif::operator std::vector<char>() const {
  try {
    std::lock_guard<std::mutex> lock(mutex);
    if (entries.empty()) return {};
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

bool Exif::parse(const std::vector<char>& form, bool encryptedPart) {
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
        error("Checksums do not match");
        return false;
      }
    }

    std::vector<char> unpacked;
    if (methodCode != 0) {
      if (bodySize == 0) return false;
      hash.bound(Hash::blockCap(bodySize, Hash::defaultCap));
      hash.decompress(body, bodySize, static_cast<Hash::method_t>(methodCode), unpacked);
      if (unpacked.empty()) return false;  // the Hash has said why
      body = unpacked.data();
      bodySize = unpacked.size();
    }
    return merge(body, bodySize);
  } catch (const std::exception& failure) {
    if (log != nullptr) log->print("%s: %s", Log::flag_t::ERROR, tag, failure.what());
    return false;
  }
}

bool Exif::merge(const char* data, size_t size) {
  if (size == 0) return true;
  ByteReader reader(data, size);
  uint32_t count = 0;
  if (!reader.get(count)) {
    error("Data in the container is corrupted");
    return false;
  }
  // The count is only a bound on the loop: every entry is checked against the bytes left, so
  // a count or size that the data cannot hold stops here instead of reading past them.
  for (uint32_t index = 0; index < count; ++index) {
    uint64_t key = 0;
    uint64_t length = 0;
    const char* bytes = nullptr;
    if (reader.get(key) && reader.get(length) && key != 0 && length != 0) {
      bytes = reader.bytes(length);
    }
    if (bytes == nullptr) {
      error("Metadata entry cannot be retrieved");
      return false;
    }
    Buffer value{length, std::make_unique_for_overwrite<char[]>(static_cast<size_t>(length))};
    std::memcpy(value.data.get(), bytes, static_cast<size_t>(length));
    entries.insert_or_assign(key, std::move(value));
  }
  return true;
}

}  // namespace brivok
