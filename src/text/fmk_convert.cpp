// UTF-8 <-> wide conversion. Wide strings hold UTF-16 code units, one per wide character, so
// a character above U+FFFF takes two (a high and a low surrogate).

#include <algorithm>
#include <cstdint>

#include "text/fmk.hpp"

namespace brivok {

namespace {

constexpr uint32_t maxCodePoint = 0x10FFFF;

bool isContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }
bool isHighSurrogate(uint32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Length of the sequence a lead byte opens and the allowed range of its second byte, which
// rules out overlong forms, encoded surrogates and code points past U+10FFFF (RFC 3629).
struct Lead {
  size_t length = 0;  // 0: the byte cannot start a character
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
};

Lead leadOf(unsigned char byte) noexcept {
  if (byte < 0x80) return {1};
  if (byte >= 0xC2 && byte <= 0xDF) return {2};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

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

void report(const char* text) noexcept { std::fprintf(stderr, "ERROR! %s\n\n", text); }

}  // namespace

std::wstring Framework::convert(const std::string& text) const noexcept {
  std::wstring result;
  try {
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t at = 0; at < size;) {
      const Lead lead = leadOf(bytes[at]);
      if (lead.length == 0) {
        report("wstring_convert::from_bytes");
        return {};
      }
      if (lead.length == 1) {
        result += static_cast<wchar_t>(bytes[at++]);
        continue;
      }
      // Check what is there; a valid start cut off by the end of the text is dropped quietly,
      // as a reader of a stream would wait for the rest of it.
      const size_t available = std::min(lead.length, size - at);
      bool valid = true;
      for (size_t i = 1; i < available && valid; ++i) {
        const unsigned char byte = bytes[at + i];
        valid = i == 1 ? byte >= lead.secondLow && byte <= lead.secondHigh : isContinuation(byte);
      }
      if (!valid) {
        report("wstring_convert::from_bytes");
        return {};
      }
      if (available < lead.length) break;
      uint32_t code = bytes[at] & (0x7F >> lead.length);
      for (size_t i = 1; i < lead.length; ++i) code = (code << 6) | (bytes[at + i] & 0x3F);
      at += lead.length;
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
