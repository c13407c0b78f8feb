#pragma once
// A password held in memory: overwritten before its memory is given back, when it is replaced,
// cleared or destroyed, so that no freed heap block or dead stack frame still holds it. Every
// holder of a container's password keeps it in one of these.

#include <string>

namespace brivok {

class Secret {
 public:
  Secret() = default;
  explicit Secret(const std::string& text);
  // A copy is a secret of its own, wiped on its own. There is no move: a moved-from string may
  // keep its characters in place, so a move is a copy and the source wipes itself when it ends.
  Secret(const Secret& other);
  Secret& operator=(const Secret& other);
  ~Secret();

  void assign(const std::string& text);
  void clear() noexcept;
  const std::string& text() const noexcept { return value; }
  bool empty() const noexcept { return value.empty(); }

 private:
  std::string value;
};

}  // namespace brivok
