// Density Chameleon beside LZ4 (Debian's liblz4, default acceleration) on the same 64 MiB of real installed
// files: compression and decompression throughput and ratio. bench_lizard has it in one table with Lizard; this
// one times it alone, best of 5 runs by default.
//
// usage: bench_density [--mib N] [--repeat N] [--chunk KiB] [PATH...]   (see codec_bench.hpp)

#include "codec_bench.hpp"

int main(int argc, char** argv) {
    namespace bench = brivok::bench;
    bench::Options defaults;
    defaults.repeat = 5;
    const bench::Options options = bench::parseOptions(argc, argv, defaults);
    bench::runTable(options, {bench::lz4Codec(), bench::chameleonCodec()});
    return 0;
}
