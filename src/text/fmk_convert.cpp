// UTF-8 <-> wide conversion. Wide strings hold UTF-16 code units, one per wide character, so
// a character above U+FFFF takes two (a high and a low surrogate).

#include <cstdint>

#include "text/fmk.hpp"
#include "text/utf8.hpp"

namespace brivok {

namespace {

constexpr uint32_t maxCodePoint = 0x10FFFF;

bool isHighSurrogate(uint32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

using fmk_detail::report;

}  // namespace

std::wstring Framework::convert(const std::string& text) const noexcept {
  std::wstring result;
  try {
    result.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
      uint32_t code = 0;
      const utf8::Read read = utf8::next(text.data(), text.size(), at, code);
      // A valid start cut off by the end of the text is dropped quietly, as a reader of a
      // stream would wait for the rest of it.
      if (read == utf8::Read::cut) break;
      if (read == utf8::Read::invalid) {
        report("wstring_convert::from_bytes");
        return {};
      }
      if (code < 0x10000) {
        result += static_cast<wchar_t>(code);
      } else {
        code -= 0x10000;
        result += static_cast<wchar_t>(0xD800 + (code >> 10));
        result += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
      }
    }
  } catch (const std::exception& error) {
    report(error.what());
    return {};
  }
  return result;
}

std::string Framework::convert(const std::wstring& text) const noexcept {
  std::string result;
  try {
    result.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
      if (text[at] < 0 || static_cast<uint32_t>(text[at]) > maxCodePoint) {
        report("wstring_convert::to_bytes");
        return {};
      }
      auto code = static_cast<uint32_t>(text[at]);
      // A high surrogate followed by a low one is the one character they stand for; a lone
      // surrogate is written by its own value.
      if (isHighSurrogate(code) && at + 1 < text.size() &&
          isLowSurrogate(static_cast<uint32_t>(text[at + 1]))) {
        code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(text[at + 1]) - 0xDC00);
        ++at;
      }
      appendUtf8(result, code);
    }
  } catch (const std::exception& error) {
    report(error.what());
    return {};
  }
  return result;
}

std::string Framework::iconv(const std::string& text, codepage_t codepage) const noexcept {
  (void)codepage;  // every text of the system is UTF-8 already
  try {
    return text;
  } catch (const std::exception& error) {
    report(error.what());
  }
  return {};
}

}  // namespace brivok
