#pragma once
// How a container's bytes are sealed: the method that compresses its data, the cipher and the
// password (with its salt) that encrypt them. The tool makes one from its options and gives it to
// the engine, which hands it down to its metadata record and to every part file it opens; none of
// them keeps a method, cipher or password of its own beside it.

#include <string>

#include "container/codes.hpp"
#include "container/secret.hpp"

namespace brivok {

struct Seal {
  code::method_t method = code::method_t::NONE;
  code::cipher_t cipher = code::cipher_t::NONE;
  Secret password;   // empty: nothing is encrypted
  std::string salt;  // empty: no salt; not secret (the format stores none)

  // Frames and records are encrypted only with both a cipher and a password.
  bool encrypts() const noexcept { return cipher != code::cipher_t::NONE && !password.empty(); }
  // The method of the metadata that goes with data of this seal.
  code::method_t metadataMethod() const noexcept { return code::metadataMethod(method); }
};

}  // namespace brivok
