// A random picture for cheerful messages.

#include <cstdlib>
#include <iterator>
#include <string>

#include "text/fmk.hpp"

namespace brivok {

namespace {

// Every entry is a UTF-8 text of at most 15 bytes, so a copy of one allocates nothing. The die
// and the hourglass stand twice in the first list on purpose: they come up twice as often.
constexpr const char* playful[] = {
      "\U0001F3B2", "\U0001F3B0", "\U0001F3D3", "\U0001F3B1", "\U0001F95A", "\U000026BD\U0000FE0F",
      "\U0001F3C0", "\U0001F3C8", "\U000026BE\U0000FE0F", "\U0001F94E", "\U0001F3D0", "\U0001FA99",
      "\U0001F3BE", "\U0001F3D1", "\U0001F9F2", "\U0001F3F9", "\U0001F9F1",
      "\U0001F3CB\U0000200D\U00002640\U0000FE0F", "\U000026F9\U0000200D\U00002640\U0000FE0F",
      "\U0001F93D\U0000200D\U00002640\U0000FE0F", "\U0001F941", "\U0001F56F", "\U0001F3B3",
      "\U0001F3AE", "\U0001F64F", "\U0001F92A", "\U0001F644", "\U0001F60F", "\U0001F60A",
      "\U0000263A\U0000FE0F", "\U0001F609", "\U0001F914", "\U0001F60B", "\U0001F624", "\U0001F925",
      "\U0001F9D0", "\U0001F913", "\U0001F607", "\U0001F643", "\U0001F92B", "\U0001F92D",
      "\U0001F642", "\U0001F917", "\U0001F929", "\U0001F60C", "\U0001F60E", "\U0001F921",
      "\U0001F920", "\U0001F31F", "\U0001F9E0", "\U0001F440", "\U0001F441", "\U0001F3E6",
      "\U0001F6F8", "\U0001F3AC", "\U00002764\U0000FE0F", "\U0001F4C8", "\U0001F6D2", "\U0001F6CE",
      "\U0001F939\U0000200D\U00002640\U0000FE0F", "\U0000261D\U0000FE0F", "\U0001F388",
      "\U0001F9DA", "\U0001F54A", "\U00002728", "\U000026A1\U0000FE0F", "\U0001F30F", "\U0001F525",
      "\U0001FA81", "\U0001F3BB", "\U0001F3B2", "\U0001F3AA", "\U0001F6A6", "\U0001F1F7\U0001F1FA",
      "\U0001F4FA", "\U0001F3F8", "\U0001F680", "\U000023F3", "\U000023F3", "\U00002668\U0000FE0F",
      "\U0001F4C9", "\U0001F4A4", "\U0001F4CA", "\U0001F3F3\U0000FE0F",
};

// Pictures used when `celebrate` is true. Each entry is a string literal with static storage, so
// the `std::string` that `icon` returns is built from storage that stays valid for the whole run.
constexpr const char* festive[] = {
      "\U0001F37E", "\U0001F389", "\U0001F38A", "\U0001F388", "\U0001F381", "\U0001F973",
      "\U0001F929", "\U0001F60D", "\U0001F970", "\U0001F91D", "\U0001F64C", "\U0001F450",
      "\U0001F44C", "\U0000270C\U0000FE0F", "\U0001F91F", "\U0001F41D", "\U0001F396", "\U0001F947",
      "\U0001F948", "\U0001F949", "\U0001F3C5", "\U0001F4B3", "\U0001F9E8", "\U0001F6AC",
      "\U0001F3C6", "\U0001F3AF", "\U0001F48E", "\U0001F52E", "\U0001F397", "\U0001F3F5",
      "\U0001F4AA", "\U0001F44D", "\U0001FA84", "\U0001F48D", "\U000023F0", "\U0001F9EE",
      "\U0001F478", "\U0001F934", "\U0001F977", "\U0001F496", "\U0001F498", "\U0001F6CD",
      "\U0001F49D", "\U0001F9F8", "\U0001F4B8", "\U0001F9DF\U0000200D\U00002642\U0000FE0F",
      "\U0001F49E", "\U0001F469\U0000200D\U0001F4BB", "\U0001F380", "\U0001F445", "\U0001F48B",
      "\U0001F6A8", "\U0001F9BE", "\U0001F9A0", "\U0001F4A9", "\U0001F47E", "\U0001F47C",
      "\U0001F4A5", "\U0001F4AB", "\U0001F31E", "\U0001F36B", "\U0001F382", "\U0001F4AF",
      "\U0001F4F0", "\U00002764\U0000FE0F\U0000200D\U0001F525", "\U0001F3A3", "\U0001F3C1",
      "\U0001F9FE", "\U0001F4B6", "\U0001F4B7", "\U0001F4B4", "\U0001F4B5",
};

// Pins both counts, so adding or removing an entry stops the build until this line is updated. The
// draw itself takes the lengths from `std::size`, so it never needs these numbers.
static_assert(std::size(playful) == 84 && std::size(festive) == 72);

}  // namespace

// Returns a copy of one entry, from the second list when `celebrate` is true and from the first
// otherwise. No state is kept between calls.
std::string Framework::icon(bool celebrate) const {
  // Seeded from the clock on every call: two calls within one nanosecond give the same picture.
  const auto now = timestamp<unsigned long>(chrono_t::NANOSECONDS);
  // Casting the nanosecond count to unsigned int keeps its low bits, which change fastest, so
  // calls made close together still get different seeds. Reseeding here also resets the generator
  // that every other user of `std::rand` in the process shares.
  std::srand(static_cast<unsigned int>(now));
  // `std::rand` gives a value in [0, RAND_MAX], which is never negative, so the cast to `size_t`
  // keeps it whole.
  const auto draw = static_cast<size_t>(std::rand());
  // The remainder maps one draw onto either list. For example, a draw of 100 picks index 100 % 72
  // = 28 in the second list and 100 % 84 = 16 in the first.
  return celebrate ? festive[draw % std::size(festive)] : playful[draw % std::size(playful)];
}

}  // namespace brivok
