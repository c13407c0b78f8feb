#pragma once
// The stored stream of a method whose library decodes a stretch at a time (ZSTD, LZMA, GZIP,
// BZIP2, BROTLI, DEFLATE), decoded only as far as its reader asks. A piece near the start of a
// large frame then costs the decoding of the bytes before it, not of the whole frame, and a frame
// read from end to end never needs its decoded size in memory at once.
//
// The bytes it gives are the first bytes of what Hash::decompress gives for the same stream with
// the same cap, and a stream Hash::decompress refuses fails here no later than where the library
// finds the fault: bytes are only sound while state() is not FAILED. The checks a stream can only
// meet at its end (a trailer's checksum, an index) are met only by a reader that goes that far.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "container/hash.hpp"
#include "runtime/log.hpp"

namespace brivok {

class Inflate {
 public:
  enum class state_t : uint8_t {
    MORE = 0,    // decoded soundly so far; more may follow
    DONE = 1,    // the stream ended where its library says it ends: produced() is its whole size
    FAILED = 2,  // damaged, cut short, past the cap, unreadable, or no stream was started
  };

  // Fills into with size bytes of the stored stream from offset on; false when they cannot be read.
  using read_t = std::function<bool(uint64_t offset, char* into, size_t size)>;

  // Stored bytes read per call of a read_t source, into memory kept from stream to stream.
  static constexpr size_t stretch = size_t{1} << 20;

  // Whether method is one of the six decoded here.
  static bool streams(Hash::method_t method) noexcept;

  // Failures are logged as Hash::decompress logs them (the method's warning), once per stream;
  // a null log reports nothing.
  explicit Inflate(const Log* log = nullptr);
  ~Inflate();
  Inflate(const Inflate&) = delete;
  Inflate& operator=(const Inflate&) = delete;

  // Starts on a stream of method of size bytes at data (which must stay until the stream is done)
  // that may decode to at most cap bytes; windowBits are those the encoder used (Hash::wbit) for
  // GZIP and DEFLATE. A stream that states a larger size at its start is refused at once. False,
  // with state() FAILED, for another method or a library that cannot start. The library state of
  // the previous stream is reused where the library allows it.
  bool start(Hash::method_t method, const char* data, size_t size, uint64_t cap, short windowBits = 15);
  // The same for size stored bytes handed over by read, a stretch at a time.
  bool start(Hash::method_t method, read_t read, uint64_t size, uint64_t cap, short windowBits = 15);

  // Decodes the next bytes into out: room of them, fewer only when the stream ends or fails first.
  // Returns how many were written; after a failure they are not to be used.
  size_t read(char* out, size_t room);
  // The same, stopping also where the stored bytes at hand are used up: what the stretch read
  // last (or, in memory, the stretch taken last) still gives, without reading further.
  size_t readAtHand(char* out, size_t room);
  // Whether readAtHand() may give more: false once it found nothing more without a further read.
  bool atHand() const noexcept { return status == state_t::MORE && fed != 0 && !dry; }

  state_t state() const noexcept { return status; }
  // Why the stream failed: ENOMEM when the library or the room could not get its memory (the
  // stream may well be sound, and the warning says so), else EBADMSG.
  int error() const noexcept { return why; }
  // Bytes decoded since start.
  uint64_t produced() const noexcept { return total; }

 private:
  struct Codecs;

  bool begin(Hash::method_t method, uint64_t size, uint64_t cap, short windowBits);
  // Makes the next stretch of stored bytes available when those at hand are used up; false when
  // they cannot be read.
  bool refill();
  size_t decode(char* out, size_t room, bool further);
  // One library call over the bytes at hand into out; the state it leaves.
  state_t step(char* out, size_t room, size_t& written);
  void fail(int error = EBADMSG);

  std::unique_ptr<Codecs> codecs;
  const Log* log;
  Hash::method_t method = Hash::method_t::NONE;
  state_t status = state_t::FAILED;
  int why = EBADMSG;  // see error()
  uint64_t cap = 0;
  uint64_t total = 0;
  // The stored stream, taken a stretch at a time either way: in memory, or read through source
  // into input.
  const char* memory = nullptr;
  read_t source;
  uint64_t storedSize = 0;
  uint64_t fed = 0;  // stored bytes made available so far
  const char* next = nullptr;
  size_t left = 0;   // bytes at next not yet taken by the library
  std::vector<char> input;
  char tail[4] = {};  // the last stored bytes made available, for a DEFLATE stream's end
  bool sizeChecked = false;
  bool dry = false;  // the bytes at hand gave all they can
};

}  // namespace brivok
