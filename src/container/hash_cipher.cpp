// AES-CFB-128 under a password-derived key, and Base64 without line breaks.
//
// The key derivation, the zero IV and the CFB-128 mode are the container format: encrypted frames
// and records written by any reader of the format must decrypt here and the other way round. The
// encryption hides contents but does not authenticate them; the callers keep a checksum inside
// the encrypted bytes to notice a wrong password or damage.

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>

#include "container/hash.hpp"

namespace brivok {
namespace {

// libcrypto takes lengths as int: longer buffers go through in steps of this many bytes. A CFB
// stream continues across steps, so the bytes are the same as from one call.
constexpr size_t kStep = size_t{1} << 30;
// Room added per read while decoding Base64.
constexpr size_t kReadChunk = size_t{64} << 10;

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

struct BioFree {
  void operator()(BIO* chain) const { BIO_free_all(chain); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// The CFB-128 cipher for a derived key length.
const EVP_CIPHER* streamCipher(int keyBytes) {
  switch (keyBytes) {
    case 16:
      return EVP_aes_128_cfb128();
    case 24:
      return EVP_aes_192_cfb128();
    case 32:
      return EVP_aes_256_cfb128();
    default:
      return nullptr;
  }
}

// Writes all of data into a BIO; false when any write is refused.
bool writeAll(BIO* target, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const int step = static_cast<int>(std::min(size - done, kStep));
    const int written = BIO_write(target, data + done, step);
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Standard Base64 on one line: whole groups of four letters of the alphabet, with one or two "="
// only at the very end. libcrypto's decoder turns some other texts into bytes that no encoder made
// ("====" into a zero byte, "Zg==Zg==" into four bytes), so those are refused before it sees them.
bool isBase64Text(const char* text, size_t size) {
  if (size % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && padding < size && text[size - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i < size - padding; ++i) {
    const char c = text[i];
    const bool letter =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!letter) return false;
  }
  return true;
}

}  // namespace

Hash::State::~State() { clear(); }

void Hash::State::clear() noexcept {
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(feedback, sizeof feedback);
  keyBytes = 0;
}

void Hash::round(int rounds) { keyRounds = rounds; }

void Hash::salt(const std::string& text) {
  keySalt = text;
  // The derivation reads exactly eight salt bytes; a shorter salt is kept so that every later
  // derivation fails visibly instead of running with a different key than the caller asked for.
  if (!text.empty() && text.size() < 8 && log != nullptr) {
    log->print("Salt of %zu bytes is refused: a salt takes at least 8 bytes", Log::flag_t::WARNING,
               text.size());
  }
}

void Hash::password(const std::string& text) { keyPassword.assign(text); }

bool Hash::cipher(cipher_t code) const noexcept {
  State probe;
  return derive(code, probe);
}

bool Hash::derive(cipher_t code, State& into) const noexcept {
  into.clear();
  // The ECB ciphers only carry the key length into the derivation: they take no IV, so the
  // derivation yields the key alone.
  const EVP_CIPHER* carrier = nullptr;
  int keyBytes = 0;
  switch (static_cast<uint16_t>(code)) {
    case 128:
      carrier = EVP_aes_128_ecb();
      keyBytes = 16;
      break;
    case 192:
      carrier = EVP_aes_192_ecb();
      keyBytes = 24;
      break;
    case 256:
      carrier = EVP_aes_256_ecb();
      keyBytes = 32;
      break;
    default:
      return false;
  }
  const std::string& secret = keyPassword.text();
  // A round count below 1 would become an unsigned count of about four billion passes inside the
  // derivation.
  if (secret.empty() || secret.size() > INT_MAX || keyRounds < 1) return false;
  if (!keySalt.empty() && keySalt.size() < 8) return false;
  if (carrier == nullptr) return false;

  // With SHA-256 and a key of at most 32 bytes: D = SHA-256(password [+ 8 salt bytes]), then
  // rounds - 1 passes D = SHA-256(D); the key is the front of D.
  const auto* saltBytes = keySalt.empty() ? nullptr : reinterpret_cast<const unsigned char*>(keySalt.data());
  const int made =
      EVP_BytesToKey(carrier, EVP_sha256(), saltBytes, reinterpret_cast<const unsigned char*>(secret.data()),
                     static_cast<int>(secret.size()), keyRounds, into.key, nullptr);
  if (made != keyBytes) {
    into.clear();
    return false;
  }
  into.keyBytes = keyBytes;
  return true;
}

template <typename T>
void Hash::aes(const char* buf, size_t size, cipher_t code, event_t event, T& out) const noexcept {
  out.clear();
  try {
    // Per call: concurrent calls, on this object or on others, share no cipher state.
    State local;
    if (derive(code, local)) {
      Context context(EVP_CIPHER_CTX_new());
      if (!context) {
        if (log != nullptr) {
          log->print("%s", Log::flag_t::ERROR, "Context for encryption/decryption could not be initialized");
        }
      } else if (EVP_CipherInit_ex(context.get(), streamCipher(local.keyBytes), nullptr, local.key,
                                   local.feedback, event == event_t::ENCODE ? 1 : 0) == 1) {
        out.resize(size);
        auto* target = reinterpret_cast<unsigned char*>(out.data());
        const auto* source = reinterpret_cast<const unsigned char*>(buf);
        for (size_t done = 0; done < size;) {
          const int step = static_cast<int>(std::min(size - done, kStep));
          int written = 0;
          if (EVP_CipherUpdate(context.get(), target + done, &written, source + done, step) != 1 ||
              written != step) {
            out.clear();
            break;
          }
          done += static_cast<size_t>(step);
        }
      }
    }
  } catch (const std::exception&) {
    out.clear();
  }
  if (out.empty() && log != nullptr) {
    // A decode failure gives nothing: handing the input back would pass ciphertext off as data.
    log->print(event == event_t::ENCODE ? "Unable to encode data into AES" : "Unable to decode data from AES",
               Log::flag_t::WARNING);
  }
}

template <typename T>
void Hash::base64(const char* buf, size_t size, event_t event, T& out) const noexcept {
  out.clear();
  try {
    Bio chain(BIO_new(BIO_f_base64()));
    BIO* memory = BIO_new(BIO_s_mem());
    if (!chain || memory == nullptr) {
      BIO_free(memory);
    } else {
      BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
      BIO_push(chain.get(), memory);  // the chain owns the memory buffer from here
      if (event == event_t::ENCODE) {
        BUF_MEM* written = nullptr;
        if (writeAll(chain.get(), buf, size) && BIO_flush(chain.get()) == 1 &&
            BIO_get_mem_ptr(memory, &written) == 1 && written != nullptr) {
          out.assign(written->data, written->data + written->length);
        }
      } else if (isBase64Text(buf, size) && writeAll(memory, buf, size)) {
        // The end of the text is the end of the input, not a wait for more.
        BIO_set_mem_eof_return(memory, 0);
        size_t length = 0;
        for (;;) {
          out.resize(length + kReadChunk);
          const int got = BIO_read(chain.get(), out.data() + length, static_cast<int>(kReadChunk));
          if (got < 0) length = 0;  // not Base64: nothing of it counts
          if (got <= 0) break;
          length += static_cast<size_t>(got);
        }
        out.resize(length);
      }
    }
  } catch (const std::exception&) {
    out.clear();
  }
  if (out.empty() && log != nullptr) {
    if (event == event_t::ENCODE) {
      log->print("Unable to encode %zu bytes of data into BASE64 format", Log::flag_t::WARNING, size);
    } else {
      log->print("Unable to extract data from BASE64 encoded text of %zu bytes", Log::flag_t::WARNING, size);
    }
  }
}

template <typename T>
void Hash::cipherAny(const char* buf, size_t size, cipher_t code, event_t event, T& out) const noexcept {
  if (buf == nullptr || size == 0) return;
  switch (static_cast<uint16_t>(code) & 0xFFU) {
    case 0x40:
      base64(buf, size, event, out);
      return;
    case 0x00:
    case 0x80:
    case 0xC0:
      aes(buf, size, code, event, out);
      return;
    default:
      return;
  }
}

void Hash::encode(const char* buf, size_t size, cipher_t code, std::string& out) const noexcept {
  cipherAny(buf, size, code, event_t::ENCODE, out);
}

void Hash::encode(const char* buf, size_t size, cipher_t code, std::vector<char>& out) const noexcept {
  cipherAny(buf, size, code, event_t::ENCODE, out);
}

void Hash::decode(const char* buf, size_t size, cipher_t code, std::string& out) const noexcept {
  cipherAny(buf, size, code, event_t::DECODE, out);
}

void Hash::decode(const char* buf, size_t size, cipher_t code, std::vector<char>& out) const noexcept {
  cipherAny(buf, size, code, event_t::DECODE, out);
}

}  // namespace brivok
