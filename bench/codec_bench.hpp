#pragma once
// Shared by the benchmarks of our codecs in src/lib: the command line, the buffer of real installed files they
// all work on, the codecs (LZ4 as the peer, Lizard at a level, Density Chameleon), and one timed round trip per
// codec, printed as a table beside the first codec.
//
// Command line: [--mib N] [--repeat N] [--chunk KiB] [PATH...]
//   PATHs are files or directories read in sorted order until N MiB (default 64) are gathered; without PATHs the
//   documentation, manuals, locales, headers, data files and libraries under /usr, in that order (the same
//   selection rule as bench/make-corpus). With --chunk, every codec works on independent chunks of
//   that size, as on the frames of a container; by default on the whole buffer in one call. Every time is the
//   best of N runs (default 3), except where a codec asks for fewer.

#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/density.hpp"
#include "lib/lizard.hpp"

namespace brivok::bench {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

struct Options {
    std::size_t limit = 64u << 20;
    int repeat = 3;
    std::size_t chunk = 0;
    std::vector<std::string> paths;
};

inline Options parseOptions(int argc, char** argv, Options options = {}) {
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
    return options;
}

inline void gatherFile(const fs::path& path, std::size_t limit, Bytes& out) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size == 0 || out.size() + size > limit) return;
    std::ifstream file(path, std::ios::binary);
    const std::size_t at = out.size();
    out.resize(at + size);
    if (!file.read(out.data() + at, std::streamsize(size))) out.resize(at);
}

// Files of a directory in name order before its subdirectories; symbolic links are not followed.
inline void gather(const fs::path& path, std::size_t limit, Bytes& out) {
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

// The buffer the options name; exits when nothing could be read.
inline Bytes gatherInput(const Options& options) {
    Bytes input;
    input.reserve(options.limit);
    for (const std::string& path : options.paths) gather(path, options.limit, input);
    if (input.empty()) {
        std::fprintf(stderr, "no input gathered\n");
        std::exit(1);
    }
    return input;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Shortest time in seconds of `repeat` runs.
inline double bestSeconds(int repeat, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Offset and length of each independent chunk of the input.
inline std::vector<std::pair<std::size_t, std::size_t>> chunkSpans(std::size_t total, std::size_t chunk) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const std::size_t step = chunk == 0 ? total : chunk;
    for (std::size_t at = 0; at < total; at += step) out.emplace_back(at, std::min(step, total - at));
    return out;
}

// One codec: `compress(in, n, out, room)` returns the packed size (0 on failure), `decompress(in, n, out,
// room)` the decoded size; `bound(n)` the room for packing n bytes. `compressRepeat` > 0 caps the number of
// timed compression runs (for the slowest levels).
struct Codec {
    std::string name;
    std::function<std::size_t(std::size_t)> bound;
    std::function<std::size_t(const char*, std::size_t, char*, std::size_t)> compress;
    std::function<std::size_t(const char*, std::size_t, char*, std::size_t)> decompress;
    int compressRepeat = 0;
};

// Debian's liblz4 at its default acceleration.
inline Codec lz4Codec() {
    return {"LZ4 (liblz4, default)",
            [](std::size_t n) { return std::size_t(LZ4_compressBound(int(n))); },
            [](const char* in, std::size_t n, char* out, std::size_t room) {
                return std::size_t(std::max(0, LZ4_compress_default(in, out, int(n), int(room))));
            },
            [](const char* in, std::size_t n, char* out, std::size_t room) {
                return std::size_t(std::max(0, LZ4_decompress_safe(in, out, int(n), int(room))));
            }};
}

inline Codec lizardCodec(int level, int compressRepeat = 0) {
    return {"Lizard " + std::to_string(level),
            [](std::size_t n) { return lib::lizardCompressBound(n); },
            [level](const char* in, std::size_t n, char* out, std::size_t room) {
                return lib::lizardCompress(in, n, out, room, level).size;
            },
            [](const char* in, std::size_t n, char* out, std::size_t room) {
                return lib::lizardDecompress(in, n, out, room).size;
            },
            compressRepeat};
}

inline Codec chameleonCodec() {
    return {"Density Chameleon",
            [](std::size_t n) { return std::size_t(lib::density_compress_safe_size(n)); },
            [](const char* in, std::size_t n, char* out, std::size_t room) {
                const lib::DensityResult result = lib::density_compress(in, n, out, room);
                return result.state == lib::DensityState::Ok ? std::size_t(result.bytesWritten) : 0;
            },
            [](const char* in, std::size_t n, char* out, std::size_t room) {
                const lib::DensityResult result = lib::density_decompress(in, n, out, room);
                return result.state == lib::DensityState::Ok ? std::size_t(result.bytesWritten) : 0;
            }};
}

struct Row {
    std::string name;
    std::size_t packed;
    double compressSeconds;
    double decompressSeconds;
};

// Packs and unpacks every chunk; exits when the round trip fails.
inline Row run(const Codec& codec, const Bytes& input, std::size_t chunk, int repeat) {
    const auto spans = chunkSpans(input.size(), chunk);
    std::vector<Bytes> packed(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) packed[i].resize(codec.bound(spans[i].second));
    std::vector<std::size_t> sizes(spans.size());
    bool ok = true;
    const int compressRepeat = codec.compressRepeat > 0 ? std::min(codec.compressRepeat, repeat) : repeat;
    const double compress = bestSeconds(compressRepeat, [&] {
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const auto [at, length] = spans[i];
            sizes[i] = codec.compress(input.data() + at, length, packed[i].data(), packed[i].size());
            ok &= sizes[i] != 0;
        }
    });
    Bytes output(input.size());
    const double decompress = bestSeconds(repeat, [&] {
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const auto [at, length] = spans[i];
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

// Runs every codec on the options' input and prints the table; the first codec is the peer the others are
// measured against.
inline void runTable(const Options& options, const std::vector<Codec>& codecs) {
    const Bytes input = gatherInput(options);
    std::printf("input: %zu bytes (%.1f MiB), %zu chunk(s), best of %d runs\n\n", input.size(),
                double(input.size()) / (1 << 20), chunkSpans(input.size(), options.chunk).size(), options.repeat);
    std::vector<Row> rows;
    for (const Codec& codec : codecs) {
        rows.push_back(run(codec, input, options.chunk, options.repeat));
        if (codec.compressRepeat > 0 && codec.compressRepeat < options.repeat)
            std::printf("(%s compression: best of %d runs)\n", codec.name.c_str(), codec.compressRepeat);
    }
    const Row& peer = rows.front();
    std::printf("%-24s %12s %9s %14s %16s %9s %9s\n", "codec", "packed", "packed/in", "compress MB/s",
                "decompress MB/s", "c vs peer", "d vs peer");
    const double megabytes = double(input.size()) / 1e6;
    for (const Row& row : rows) {
        std::printf("%-24s %12zu %9.4f %14.1f %16.1f %9.2f %9.2f\n", row.name.c_str(), row.packed,
                    double(row.packed) / double(input.size()), megabytes / row.compressSeconds,
                    megabytes / row.decompressSeconds, peer.compressSeconds / row.compressSeconds,
                    peer.decompressSeconds / row.decompressSeconds);
    }
    std::printf("(vs peer: throughput relative to %s)\n", peer.name.c_str());
}

}  // namespace brivok::bench
