#pragma once
// The handlers the engine fires by name. A handler registered with any other signature is never
// called (the registry compares signatures exactly), so the engine and the tool both take these.
//
//   events.set<handler::nodes_t>(handler::nodes, [](const std::string& text) { ... });
//   events.call<handler::nodes_t>(handler::nodes, text);

#include <cstdint>
#include <string>

#include "container/codes.hpp"

namespace brivok::handler {

// The name or path of the node being handled.
using nodes_t = void(const std::string& text);
// A part file's bytes read or written, and that count in size units.
using buffers_t = void(code::transfer_t event, uint64_t bytes, const std::string& text);
// Percent done and the remaining-time text (empty while there is no estimate).
using progress_t = void(uint8_t percent, const std::string& remaining);

inline constexpr char nodes[] = "nodes";
inline constexpr char buffers[] = "buffers";
inline constexpr char progress[] = "progress";

}  // namespace brivok::handler
