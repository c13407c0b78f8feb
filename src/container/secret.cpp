#include "container/secret.hpp"

#include <openssl/crypto.h>

namespace brivok {

Secret::Secret(const std::string& text) : value(text) {}

Secret::Secret(const Secret& other) : value(other.value) {}

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) assign(other.value);
  return *this;
}

Secret::~Secret() { clear(); }

void Secret::assign(const std::string& text) {
  // Wiped first: a longer text reallocates, and the old buffer goes back to the heap as is.
  clear();
  value = text;
}

void Secret::clear() noexcept {
  OPENSSL_cleanse(value.data(), value.size());
  value.clear();
}

}  // namespace brivok
