#pragma once
// The names files take while they are written beside the ones they become. A run that fails or
// is killed leaves the finished files as they were, and what it left behind is told from
// everything else by these names alone:
//   .<leaf>.<digits>.tmp    a file written whole beside the file leaf, then renamed over it
//   ._avn_<digits>          a directory the chunks of a part file are written into
//   .<stem>.<mark>.<ext>    a file of a run, renamed over <stem>.<ext> once every file of the
//                           run is complete (the mark: decimal digits, the same for the run)
// The temporary of a run's file is ".." <stem> "." <mark> "." <ext> "." <digits> ".tmp".

#include <cstdint>
#include <string>
#include <string_view>

namespace brivok::staged_name {

// What every chunk directory's name begins with.
inline constexpr std::string_view chunkPrefix = "._avn_";

// ".<leaf>.<number>.tmp".
std::string temporary(const std::string& leaf, uint64_t number);
// The leaf whose temporary name is; false when name is none ("." something "." digits ".tmp").
bool temporaryOf(const std::string& name, std::string& leaf);

// "._avn_<number>".
std::string chunkDirectory(uint64_t number);
// Whether name is a chunk directory's: the prefix and one digit or more.
bool isChunkDirectory(const std::string& name) noexcept;

// ".<stem>.<mark>.<extension>".
std::string marked(const std::string& stem, const std::string& mark, const std::string& extension);
// The name a marked name stands for (<stem>.<ext>, the extension after its last '.') and its mark
// (digits only); false when name is none.
bool markedOf(const std::string& name, std::string& target, std::string& mark);

}  // namespace brivok::staged_name
