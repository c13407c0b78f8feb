#include "lib/lizard_encoder.hpp"

namespace brivok::lib::lizard {

std::unique_ptr<Parser> makeOptimalParser(const LevelParams& params, std::size_t inputSize) {
    LevelParams lazy = params;
    lazy.strategy = LevelParams::Strategy::Lazy;
    lazy.lazySteps = 2;
    return makeLazyParser(lazy, inputSize);
}

}  // namespace brivok::lib::lizard
