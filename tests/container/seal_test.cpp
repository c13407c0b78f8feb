// The sealing value a container's writers share: the metadata method it implies, when it
// encrypts, the password holder that wipes itself, and the part file and metadata record that
// take the whole value at once.

#include "container/seal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "container/exif.hpp"
#include "container/hash.hpp"
#include "container/ovik.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/part_parser.hpp"
#include "support/samples.hpp"
#include "support/scratch.hpp"

namespace brivok {
namespace {

using code::cipher_t;
using code::method_t;

// Fills all three shares of a Seal; the password goes in through assign, so an empty string gives
// a seal without a password, which the encryption cases below depend on.
Seal sealOf(method_t method, cipher_t cipher, const std::string& password) {
  Seal seal;
  seal.method = method;
  seal.cipher = cipher;
  seal.password.assign(password);
  return seal;
}

// ---- the value ----

TEST(Seal, MetadataIsCompressedWithTheDataMethodAndWithBrotliWhenDataAreStored) {
  struct Case {
    method_t data;
    method_t metadata;
  };
  // Every method maps to itself except NONE, whose metadata get BROTLI; the free function and the
  // Seal member are held to the same table, so they must agree.
  const Case cases[] = {
      {method_t::NONE, method_t::BROTLI},     {method_t::LZ4, method_t::LZ4},
      {method_t::LZMA, method_t::LZMA},       {method_t::ZSTD, method_t::ZSTD},
      {method_t::GZIP, method_t::GZIP},       {method_t::BZIP2, method_t::BZIP2},
      {method_t::BROTLI, method_t::BROTLI},   {method_t::LIZARD, method_t::LIZARD},
      {method_t::SNAPPY, method_t::SNAPPY},   {method_t::DEFLATE, method_t::DEFLATE},
      {method_t::DENSITY, method_t::DENSITY},
  };
  for (const Case& c : cases) {
    // Tags each failure with the data method's number, since the loop runs every case in one test.
    SCOPED_TRACE(static_cast<int>(c.data));
    EXPECT_EQ(code::metadataMethod(c.data), c.metadata);
    EXPECT_EQ(sealOf(c.data, cipher_t::NONE, "").metadataMethod(), c.metadata);
  }
}

TEST(Seal, EncryptsOnlyWithBothACipherAndAPassword) {
  struct Case {
    cipher_t cipher;
    const char* password;
    bool encrypts;
  };
  // Any cipher, BASE64 included, encrypts once a password is set; an empty password switches it
  // off even with AES128, and NONE never encrypts.
  const Case cases[] = {
      {cipher_t::AES128, "secret", true}, {cipher_t::AES256, "x", true},
      {cipher_t::BASE64, "secret", true}, {cipher_t::AES128, "", false},
      {cipher_t::NONE, "secret", false},  {cipher_t::NONE, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.cipher)) + " '" + c.password + "'");
    EXPECT_EQ(sealOf(method_t::NONE, c.cipher, c.password).encrypts(), c.encrypts);
  }
}

// ---- the password holder ----

TEST(Secret, ClearingOverwritesTheBytesItHeld) {
  const std::string password(64, 'p');  // past the string's inline room: on the heap
  Secret secret(password);
  // Taken before clearing and read afterwards, so the check looks at the very bytes that held the
  // password.
  const char* held = secret.text().data();
  secret.clear();
  EXPECT_TRUE(secret.empty());
  // Clearing keeps the buffer, so its bytes can still be looked at.
  EXPECT_TRUE(std::all_of(held, held + password.size(), [](char c) { return c == '\0'; }));
}

TEST(Secret, EndingOverwritesTheBytesItHeld) {
  const std::string password = "hunter2";  // short: held inside the object itself
  // Raw storage for the object, so its bytes can still be read after the destructor has run.
  alignas(Secret) unsigned char storage[sizeof(Secret)];
  Secret* secret = new (storage) Secret(password);
  ASSERT_EQ(secret->text(), password);
  secret->~Secret();
  // Copies the whole object's footprint; the password must not survive anywhere in it, in full.
  const std::string left(reinterpret_cast<const char*>(storage), sizeof storage);
  EXPECT_EQ(left.find(password), std::string::npos);
}

TEST(Secret, CopiesAndReplacementsAreSecretsOfTheirOwn) {
  Secret first("alpha");
  // The copy must keep its text after the original is cleared, so the two share no buffer.
  Secret second(first);
  first.clear();
  EXPECT_EQ(second.text(), "alpha");
  // A longer password than before makes the holder grow, and the full text must come back.
  second.assign("a much longer password than the first one was");
  EXPECT_EQ(second.text(), "a much longer password than the first one was");
  first = second;
  second.clear();
  EXPECT_EQ(first.text(), "a much longer password than the first one was");

  // A Seal copy carries a password holder of its own, together with the method and cipher.
  Seal seal = sealOf(method_t::ZSTD, cipher_t::AES192, "gamma");
  const Seal copy = seal;
  seal.password.clear();
  EXPECT_EQ(copy.password.text(), "gamma");
  EXPECT_EQ(copy.method, method_t::ZSTD);
  EXPECT_EQ(copy.cipher, cipher_t::AES192);
}

// ---- handed down ----

class SealHandedDown : public ::testing::Test {
 protected:
  // The scratch directory receives the part files; the captured log supplies the fmk and log
  // pointers that Ovik and Exif take.
  testing::ScratchDir scratch;
  testing::CapturedLog messages;
};

TEST_F(SealHandedDown, APartFileSealsItsFramesAndBlocksByTheOneValue) {
  struct Case {
    Seal seal;
    uint8_t encrypt;      // preamble
    uint16_t cipher;      // frame table
    uint8_t frameMethod;  // frame table
    uint8_t metaMethod;   // meta block
  };
  // The encrypt flag and the frame's cipher field are set only with a password; the third case
  // sets AES128 with no password and expects 0 in both. Stored data give frame method 0 while the
  // meta block still gets 6, the metadata method the seal implies.
  const Case cases[] = {
      {sealOf(method_t::LZ4, cipher_t::AES256, "secret"), 1, 256, 1, 1},
      {sealOf(method_t::NONE, cipher_t::AES128, "secret"), 1, 128, 0, 6},
      {sealOf(method_t::ZSTD, cipher_t::AES128, ""), 0, 0, 3, 3},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    const std::string path = scratch.path("sealed" + std::to_string(index++) + ".avn");
    const std::vector<char> data = testing::pattern(4096);
    {
      Ovik part(path, &messages.fmk, &messages.log);
      part.seal(c.seal);
      EXPECT_EQ(part.seal().method, c.seal.method);
      EXPECT_EQ(part.seal().cipher, c.seal.cipher);
      EXPECT_EQ(part.seal().password.text(), c.seal.password.text());
      ASSERT_TRUE(part.set(1, data.data(), data.size()));
      ASSERT_TRUE(part.commit());
    }
    // An independent parser with the same password decrypts the frame and checks that item 1 reads
    // back intact.
    Hash codec(&messages.log);
    codec.password(c.seal.password.text());
    const testing::ParsedPart parsed = testing::parsePart(testing::readBytes(path), codec);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.encrypt, c.encrypt);
    ASSERT_EQ(parsed.frames.size(), 1u);
    EXPECT_EQ(parsed.frames[0].cipher, c.cipher);
    EXPECT_EQ(parsed.frames[0].method, c.frameMethod);
    EXPECT_EQ(parsed.metaMethod, c.metaMethod);
    EXPECT_EQ(parsed.item(1, codec), data);
  }
}

TEST_F(SealHandedDown, ThePartsOwnSettersChangeTheirShareOfTheValueAlone) {
  Ovik part(&messages.fmk, &messages.log);
  part.seal(sealOf(method_t::ZSTD, cipher_t::AES256, "first"));
  // crypto replaces the cipher and password but keeps the method given by the seal.
  part.crypto("second", "", cipher_t::AES128);
  EXPECT_EQ(part.seal().method, method_t::ZSTD);
  EXPECT_EQ(part.seal().cipher, cipher_t::AES128);
  EXPECT_EQ(part.seal().password.text(), "second");
  // Assigning a method changes only the method share.
  part = method_t::LZMA;
  EXPECT_EQ(part.seal().method, method_t::LZMA);
  EXPECT_EQ(part.seal().cipher, cipher_t::AES128);
  EXPECT_EQ(part.seal().password.text(), "second");
}

TEST_F(SealHandedDown, TheMetadataRecordTakesTheMetadataMethodAndTheCipher) {
  struct Case {
    Seal seal;
    uint16_t cipher;  // the record's head
    uint8_t method;
  };
  const Case cases[] = {
      {sealOf(method_t::NONE, cipher_t::NONE, ""), 0, 6},
      {sealOf(method_t::LZ4, cipher_t::NONE, ""), 0, 1},
      {sealOf(method_t::NONE, cipher_t::AES192, "secret"), 192, 6},
      {sealOf(method_t::ZSTD, cipher_t::AES192, ""), 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.seal.method));
    Exif record(&messages.fmk, &messages.log);
    record.seal(c.seal);
    ASSERT_TRUE(record.set(std::string("text"), std::string(2000, 'a')));
    const auto form = static_cast<std::vector<char>>(record);
    // Ensures the header offsets read below lie inside the record.
    ASSERT_GE(form.size(), Exif::Record::body);
    // The cipher field is two bytes, low byte first.
    const auto cipher = static_cast<uint16_t>(static_cast<uint8_t>(form[Exif::Record::cipher]) |
                                              static_cast<uint8_t>(form[Exif::Record::cipher + 1]) << 8);
    EXPECT_EQ(cipher, c.cipher);
    EXPECT_EQ(static_cast<uint8_t>(form[Exif::Record::method]), c.method);
  }
}

}  // namespace
}  // namespace brivok
