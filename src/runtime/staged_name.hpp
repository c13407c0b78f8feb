#pragma once
// The names files take while they are written beside the ones they become. A run that fails or
// is killed leaves the finished files as they were, and what it left behind is told from
// everything else by these names alone:
//   .<leaf>.<clock>.tmp     a file written whole beside the file leaf, then renamed over it
//   ._avn_<clock>           a directory the chunks of a part file are written into, each chunk
//                           named <digits>.tmp.<ext>
//   .<stem>.<mark>.<ext>    a file of a run, renamed over <stem>.<ext> once every file of the
//                           run is complete (the mark: the run's start on the clock, then its
//                           process id, the same for every file of the run)
// The temporary of a run's file is ".." <stem> "." <mark> "." <ext> "." <clock> ".tmp". The clock
// is the wall clock in nanoseconds since 1970, which has 19 digits from 2001 until 2286: a name
// with fewer digits where the clock goes (".box.2024.avn") is a user's, never one of these.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace brivok::staged_name {

// What every chunk directory's name begins with.
inline constexpr std::string_view chunkPrefix = "._avn_";

// The clock these names hold: the wall clock, in nanoseconds since 1970.
uint64_t clockNow() noexcept;
// Whether text is a reading of the clock as these names hold it: 19 or 20 digits, the first not 0,
// no later than a run could have started given the clock reading now (a date's digits,
// 20261215221500123456, read as 2034: a user's name).
bool isClock(std::string_view text, uint64_t now) noexcept;
bool isClock(std::string_view text) noexcept;

// ".<leaf>.<number>.tmp", number a reading of the clock.
std::string temporary(const std::string& leaf, uint64_t number);
// The leaf whose temporary name is; false when name is none ("." something "." clock ".tmp").
bool temporaryOf(const std::string& name, std::string& leaf);

// "._avn_<number>", number a reading of the clock.
std::string chunkDirectory(uint64_t number);
// Whether name is a chunk directory's: the prefix and a reading of the clock.
bool isChunkDirectory(const std::string& name) noexcept;
// "<key>.tmp.<extension>": a chunk in a chunk directory, extension that of the part file.
std::string chunkFile(const std::string& key, const std::string& extension);
// Whether name is a chunk's: digits, ".tmp.", and the extension of a main or part file in any case.
bool isChunkFile(const std::string& name) noexcept;

// The mark of a run that started at nanoseconds on the clock in process pid.
std::string runMark(uint64_t nanoseconds, unsigned pid);
// Whether mark is one runMark can have given: a reading of the clock (19 digits, the first not 0)
// no later than a year past now (the clock may have been set back since the run began, by no more),
// then a process id (1 to 4194304, the most any kernel gives, the first digit not 0). A date's
// digits (20261215221500123456, 31122025235959000001) read as a start years ahead: a user's name.
bool isRunMark(std::string_view mark, uint64_t now) noexcept;
// The same, now the wall clock's reading.
bool isRunMark(std::string_view mark) noexcept;

// ".<stem>.<mark>.<extension>".
std::string marked(const std::string& stem, const std::string& mark, const std::string& extension);
// The name a marked name stands for (<stem>.<ext>, the extension after its last '.') and its mark
// (a run mark); false when name is none.
bool markedOf(const std::string& name, std::string& target, std::string& mark);

// Whether the regular file open at fd begins as the files written under these names do: the
// file's magic first, or still nothing where the magic goes (empty, or zeros in the room kept for
// a head written last), or the first bytes of the magic only. Anything else is a user's file,
// whatever its name says.
bool beginsAsWritten(int fd, std::string_view magic) noexcept;

}  // namespace brivok::staged_name
