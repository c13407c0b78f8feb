// Lizard at the levels the tool uses (10 SPEED, 17 NORMAL, 49 BEST) beside LZ4 (Debian's liblz4, default
// acceleration) on the same 64 MiB of real installed files: compression and decompression throughput and ratio.
// Then our stream sizes for the vectors' text_204800 and far_70000 inputs against the streams the original
// library wrote at the same levels.
//
// usage: bench_lizard [--mib N] [--repeat N] [--chunk KiB] [PATH...]
//   PATHs are files or directories read in sorted order until N MiB (default 64) are gathered; without PATHs the
//   documentation, manuals, locales, headers, data files and libraries under /usr, in that order (the same
//   selection rule as the other codec benchmarks and the shared make-corpus script). With --chunk, every codec
//   works on independent chunks of that size, as on the frames of a container; by default on the whole buffer.
//   Level 49 is timed once for compression (it runs at a few MB/s); everything else is the best of N runs.

#include "lib/lizard.hpp"

#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

struct Options {
    std::size_t limit = 64u << 20;
    int repeat = 3;
    std::size_t chunk = 0;
    std::vector<std::string> paths;
};

void gatherFile(const fs::path& path, std::size_t limit, Bytes& out) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size == 0 || out.size() + size > limit) return;
    std::ifstream file(path, std::ios::binary);
    const std::size_t at = out.size();
    out.resize(at + size);
    if (!file.read(out.data() + at, std::streamsize(size))) out.resize(at);
}

// Files of a directory in name order before its subdirectories; symbolic links are not followed.
void gather(const fs::path& path, std::size_t limit, Bytes& out) {
    std::error_code error;
    if (out.size() >= limit || fs::is_symlink(path, error)) return;
    if (fs::is_regular_file(path, error)) {
        gatherFile(path, limit, out);
        return;
    }
    if (!fs::is_directory(path, error)) return;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    std::stable_partition(entries.begin(), entries.end(), [](const fs::path& entry) {
        std::error_code e;
        return !fs::is_directory(entry, e);
    });
    for (const fs::path& entry : entries) {
        gather(entry, limit, out);
        if (out.size() >= limit) return;
    }
}

double bestSeconds(int repeat, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

struct Spans {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // offset and length of each independent piece
    Spans(std::size_t total, std::size_t chunk) {
        const std::size_t step = chunk == 0 ? total : chunk;
        for (std::size_t at = 0; at < total; at += step) pieces.emplace_back(at, std::min(step, total - at));
    }
};

struct Row {
    std::string name;
    std::size_t packed;
    double compressSeconds;
    double decompressSeconds;
};

// One codec: `compress(in, n, out, room)` returns the packed size (0 on failure), `decompress(in, n, out,
// room)` the decoded size; `bound(n)` the room for packing n bytes.
struct Codec {
    std::string name;
    std::function<std::size_t(std::size_t)> bound;
    std::function<std::size_t(const char*, std::size_t, char*, std::size_t)> compress;
    std::function<std::size_t(const char*, std::size_t, char*, std::size_t)> decompress;
    int compressRepeat;
};

Row run(const Codec& codec, const Bytes& input, const Spans& spans, int repeat) {
    std::vector<Bytes> packed(spans.pieces.size());
    for (std::size_t i = 0; i < spans.pieces.size(); ++i) packed[i].resize(codec.bound(spans.pieces[i].second));
    std::vector<std::size_t> sizes(spans.pieces.size());
    bool ok = true;
    const double compress = bestSeconds(codec.compressRepeat, [&] {
        for (std::size_t i = 0; i < spans.pieces.size(); ++i) {
            const auto [at, length] = spans.pieces[i];
            sizes[i] = codec.compress(input.data() + at, length, packed[i].data(), packed[i].size());
            ok &= sizes[i] != 0;
        }
    });
    Bytes output(input.size());
    const double decompress = bestSeconds(repeat, [&] {
        for (std::size_t i = 0; i < spans.pieces.size(); ++i) {
            const auto [at, length] = spans.pieces[i];
            ok &= codec.decompress(packed[i].data(), sizes[i], output.data() + at, length) == length;
        }
    });
    if (!ok || output != input) {
        std::fprintf(stderr, "%s: round trip failed\n", codec.name.c_str());
        std::exit(1);
    }
    std::size_t total = 0;
    for (std::size_t size : sizes) total += size;
    return {codec.name, total, compress, decompress};
}

Codec lz4Codec(int repeat) {
    return {"LZ4 (liblz4, default)",
            [](std::size_t n) { return std::size_t(LZ4_compressBound(int(n))); },
            [](const char* in, std::size_t n, char* out, std::size_t room) {
                return std::size_t(std::max(0, LZ4_compress_default(in, out, int(n), int(room))));
            },
            [](const char* in, std::size_t n, char* out, std::size_t room) {
                return std::size_t(std::max(0, LZ4_decompress_safe(in, out, int(n), int(room))));
            },
            repeat};
}

Codec lizardCodec(int level, int repeat) {
    using namespace brivok::lib;
    return {"Lizard " + std::to_string(level),
            [](std::size_t n) { return lizardCompressBound(n); },
            [level](const char* in, std::size_t n, char* out, std::size_t room) {
                return lizardCompress(in, n, out, room, level).size;
            },
            [](const char* in, std::size_t n, char* out, std::size_t room) {
                return lizardDecompress(in, n, out, room).size;
            },
            repeat};
}

Bytes readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void vectorSizes() {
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
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mib" && i + 1 < argc)
            options.limit = std::strtoull(argv[++i], nullptr, 10) << 20;
        else if (arg == "--repeat" && i + 1 < argc)
            options.repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--chunk" && i + 1 < argc)
            options.chunk = std::strtoull(argv[++i], nullptr, 10) << 10;
        else
            options.paths.push_back(arg);
    }
    if (options.paths.empty())
        options.paths = {"/usr/share/doc", "/usr/share/man", "/usr/share/locale", "/usr/include", "/usr/share",
                         "/usr/lib"};
    Bytes input;
    input.reserve(options.limit);
    for (const std::string& path : options.paths) gather(path, options.limit, input);
    if (input.empty()) {
        std::fprintf(stderr, "no input gathered\n");
        return 1;
    }
    const Spans spans(input.size(), options.chunk);
    std::printf("input: %zu bytes (%.1f MiB), %zu piece(s), best of %d runs (Lizard 49 compression: 1 run)\n\n",
                input.size(), double(input.size()) / (1 << 20), spans.pieces.size(), options.repeat);

    const Codec codecs[] = {lz4Codec(options.repeat), lizardCodec(10, options.repeat),
                            lizardCodec(17, options.repeat), lizardCodec(49, 1)};
    std::vector<Row> rows;
    for (const Codec& codec : codecs) {
        rows.push_back(run(codec, input, spans, options.repeat));
        std::fflush(stdout);
    }
    const Row& lz4 = rows.front();
    std::printf("%-22s %12s %8s %14s %16s %12s %12s\n", "codec", "packed", "packed/in", "compress MB/s",
                "decompress MB/s", "c vs LZ4", "d vs LZ4");
    const double megabytes = double(input.size()) / 1e6;
    for (const Row& row : rows) {
        std::printf("%-22s %12zu %8.4f %14.1f %16.1f %12.2f %12.2f\n", row.name.c_str(), row.packed,
                    double(row.packed) / double(input.size()), megabytes / row.compressSeconds,
                    megabytes / row.decompressSeconds, lz4.compressSeconds / row.compressSeconds,
                    lz4.decompressSeconds / row.decompressSeconds);
    }
    vectorSizes();
    return 0;
}
