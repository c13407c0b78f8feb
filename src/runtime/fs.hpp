#pragma once
// Every path of the system is made, walked, read, created and deleted here.

namespace brivok {

class FS {
 public:
  // ==== paths, kinds, links, creation and deletion, permissions ====

  // ==== directory walks, sizes, reading and writing files ====

 private:
  // ==== members ====
};

}  // namespace brivok
