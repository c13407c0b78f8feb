#pragma once
// One part file of a container, opened for reading or writing, with its key/value interface.

namespace brivok {

class Ovik {
 public:
  // ==== records, construction, key/value interface, writing and committing ====

  // ==== reading: fetch, frame decoding, get ====

 private:
  // ==== object and writer members ====

  // ==== reader members ====
};

}  // namespace brivok
