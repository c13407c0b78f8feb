// Ids of callback names, registration and reporting of the named-callback registry.

#include "runtime/callback.hpp"

#include <cstdio>
#include <cstring>

#include "lib/cityhash.hpp"

namespace brivok {

uint64_t Callback::id(std::string_view name) noexcept {
  if (name.size() > sizeof(uint64_t)) return lib::CityHash64(name);
  // First byte lowest: the name's bytes read as a little-endian number, whatever the host.
  uint64_t value = 0;
  for (size_t i = name.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(name[i]);
  return value;
}

void Callback::set(uint64_t key, const std::shared_ptr<Function>& fn) {
  if (key == 0) return;
  try {
    store(key, fn);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  } catch (const std::exception& error) {
    report("%s", error.what());
  }
}

void Callback::store(uint64_t key, std::shared_ptr<Function> fn) {
  {
    std::lock_guard<std::mutex> guard(registryLock);
    // The previous function goes when its last holder lets it go, possibly a caller's copy.
    functions.insert_or_assign(key, fn);
  }
  if (listener) listener(event_t::SET, key, fn);
}

void Callback::observe(observer_t observer) {
  std::lock_guard<std::mutex> guard(registryLock);
  listener = std::move(observer);
}

bool Callback::is(const char* name) const noexcept {
  if (name == nullptr) return false;
  const uint64_t key = id(name);
  return key != 0 && functions.count(key) != 0;
}

std::shared_ptr<Callback::Function> Callback::get(const char* name) const noexcept {
  if (name == nullptr) return nullptr;
  const uint64_t key = id(name);
  if (key == 0) return nullptr;
  const auto found = functions.find(key);
  return found == functions.end() ? nullptr : found->second;
}

void Callback::outOfMemory() const {
  report("%s", "Memory allocation error");
  std::exit(1);
}

void Callback::report(const char* format, const char* text) const {
  if (log != nullptr) log->print(format, Log::flag_t::ERROR, text);
}

}  // namespace brivok
