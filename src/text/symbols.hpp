#pragma once
// Letter tables shared by the text-kind tests and the Roman numerals. One instance, `symbols`,
// is built during static initialisation and only read afterwards, so any thread may use it.

#include <map>

class Symbols {
 public:
  Symbols();
  ~Symbols();
  Symbols(const Symbols&) = delete;
  Symbols& operator=(const Symbols&) = delete;

  // A Latin letter is one whose lower case is a key of `latin` (wide: `wideLatin`):
  // 'a'..'z' and 'A'..'Z' and nothing else.
  bool isLetter(char c) const;
  bool isLetter(wchar_t c) const;

  std::map<char, unsigned short> roman;        // 'I' 1 ... 'M' 1000, upper case only
  std::map<char, unsigned char> digits;        // '0'..'9' -> 0..9
  std::map<char, wchar_t> latin;               // 'a'..'z' -> the same wide letter
  std::map<wchar_t, char> wideLatin;           // L'a'..L'z' -> the same byte
  std::map<wchar_t, unsigned short> wideRoman;  // the Roman letters as wide characters
  std::map<wchar_t, unsigned char> wideDigits;  // L'0'..L'9' -> 0..9
};

extern const Symbols symbols;
