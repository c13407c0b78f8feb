#pragma once
// A registry of named functions of different signatures: the engine fires its events by name,
// the tool registers the handlers.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/log.hpp"

namespace brivok {

class Callback {
 public:
  // What an observer is told.
  enum class event_t : uint8_t { SET = 1, RESERVED = 2, CALL = 3 };

  // The common base under which functions of every signature share one map.
  class Function {
   public:
    virtual ~Function() = default;
  };

  template <typename Signature>
  class BasicFunction : public Function {
   public:
    explicit BasicFunction(std::function<Signature> fn) : function(std::move(fn)) {}
    std::function<Signature> function;
  };

  using observer_t =
      std::function<void(event_t, uint64_t id, const std::shared_ptr<Function>& fn)>;

  explicit Callback(const Log* log) : log(log) {}
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  // A name longer than 8 bytes: CityHash64 of its bytes; otherwise its bytes read as a
  // little-endian number. The empty name gives 0, which never names a function.
  uint64_t fid(const std::string& name) const noexcept { return id(name); }

  // Stores fn under the name's id, replacing what was there. Running out of memory here ends the
  // process with status 1 after "Memory allocation error"; other failures store nothing.
  template <typename Signature>
  void set(const std::string& name, std::function<Signature> fn) {
    const uint64_t key = id(name);
    if (key == 0) return;
    try {
      store(key, std::make_shared<BasicFunction<Signature>>(std::move(fn)));
    } catch (const std::bad_alloc&) {
      outOfMemory();
    } catch (const std::exception& error) {
      report("%s", error.what());
    }
  }

  // Stores an already built function (shared with its source, such as another registry).
  void set(uint64_t key, const std::shared_ptr<Function>& fn);

  // Installs the observer (empty: none). Like registration, not while calls may run.
  void observe(observer_t observer);

  // True when a function is stored under the name. No lock: registration must not overlap.
  bool is(const char* name) const noexcept;

  // The function stored under the name, shared with this registry so that another registry can
  // hold the same callable; null when there is none. No lock, like is().
  std::shared_ptr<Function> get(const char* name) const noexcept;

  // Calls the function stored under the name with the arguments. Nothing happens for a name
  // without a function. A function stored with another signature is not called: that is
  // reported as an error. What the function throws is reported, never passed on. No lock:
  // registration must not overlap calls.
  template <typename Signature, typename... Args>
  void call(const char* name, Args... args) const {
    const uint64_t key = name == nullptr ? 0 : id(name);
    if (key == 0) return;
    const auto found = functions.find(key);
    if (found == functions.end()) return;
    const std::shared_ptr<Function> held = found->second;
    auto* typed = dynamic_cast<BasicFunction<Signature>*>(held.get());
    if (typed == nullptr) {
      report("Callback \"%s\" is registered with another signature", name);
      return;
    }
    try {
      if (listener) listener(event_t::CALL, key, held);
      typed->function(args...);
    } catch (const std::exception& error) {
      report("%s", error.what());
    } catch (...) {
      report("Callback \"%s\" failed with an unknown exception", name);
    }
  }

 private:
  static uint64_t id(std::string_view name) noexcept;
  void store(uint64_t key, std::shared_ptr<Function> fn);
  [[noreturn]] void outOfMemory() const;
  void report(const char* format, const char* text) const
      __attribute__((format(printf, 2, 0)));

  std::mutex registryLock;                               // guards writes of functions
  std::map<uint64_t, std::shared_ptr<Function>> functions;  // writes under registryLock
  observer_t listener;                                   // set before calls may run
  const Log* log;
};

}  // namespace brivok
