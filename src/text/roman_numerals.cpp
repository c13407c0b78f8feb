/*
 * Builds the four place tables once: entry d of each is that place's digit d in Roman letters, and
 * entry 0 is empty.
 */
#include "text/roman_numerals.hpp"

RomanNumerals::RomanNumerals()
    : thousands{L"", L"M", L"MM", L"MMM", L"MMMM"},
      units{L"", L"I", L"II", L"III", L"IV", L"V", L"VI", L"VII", L"VIII", L"IX"},
      tens{L"", L"X", L"XX", L"XXX", L"XL", L"L", L"LX", L"LXX", L"LXXX", L"XC"},
      hundreds{L"", L"C", L"CC", L"CCC", L"CD", L"D", L"DC", L"DCC", L"DCCC", L"CM"} {}

RomanNumerals::~RomanNumerals() = default;
