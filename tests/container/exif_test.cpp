// The keyed metadata record: entries and typed values, the serialised layout, compression above
// the threshold, encryption with its checksum, merging, and the parser's refusals of damaged and
// hostile forms.

#include "container/exif.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "container/hash.hpp"
#include "lib/cityhash.hpp"
#include "runtime/log.hpp"
#include "support/log_capture.hpp"
#include "text/fmk.hpp"

// ---- allocation failure on demand ----
// The test program's own operator new: when armed, the n-th allocation from then on throws once.
namespace {
// Armed state of the allocation counter: -1 means disarmed. A value n of zero or more lets n
// allocations succeed and makes the next one throw, which leaves the counter at -1. A counter
// still at zero or above afterwards shows the failure never fired. It is thread_local, so only the
// arming thread is affected.
thread_local long allocationsBeforeFailure = -1;

// The countdown is checked before malloc, and the short-circuit keeps a disarmed -1 from being
// decremented. With n = 2 the counter goes 2→1, 1→0, then 0→-1 and throws on the third call. A
// size of zero is raised to one byte so that a successful call never returns null. A failed malloc
// throws bad_alloc.
void* allocate(std::size_t size) {
  if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
}  // namespace

// Replacing the global array and non-array forms sends every allocation in the test binary through
// the counter, including those made inside the library under test.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Memory comes from malloc, so each delete form, sized ones included, has to release it with free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace brivok {
namespace {

using method_t = Hash::method_t;
using cipher_t = Hash::cipher_t;

// Each int is narrowed to char, so a value such as 0x80 gives that byte in a header literal.
std::vector<char> bytes(std::initializer_list<int> values) {
  std::vector<char> out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// Parts are appended in the order given, with nothing between them.
std::vector<char> concat(std::initializer_list<std::vector<char>> parts) {
  std::string joined;
  for (const auto& part : parts) joined.append(part.begin(), part.end());
  // Built by the range constructor: exactly as large as its bytes, so that the sanitizer sees
  // any read past the end.
  return std::vector<char>(joined.begin(), joined.end());
}

// Writes the lowest width bytes, least significant first. For example, le(0x0102, 2) gives {0x02,
// 0x01}. Bits above width are dropped, so le(0xFFFFFFFF, 4) gives four 0xFF bytes.
std::vector<char> le(uint64_t value, size_t width) {
  std::vector<char> out;
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// No terminating NUL is added. NULs inside the string are kept when it was built with an explicit
// length.
std::vector<char> text(const std::string& value) { return std::vector<char>(value.begin(), value.end()); }

// One entry of the data as the record lays it out.
std::vector<char> entry(uint64_t key, uint64_t size, const std::string& value) {
  // The size field is written separately from the value, so a test can store a size that disagrees
  // with the bytes that follow, as the damaged-form cases do.
  return concat({le(key, 8), le(size, 8), text(value)});
}

// Each test gets a fresh log capture and a record bound to its framework and log.
class ExifTest : public ::testing::Test {
 protected:
  // The entries of a record, read back through the public interface.
  std::vector<std::pair<uint64_t, std::string>> contents(const Exif& record,
                                                         std::initializer_list<uint64_t> keys) {
    // Only keys that are present are listed, in the order asked. Comparing the result with an
    // expected vector therefore checks both which keys exist and what they hold.
    std::vector<std::pair<uint64_t, std::string>> out;
    for (uint64_t key : keys)
      if (record.has(key)) out.emplace_back(key, record.get<std::string>(key));
    return out;
  }

  // Returns the text of every ERROR report captured so far. Tests compare the whole list, so any
  // extra error fails them.
  std::vector<std::string> errors() const { return captured.texts(Log::flag_t::ERROR); }

  testing::CapturedLog captured;
  Framework& fmk = captured.fmk;
  Log& log = captured.log;
  // Declared after captured, fmk and log, so it is constructed once the objects it points to
  // exist.
  Exif exif{&fmk, &log};
};

// ---------------------------------------------------------------------------------------------
// Keys, entries and typed values

TEST_F(ExifTest, KeyOfANameIsCityHash64WithoutOneTrailingNul) {
  // A name's key is its CityHash64. Exactly one trailing NUL is dropped before hashing, so a
  // second NUL changes the key. An empty name, or one made of a single NUL, maps to key 0.
  EXPECT_EQ(exif.idw("name"), lib::CityHash64("name"));
  EXPECT_EQ(exif.idw(std::string("name\0", 5)), exif.idw("name"));
  EXPECT_NE(exif.idw(std::string("name\0\0", 6)), exif.idw("name"));
  EXPECT_EQ(exif.idw(""), 0u);
  EXPECT_EQ(exif.idw(std::string("\0", 1)), 0u);
}

TEST_F(ExifTest, RefusesKeyZeroEmptyNamesAndEmptyValues) {
  const char byte = 'x';
  // Key 0, a null pointer and a zero length are each refused, whichever overload is used.
  EXPECT_FALSE(exif.set(0, &byte, 1));
  EXPECT_FALSE(exif.set(7, nullptr, 1));
  EXPECT_FALSE(exif.set(7, &byte, 0));
  EXPECT_FALSE(exif.set(7, std::string()));
  EXPECT_FALSE(exif.set(std::string(), std::string("value")));
  EXPECT_FALSE(exif.set(std::string("name"), std::string()));
  EXPECT_FALSE(exif.set("", &byte, 1));
  EXPECT_FALSE(exif.set<int>(0, 5));
  EXPECT_FALSE(exif.set<int>(std::string(), 5));
  EXPECT_FALSE(exif.set<int>(7, std::vector<int>{}));
  // An empty record converts to false.
  EXPECT_FALSE(exif);
  EXPECT_EQ(exif.size(), 0u);
  EXPECT_FALSE(exif.has(0));
  EXPECT_FALSE(exif.has(""));
  EXPECT_FALSE(exif.del(0));
  // These refusals log nothing.
  EXPECT_TRUE(errors().empty());
}

TEST_F(ExifTest, SetReplacesInPlaceAndDelReportsWhetherItRemoved) {
  ASSERT_TRUE(exif.set("alpha", std::string("first")));
  ASSERT_TRUE(exif.set("beta", std::string("other")));
  // The trailing NUL makes this name hash to the same key as "alpha", so it replaces that entry:
  // the count stays at 2.
  ASSERT_TRUE(exif.set(std::string("alpha\0", 6), std::string("second")));
  EXPECT_EQ(exif.size(), 2u);
  EXPECT_EQ(exif.get<std::string>("alpha"), "second");

  EXPECT_TRUE(exif.del("alpha"));
  EXPECT_FALSE(exif.del("alpha"));
  EXPECT_FALSE(exif.has("alpha"));
  EXPECT_TRUE(exif.has("beta"));
  exif.clear();
  EXPECT_FALSE(exif);
}

TEST_F(ExifTest, GetCopiesTheValueAndLeavesTheVectorAloneWhenAbsent) {
  std::vector<char> out = text("untouched");
  // An absent key, key 0 and an empty name each return false and leave the caller's vector as it
  // was.
  EXPECT_FALSE(exif.get(42, out));
  EXPECT_FALSE(exif.get(0, out));
  EXPECT_FALSE(exif.get("", out));
  EXPECT_EQ(out, text("untouched"));

  // Built with length 4, so the embedded NUL and the 'c' after it are stored and read back.
  ASSERT_TRUE(exif.set(42, std::string("ab\0c", 4)));
  EXPECT_TRUE(exif.get(42, out));
  EXPECT_EQ(out, text(std::string("ab\0c", 4)));
  EXPECT_EQ(exif.get<std::vector<char>>(42), out);
}

// Two 64-bit fields with no padding between them, so a stored Pair takes 16 bytes.
struct Pair {
  uint64_t nid;
  uint64_t parent;
};

#pragma pack(push, 1)
// Packing gives 1 + 8×8 + 1 = 66 bytes with no padding. The static_assert fails the build if that
// layout changes.
struct Wide {
  uint8_t kind;
  uint64_t numbers[8];
  uint8_t tail;
};
#pragma pack(pop)
static_assert(sizeof(Wide) == 66);

template <typename T>
void expectRoundTrip(Exif& record, uint64_t key, T value) {
  SCOPED_TRACE(::testing::Message() << "sizeof " << sizeof(T));
  ASSERT_TRUE(record.set<T>(key, value));
  std::vector<char> stored;
  ASSERT_TRUE(record.get(key, stored));
  EXPECT_EQ(stored.size(), sizeof(T));
  EXPECT_EQ(record.get<T>(key), value);
  EXPECT_EQ(record.get<T>(key + 1000), T{});  // never set
}

TEST_F(ExifTest, TypedValuesKeepTheirOwnBytes) {
  // Keys 1 to 12 and 1001 to 1012 do not overlap, so the successive round trips cannot disturb one
  // another.
  expectRoundTrip<char>(exif, 1, 'z');
  expectRoundTrip<bool>(exif, 2, true);
  expectRoundTrip<signed char>(exif, 3, -5);
  expectRoundTrip<unsigned char>(exif, 4, 250);
  expectRoundTrip<short>(exif, 5, -12345);
  expectRoundTrip<unsigned short>(exif, 6, 65000);
  expectRoundTrip<int>(exif, 7, -2000000000);
  expectRoundTrip<unsigned int>(exif, 8, 4000000000u);
  expectRoundTrip<float>(exif, 9, 1.5f);
  expectRoundTrip<long>(exif, 10, -9000000000000000000L);
  expectRoundTrip<unsigned long>(exif, 11, 18000000000000000000UL);
  expectRoundTrip<double>(exif, 12, -2.25);

  ASSERT_TRUE(exif.set<Pair>("index_3", Pair{7, 2}));
  const Pair pair = exif.get<Pair>("index_3");
  EXPECT_EQ(pair.nid, 7u);
  EXPECT_EQ(pair.parent, 2u);
  const Pair absent = exif.get<Pair>("index_4");
  EXPECT_EQ(absent.nid, 0u);
  EXPECT_EQ(absent.parent, 0u);

  Wide wide{};
  wide.kind = 3;
  wide.numbers[7] = 0x1122334455667788ULL;
  wide.tail = 9;
  ASSERT_TRUE(exif.set<Wide>("head", wide));
  // The 66-byte struct is stored whole, not cut to any word size.
  EXPECT_EQ(exif.get<std::vector<char>>("head").size(), 66u);
  const Wide back = exif.get<Wide>("head");
  EXPECT_EQ(back.kind, 3);
  const uint64_t last = back.numbers[7];  // packed: no reference to it
  EXPECT_EQ(last, 0x1122334455667788ULL);
  EXPECT_EQ(back.tail, 9);

  // Reading an absent name yields zero, an empty string, an empty vector or false, according to
  // the type requested.
  EXPECT_EQ(exif.get<unsigned long>("never"), 0u);
  EXPECT_EQ(exif.get<std::string>("never"), "");
  EXPECT_TRUE(exif.get<std::vector<char>>("never").empty());
  EXPECT_FALSE(exif.get<bool>("never"));
}

TEST_F(ExifTest, VectorsAreStoredElementAfterElement) {
  // Elements are stored one after another with no count or separator: three ints give 12 bytes,
  // and -1 is expected as four 0xFF bytes.
  ASSERT_TRUE(exif.set<int>("numbers", std::vector<int>{1, -1, 256}));
  EXPECT_EQ(exif.get<std::vector<char>>("numbers"),
            concat({le(1, 4), le(0xFFFFFFFF, 4), le(256, 4)}));
  ASSERT_TRUE(exif.set<char>("hnsw", text("blob")));
  EXPECT_EQ(exif.get<std::string>("hnsw"), "blob");
  // Two doubles take 8 bytes each, 16 in all.
  ASSERT_TRUE(exif.set<double>(5, std::vector<double>{0.5, 2.0}));
  EXPECT_EQ(exif.get<std::vector<char>>(5).size(), 16u);
}

TEST_F(ExifTest, ShortValuesReadAsZeroFilledAndBoolReadsTheFirstByte) {
  // A value shorter than the type read is zero-filled. The single byte 0x01 reads as 1 both as
  // uint32_t and as uint64_t.
  ASSERT_TRUE(exif.set(1, std::string("\x01", 1)));
  EXPECT_EQ(exif.get<uint32_t>(1), 1u);
  EXPECT_EQ(exif.get<uint64_t>(1), 1u);
  ASSERT_TRUE(exif.set(2, std::string("\x02\x00\x00", 3)));
  EXPECT_TRUE(exif.get<bool>(2));
  EXPECT_EQ(exif.get<uint16_t>(2), 2u);
  ASSERT_TRUE(exif.set(3, std::string("\x00\x01", 2)));
  // bool reads only the first byte: here it is 0x00, so the result is false even though the second
  // byte is 0x01.
  EXPECT_FALSE(exif.get<bool>(3));
  // The 3-byte value {0x02, 0, 0} fills the low bytes of nid, giving 2. parent gets no bytes and
  // stays 0.
  const Pair partial = exif.get<Pair>(2);
  EXPECT_EQ(partial.nid, 2u);
  EXPECT_EQ(partial.parent, 0u);
}

// ---------------------------------------------------------------------------------------------
// The serialised layout

TEST_F(ExifTest, EmptyRecordSerialisesToNothing) {
  // An empty record writes no head at all, even with compression and a cipher chosen.
  EXPECT_TRUE(static_cast<std::vector<char>>(exif).empty());
  // Assigning a method sets the compression used when serialising.
  exif = method_t::ZSTD;
  exif.crypto("password", "", cipher_t::AES256);
  EXPECT_TRUE(static_cast<std::vector<char>>(exif).empty());
}

TEST_F(ExifTest, LayoutIsHeadCountAndEntriesInAscendingKeyOrder) {
  // Set out of order: the form is ordered by key, not by insertion.
  ASSERT_TRUE(exif.set(0x0102030405060708ULL, std::string("ab")));
  ASSERT_TRUE(exif.set(2, std::string("xyz")));
  // The 3-byte head is a 2-byte cipher field and a 1-byte method. Then come a 4-byte count and the
  // entries. Total: 3 + 4 + (16 + 3) + (16 + 2) = 44 bytes.
  const std::vector<char> expected = bytes({
      0x00, 0x00,                                      // cipher: none
      0x00,                                            // method: none
      0x02, 0x00, 0x00, 0x00,                          // two entries
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // key 2
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // three bytes
      'x', 'y', 'z',                                   //
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // key 0x0102030405060708
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // two bytes
      'a', 'b',
  });
  EXPECT_EQ(static_cast<std::vector<char>>(exif), expected);

  Exif back(&fmk, &log);
  // The second argument marks whether the form belongs to an encrypted part. false here, as for a
  // clear container.
  EXPECT_TRUE(back.parse(expected, false));
  EXPECT_EQ(back.size(), 2u);
  EXPECT_EQ(back.get<std::string>(2), "xyz");
  EXPECT_EQ(back.get<std::string>(0x0102030405060708ULL), "ab");
  EXPECT_TRUE(errors().empty());
}

TEST_F(ExifTest, OneEntryTakesHeadCountEntryHeaderAndItsBytes) {
  for (size_t n : {1u, 100u, 5000u}) {
    exif.clear();
    ASSERT_TRUE(exif.set("value", std::string(n, 'q')));
    const auto form = static_cast<std::vector<char>>(exif);
    // No method is set, so nothing is compressed. For n = 5000 the form is exactly 3 + 4 + 16 +
    // 5000 = 5023 bytes.
    EXPECT_EQ(form.size(), 3 + 4 + 16 + n);
    Exif back(&fmk, &log);
    // Assigning bytes to a record parses them into it.
    back = form;
    EXPECT_EQ(back.get<std::string>("value"), std::string(n, 'q'));
  }
}

// The data are the count and the entries: 4 + 16 + n bytes for one entry of n bytes.
TEST_F(ExifTest, DataOfMoreThan256BytesAreCompressed) {
  struct Case {
    method_t method;
    size_t valueBytes;
    bool compressed;
  };
  // With data of 4 + 16 + n bytes, n = 236 gives 256 bytes, stored as is, and n = 237 gives 257,
  // which is compressed. NONE never compresses, even at 5000 bytes.
  const Case cases[] = {
      {method_t::ZSTD, 236, false},  // data of 256 bytes
      {method_t::ZSTD, 237, true},   // 257
      {method_t::LZ4, 236, false},   {method_t::LZ4, 237, true},
      {method_t::BROTLI, 236, false}, {method_t::BROTLI, 5000, true},
      {method_t::NONE, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "method " << static_cast<int>(c.method) << " value " << c.valueBytes);
    Exif record(&fmk, &log);
    record = c.method;
    const std::string value(c.valueBytes, 'a');
    ASSERT_TRUE(record.set(77, value));
    const auto form = static_cast<std::vector<char>>(record);
    ASSERT_GE(form.size(), 3u);
    // The first two head bytes are the cipher field, zero when nothing is encrypted.
    EXPECT_EQ(form[0], 0);
    EXPECT_EQ(form[1], 0);
    if (c.compressed) {
      // A compressed form names its method in the third byte and must come out shorter than the
      // uncompressed form would be.
      EXPECT_EQ(static_cast<uint8_t>(form[2]), static_cast<uint8_t>(c.method));
      EXPECT_LT(form.size(), 3 + 4 + 16 + c.valueBytes);
    } else {
      EXPECT_EQ(form[2], 0);
      EXPECT_EQ(form, concat({bytes({0, 0, 0}), le(1, 4), entry(77, c.valueBytes, value)}));
    }
    Exif back(&fmk, &log);
    EXPECT_TRUE(back.parse(form, false));
    EXPECT_EQ(back.get<std::string>(77), value);
  }
  EXPECT_TRUE(errors().empty());
}

// Data decode to at most 1,024 times the length stored for them: a short form that claims more
// is refused. The writer stores data that would shrink further as they are, so that every record
// it writes reads back.
TEST_F(ExifTest, DataExpandAtMost1024TimesTheirStoredLength) {
  // 2 << 20 zeros is 2,097,152 bytes, so the data are 4 + 16 + 2,097,152 = 2,097,172 bytes.
  const std::string zeros(2 << 20, '\0');
  Hash codec(nullptr);
  const std::vector<char> data = concat({le(1, 4), entry(5, zeros.size(), zeros)});
  std::vector<char> packed;
  codec.compress(data.data(), data.size(), method_t::ZSTD, packed);
  // Guards the premise: the packed bytes must be under 1/1024 of the data, or the forged form
  // would not exceed the limit.
  ASSERT_LT(packed.size() * 1024, data.size());
  Exif forged(&fmk, &log);
  // Method byte 3 is ZSTD, as the writer's own head shows below. The parser refuses the forged
  // form, and no entry from it is merged.
  EXPECT_FALSE(forged.parse(concat({bytes({0, 0, 3}), packed}), false));
  EXPECT_FALSE(forged.has(5));

  // 4 KiB of noise 25 times over: they shrink well, but not 1,024 times.
  std::string noise(4096, '\0');
  uint32_t state = 1;
  // A fixed-seed multiply-add sequence, keeping the top 8 bits of each state, gives the same noise
  // on every run. 25 copies make 102,400 bytes.
  for (char& byte : noise) byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  std::string repeated;
  for (int copy = 0; copy < 25; ++copy) repeated += noise;
  struct Case {
    const char* name;
    std::string value;
    bool compressed;
  };
  const Case cases[] = {{"zeros", zeros, false}, {"repeated block", repeated, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exif record(&fmk, &log);
    record = method_t::ZSTD;
    ASSERT_TRUE(record.set(5, c.value));
    const auto form = static_cast<std::vector<char>>(record);
    ASSERT_GE(form.size(), 3u);
    // The writer stores the zeros uncompressed, because packed they would exceed the 1,024-fold
    // limit and could not be read back. The repeated noise is compressed with method byte 3.
    EXPECT_EQ(form[2], c.compressed ? 3 : 0);
    Exif back(&fmk, &log);
    EXPECT_TRUE(back.parse(form, false));
    // A mismatch reports only the comparison, not the two values, which run to megabytes.
    EXPECT_TRUE(back.get<std::string>(5) == c.value);
  }
  EXPECT_TRUE(errors().empty());
}

// ---------------------------------------------------------------------------------------------
// Encryption

TEST_F(ExifTest, EncryptedBodyIsTheChecksumThenTheData) {
  ASSERT_TRUE(exif.set(9, std::string("node records")));
  const auto clear = static_cast<std::vector<char>>(exif);
  // The data are the clear form without its 3-byte head.
  const std::vector<char> data(clear.begin() + 3, clear.end());

  exif.crypto("password", "", cipher_t::AES256);
  const auto form = static_cast<std::vector<char>>(exif);
  // The body is a 16-byte checksum followed by the data. The expected length leaves no room for
  // padding or any extra prefix.
  ASSERT_EQ(form.size(), 3 + 16 + data.size());  // the cipher adds nothing
  // The cipher field 0x00 0x01 is 256 read little-endian; the method byte is 0.
  EXPECT_EQ(std::vector<char>(form.begin(), form.begin() + 3), bytes({0x00, 0x01, 0x00}));  // 256, none

  Hash hash(&log);
  hash.password("password");
  const auto opened = hash.decode<std::vector<char>>(form.data() + 3, form.size() - 3, cipher_t::AES256);
  const lib::CityHash128Value sum = lib::CityHash128(data.data(), data.size());
  // The checksum is CityHash128 of the data, written low half then high half, each little-endian.
  EXPECT_EQ(opened, concat({le(sum.low, 8), le(sum.high, 8), data}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(ExifTest, EncryptedFormsAndTheirPasswords) {
  ASSERT_TRUE(exif.set("name_0_1", std::string("secret name")));
  exif = method_t::ZSTD;
  exif.crypto("right", "", cipher_t::AES128);
  const auto form = static_cast<std::vector<char>>(exif);
  ASSERT_FALSE(form.empty());

  // An encrypted head over a body that decrypts to no more than the checksum.
  const auto shortBody = concat({bytes({0x80, 0x00, 0x00}), text(std::string(16, 'x'))});

  struct Case {
    const char* label;
    std::string password;
    std::vector<char> form;
    bool merged;
    std::vector<std::string> errors;
  };
  // Each failing case merges nothing and logs exactly one error. A wrong password and a
  // checksum-only body are told apart by their messages.
  const Case cases[] = {
      {"right password", "right", form, true, {}},
      {"no password", "", form, false, {"EXIF: Data is encrypted, decryption required"}},
      {"wrong password", "wrong", form, false, {std::string("EXIF: ") + wrongPasswordOrDamage}},
      {"body of the checksum only", "right", shortBody, false, {"EXIF: Data in the container is corrupted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    captured.clear();
    Exif reader(&fmk, &log);
    // The "no password" case passes an empty password, so the reader holds a cipher but no key.
    reader.crypto(c.password, "", cipher_t::AES128);
    EXPECT_EQ(reader.parse(c.form, true), c.merged);
    EXPECT_EQ(reader.get<std::string>("name_0_1"), c.merged ? "secret name" : "");
    EXPECT_EQ(reader.size(), c.merged ? 1u : 0u);
    EXPECT_EQ(errors(), c.errors);
  }
}

TEST_F(ExifTest, PasswordWithoutCipherStaysInTheClear) {
  ASSERT_TRUE(exif.set(1, std::string("v")));
  exif.crypto("password", "", cipher_t::NONE);
  const auto form = static_cast<std::vector<char>>(exif);
  // A password with cipher NONE writes the plain form, with both cipher bytes zero.
  EXPECT_EQ(form, concat({bytes({0, 0, 0}), le(1, 4), entry(1, 1, "v")}));
}

TEST_F(ExifTest, EncryptionThatGivesNothingFailsInsteadOfStoringInTheClear) {
  struct Case {
    const char* label;
    std::string salt;
    cipher_t cipher;
  };
  // Each case makes encryption produce nothing, so serialising must give an empty form and one
  // error rather than the entries in the clear.
  const Case cases[] = {
      {"salt too short for the key", "salt", cipher_t::AES256},
      {"no such cipher", "", static_cast<cipher_t>(100)},
      {"no such key size", "", static_cast<cipher_t>(384)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    captured.clear();
    Exif record(&fmk, &log);
    ASSERT_TRUE(record.set(1, std::string("must not leak")));
    record.crypto("password", c.salt, c.cipher);
    EXPECT_TRUE(static_cast<std::vector<char>>(record).empty());
    EXPECT_EQ(errors(), std::vector<std::string>{"EXIF: Metadata cannot be encrypted"});
  }
}

TEST_F(ExifTest, ClearFormIsRefusedFromAnEncryptedPartWhenAPasswordIsGiven) {
  ASSERT_TRUE(exif.set(5, std::string("/etc/target")));
  const auto clearForm = static_cast<std::vector<char>>(exif);
  exif.crypto("password", "", cipher_t::AES192);
  const auto sealedForm = static_cast<std::vector<char>>(exif);
  // Base64 needs no key: a body with a fitting checksum can be written by anyone.
  Exif encoded(&fmk, &log);
  ASSERT_TRUE(encoded.set(5, std::string("/etc/target")));
  encoded.crypto("any", "", cipher_t::BASE64);
  const auto encodedForm = static_cast<std::vector<char>>(encoded);
  // The cipher field 0x40 0x00 is 64, the Base64 head.
  ASSERT_EQ(std::vector<char>(encodedForm.begin(), encodedForm.begin() + 3), bytes({0x40, 0x00, 0x00}));

  struct Case {
    const char* label;
    const std::vector<char>* form;
    std::string password;
    bool encryptedPart;
    bool merged;
  };
  // A clear form is refused only when the part is marked encrypted and the reader holds a
  // password. A Base64 form counts as not encrypted, because anyone can write its checksum.
  // Without a password, a clear form is taken even for an encrypted part.
  const Case cases[] = {
      {"clear form, encrypted part, password", &clearForm, "password", true, false},
      {"clear form, clear part, password", &clearForm, "password", false, true},
      {"clear form, encrypted part, no password", &clearForm, "", true, true},
      {"clear form, clear part, no password", &clearForm, "", false, true},
      {"encrypted form, encrypted part, password", &sealedForm, "password", true, true},
      {"Base64 form, encrypted part, password", &encodedForm, "password", true, false},
      {"Base64 form, clear part, password", &encodedForm, "password", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    captured.clear();
    Exif reader(&fmk, &log);
    reader.crypto(c.password, "", cipher_t::AES192);
    EXPECT_EQ(reader.parse(*c.form, c.encryptedPart), c.merged);
    EXPECT_EQ(reader.has(5), c.merged);
    if (c.merged)
      EXPECT_TRUE(errors().empty());
    else
      EXPECT_EQ(errors(),
                std::vector<std::string>{"EXIF: Metadata of an encrypted container is not encrypted"});
  }
}

TEST_F(ExifTest, ClearKeepsCipherMethodAndPassword) {
  exif = method_t::ZSTD;
  exif.crypto("password", "", cipher_t::AES256);
  ASSERT_TRUE(exif.set(1, std::string("old")));
  // clear drops the entries but keeps method, cipher and password.
  exif.clear();
  ASSERT_TRUE(exif.set(2, std::string(400, 'n')));
  const auto form = static_cast<std::vector<char>>(exif);
  ASSERT_GE(form.size(), 3u);
  // Head 0x00 0x01 0x03 is AES256 with method 3. The 400-byte value makes the data 420 bytes,
  // above the 256-byte threshold, so they are compressed.
  EXPECT_EQ(std::vector<char>(form.begin(), form.begin() + 3), bytes({0x00, 0x01, 0x03}));
  Exif reader(&fmk, &log);
  reader.crypto("password", "", cipher_t::AES256);
  EXPECT_TRUE(reader.parse(form, true));
  EXPECT_EQ(reader.get<std::string>(2), std::string(400, 'n'));
}

// ---------------------------------------------------------------------------------------------
// Merging and damaged forms

TEST_F(ExifTest, ParsingMergesIntoTheEntriesAlreadyHeld) {
  Exif source(&fmk, &log);
  ASSERT_TRUE(source.set(1, std::string("new")));
  ASSERT_TRUE(source.set(3, std::string("added")));
  const auto form = static_cast<std::vector<char>>(source);

  ASSERT_TRUE(exif.set(1, std::string("old")));
  ASSERT_TRUE(exif.set(2, std::string("kept")));
  // Parsing merges: key 1 takes the form's value, key 2 is kept, and key 3 is added.
  exif = form;
  EXPECT_EQ(contents(exif, {1, 2, 3}),
            (std::vector<std::pair<uint64_t, std::string>>{{1, "new"}, {2, "kept"}, {3, "added"}}));

  // Nothing to merge leaves the record as it was.
  exif = std::vector<char>{};
  // Assigning an empty vector changes no entry and logs nothing.
  EXPECT_EQ(exif.size(), 3u);
  EXPECT_TRUE(errors().empty());
}

// A record read from a form and then edited holds, reads and writes what a record given the same
// values by set and del does; the values read in place (view, share) are those get copies.
TEST_F(ExifTest, EditedParsedRecordMatchesOneBuiltBySetAndDel) {
  Exif built(&fmk, &log);
  uint64_t key = 0x9E3779B97F4A7C15ULL;
  std::vector<uint64_t> keys;
  for (int n = 0; n < 2000; ++n) {
    // Multiply-add steps give keys spread across the full 64-bit range. A zero result is replaced
    // by 1, because key 0 is refused.
    key = key * 6364136223846793005ULL + 1442695040888963407ULL;  // spread over every top bit
    keys.push_back(key == 0 ? 1 : key);
    ASSERT_TRUE(built.set(keys.back(), "value " + std::to_string(n)));
  }
  keys.push_back(1);  // the smallest and largest keys
  keys.push_back(std::numeric_limits<uint64_t>::max());
  ASSERT_TRUE(built.set(1, std::string("first")));
  ASSERT_TRUE(built.set(std::numeric_limits<uint64_t>::max(), std::string("last")));
  const auto form = static_cast<std::vector<char>>(built);
  ASSERT_TRUE(exif.parse(form, false));
  ASSERT_EQ(exif.size(), built.size());
  // Re-serialising the parsed record, before any edit, must give back the same bytes.
  EXPECT_EQ(static_cast<std::vector<char>>(exif), form);

  // For every seventh key, the copy from get, the bytes seen through view and the bytes held by
  // share must all agree.
  for (size_t n = 0; n < keys.size(); n += 7) {
    std::vector<char> copied;
    ASSERT_TRUE(exif.get(keys[n], copied));
    std::string viewed;
    EXPECT_TRUE(exif.view(keys[n], [&viewed](const char* data, size_t size) { viewed.assign(data, size); }));
    EXPECT_EQ(viewed, std::string(copied.begin(), copied.end()));
    const Exif::Shared shared = exif.share(keys[n]);
    ASSERT_NE(shared.data, nullptr);
    EXPECT_EQ(std::string(shared.data, shared.size), viewed);
  }
  // view on a key it does not find (2, assumed absent from the generated set) returns false
  // without calling the callback, and share returns null data.
  EXPECT_FALSE(exif.view(2, [](const char*, size_t) { ADD_FAILURE(); }));
  EXPECT_EQ(exif.share(2).data, nullptr);

  // Replaced, deleted, deleted and set again, and new keys, on both records alike.
  for (Exif* record : {&exif, &built}) {
    // Every third key is replaced and every fifth key from index 1 is deleted. keys[6] is first
    // replaced (6 is a multiple of 3), then deleted (6 = 1 + 5), so the later del on it returns
    // false.
    for (size_t n = 0; n < keys.size(); n += 3) ASSERT_TRUE(record->set(keys[n], std::string("replaced")));
    for (size_t n = 1; n < keys.size(); n += 5) record->del(keys[n]);
    ASSERT_TRUE(record->set(keys[1], std::string("back")));
    EXPECT_FALSE(record->del(keys[6]));  // deleted above
    for (uint64_t added : {2ULL, 0x8000000000000000ULL, 12345ULL})
      ASSERT_TRUE(record->set(added, std::string("new")));
  }
  EXPECT_EQ(exif.size(), built.size());
  EXPECT_EQ(static_cast<std::vector<char>>(exif), static_cast<std::vector<char>>(built));
  // keys[3] is only replaced. keys[1] is deleted at n = 1, then set back.
  EXPECT_EQ(exif.get<std::string>(keys[3]), "replaced");
  EXPECT_FALSE(exif.has(keys[6]));
  EXPECT_EQ(exif.get<std::string>(keys[1]), "back");

  // A shared value outlives the record's contents.
  const Exif::Shared kept = exif.share(keys[2]);
  exif.clear();
  EXPECT_EQ(exif.size(), 0u);
  EXPECT_FALSE(exif.has(keys[2]));
  ASSERT_NE(kept.data, nullptr);
  EXPECT_EQ(std::string(kept.data, kept.size), "value 2");
  EXPECT_TRUE(errors().empty());
}

// Many keys looked up at once answer each position as view answers its key: adopted values,
// values set or deleted since, absent keys, key 0 and a key asked twice.
TEST_F(ExifTest, ViewEachAnswersEveryPositionAsViewDoes) {
  Exif built(&fmk, &log);
  // Keys are k × 0x9E3779B97F4A7C15 for k from 1 to 300, so none of them collides with the raw
  // keys 5 and 6 used below.
  for (uint64_t key = 1; key <= 300; ++key) ASSERT_TRUE(built.set(key * 0x9E3779B97F4A7C15ULL, std::to_string(key)));
  ASSERT_TRUE(exif.parse(static_cast<std::vector<char>>(built), false));
  ASSERT_TRUE(exif.set(7 * 0x9E3779B97F4A7C15ULL, std::string("replaced")));
  ASSERT_TRUE(exif.set(5, std::string("set since")));
  ASSERT_TRUE(exif.del(9 * 0x9E3779B97F4A7C15ULL));

  std::vector<uint64_t> keys;
  // Starting at 300 and stepping down by 7 gives multipliers 300, 293, …, 13. All are 6 mod 7, so
  // neither the replaced key (7) nor the deleted one (9) comes up here.
  for (uint64_t key = 300; key > 7; key -= 7) keys.push_back(key * 0x9E3779B97F4A7C15ULL);
  const uint64_t replaced = 7 * 0x9E3779B97F4A7C15ULL;
  // From the end, the positions are: replaced, deleted 9 (absent), replaced again, raw 6 (absent),
  // 0, and raw 5, set since. The replaced key asked twice must be answered at both positions.
  keys.insert(keys.end(), {5, 0, 6, replaced, 9 * 0x9E3779B97F4A7C15ULL, replaced});
  std::vector<std::string> each(keys.size(), "(absent)");
  std::vector<int> calls(keys.size(), 0);
  exif.viewEach(keys, [&](size_t position, const char* data, size_t size) {
    ASSERT_LT(position, keys.size());
    each[position].assign(data, size);
    ++calls[position];
  });
  for (size_t position = 0; position < keys.size(); ++position) {
    std::string one = "(absent)";
    exif.view(keys[position], [&one](const char* data, size_t size) { one.assign(data, size); });
    EXPECT_EQ(each[position], one) << position;
    // No position may be answered more than once. Absent keys and key 0 are never answered, so
    // they keep "(absent)".
    EXPECT_LE(calls[position], 1) << position;
  }
  EXPECT_EQ(each[keys.size() - 1], "replaced");
  EXPECT_EQ(each[keys.size() - 6], "set since");
  EXPECT_EQ(each[keys.size() - 2], "(absent)");
  // An empty key list must not call the callback.
  exif.viewEach({}, [](size_t, const char*, size_t) { ADD_FAILURE(); });
}

// Writers keep keys ascending; a crafted form that does not is read as entries merged one after
// another would be: the last value of a repeated key stands, and the form written back is ordered.
TEST_F(ExifTest, FormOutOfOrderOrRepeatingAKeyKeepsTheLastValue) {
  const auto head = bytes({0, 0, 0});
  // Key 9 appears twice ("a", then "c") and key 3 twice ("b", then "e"). Merging one entry after
  // another leaves 3→e, 5→d, 9→c.
  const auto form = concat({head, le(5, 4), entry(9, 1, "a"), entry(3, 1, "b"), entry(9, 1, "c"),
                            entry(5, 1, "d"), entry(3, 1, "e")});
  ASSERT_TRUE(exif.parse(form, false));
  EXPECT_EQ(contents(exif, {3, 5, 9}),
            (std::vector<std::pair<uint64_t, std::string>>{{3, "e"}, {5, "d"}, {9, "c"}}));
  EXPECT_EQ(exif.size(), 3u);
  // Written back, the form has a count of 3 and its entries ascending by key.
  EXPECT_EQ(static_cast<std::vector<char>>(exif),
            concat({head, le(3, 4), entry(3, 1, "e"), entry(5, 1, "d"), entry(9, 1, "c")}));
}

TEST_F(ExifTest, DamagedFormsStopWithoutReadingPastTheirEnd) {
  const auto head = bytes({0, 0, 0});
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* label;
    std::vector<char> form;
    bool whole;
    std::vector<std::pair<uint64_t, std::string>> merged;
    std::vector<std::string> errors;
  };
  const std::string corrupted = "EXIF: Data in the container is corrupted";
  const std::string retrieved = "EXIF: Metadata entry cannot be retrieved";
  // Entries read before the fault are kept, and parsing stops at the first bad one. In the "size
  // zero" case the first entry is bad, so the valid second entry is not reached. A count of zero,
  // or bytes after the last counted entry, leave the rest unread, and parsing succeeds.
  const Case cases[] = {
      {"head cut short", bytes({0, 0}), false, {}, {corrupted}},
      {"head without data", head, true, {}, {}},
      {"count cut short", concat({head, bytes({1, 0})}), false, {}, {corrupted}},
      {"count of zero", concat({head, le(0, 4), entry(1, 1, "x")}), true, {}, {}},
      {"entry header cut short", concat({head, le(1, 4), le(1, 8), le(1, 2)}), false, {}, {retrieved}},
      {"size past the end", concat({head, le(1, 4), entry(1, 100, "abcde")}), false, {}, {retrieved}},
      {"size of all ones", concat({head, le(1, 4), entry(1, huge, "abcde")}), false, {}, {retrieved}},
      {"size that wraps an offset", concat({head, le(1, 4), entry(1, huge - 10, "abcde")}), false, {}, {retrieved}},
      {"key zero", concat({head, le(1, 4), entry(0, 1, "x")}), false, {}, {retrieved}},
      {"size zero", concat({head, le(2, 4), entry(1, 0, ""), entry(2, 1, "y")}), false, {}, {retrieved}},
      {"count past the entries", concat({head, le(3, 4), entry(1, 1, "x"), entry(2, 2, "yy")}), false,
       {{1, "x"}, {2, "yy"}}, {retrieved}},
      {"count of all ones", concat({head, le(0xFFFFFFFF, 4), entry(1, 1, "x")}), false, {{1, "x"}}, {retrieved}},
      {"second entry one byte short", concat({head, le(2, 4), entry(1, 1, "x"), entry(2, 3, "yy")}), false,
       {{1, "x"}}, {retrieved}},
      {"bytes after the last entry", concat({head, le(1, 4), entry(1, 1, "x"), text("tail")}), true,
       {{1, "x"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    captured.clear();
    Exif reader(&fmk, &log);
    EXPECT_EQ(reader.parse(c.form, false), c.whole);
    EXPECT_EQ(contents(reader, {1, 2}), c.merged);
    EXPECT_EQ(reader.size(), c.merged.size());
    EXPECT_EQ(errors(), c.errors);
  }
}

// The same checks hold for data that arrive decrypted and decompressed.
TEST_F(ExifTest, DamagedDataInsideAnEncryptedCompressedBodyStop) {
  std::string padding(300, 'p');
  // The second entry claims 1000 bytes but carries 5. The 300-byte padding puts the data above 256
  // bytes.
  const auto data = concat({le(2, 4), entry(1, padding.size(), padding), entry(2, 1000, "short")});
  Hash hash(&log);
  hash.password("password");
  const auto packed = hash.compress<std::vector<char>>(data.data(), data.size(), method_t::ZSTD);
  ASSERT_FALSE(packed.empty());
  // Here the checksum covers the compressed bytes, so the body is decrypted, checked, then
  // decompressed.
  const lib::CityHash128Value sum = lib::CityHash128(packed.data(), packed.size());
  const auto plain = concat({le(sum.low, 8), le(sum.high, 8), packed});
  const auto sealed = hash.encode<std::vector<char>>(plain.data(), plain.size(), cipher_t::AES256);
  // Head 0x00 0x01 0x03 marks AES256 and method 3.
  const auto form = concat({bytes({0x00, 0x01, 0x03}), sealed});

  Exif reader(&fmk, &log);
  reader.crypto("password", "", cipher_t::AES256);
  EXPECT_FALSE(reader.parse(form, true));
  // Entry 1 lies before the damage and is merged; entry 2 is refused with a single error.
  EXPECT_EQ(reader.get<std::string>(1), padding);
  EXPECT_FALSE(reader.has(2));
  EXPECT_EQ(errors(), std::vector<std::string>{"EXIF: Metadata entry cannot be retrieved"});
}

// ---------------------------------------------------------------------------------------------
// Failures while serialising

TEST_F(ExifTest, SerialisingThatFailsMidwayGivesNothingNeverAPart) {
  struct Case {
    const char* label;
    method_t method;
    std::string password;
  };
  const Case cases[] = {
      {"plain", method_t::NONE, ""},
      {"compressed", method_t::ZSTD, ""},
      {"compressed and encrypted", method_t::LZ4, "password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Exif record(&fmk, &log);
    record = c.method;
    record.crypto(c.password, "", cipher_t::AES128);
    // Twenty values of 50 bytes make data of 4 + 20 × 66 = 1,324 bytes, so the two compressing
    // cases really compress.
    for (uint64_t key = 1; key <= 20; ++key) ASSERT_TRUE(record.set(key, std::string(50, 'a' + key)));

    size_t failures = 0;
    bool succeeded = false;
    // Allocation n fails on pass n. The first pass where it never fires shows that serialising
    // needs at most n allocations, and the loop stops. The bound of 10,000 caps the search.
    for (long n = 0; n < 10000 && !succeeded; ++n) {
      captured.clear();
      allocationsBeforeFailure = n;
      const auto form = static_cast<std::vector<char>>(record);
      // The counter is below zero only if the armed failure actually fired during serialising.
      const bool failed = allocationsBeforeFailure < 0;
      // Disarmed straight away, so the parse and the assertions below run with normal allocation.
      allocationsBeforeFailure = -1;
      if (!failed) {
        succeeded = true;
        ASSERT_FALSE(form.empty());
        continue;
      }
      ++failures;
      // A failed allocation may cost only the compression; whatever comes out is whole or nothing.
      if (form.empty()) {
        // An empty result must come with a logged error rather than pass silently.
        EXPECT_FALSE(errors().empty()) << "after allocation " << n;
        continue;
      }
      Exif back(&fmk, &log);
      back.crypto(c.password, "", cipher_t::AES128);
      // A non-empty result must be whole: it parses back with all 20 entries.
      EXPECT_TRUE(back.parse(form, false)) << "after allocation " << n;
      EXPECT_EQ(back.size(), 20u) << "after allocation " << n;
    }
    EXPECT_TRUE(succeeded);
    // At least one injected failure must have fired, or the loop tested nothing.
    EXPECT_GT(failures, 0u);
  }
}

}  // namespace
}  // namespace brivok
