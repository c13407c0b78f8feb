// AES-CFB-128 under a password-derived key, Base64, digests and HMAC of Hash, against an
// independent computation of the container's cipher and against published vectors.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "container/hash.hpp"
#include "runtime/log.hpp"
#include "support/log_capture.hpp"
#include "support/samples.hpp"

namespace brivok {
namespace {

using cipher_t = Hash::cipher_t;
using type_t = Hash::type_t;

using Message = testing::Report;

// Each value becomes one char of the result, so byte sequences that would need escapes in a
// literal, such as 0xFB 0xFF 0xBF, can be written as numbers.
std::string bytes(const std::vector<uint8_t>& values) { return std::string(values.begin(), values.end()); }

// Gives lowercase hex, two digits per byte with the high nibble first, so comparison failures
// print readable text; a byte 0x3F becomes "3f" and an empty string gives an empty string.
std::string hex(const std::string& data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // Reading each byte as unsigned char keeps c between 0 and 255, so c >> 4 and c & 0x0F always
  // index inside the 16 digits, even for bytes of 0x80 and above.
  for (unsigned char c : data) {
    text += digits[c >> 4];
    text += digits[c & 0x0F];
  }
  return text;
}

// Turns pairs of hex digits back into bytes; the loop needs two digits left, so an odd trailing
// digit is dropped ("abc" gives the single byte 0xab).
std::string unhex(const std::string& text) {
  std::string data;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    data += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return data;
}

// The container's key, computed without Hash: SHA-256 over the password (and the salt's first 8
// bytes), then rounds - 1 further SHA-256 passes; the key is the front of the last digest.
std::string referenceKey(const std::string& password, int rounds, size_t keyBytes,
                         const std::string& salt = "") {
  // Only the first pass sees the password and salt; an empty salt adds nothing, and a salt longer
  // than 8 bytes adds only its first 8, so "123456789" gives the same key as "12345678".
  std::string chain = password + salt.substr(0, 8);
  for (int pass = 0; pass < rounds; ++pass) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success; a failure here marks the test failed but the loop keeps
    // going on whatever length it reported.
    EXPECT_EQ(EVP_Digest(chain.data(), chain.size(), digest, &length, EVP_sha256(), nullptr), 1);
    // Later passes hash the 32 raw digest bytes, not hex text, so with 5 rounds the key comes from
    // five chained SHA-256 digests.
    chain.assign(reinterpret_cast<const char*>(digest), length);
  }
  // All three key sizes cut one 32-byte digest: 16 bytes for AES-128, 24 for AES-192 and all 32
  // for AES-256.
  return chain.substr(0, keyBytes);
}

// AES-CFB-128 from the all-zero IV, straight through libcrypto.
std::string referenceCfb(const std::string& key, const std::string& data, bool encrypt) {
  // The cipher is picked by key length alone; any length other than 16 or 24 falls through to
  // AES-256.
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cfb128()
                             : key.size() == 24 ? EVP_aes_192_cfb128()
                                                : EVP_aes_256_cfb128();
  const unsigned char iv[16] = {};
  // The deleter frees the context on every return path, including after a failed EXPECT, since
  // EXPECT does not leave the function.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  // The last argument picks the direction: 1 encrypts, 0 decrypts, and in CFB these are different
  // operations over the same key stream.
  EXPECT_EQ(EVP_CipherInit_ex(context.get(), cipher, nullptr,
                              reinterpret_cast<const unsigned char*>(key.data()), iv, encrypt ? 1 : 0),
            1);
  // The 16 spare bytes leave room for a final block, though CFB is a stream mode and writes
  // exactly data.size() bytes, which is why callers can expect the output to match the input
  // length.
  std::string out(data.size() + 16, '\0');
  int written = 0;
  int tail = 0;
  EXPECT_EQ(
      EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                       reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())),
      1);
  EXPECT_EQ(EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &tail),
            1);
  // Trims the spare room so only bytes actually written by Update and Final remain.
  out.resize(static_cast<size_t>(written + tail));
  return out;
}

// Members are built in declaration order, so captured exists before log binds to it and hash is
// constructed with a valid log pointer; each test gets a fresh log and a fresh Hash.
class HashCipher : public ::testing::Test {
 protected:
  testing::CapturedLog captured;
  Log& log = captured.log;
  Hash hash{&log};
};

// Builds the expected report for one warning so tests can compare whole report lists, order
// included.
Message warning(const std::string& text) { return {Log::flag_t::WARNING, text}; }

// ---------------------------------------------------------------------------------------------
// AES

TEST_F(HashCipher, AesMatchesTheIteratedSha256KeyOverCfb128) {
  struct Case {
    cipher_t code;
    size_t keyBytes;
  };
  const Case codes[] = {{cipher_t::AES128, 16}, {cipher_t::AES192, 24}, {cipher_t::AES256, 32}};
  // Lengths sit around the 16-byte AES block: one byte, one short of a block, exactly one block,
  // one over, and many blocks.
  const size_t lengths[] = {1, 15, 16, 17, 1000};
  // The second password is built with an explicit length of 6 so its leading zero byte and 0xFF
  // byte are kept, checking that the password is taken as bytes and not as a C string.
  const std::string passwords[] = {"correct horse", std::string("\0pass\xff", 6)};

  for (const std::string& password : passwords) {
    hash.password(password);
    for (const Case& c : codes) {
      // Five passes is what Hash uses when round() has not been called.
      const std::string key = referenceKey(password, 5, c.keyBytes);
      for (size_t length : lengths) {
        SCOPED_TRACE(::testing::Message() << "key " << c.keyBytes << " length " << length);
        // The seed mixes length and key size so each case encrypts different data.
        const std::string plain = testing::noise<std::string>(length, static_cast<uint32_t>(length * 7 + c.keyBytes));
        const std::string expected = referenceCfb(key, plain, true);
        ASSERT_EQ(expected.size(), length);

        // Both output container types are checked, since encode is templated on the result type.
        const auto text = hash.encode<std::string>(plain.data(), plain.size(), c.code);
        EXPECT_EQ(hex(text), hex(expected));
        const auto vec = hash.encode<std::vector<char>>(plain.data(), plain.size(), c.code);
        EXPECT_EQ(std::string(vec.begin(), vec.end()), expected);

        // Decryption is its own direction in CFB: checked against the reference, not only as a round trip.
        const std::string otherCipherText = testing::noise<std::string>(length, static_cast<uint32_t>(length + 99));
        EXPECT_EQ(hash.decode<std::string>(otherCipherText.data(), length, c.code),
                  referenceCfb(key, otherCipherText, false));
        EXPECT_EQ(hash.decode<std::string>(text.data(), text.size(), c.code), plain);
        const auto back = hash.decode<std::vector<char>>(vec.data(), vec.size(), c.code);
        EXPECT_EQ(std::string(back.begin(), back.end()), plain);
      }
    }
  }
  EXPECT_TRUE(captured.reports().empty());
}

// Fixed bytes of the container format, made with the openssl command line:
//   key: printf 'correct horse' | openssl dgst -sha256 -binary, then 4 more SHA-256 passes over the
//   binary digest; then printf '<text>' | openssl enc -aes-<bits>-cfb -K <front of key> -iv 0...0
TEST_F(HashCipher, AesGoldenBytes) {
  // The text is 43 bytes, and each expected cipher text below is 86 hex digits, so the output
  // length equals the input length as a stream mode requires.
  const std::string plain = "The quick brown fox jumps over the lazy dog";
  struct Case {
    cipher_t code;
    std::string hexCipherText;
  };
  const Case cases[] = {
      {cipher_t::AES128,
       "2895bc8c2295f594f5bc559a84f2df39ecb0eb56d7e19694f3e1ba03ecb2b44a7b8e9ecae27185a6c88a30"},
      {cipher_t::AES192,
       "d1bb3126562e85d1f4b74bfe5a3733e14a501ff90320c581dc118eabbd7526a0121720abd26e0860c3c184"},
      {cipher_t::AES256,
       "f2be26e506cc503cba31f98c9a81ca99da5230bf0945f654a8f37bc714e0115a50da974e35032c69dbe01b"},
  };
  // Pins the reference chain itself; the AES-128 and AES-192 keys are the first 32 and 48 hex
  // digits of this value.
  EXPECT_EQ(hex(referenceKey("correct horse", 5, 32)),
            "90658098973914819592decc87ffbd4d1d31b480dd74c7e28193ef3b729c2cd2");
  hash.password("correct horse");
  for (const Case& c : cases) {
    EXPECT_EQ(hex(hash.encode<std::string>(plain.data(), plain.size(), c.code)), c.hexCipherText);
    // Decoding from the fixed bytes, not from Hash's own output, checks that stored data stays
    // readable.
    const std::string stored = unhex(c.hexCipherText);
    EXPECT_EQ(hash.decode<std::string>(stored.data(), stored.size(), c.code), plain);
  }
  EXPECT_TRUE(captured.reports().empty());
}

TEST_F(HashCipher, EveryCallStartsANewStreamFromTheZeroIv) {
  hash.password("pw");
  const std::string plain = testing::noise<std::string>(100, 1);
  // Key and IV are the same on each call, so encrypting the same data twice gives identical bytes.
  const auto first = hash.encode<std::string>(plain.data(), plain.size(), cipher_t::AES256);
  const auto second = hash.encode<std::string>(plain.data(), plain.size(), cipher_t::AES256);
  EXPECT_EQ(first, second);
  // A stream split over two calls is not the stream of one call: the second call restarts.
  const auto head = hash.encode<std::string>(plain.data(), 50, cipher_t::AES256);
  const auto rest = hash.encode<std::string>(plain.data() + 50, 50, cipher_t::AES256);
  // The first 50 bytes match because both calls start the same key stream from the zero IV.
  EXPECT_EQ(head, first.substr(0, 50));
  // The second half starts the key stream over, so it is encrypted differently than bytes 50 to 99
  // of the one-call output.
  EXPECT_NE(rest, first.substr(50));
  // Different key sizes use different keys from the same chain.
  EXPECT_NE(hash.encode<std::string>(plain.data(), plain.size(), cipher_t::AES128), first);
  EXPECT_TRUE(captured.reports().empty());
}

TEST_F(HashCipher, WrongPasswordGivesOtherBytesOfTheSameLengthSilently) {
  hash.password("right");
  const std::string plain = testing::noise<std::string>(77, 2);
  // Encrypting under one password and decoding under another checks that nothing in the output
  // detects the mismatch.
  const auto sealed = hash.encode<std::string>(plain.data(), plain.size(), cipher_t::AES192);
  hash.password("wrong");
  const auto opened = hash.decode<std::string>(sealed.data(), sealed.size(), cipher_t::AES192);
  // CFB carries no check value, so a wrong key still yields exactly as many bytes as went in, and
  // no warning is logged.
  EXPECT_EQ(opened.size(), plain.size());
  EXPECT_NE(opened, plain);
  EXPECT_TRUE(captured.reports().empty());
  // A new password takes effect with the next call.
  hash.password("right");
  // Setting the first password again restores the key, so the password is read at each call and
  // not fixed at construction.
  EXPECT_EQ(hash.decode<std::string>(sealed.data(), sealed.size(), cipher_t::AES192), plain);
}

TEST_F(HashCipher, CipherDerivesOnlyForAesKeySizesWithAPassword) {
  struct Case {
    uint16_t code;
    bool derived;
  };
  const Case cases[] = {{0, false},  {64, false}, {100, false}, {128, true},
                        {192, true}, {256, true}, {320, false}, {384, false}};
  // Without a password even a valid AES size derives no key.
  EXPECT_FALSE(hash.cipher(cipher_t::AES128));  // no password yet
  hash.password("pw");
  for (const Case& c : cases) {
    // Casting raw numbers through cipher_t reaches codes that are not named members, such as 100
    // or 384.
    EXPECT_EQ(hash.cipher(static_cast<cipher_t>(c.code)), c.derived) << c.code;
  }
  EXPECT_TRUE(captured.reports().empty());
}

// The branch is the low byte of the code; AES takes its key size from the whole code.
TEST_F(HashCipher, CipherCodeDispatch) {
  enum class Kind { AesFails, Base64, Nothing, Aes };
  struct Case {
    uint16_t code;
    Kind kind;
    size_t keyBytes;
  };
  // Worked with the low byte: 320 is 256 + 64, so it goes down the Base64 branch; 384 is 256 +
  // 128, so it goes down the AES branch but the whole code names no key size and fails; 100
  // matches no branch and does nothing silently.
  const Case cases[] = {
      {0, Kind::AesFails, 0}, {64, Kind::Base64, 0}, {100, Kind::Nothing, 0}, {128, Kind::Aes, 16},
      {192, Kind::Aes, 24},   {256, Kind::Aes, 32},  {320, Kind::Base64, 0},  {384, Kind::AesFails, 0},
  };
  const std::string plain = "foobar";
  hash.password("pw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Clearing per case keeps each expected report list limited to that code's own warnings.
    captured.clear();
    const auto code = static_cast<cipher_t>(c.code);
    std::string encoded;
    hash.encode(plain.data(), plain.size(), code, encoded);
    std::string decoded;
    // When encode gave nothing, decode is fed the plain text instead, so decode's own failure path
    // runs and adds its own warning.
    hash.decode(encoded.empty() ? plain.data() : encoded.data(),
                encoded.empty() ? plain.size() : encoded.size(), code, decoded);
    switch (c.kind) {
      case Kind::AesFails:
        EXPECT_EQ(encoded, "");
        EXPECT_EQ(decoded, "");
        // Two warnings in call order: first the encode failure, then the decode failure.
        EXPECT_EQ(captured.reports(), (std::vector<Message>{warning("Unable to encode data into AES"),
                                                  warning("Unable to decode data from AES")}));
        break;
      case Kind::Base64:
        // Six input bytes make two 3-byte groups, hence eight letters and no padding.
        EXPECT_EQ(encoded, "Zm9vYmFy");
        EXPECT_EQ(decoded, plain);
        EXPECT_TRUE(captured.reports().empty());
        break;
      case Kind::Nothing:
        EXPECT_EQ(encoded, "");
        EXPECT_EQ(decoded, "");
        EXPECT_TRUE(captured.reports().empty());
        break;
      case Kind::Aes:
        EXPECT_EQ(encoded, referenceCfb(referenceKey("pw", 5, c.keyBytes), plain, true));
        EXPECT_EQ(decoded, plain);
        EXPECT_TRUE(captured.reports().empty());
        break;
    }
  }
}

TEST_F(HashCipher, NullBufferOrZeroSizeLeavesTheOutputAlone) {
  hash.password("pw");
  const char data[] = "abc";
  // The codes cover the failing AES branch, Base64 and two AES sizes; code 0 warns in
  // CipherCodeDispatch, yet here no warning is expected because the input is null or empty.
  for (uint16_t code : {0, 64, 128, 256}) {
    std::string text = "kept";
    std::vector<char> vec{'k'};
    // A null pointer makes the size of 3 irrelevant; the output keeps its previous contents
    // instead of being cleared.
    hash.encode(nullptr, 3, static_cast<cipher_t>(code), text);
    hash.encode(data, 0, static_cast<cipher_t>(code), vec);
    hash.decode(nullptr, 3, static_cast<cipher_t>(code), text);
    hash.decode(data, 0, static_cast<cipher_t>(code), vec);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(vec, std::vector<char>{'k'});
    // The returning form starts from an empty container, so a null input gives an empty result.
    EXPECT_TRUE(hash.encode<std::string>(nullptr, 3, static_cast<cipher_t>(code)).empty());
  }
  EXPECT_TRUE(captured.reports().empty());
}

// A failed AES decode used to hand the input back as if it were the plain data.
TEST_F(HashCipher, FailedAesDecodeGivesNothingNotTheInput) {
  const std::string sealed = testing::noise<std::string>(40, 3);
  std::vector<char> out;
  // With no password the key cannot be derived, so the output stays empty and one decode warning
  // is logged.
  hash.decode(sealed.data(), sealed.size(), cipher_t::AES256, out);  // no password
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(captured.reports(), std::vector<Message>{warning("Unable to decode data from AES")});

  hash.password("pw");
  std::string text = "stale";
  // 384 has no key size; unlike the null or empty input case, a failed decode clears the output,
  // so "stale" becomes empty.
  hash.decode(sealed.data(), sealed.size(), static_cast<cipher_t>(384), text);  // no key size
  EXPECT_EQ(text, "");
}

TEST_F(HashCipher, EncodeWithoutPasswordFails) {
  const std::string plain = "data";
  EXPECT_TRUE(hash.encode<std::vector<char>>(plain.data(), plain.size(), cipher_t::AES128).empty());
  // Exactly one warning is expected: a missing password adds no message of its own.
  EXPECT_EQ(captured.reports(), std::vector<Message>{warning("Unable to encode data into AES")});
}

// The derivation reads exactly eight salt bytes; a shorter salt used to be read past its end.
TEST_F(HashCipher, SaltsOfOneToSevenBytesAreRefused) {
  const std::string plain = testing::noise<std::string>(33, 4);
  hash.password("pw");
  struct Case {
    std::string salt;
    bool refused;
  };
  // An empty salt means no salt; lengths 1 and 7 are refused; 8 and 9 are accepted, and the 9-byte
  // salt gives the same key as its first 8 bytes.
  const Case cases[] = {{"", false},         {"a", true},          {"1234567", true},
                        {"12345678", false}, {"123456789", false}, {std::string(8, '\0'), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.salt.size());
    captured.clear();
    // The salt stays in force until replaced, so each case sets its own.
    hash.salt(c.salt);
    const auto sealed = hash.encode<std::string>(plain.data(), plain.size(), cipher_t::AES256);
    if (c.refused) {
      EXPECT_EQ(sealed, "");
      // A refused salt leaves no usable key, so cipher() reports failure too, not only encode.
      EXPECT_FALSE(hash.cipher(cipher_t::AES256));
      // Two warnings in order: the salt refusal, naming only its length, then the encode failure.
      EXPECT_EQ(captured.reports(), (std::vector<Message>{warning("Salt of " + std::to_string(c.salt.size()) +
                                                        " bytes is refused: a salt takes at least 8 bytes"),
                                                warning("Unable to encode data into AES")}));
    } else {
      EXPECT_EQ(sealed, referenceCfb(referenceKey("pw", 5, 32, c.salt), plain, true));
      EXPECT_TRUE(captured.reports().empty());
    }
  }
  // Back to no salt: the container's key again.
  hash.salt("");
  EXPECT_EQ(hash.encode<std::string>(plain.data(), plain.size(), cipher_t::AES256),
            referenceCfb(referenceKey("pw", 5, 32), plain, true));
}

TEST_F(HashCipher, RoundsSetThePassCountAndBelowOneAreRefused) {
  const std::string plain = testing::noise<std::string>(20, 5);
  hash.password("pw");
  for (int rounds : {1, 2, 7}) {
    // The pass count persists for later calls, so each iteration overrides the previous one.
    hash.round(rounds);
    EXPECT_EQ(hash.encode<std::string>(plain.data(), plain.size(), cipher_t::AES128),
              referenceCfb(referenceKey("pw", rounds, 16), plain, true))
        << rounds;
  }
  EXPECT_TRUE(captured.reports().empty());
  // A negative count would have become about four billion passes.
  for (int rounds : {0, -1}) {
    hash.round(rounds);
    // A count of 0 or -1 makes key derivation fail, so encode gives nothing and cipher() reports
    // false.
    EXPECT_EQ(hash.encode<std::string>(plain.data(), plain.size(), cipher_t::AES128), "") << rounds;
    EXPECT_FALSE(hash.cipher(cipher_t::AES128));
  }
}

// ---------------------------------------------------------------------------------------------
// Base64

TEST_F(HashCipher, Base64Rfc4648Vectors) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  // The first three cases show the padding rule: one byte gives two letters and "==", two bytes
  // three letters and "=", three bytes four letters.
  const Case cases[] = {
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {bytes({0xFB, 0xFF, 0xBF}), "+/+/"},  // the last two letters of the alphabet
      {std::string(3, '\0'), "AAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hash.encode<std::string>(c.plain.data(), c.plain.size(), cipher_t::BASE64), c.encoded);
    const auto vec = hash.encode<std::vector<char>>(c.plain.data(), c.plain.size(), cipher_t::BASE64);
    EXPECT_EQ(std::string(vec.begin(), vec.end()), c.encoded);
    EXPECT_EQ(hash.decode<std::string>(c.encoded.data(), c.encoded.size(), cipher_t::BASE64), c.plain);
    const auto back = hash.decode<std::vector<char>>(c.encoded.data(), c.encoded.size(), cipher_t::BASE64);
    EXPECT_EQ(std::string(back.begin(), back.end()), c.plain);
  }
  EXPECT_TRUE(captured.reports().empty());
}

// Longer texts stay on one line and match libcrypto's plain block encoder.
TEST_F(HashCipher, Base64OfLongInputIsOneLine) {
  // Lengths run up to 1 MiB to show no line breaks appear however long the text grows.
  for (size_t length : {size_t{3}, size_t{100}, size_t{4096}, size_t{1} << 20}) {
    SCOPED_TRACE(length);
    const std::string plain = testing::noise<std::string>(length, static_cast<uint32_t>(length));
    // EVP_EncodeBlock writes four letters per started 3-byte group plus a terminating zero, hence
    // the extra byte; made excludes that zero.
    std::string expected(4 * ((length + 2) / 3) + 1, '\0');
    const int made =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(length));
    expected.resize(static_cast<size_t>(made));

    const auto encoded = hash.encode<std::string>(plain.data(), plain.size(), cipher_t::BASE64);
    EXPECT_EQ(encoded.size(), 4 * ((length + 2) / 3));
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(encoded, expected);
    EXPECT_EQ(hash.decode<std::string>(encoded.data(), encoded.size(), cipher_t::BASE64), plain);
  }
  const std::string hundred(100, 'x');
  // Worked case: 100 bytes make (100 + 2) / 3 = 34 groups, and 34 * 4 = 136 letters.
  EXPECT_EQ(hash.encode<std::string>(hundred.data(), hundred.size(), cipher_t::BASE64).size(), 136U);
  EXPECT_TRUE(captured.reports().empty());
}

// Only standard one-line Base64 decodes: libcrypto's decoder alone made bytes out of some of these
// ("====" a zero byte, "Zm=v" three, "Zg==Zg==" four, "Zm9vYmFy====" a trailing zero, "Zm9vY" dropped
// its last letter).
TEST_F(HashCipher, Base64DecodingOfNonBase64GivesNothing) {
  // Inputs cover foreign characters, padding in the wrong place or in excess, lengths not a
  // multiple of four, the URL alphabet, and a newline or space inside the text.
  const std::string cases[] = {"!!!!", "Zm9v!!!!",     "====", "Z===",       "Zm=v",      "Zg==Zg==", "Zm9vY",
                               "Zg",   "Zm9vYmFy====", "-_-_", "Zm9v\nYmFy", "Zm9v YmFy", "@"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    captured.clear();
    EXPECT_EQ(hash.decode<std::string>(text.data(), text.size(), cipher_t::BASE64), "");
    // The warning gives only the input length, e.g. 13 bytes for "Zm9v\nYmFy" counted as nine.
    EXPECT_EQ(captured.reports(), std::vector<Message>{warning("Unable to extract data from BASE64 encoded text of " +
                                                     std::to_string(text.size()) + " bytes")});
  }
}

// ---------------------------------------------------------------------------------------------
// Digests and HMAC

TEST_F(HashCipher, DigestsOfPublishedExamples) {
  struct Case {
    type_t type;
    std::string text;
    std::string digest;
  };
  // 56 bytes: with the digest padding added the message spills into a second 64-byte block.
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const Case cases[] = {
      // RFC 1321 and the FIPS 180 examples.
      {type_t::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {type_t::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {type_t::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {type_t::SHA1, twoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {type_t::SHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {type_t::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {type_t::SHA256, twoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {type_t::SHA384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {type_t::SHA512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4"
       "423643ce80e"
       "2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    // hashing returns lowercase hex text, not raw digest bytes, so results compare directly with
    // these strings.
    EXPECT_EQ(hash.hashing<std::string>(c.text, c.type), c.digest);
    const auto vec = hash.hashing<std::vector<char>>(c.text, c.type);
    EXPECT_EQ(std::string(vec.begin(), vec.end()), c.digest);  // the same characters, no terminating zero
  }
  EXPECT_TRUE(captured.reports().empty());
}

TEST_F(HashCipher, DigestOfUnknownTypeOrEmptyText) {
  for (uint8_t type : {0, 7, 255}) {
    captured.clear();
    std::string out = "stale";
    // Unknown types clear the output and log one warning; 11 is the length of "secret text".
    hash.hashing("secret text", static_cast<type_t>(type), out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(captured.reports(), std::vector<Message>{warning("Text hashing of 11 bytes could not be performed")});
  }
  captured.clear();
  std::string out = "kept";
  // Empty text is not an error: the output keeps "kept" and nothing is logged.
  hash.hashing("", type_t::SHA1, out);
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(hash.hashing<std::vector<char>>("", type_t::SHA1).empty());
  EXPECT_TRUE(captured.reports().empty());
}

TEST_F(HashCipher, HmacOfPublishedVectors) {
  struct Case {
    type_t type;
    std::string key;
    std::string text;
    std::string mac;
  };
  // These two strings are the key and text of the second case for every digest type.
  const std::string jefe = "Jefe";
  const std::string want = "what do ya want for nothing?";
  const Case cases[] = {
      // RFC 2202, cases 1 and 2.
      {type_t::MD5, std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {type_t::MD5, jefe, want, "750c783e6ab0b503eaa86e310a5db738"},
      {type_t::SHA1, std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {type_t::SHA1, jefe, want, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      // RFC 4231, cases 1 and 2.
      {type_t::SHA224, std::string(20, '\x0b'), "Hi There",
       "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {type_t::SHA224, jefe, want, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
      {type_t::SHA256, std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {type_t::SHA256, jefe, want, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {type_t::SHA384, std::string(20, '\x0b'), "Hi There",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
      {type_t::SHA384, jefe, want,
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
      {type_t::SHA512, std::string(20, '\x0b'), "Hi There",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d9"
       "14eeb61f170"
       "2e696c203a126854"},
      {type_t::SHA512, jefe, want,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab"
       "1a34d4a6b4b"
       "636e070a38bce737"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac);
    // Like hashing, hmac returns lowercase hex text.
    EXPECT_EQ(hash.hmac<std::string>(c.key, c.text, c.type), c.mac);
    const auto vec = hash.hmac<std::vector<char>>(c.key, c.text, c.type);
    EXPECT_EQ(std::string(vec.begin(), vec.end()), c.mac);
  }
  EXPECT_TRUE(captured.reports().empty());
}

TEST_F(HashCipher, HmacWithEmptyKeyOrTextOrUnknownType) {
  std::string out = "kept";
  // An empty key or an empty text leaves the output untouched and logs nothing, matching the
  // empty-text rule of hashing.
  hash.hmac("", "text", type_t::SHA256, out);
  hash.hmac("key", "", type_t::SHA256, out);
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(captured.reports().empty());

  std::vector<char> vec{'x'};
  // An unknown type clears the output, here from {'x'} to empty.
  hash.hmac("key", "text!", static_cast<type_t>(9), vec);
  EXPECT_TRUE(vec.empty());
  // The 3 and 5 are the lengths of "key" and "text!".
  EXPECT_EQ(captured.reports(), std::vector<Message>{
                          warning("Key of 3 bytes and text of 5 bytes hashing could not be performed")});
}

// No warning carries a password, a key, a salt or the data being worked on: only lengths.
TEST_F(HashCipher, WarningsNameLengthsNotSecrets) {
  const std::string password = "PASSWORD-hunter2";
  const std::string data = "DATA-the-plain-text";
  const std::string key = "KEY-hmac-secret";
  const std::string salt = "SALT";
  hash.password(password);
  hash.salt(salt);
  // With a 4-byte salt set, the encode and decode calls fail, giving the salt refusal plus one
  // warning each.
  hash.encode<std::string>(data.data(), data.size(), cipher_t::AES128);
  hash.decode<std::string>(data.data(), data.size(), cipher_t::AES128);
  hash.salt("");
  // After the salt is cleared, code 384 fails for lack of a key size, and the Base64 decode fails
  // on the dashes in the data.
  hash.encode<std::string>(data.data(), data.size(), static_cast<cipher_t>(384));
  hash.decode<std::string>(data.data(), data.size(), cipher_t::BASE64);
  hash.hashing<std::string>(data, static_cast<type_t>(0));
  hash.hmac<std::string>(key, data, static_cast<type_t>(0));

  // Seven warnings: salt refusal, AES encode, AES decode, code 384 encode, Base64 decode, hashing,
  // hmac; asserting the count makes the index 5 access below valid.
  ASSERT_EQ(captured.reports().size(), 7U);
  for (const Message& message : captured.reports()) {
    // Each secret is searched for as a substring of every warning text.
    for (const std::string& secret : {password, data, key, salt}) {
      EXPECT_EQ(message.text.find(secret), std::string::npos) << message.text;
    }
  }
  // Index 5 is the hashing failure, and 19 is the length of the data string.
  EXPECT_EQ(captured.reports()[5], warning("Text hashing of 19 bytes could not be performed"));
}

TEST(HashCipherWithoutLog, FailuresAreSilentWithoutALog) {
  // With a null log, failures must still return empty results without logging anywhere.
  Hash hash(nullptr);
  const std::string data = "abc";
  EXPECT_TRUE(hash.encode<std::string>(data.data(), data.size(), cipher_t::AES256).empty());
  EXPECT_TRUE(hash.decode<std::string>(data.data(), data.size(), cipher_t::AES256).empty());
  EXPECT_TRUE(hash.hashing<std::string>(data, static_cast<type_t>(0)).empty());
  // A 5-byte salt takes the refusal path, which would warn, with no log to write to.
  hash.salt("short");
}

}  // namespace
}  // namespace brivok
