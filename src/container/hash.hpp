#pragma once
// Every frame and metadata record of a container passes through here: compression, ciphers, digests.

namespace brivok {

class Hash {
 public:
  // ==== compression methods ====

  // ==== ciphers, Base64, digests, HMAC ====

 private:
  // ==== compression members ====

  // ==== cipher members ====
};

}  // namespace brivok
