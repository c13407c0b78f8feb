#pragma once
// The digit groups from which a Roman numeral of 1..4999 is written. One instance, file-static
// beside the numeral writer, is built during static initialisation and only read afterwards.

#include <string>

class RomanNumerals {
 public:
  RomanNumerals();
  ~RomanNumerals();
  RomanNumerals(const RomanNumerals&) = delete;
  RomanNumerals& operator=(const RomanNumerals&) = delete;

  // Index: the digit of that place. Four thousands are "MMMM", as nothing larger is written.
  std::wstring thousands[5];
  std::wstring units[10];
  std::wstring tens[10];
  std::wstring hundreds[10];
};
