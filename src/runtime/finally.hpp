#pragma once
// Work that must happen when a scope ends, on every way out of it: an early return, an exception.

#include <utility>

namespace brivok {

template <typename Function>
class Finally {
 public:
  explicit Finally(Function function) : function(std::move(function)) {}
  ~Finally() { function(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  Function function;
};

}  // namespace brivok
