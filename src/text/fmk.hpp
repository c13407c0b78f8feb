#pragma once
// The one text-utility object of the system.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <locale>
#include <string>
#include <utility>
#include <vector>

namespace brivok {

// Blank characters of trimming, shared by Framework and the free template split.
namespace fmk_detail {
bool isBlank(char c) noexcept;
bool isBlank(wchar_t c) noexcept;
void trim(std::string& text) noexcept;
void trim(std::wstring& text) noexcept;
}  // namespace fmk_detail

class Framework {
 public:
  // ==== core: construction, locale, case, trimming, comparison, formatting, splitting, conversion ====

  enum class transform_t : uint8_t { TRIM = 1, UPPER = 2, LOWER = 3, TITLE = 4 };
  // Code pages iconv may be asked for; the text is returned as it is whichever is named.
  enum class codepage_t : uint8_t { UTF8 = 0, CP1251 = 1, CP866 = 2, KOI8R = 3, LATIN1 = 4 };

  // Largest buffer, in characters, the printf-style forms grow to; a longer text is an error.
  static constexpr size_t formatLimit = size_t{1} << 26;
  static constexpr size_t wideFormatLimit = size_t{1} << 24;

  // Applies "en_US.UTF-8"; without it "C.UTF-8", and "C" as the last resort.
  Framework();
  explicit Framework(const std::string& locale);
  ~Framework();
  Framework(const Framework&) = delete;
  Framework& operator=(const Framework&) = delete;

  // Process-wide: call only while no other thread runs. An empty name changes nothing.
  void setLocale(const std::string& locale);
  const std::locale& getLocale() const noexcept { return locale; }

  // Case and trimming, in place. The const-reference forms change the string they are given
  // (callers pass strings they own and rely on it): never hand them a genuinely const object.
  // Temporaries go to the rvalue forms, which return the changed text by value.
  std::string& transform(std::string& text, transform_t mode) const noexcept;
  std::wstring& transform(std::wstring& text, transform_t mode) const noexcept;
  const std::string& transform(const std::string& text, transform_t mode) const noexcept;
  const std::wstring& transform(const std::wstring& text, transform_t mode) const noexcept;
  std::string transform(std::string&& text, transform_t mode) const noexcept;
  std::wstring transform(std::wstring&& text, transform_t mode) const noexcept;
  char transform(char c, transform_t mode) const noexcept;
  wchar_t transform(wchar_t c, transform_t mode) const noexcept;

  // Equal without regard to case; a null C string counts as "".
  bool compare(const std::string& a, const std::string& b) const noexcept;
  bool compare(const std::wstring& a, const std::wstring& b) const noexcept;
  bool compare(const char* a, const char* b) const;
  bool compare(const wchar_t* a, const wchar_t* b) const;

  // `word` occurs in `text` without regard to case; false when either is empty.
  bool exists(const std::string& word, const std::string& text) const noexcept;
  bool exists(const std::wstring& word, const std::wstring& text) const noexcept;

  // Case-sensitive replacement of every occurrence, in place (const forms: see transform).
  std::string& replace(std::string& text, const std::string& word,
                       const std::string& replacement) const noexcept;
  std::wstring& replace(std::wstring& text, const std::wstring& word,
                        const std::wstring& replacement) const noexcept;
  const std::string& replace(const std::string& text, const std::string& word,
                             const std::string& replacement) const noexcept;
  const std::wstring& replace(const std::wstring& text, const std::wstring& word,
                              const std::wstring& replacement) const noexcept;
  std::string replace(std::string&& text, const std::string& word,
                      const std::string& replacement) const noexcept;
  std::wstring replace(std::wstring&& text, const std::wstring& word,
                       const std::wstring& replacement) const noexcept;

  std::string join(const std::vector<std::string>& items, const std::string& delimiter) const;
  std::wstring join(const std::vector<std::wstring>& items, const std::wstring& delimiter) const;

  // start + 2^pos for pos 0..31 (the power as a signed 32-bit value); start for pos >= 32.
  unsigned long setCase(unsigned long pos, unsigned long start) const noexcept;
  unsigned long countLetter(const std::wstring& text, wchar_t letter) const noexcept;

  // printf-style; "" on a null format, a conversion error or a text longer than the limit.
  std::string format(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  std::wstring format(const wchar_t* fmt, ...) const;
  // Templates: backslash-r/n/t become control characters, "$1".."$N" the arguments.
  std::string format(const std::string& tmpl, const std::vector<std::string>& args) const;
  std::wstring format(const std::wstring& tmpl, const std::vector<std::wstring>& args) const;

  // Trimmed pieces between delimiters; see the free template split below.
  std::vector<std::string>& split(const std::string& text, const std::string& delim,
                                  std::vector<std::string>& out) const noexcept;
  std::vector<std::wstring>& split(const std::wstring& text, const std::wstring& delim,
                                   std::vector<std::wstring>& out) const noexcept;

  // UTF-8 to wide (one UTF-16 code unit per wide character) and back.
  std::wstring convert(const std::string& text) const noexcept;
  std::string convert(const std::wstring& text) const noexcept;
  std::string iconv(const std::string& text, codepage_t codepage) const noexcept;

  // ==== text kinds, numbers, sizes, clock timestamps ====

  // ==== Roman numerals, key/value text, URL positions (later) ====

 private:
  // ==== core members ====

  // Sets the C library's categories and `locale`; false with the reason when the name is unknown.
  bool applyLocale(const std::string& name, std::string& reason) noexcept;

  std::locale locale;
};

}  // namespace brivok

// Cuts `text` at every occurrence of `delim` into trimmed pieces, empty ones included, and
// puts them into `out` (emptied first): n delimiters give n + 1 pieces. An empty text gives
// none; an empty delimiter gives the trimmed text as its one piece. Works for any container
// of std::string or std::wstring with clear() and insert(end, value).
template <typename Container>
Container& split(const typename Container::value_type& text,
                 const typename Container::value_type& delim, Container& out) noexcept {
  using Text = typename Container::value_type;
  try {
    out.clear();
    if (text.empty()) return out;
    const auto append = [&out](Text piece) {
      brivok::fmk_detail::trim(piece);
      out.insert(out.end(), std::move(piece));
    };
    if (delim.empty()) {
      append(text);
      return out;
    }
    size_t start = 0;
    for (size_t found = text.find(delim); found != Text::npos; found = text.find(delim, start)) {
      append(text.substr(start, found - start));
      start = found + delim.size();
    }
    append(text.substr(start));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR! %s\n\n", error.what());
  }
  return out;
}
