#pragma once
// The one text-utility object of the system.

namespace brivok {

class Framework {
 public:
  // ==== core: construction, locale, case, trimming, comparison, formatting, splitting, conversion ====

  // ==== text kinds, numbers, sizes, clock timestamps ====

  // ==== Roman numerals, key/value text, URL positions (later) ====

 private:
  // ==== core members ====
};

}  // namespace brivok
