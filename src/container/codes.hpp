#pragma once
// The codes a container stores and the directions its readers and writers report: small enough for
// every layer above to name a method or a cipher without taking in the codec libraries' headers.
// Hash, Ovik and Exif give them their old names (Hash::method_t, Hash::cipher_t, Ovik::event_t).

#include <cstdint>

namespace brivok::code {

// One byte in frame tables and records: which library stream follows. Other values are no method.
enum class method_t : uint8_t {
  NONE = 0,
  LZ4 = 1,
  LZMA = 2,
  ZSTD = 3,
  GZIP = 4,
  BZIP2 = 5,
  BROTLI = 6,
  LIZARD = 7,
  SNAPPY = 8,
  DEFLATE = 9,
  DENSITY = 10,
};

// 16-bit cipher code stored beside encrypted frames and records. The codec branches on the low
// byte: 0x40 is Base64; 0x00, 0x80 and 0xC0 are AES, whose key size is then the whole code (128,
// 192 or 256, anything else fails); every other low byte does nothing.
enum class cipher_t : uint16_t { NONE = 0, BASE64 = 64, AES128 = 128, AES192 = 192, AES256 = 256 };

// Direction handed to the codec functions.
enum class direction_t : uint8_t { ENCODE = 1, DECODE = 2 };

// What a part file did with the bytes it reports to its handler.
enum class transfer_t : uint8_t { READ = 1, WRITE = 2 };

// Metadata (a part file's meta and info blocks, the keyed metadata record) is always compressed:
// with the data's method, and with BROTLI when the data are stored as they are.
constexpr method_t metadataMethod(method_t data) noexcept {
  return data == method_t::NONE ? method_t::BROTLI : data;
}

}  // namespace brivok::code
