// Density Chameleon beside LZ4 (Debian's liblz4, default acceleration) on the same 64 MiB of real installed
// files: compression and decompression throughput and ratio.
//
// usage: bench_density [--mib N] [--repeat N] [--chunk KiB] [PATH...]
//   PATHs are files or directories read in sorted order until N MiB (default 64) are gathered; without PATHs the
//   documentation, manuals, locales, headers, data files and libraries under /usr, in that order (the same kind of
//   selection as the shared make-corpus script). With --chunk, every codec works on independent chunks of that
//   size, as frames of a container are; by default on the whole buffer in one call.

#include "lib/density.hpp"

#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

struct Options {
    std::size_t limit = 64u << 20;
    int repeat = 5;
    std::size_t chunk = 0;
    std::vector<std::string> paths;
};

void gatherFile(const fs::path& path, std::size_t limit, Bytes& out) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size == 0 || out.size() + size > limit) {
        return;
    }
    std::ifstream file(path, std::ios::binary);
    const std::size_t at = out.size();
    out.resize(at + size);
    if (!file.read(out.data() + at, static_cast<std::streamsize>(size))) {
        out.resize(at);
    }
}

void gather(const fs::path& path, std::size_t limit, Bytes& out) {
    std::error_code error;
    if (out.size() >= limit || fs::is_symlink(path, error)) {
        return;
    }
    if (fs::is_regular_file(path, error)) {
        gatherFile(path, limit, out);
        return;
    }
    if (!fs::is_directory(path, error)) {
        return;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    // Files of a directory before its subdirectories, as a breadth-first walk would give them.
    std::stable_partition(entries.begin(), entries.end(), [](const fs::path& entry) {
        std::error_code e;
        return !fs::is_directory(entry, e);
    });
    for (const fs::path& entry : entries) {
        gather(entry, limit, out);
        if (out.size() >= limit) {
            return;
        }
    }
}

// Best (shortest) time in seconds of `repeat` runs.
double bestSeconds(int repeat, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(stop - start).count());
    }
    return best;
}

struct Row {
    const char* name;
    std::size_t packed;
    double compressSeconds;
    double decompressSeconds;
};

struct Chunks {
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset, length of each piece of the input

    Chunks(std::size_t total, std::size_t chunk) {
        const std::size_t step = chunk == 0 ? total : chunk;
        for (std::size_t at = 0; at < total; at += step) {
            spans.emplace_back(at, std::min(step, total - at));
        }
    }
};

Row runLz4(const Bytes& input, const Chunks& chunks, int repeat) {
    std::vector<Bytes> packed(chunks.spans.size());
    for (std::size_t i = 0; i < chunks.spans.size(); ++i) {
        packed[i].resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(chunks.spans[i].second))));
    }
    std::vector<int> sizes(chunks.spans.size());
    const double compress = bestSeconds(repeat, [&] {
        for (std::size_t i = 0; i < chunks.spans.size(); ++i) {
            const auto [at, length] = chunks.spans[i];
            sizes[i] = LZ4_compress_default(input.data() + at, packed[i].data(), static_cast<int>(length),
                                            static_cast<int>(packed[i].size()));
        }
    });
    Bytes output(input.size());
    bool ok = true;
    const double decompress = bestSeconds(repeat, [&] {
        for (std::size_t i = 0; i < chunks.spans.size(); ++i) {
            const auto [at, length] = chunks.spans[i];
            ok &= LZ4_decompress_safe(packed[i].data(), output.data() + at, sizes[i], static_cast<int>(length)) ==
                  static_cast<int>(length);
        }
    });
    if (!ok || output != input) {
        std::fprintf(stderr, "LZ4 round trip failed\n");
        std::exit(1);
    }
    std::size_t total = 0;
    for (int size : sizes) {
        total += static_cast<std::size_t>(size);
    }
    return {"LZ4 (liblz4, default)", total, compress, decompress};
}

Row runChameleon(const Bytes& input, const Chunks& chunks, int repeat) {
    using namespace brivok::lib;
    std::vector<Bytes> packed(chunks.spans.size());
    for (std::size_t i = 0; i < chunks.spans.size(); ++i) {
        packed[i].resize(density_compress_safe_size(chunks.spans[i].second));
    }
    std::vector<std::uint64_t> sizes(chunks.spans.size());
    bool ok = true;
    const double compress = bestSeconds(repeat, [&] {
        for (std::size_t i = 0; i < chunks.spans.size(); ++i) {
            const auto [at, length] = chunks.spans[i];
            const DensityResult result =
                density_compress(input.data() + at, length, packed[i].data(), packed[i].size());
            ok &= result.state == DensityState::Ok;
            sizes[i] = result.bytesWritten;
        }
    });
    Bytes output(input.size());
    const double decompress = bestSeconds(repeat, [&] {
        for (std::size_t i = 0; i < chunks.spans.size(); ++i) {
            const auto [at, length] = chunks.spans[i];
            const DensityResult result = density_decompress(packed[i].data(), sizes[i], output.data() + at, length);
            ok &= result.state == DensityState::Ok && result.bytesWritten == length;
        }
    });
    if (!ok || output != input) {
        std::fprintf(stderr, "Density round trip failed\n");
        std::exit(1);
    }
    std::size_t total = 0;
    for (std::uint64_t size : sizes) {
        total += size;
    }
    return {"Density Chameleon", total, compress, decompress};
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mib" && i + 1 < argc) {
            options.limit = std::strtoull(argv[++i], nullptr, 10) << 20;
        } else if (arg == "--repeat" && i + 1 < argc) {
            options.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--chunk" && i + 1 < argc) {
            options.chunk = std::strtoull(argv[++i], nullptr, 10) << 10;
        } else {
            options.paths.push_back(arg);
        }
    }
    if (options.paths.empty()) {
        options.paths = {"/usr/share/doc", "/usr/share/man", "/usr/share/locale", "/usr/include", "/usr/share",
                         "/usr/lib"};
    }
    Bytes input;
    input.reserve(options.limit);
    for (const std::string& path : options.paths) {
        gather(path, options.limit, input);
    }
    if (input.empty()) {
        std::fprintf(stderr, "no input gathered\n");
        return 1;
    }
    const Chunks chunks(input.size(), options.chunk);
    std::printf("input: %zu bytes (%.1f MiB), %zu piece(s), best of %d runs\n\n", input.size(),
                static_cast<double>(input.size()) / (1 << 20), chunks.spans.size(), options.repeat);

    const Row rows[] = {runLz4(input, chunks, options.repeat), runChameleon(input, chunks, options.repeat)};
    std::printf("%-24s %12s %8s %16s %18s\n", "codec", "packed", "ratio", "compress MB/s", "decompress MB/s");
    for (const Row& row : rows) {
        const double megabytes = static_cast<double>(input.size()) / 1e6;
        std::printf("%-24s %12zu %8.3f %16.0f %18.0f\n", row.name, row.packed,
                    static_cast<double>(input.size()) / static_cast<double>(row.packed),
                    megabytes / row.compressSeconds, megabytes / row.decompressSeconds);
    }
    return 0;
}
