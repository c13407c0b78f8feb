// Message digests and HMAC as lower-case hexadecimal text. Item ids of named items and the stored
// copy-password record are SHA-1 texts made here, so the text form is part of the container.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <exception>

#include "container/hash.hpp"

namespace brivok {
namespace {

const EVP_MD* digestOf(Hash::type_t type) {
  switch (type) {
    case Hash::type_t::MD5:
      return EVP_md5();
    case Hash::type_t::SHA1:
      return EVP_sha1();
    case Hash::type_t::SHA224:
      return EVP_sha224();
    case Hash::type_t::SHA256:
      return EVP_sha256();
    case Hash::type_t::SHA384:
      return EVP_sha384();
    case Hash::type_t::SHA512:
      return EVP_sha512();
  }
  return nullptr;
}

template <typename T>
void toHex(const unsigned char* bytes, unsigned int length, T& out) {
  static constexpr char digits[] = "0123456789abcdef";
  out.resize(size_t{length} * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
}

template <typename T>
void digestInto(const std::string& text, Hash::type_t type, T& out) {
  out.clear();
  const EVP_MD* md = digestOf(type);
  if (md == nullptr) return;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr) != 1) return;
  toHex(digest, length, out);
}

template <typename T>
void hmacInto(const std::string& key, const std::string& text, Hash::type_t type, T& out) {
  out.clear();
  const EVP_MD* md = digestOf(type);
  if (md == nullptr || key.size() > INT_MAX) return;
  // Our own result buffer: with none, libcrypto writes into one static area shared by every
  // thread of the process.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
           text.size(), mac, &length) == nullptr) {
    return;
  }
  toHex(mac, length, out);
}

// The warnings give lengths only: the text may be a password (the copy password's digest) and
// the key is a secret.

template <typename T>
void reportedDigest(const Log* log, const std::string& text, Hash::type_t type, T& out) noexcept {
  if (text.empty()) return;
  try {
    digestInto(text, type, out);
  } catch (const std::exception&) {
    out.clear();
  }
  if (out.empty() && log != nullptr) {
    log->print("Text hashing of %zu bytes could not be performed", Log::flag_t::WARNING, text.size());
  }
}

template <typename T>
void reportedHmac(const Log* log, const std::string& key, const std::string& text, Hash::type_t type,
                  T& out) noexcept {
  if (key.empty() || text.empty()) return;
  try {
    hmacInto(key, text, type, out);
  } catch (const std::exception&) {
    out.clear();
  }
  if (out.empty() && log != nullptr) {
    log->print("Key of %zu bytes and text of %zu bytes hashing could not be performed", Log::flag_t::WARNING,
               key.size(), text.size());
  }
}

}  // namespace

void Hash::hashing(const std::string& text, type_t type, std::string& out) const noexcept {
  reportedDigest(log, text, type, out);
}

void Hash::hashing(const std::string& text, type_t type, std::vector<char>& out) const noexcept {
  reportedDigest(log, text, type, out);
}

void Hash::hmac(const std::string& key, const std::string& text, type_t type,
                std::string& out) const noexcept {
  reportedHmac(log, key, text, type, out);
}

void Hash::hmac(const std::string& key, const std::string& text, type_t type,
                std::vector<char>& out) const noexcept {
  reportedHmac(log, key, text, type, out);
}

}  // namespace brivok
