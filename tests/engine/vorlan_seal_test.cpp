// The engine's one sealing value: its defaults, the setters the tool and the tests use changing
// their share of it, and the value taken whole.

#include <gtest/gtest.h>

#include <string>

#include "container/seal.hpp"
#include "engine/vorlan.hpp"
#include "support/log_capture.hpp"

namespace brivok {
namespace {

using code::cipher_t;
using code::method_t;

class VorlanSeal : public ::testing::Test {
 protected:
  testing::CapturedLog kept;
  // Declared after kept, so kept is built first and the engine's two pointers refer to live
  // members of the same fixture.
  Vorlan engine{&kept.fmk, &kept.log};
};

// A fresh engine reports no compression, AES128 and an empty password, so encrypts() is false,
// while metadataMethod() stays BROTLI even with the method set to NONE.
TEST_F(VorlanSeal, StartsWithStoredDataAES128AndNoPassword) {
  EXPECT_EQ(engine.seal().method, method_t::NONE);
  EXPECT_EQ(engine.seal().cipher, cipher_t::AES128);
  EXPECT_TRUE(engine.seal().password.empty());
  EXPECT_FALSE(engine.seal().encrypts());
  EXPECT_EQ(engine.seal().metadataMethod(), method_t::BROTLI);
}

TEST_F(VorlanSeal, EachSetterChangesItsShareOfTheValue) {
  engine.methodCompress(method_t::LZ4);
  engine.crypto("secret", "", cipher_t::AES256);
  EXPECT_EQ(engine.methodCompress(), method_t::LZ4);
  EXPECT_EQ(engine.seal().cipher, cipher_t::AES256);
  EXPECT_EQ(engine.seal().password.text(), "secret");
  // Changing the method after crypto() must keep the password and cipher that crypto() set, each
  // setter touching only its own share.
  engine.methodCompress(method_t::ZSTD);
  EXPECT_EQ(engine.seal().password.text(), "secret");
  EXPECT_EQ(engine.seal().cipher, cipher_t::AES256);
  EXPECT_EQ(engine.seal().method, method_t::ZSTD);
}

TEST_F(VorlanSeal, AValueIsTakenWhole) {
  Seal value;
  value.method = method_t::BZIP2;
  value.cipher = cipher_t::AES192;
  value.password.assign("whole");
  engine.seal(value);
  // Clearing the local value afterwards shows the engine kept its own password: it still reads
  // "whole" below.
  value.password.clear();
  EXPECT_EQ(engine.methodCompress(), method_t::BZIP2);
  EXPECT_EQ(engine.seal().cipher, cipher_t::AES192);
  EXPECT_EQ(engine.seal().password.text(), "whole");
  EXPECT_TRUE(engine.seal().encrypts());
}

// Called on the class itself, with no engine or captured log, and compared as the exact string.
TEST(VorlanVersion, TheWrittenFormatVersionIsTwo) { EXPECT_EQ(Vorlan::writtenVersion(), "2.0.0"); }

}  // namespace
}  // namespace brivok
