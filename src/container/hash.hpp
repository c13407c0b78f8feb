#pragma once
// Every frame and metadata record of a container passes through here: compression, ciphers, digests.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/codes.hpp"
#include "container/secret.hpp"
#include "runtime/log.hpp"

namespace brivok {

namespace codec {
struct Settings;
}

// Said when data decrypted with the given password fail their checksum. A wrong key and damaged
// bytes decrypt alike to noise, so the reader cannot tell which of the two it met.
inline constexpr const char* wrongPasswordOrDamage =
    "The password is wrong or the container is damaged (encrypted, the two cannot be told apart)";

class Hash {
 public:
  // ==== compression methods ====

  // One byte in frame tables and records: which library stream follows (container/codes.hpp).
  using method_t = code::method_t;

  // Rows of {LZ4 acceleration, zlib level, zstd level, Lizard level}; any other value is no row.
  enum class level_t : uint8_t { BEST = 1, SPEED = 2, NORMAL = 3 };

  // Direction handed to the codec functions.
  using event_t = code::direction_t;

  // Default bound on one decompressed result: the largest item a part file accepts (10 GiB).
  static constexpr uint64_t defaultCap = 10737418240ULL;

  // Cipher members must initialise and clean up after themselves (default member initialisers,
  // RAII types): the constructor and destructor below look after the codec side only.
  explicit Hash(const Log* log);
  ~Hash();
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  // Loads row 1, 2 or 3; other values leave the row as it is.
  void level(level_t row) noexcept;
  // zlib window bits for GZIP, DEFLATE and takeover streams created afterwards.
  void wbit(short bits) noexcept;
  // Persistent raw-deflate streams: while on, DEFLATE calls of that direction continue one stream
  // (full flushes when compressing) instead of making their own. One thread at a time then.
  void takeoverCompress(bool mode);
  void takeoverDecompress(bool mode);

  // Largest decompressed result accepted; a stream that would decode to more fails with the
  // method's warning. 0 restores the default. Callers that know the size set it as the cap: a
  // cap within 8 times the stream's length (or up to 1 MiB) is taken as the result's size and
  // given as room at once, which spares the methods without a stated length a pass or a regrowth.
  void cap(uint64_t bytes) noexcept;
  // The same limit for a result whose size the caller does not know: never taken as that size,
  // so the room grows with what the stream really yields.
  void bound(uint64_t bytes) noexcept;
  uint64_t cap() const noexcept;

  // Metadata blocks (a part file's meta and info blocks, the keyed metadata record) decode to at
  // most this many times their stored length, so a short forged block cannot make its reader
  // inflate gigabytes; their writers store a block that would shrink further as it is.
  static constexpr uint64_t blockExpansion = 1024;
  // The cap for a metadata block of stored bytes: blockExpansion times that, never above limit.
  static constexpr uint64_t blockCap(uint64_t stored, uint64_t limit) noexcept {
    return stored > limit / blockExpansion ? limit : stored * blockExpansion;
  }

  // The stream of the library named by method, with nothing around it. An empty output is the
  // only failure signal (logged once as a warning); a null buffer, a size of 0 or an unknown
  // method do nothing. The output is replaced. After a failure errno is ENOMEM when the memory
  // could not be had, and the warning says so: the input may well be sound; else EBADMSG.
  void compress(const char* buf, size_t size, method_t method, std::vector<char>& out) const noexcept;
  void compress(const char* buf, size_t size, method_t method, std::string& out) const noexcept;
  void decompress(const char* buf, size_t size, method_t method, std::vector<char>& out) const noexcept;
  void decompress(const char* buf, size_t size, method_t method, std::string& out) const noexcept;

  template <typename T>
  T compress(const char* buf, size_t size, method_t method) const noexcept {
    T out;
    compress(buf, size, method, out);
    return out;
  }
  template <typename T>
  T decompress(const char* buf, size_t size, method_t method) const noexcept {
    T out;
    decompress(buf, size, method, out);
    return out;
  }

  // Memory one compression of size bytes by method takes with this object's level row, in bytes:
  // the library's working state for the parameters the call will use, and the output room it
  // sizes; not the input. 0 for NONE and unknown methods. Every compression waits for this much
  // (and its input) to fit in the process's MemoryBudget before it starts.
  uint64_t compressMemory(size_t size, method_t method) const noexcept;

  // The four bytes 00 00 FF FF that end a sync-flushed raw deflate stream: appended, or cut at
  // their first occurrence in a buffer longer than four bytes.
  void setTail(std::vector<char>& buf) const;
  void rmTail(std::vector<char>& buf) const;

  // ==== ciphers, Base64, digests, HMAC ====

  // 16-bit cipher code stored beside encrypted frames and records (container/codes.hpp).
  using cipher_t = code::cipher_t;

  // Digest of hashing() and hmac(); other values give an empty result.
  enum class type_t : uint8_t { MD5 = 1, SHA1 = 2, SHA224 = 3, SHA256 = 4, SHA384 = 5, SHA512 = 6 };

  // Key derivation inputs. The key is SHA-256 of the password (and the salt's first 8 bytes),
  // hashed again rounds - 1 times; the container format fixes 5 rounds and no salt. A salt of 1 to
  // 7 bytes is refused by every later derivation, as are rounds below 1. These setters must not
  // run while other threads encode or decode with this object.
  void round(int rounds);
  void salt(const std::string& salt);
  void password(const std::string& password);

  // Derives the key for an AES code (128, 192, 256) and wipes it again: true when encode() and
  // decode() can use the code with the current password, salt and rounds. False for any other
  // code, an empty password, a refused salt or a library failure. No key is kept in the object:
  // every AES call derives its own.
  bool cipher(cipher_t cipher) const noexcept;

  // AES-CFB-128 (the output is exactly as long as the input; nothing is added, nothing is
  // authenticated) or Base64 without line breaks. Each AES call starts a new stream from the zero
  // IV with its own cipher state, so calls never depend on each other and one object may serve
  // several threads. An empty output is the failure signal (logged once, without the data or the
  // password). A null buffer or a size of 0 does nothing. The output is replaced.
  void encode(const char* buf, size_t size, cipher_t cipher, std::string& out) const noexcept;
  void encode(const char* buf, size_t size, cipher_t cipher, std::vector<char>& out) const noexcept;
  void decode(const char* buf, size_t size, cipher_t cipher, std::string& out) const noexcept;
  void decode(const char* buf, size_t size, cipher_t cipher, std::vector<char>& out) const noexcept;

  template <typename T>
  T encode(const char* buf, size_t size, cipher_t cipher) const noexcept {
    T out;
    encode(buf, size, cipher, out);
    return out;
  }
  template <typename T>
  T decode(const char* buf, size_t size, cipher_t cipher) const noexcept {
    T out;
    decode(buf, size, cipher, out);
    return out;
  }

  // The digest of text as lower-case hex (vector: the same characters, no terminating zero).
  // Empty text does nothing.
  void hashing(const std::string& text, type_t type, std::string& out) const noexcept;
  void hashing(const std::string& text, type_t type, std::vector<char>& out) const noexcept;
  template <typename T>
  T hashing(const std::string& text, type_t type) const noexcept {
    T out;
    hashing(text, type, out);
    return out;
  }

  // HMAC of text under key as lower-case hex. An empty key or text does nothing.
  void hmac(const std::string& key, const std::string& text, type_t type, std::string& out) const noexcept;
  void hmac(const std::string& key, const std::string& text, type_t type,
            std::vector<char>& out) const noexcept;
  template <typename T>
  T hmac(const std::string& key, const std::string& text, type_t type) const noexcept {
    T out;
    hmac(key, text, type, out);
    return out;
  }

 private:
  // ==== compression members ====

  // The body of compress() and decompress(): true with the result in out; false with out emptied
  // and the method's warning logged (the text form of a decompression warning with text set), or
  // with out untouched when nothing was asked (no buffer, no bytes, no method).
  // What a codec call of this direction reads from the object.
  codec::Settings settings(event_t event) const noexcept;
  bool codeAny(const char* buf, size_t size, method_t method, event_t event, std::vector<char>& out,
               bool text) const noexcept;
  // The same for text output, converted from the codec's vector.
  void codeText(const char* buf, size_t size, method_t method, event_t event,
                std::string& out) const noexcept;

  // Setters must not run while other threads compress or decompress with this object.
  short windowBits = 15;
  int32_t lz4Acceleration = 1;
  int32_t zlibLevel = -1;
  int32_t zstdLevel = 3;
  int32_t lizardLevel = 17;
  int32_t brotliQuality = 0;  // 0: chosen by size
  std::atomic<uint64_t> decodeCap{defaultCap};
  std::atomic<bool> capSized{false};  // set by cap(), cleared by bound()
  bool deflateTakeover = false;
  bool inflateTakeover = false;
  // The persistent raw-deflate streams, made when a takeover mode is first set (the library's
  // state stays out of this header); each is live only while its flag is set and serves one
  // thread at a time.
  struct Streams;
  std::unique_ptr<Streams> streams;
  const Log* log;  // not owned; may be null (nothing is then reported)

  // ==== cipher members ====

  // The start of one AES-CFB-128 stream: the derived key and the feedback block (the all-zero IV).
  // Lives on the stack of one call; wiped when released.
  struct State {
    int32_t keyBytes = 0;  // 16, 24 or 32 once derived; 0 before
    unsigned char key[32] = {};
    unsigned char feedback[16] = {};

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();
    void clear() noexcept;
  };

  // Key derivation into a call's state: the body of cipher() and of every AES encode and decode.
  bool derive(cipher_t cipher, State& into) const noexcept;
  // The bodies of encode() and decode() for either output type.
  template <typename T>
  void cipherAny(const char* buf, size_t size, cipher_t cipher, event_t event, T& out) const noexcept;
  template <typename T>
  void aes(const char* buf, size_t size, cipher_t cipher, event_t event, T& out) const noexcept;
  template <typename T>
  void base64(const char* buf, size_t size, event_t event, T& out) const noexcept;

  // Setters must not run while other threads encode or decode with this object.
  int32_t keyRounds = 5;
  std::string keySalt;    // empty: no salt
  Secret keyPassword;
};

}  // namespace brivok
