// printf-style and template formatting.

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwchar>

#include "text/fmk.hpp"

namespace brivok {

namespace {

constexpr size_t firstBufferSize = 1024;

using fmk_detail::report;

// The C library's wide formatter reports a text too long for the buffer and a conversion
// error alike by -1; only the latter sets errno to EILSEQ (glibc leaves it alone otherwise).
bool isConversionError(int code) noexcept { return code == EILSEQ || code == EINVAL; }

template <typename Char>
void replaceControls(std::basic_string<Char>& text) {
  static constexpr Char letters[] = {Char('r'), Char('n'), Char('t')};
  static constexpr Char controls[] = {Char('\r'), Char('\n'), Char('\t')};
  for (size_t kind = 0; kind < 3; ++kind) {
    const Char sequence[] = {Char('\\'), letters[kind], Char(0)};
    for (size_t found = text.find(sequence); found != std::basic_string<Char>::npos;
         found = text.find(sequence, found + 1)) {
      text.replace(found, 2, 1, controls[kind]);
    }
  }
}

template <typename Char>
std::basic_string<Char> placeholder(size_t number) {
  std::basic_string<Char> result(1, Char('$'));
  for (const char digit : std::to_string(number)) result += Char(digit);
  return result;
}

// With ten or more arguments "$1" is also the start of "$10".."$19": an occurrence followed by
// a digit that makes the number of another argument belongs to that longer placeholder.
template <typename Char>
bool startsLongerPlaceholder(const std::basic_string<Char>& text, size_t after, size_t number,
                             size_t count) {
  if (after >= text.size() || text[after] < Char('0') || text[after] > Char('9')) return false;
  return number * 10 + static_cast<size_t>(text[after] - Char('0')) <= count;
}

template <typename Char>
std::basic_string<Char> formatTemplate(const std::basic_string<Char>& tmpl,
                                       const std::vector<std::basic_string<Char>>& args) noexcept {
  using Text = std::basic_string<Char>;
  Text result;
  try {
    result = tmpl;
    if (result.empty() || args.empty()) return result;
    replaceControls(result);
    for (size_t number = 1; number <= args.size(); ++number) {
      const Text& argument = args[number - 1];
      if (argument.empty()) continue;
      const Text marker = placeholder<Char>(number);
      size_t found = result.find(marker);
      while (found != Text::npos) {
        if (startsLongerPlaceholder(result, found + marker.size(), number, args.size())) {
          found = result.find(marker, found + marker.size());
          continue;
        }
        result.replace(found, marker.size(), argument);
        found = result.find(marker, found + argument.size());
      }
    }
  } catch (const std::exception& error) {
    report(error.what());
  }
  return result;
}

}  // namespace

std::string Framework::format(const char* fmt, ...) const {
  if (fmt == nullptr) return {};
  std::string result;
  try {
    // Nearly every text is short: the first pass goes to the stack and costs no allocation.
    char firstBuffer[firstBufferSize];
    va_list args;
    va_start(args, fmt);
    const int length = std::vsnprintf(firstBuffer, sizeof firstBuffer, fmt, args);
    va_end(args);
    if (length < 0) {
      // An encoding error (EILSEQ) or a text past INT_MAX: there is no text to give.
      report(std::strerror(errno));
      return {};
    }
    const auto size = static_cast<size_t>(length);
    if (size < sizeof firstBuffer) {
      result.assign(firstBuffer, size);
      return result;
    }
    if (size >= formatLimit) {
      report("format: the text exceeds the formatting limit");
      return {};
    }
    std::vector<char> buffer(size + 1, '\0');
    va_start(args, fmt);
    const int second = std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
    va_end(args);
    if (second < 0 || static_cast<size_t>(second) != size) {
      report(second < 0 ? std::strerror(errno) : "format: the text changed between passes");
      return {};
    }
    result.assign(buffer.data(), size);
  } catch (const std::exception& error) {
    report(error.what());
  }
  return result;
}

std::wstring Framework::format(const wchar_t* fmt, ...) const {
  if (fmt == nullptr) return {};
  std::wstring result;
  try {
    std::vector<wchar_t> buffer;
    // Doubling from 1024 up to the limit: at most 15 passes, never an endless loop.
    for (size_t size = firstBufferSize; size <= wideFormatLimit; size *= 2) {
      buffer.assign(size, L'\0');
      va_list args;
      va_start(args, fmt);
      errno = 0;
      const int length = std::vswprintf(buffer.data(), buffer.size(), fmt, args);
      const int code = errno;
      va_end(args);
      if (length >= 0) {
        result.assign(buffer.data(), static_cast<size_t>(length));
        return result;
      }
      if (isConversionError(code)) {
        report(std::strerror(code));
        return {};
      }
    }
    report("format: the text exceeds the formatting limit");
  } catch (const std::exception& error) {
    report(error.what());
  }
  return {};
}

std::string Framework::format(const std::string& tmpl, const std::vector<std::string>& args) const {
  return formatTemplate(tmpl, args);
}

std::wstring Framework::format(const std::wstring& tmpl,
                               const std::vector<std::wstring>& args) const {
  return formatTemplate(tmpl, args);
}

}  // namespace brivok
