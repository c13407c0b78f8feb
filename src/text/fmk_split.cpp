// Splitting into trimmed pieces; the work is done by the free template split.

#include "text/fmk.hpp"

namespace brivok {

std::vector<std::string>& Framework::split(const std::string& text, const std::string& delim,
                                           std::vector<std::string>& out) const noexcept {
  return ::split(text, delim, out);
}

std::vector<std::wstring>& Framework::split(const std::wstring& text, const std::wstring& delim,
                                            std::vector<std::wstring>& out) const noexcept {
  return ::split(text, delim, out);
}

}  // namespace brivok
