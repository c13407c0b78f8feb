// Lizard at the levels the tool uses (10 SPEED, 17 NORMAL, 49 BEST) and Density Chameleon beside LZ4 (Debian's
// liblz4, default acceleration), in one run on the same 64 MiB of real installed files: compression and
// decompression throughput and ratio. Then our Lizard stream sizes for the vectors' text_204800 and far_70000
// inputs against the streams the original library wrote at the same levels.
//
// usage: bench_lizard [--mib N] [--repeat N] [--chunk KiB] [PATH...]   (see codec_bench.hpp)
//   Level 49 is timed once for compression (it runs at a few MB/s); everything else is the best of N runs.

#include <string>

#include "codec_bench.hpp"
#include "lib/lizard.hpp"

namespace {

using brivok::bench::Bytes;

void vectorSizes() {
    using brivok::bench::readFile;
    const std::string vectors = VORLAN_SHARED_DIR "/vectors";
    std::printf("\n%-12s %6s %10s %10s %14s\n", "input", "level", "original", "ours", "ours/original");
    for (const char* name : {"text_204800", "far_70000"}) {
        const Bytes input = readFile(vectors + "/inputs/" + name + ".bin");
        for (int level : {10, 17, 49}) {
            const Bytes reference = readFile(vectors + "/lizard/" + name + ".L" + std::to_string(level) + ".lz");
            Bytes packed(brivok::lib::lizardCompressBound(input.size()));
            const std::size_t size =
                brivok::lib::lizardCompress(input.data(), input.size(), packed.data(), packed.size(), level).size;
            if (input.empty() || reference.empty() || size == 0) {
                std::printf("%-12s %6d  (vector or input missing)\n", name, level);
                continue;
            }
            std::printf("%-12s %6d %10zu %10zu %14.3f\n", name, level, reference.size(), size,
                        double(size) / double(reference.size()));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    namespace bench = brivok::bench;
    const bench::Options options = bench::parseOptions(argc, argv);
    bench::runTable(options, {bench::lz4Codec(), bench::lizardCodec(10), bench::lizardCodec(17),
                              bench::lizardCodec(49, 1), bench::chameleonCodec()});
    vectorSizes();
    return 0;
}
