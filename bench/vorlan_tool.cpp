// The vorlan program run whole, as a user runs it, each figure paired in the same round with the
// operation that bounds it (ratios taken round by round; medians printed, the best beside them):
//  - a corpus of real files packed segmented (LZ4 on every core): DIAGNOSTIC against EXTRACT of
//    that container (goal: at most 1.5 times), and DELETE, MOVE and RENAME of its folder nearest
//    6,000 files, each on a fresh copy of the container, against INTRACT of the whole corpus anew
//    (goal: at most 1 time: an edit never costs more than packing again);
//  - a tree of many small files (by default 200,000 of 100 bytes, named like
//    photo_invoice_000123.txt, in 18,500 folders) packed with the program's defaults against
//    tar cf + sync of the archive (goal: at most 3 times) and extracted against tar xf (goal: at
//    least as fast), and COUNT over its container, which is opening it;
//  - with --names=N, a tree of N empty files laid out the same way, packed, and COUNT over it
//    (the goal for 1,000,000 names: opening in under 2 s and 1 GiB);
//  - a chain of folders --deep=N deep (by default 1,000, a file every 100 levels) extracted against
//    tar xf of the same chain (goal: at least as fast: each folder is entered once from its
//    parent, so the depth costs no more than as many entries side by side).
// Every run's peak memory is its own process's. Each line "summary<TAB>area<TAB>figure<TAB>
// measured<TAB>goal<TAB>met" is what bench/report gathers.
// Run: build/bench/bench_vorlan_tool CORPUS SCRATCH [--runs=3] [--files=200000] [--names=0]
//        [--deep=1000] [--skip=corpus,small,deep] [--patience=SECONDS]
// A round whose operation takes longer than --patience (default 300 s) is not repeated.
// Make a corpus with bench/make-corpus DEST 1024.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_clock.hpp"
#include "engine/vorlan.hpp"
#include "runtime/log.hpp"
#include "text/fmk.hpp"

namespace {

namespace fs = std::filesystem;
using brivok::Framework;
using brivok::Log;
using brivok::Vorlan;

bench::Ran tool(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {VORLAN_TOOL};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return bench::timed(words);
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void summary(const char* area, const std::string& figure, const std::string& measured, const std::string& goal,
             const char* met) {
  std::printf("summary\t%s\t%s\t%s\t%s\t%s\n", area, figure.c_str(), measured.c_str(), goal.c_str(), met);
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), pattern, value);
  return text;
}

// One figure over the rounds: ours, the bound's, and the ratio of each round.
struct Paired {
  std::vector<double> ours, bound, ratio, peak;
  bool ok = true;

  void add(const bench::Ran& mine, const bench::Ran& theirs) {
    ok = ok && mine.ok && theirs.ok;
    ours.push_back(mine.seconds);
    bound.push_back(theirs.seconds);
    ratio.push_back(theirs.seconds > 0 ? mine.seconds / theirs.seconds : 0);
    peak.push_back(mine.peakMiB);
  }
  double best() const { return ratio.empty() ? 0 : *std::min_element(ratio.begin(), ratio.end()); }
  double median() const { return bench::median(ratio); }

  // The table line and the summary's two lines. inverse: the ratios shown are bound / ours, and the
  // goal is a lower bound.
  void print(const char* area, const std::string& figure, double goal, bool inverse) const {
    const double mid = inverse && median() > 0 ? 1 / median() : median();
    const double top = inverse && best() > 0 ? 1 / best() : best();
    std::printf("%-52s %9.2f %9.2f %8.2f %8.2f %9.0f%s\n", figure.c_str(), bench::median(ours), bench::median(bound),
                mid, top, bench::quantile(peak, 1), ok ? "" : "  FAILED");
    const bool met = ok && (inverse ? mid >= goal : mid <= goal);
    summary(area, figure + (inverse ? " (bound / ours)" : " (ours / bound)"), format("x%.2f", mid),
            (inverse ? ">= x" : "<= x") + format("%g", goal), met ? "yes" : "NO");
    summary("memory", figure + " (peak)", format("%.0f MiB", bench::quantile(peak, 1)), "-", "-");
  }
};

void header(const char* title) {
  std::printf("\n%s\n%-52s %9s %9s %8s %8s %9s\n", title, "figure", "ours s", "bound s", "ratio", "best", "peak MiB");
}

// The folder of the corpus whose files (and links) below it number nearest to 6,000, as a path
// relative to the corpus, and that number.
std::pair<std::string, size_t> folderNear(const std::string& corpus, size_t wanted) {
  std::vector<std::pair<std::string, size_t>> counts;  // every folder below the corpus
  std::function<size_t(const fs::path&)> count = [&](const fs::path& folder) -> size_t {
    size_t files = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const fs::file_status status = it->symlink_status();
      if (fs::is_directory(status)) {
        files += count(it->path());
      } else {
        ++files;
      }
    }
    counts.emplace_back(folder.lexically_relative(corpus).string(), files);
    return files;
  };
  count(corpus);
  std::pair<std::string, size_t> best{"", 0};
  const auto distance = [wanted](size_t n) { return n > wanted ? n - wanted : wanted - n; };
  for (const auto& entry : counts) {
    if (entry.first == "." || entry.first.empty()) continue;
    if (best.first.empty() || distance(entry.second) < distance(best.second)) best = entry;
  }
  return best;
}

// The nid of the folder at this path (relative to the packed source's root) in the container, or 0.
uint64_t folderNid(Framework& fmk, Log& log, const std::string& container, const std::string& relative) {
  Vorlan engine(&fmk, &log);
  if (!engine.vorlan(container)) return 0;
  const std::string leaf = fs::path(relative).filename().string();
  for (const Vorlan::hit_t& hit : engine.search(leaf, 0, false, true)) {
    if (hit.second->type != Vorlan::party_t::FOLDER) continue;
    const std::string path = engine.path(hit.second->nid, true);
    const std::string tail = "/" + relative;
    if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
      return hit.second->nid;
    }
  }
  return 0;
}

bool copyFolder(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::remove_all(to, error);
  fs::copy(from, to, fs::copy_options::recursive, error);
  return !error;
}

// The corpus rows: DIAGNOSTIC / EXTRACT and the edits / INTRACT.
int corpusRows(Framework& fmk, Log& log, const std::string& corpus, const std::string& scratch, int runs,
               double patience) {
  const std::string workers = std::to_string(bench::cores());
  const auto [folder, files] = folderNear(corpus, 6000);
  if (folder.empty()) {
    std::fprintf(stderr, "the corpus has no folder\n");
    return 1;
  }
  const std::string boxes = scratch + "/box";
  const std::string container = boxes + "/box.avn";
  const std::string edited = scratch + "/edit";
  const std::string out = scratch + "/out";
  const auto intract = [&] {
    fs::remove_all(boxes);
    fs::create_directories(boxes);
    return tool({"--method=INTRACT", "--name=box", "--src=" + corpus, "--dest=" + boxes, "--compress=LZ4",
                 "--workers=" + workers});
  };
  const std::string renamed = fs::path(folder).filename().string() + "_renamed";
  std::printf("corpus %s packed segmented with LZ4 on %s workers; the edited folder: %s (%zu files)\n", corpus.c_str(),
              workers.c_str(), folder.c_str(), files);
  Paired diagnostic, removal, move, rename;
  for (int round = 0; round < runs; ++round) {
    const bench::Ran packed = intract();
    if (!packed.ok) {
      std::fprintf(stderr, "INTRACT of the corpus failed\n");
      return 1;
    }
    fs::remove_all(out);
    const bench::Ran extracted = tool({"--method=EXTRACT", "--vorlan=" + container, "--dest=" + out});
    fs::remove_all(out);
    const bench::Ran checked = tool({"--method=DIAGNOSTIC", "--vorlan=" + container});
    diagnostic.add(checked, extracted);

    const uint64_t nid = folderNid(fmk, log, container, folder);
    const uint64_t parent = folderNid(fmk, log, container, fs::path(folder).parent_path().string());
    if (nid == 0) {
      std::fprintf(stderr, "the folder %s was not found in the container\n", folder.c_str());
      return 1;
    }
    // MOVE takes the folder one level up: to its grandparent, or the root.
    const uint64_t above = [&]() -> uint64_t {
      const fs::path up = fs::path(folder).parent_path().parent_path();
      return up.empty() ? 0 : folderNid(fmk, log, container, up.string());
    }();
    const std::string editedBox = edited + "/box.avn";
    const auto edit = [&](std::vector<std::string> arguments) {
      copyFolder(boxes, edited);
      arguments.insert(arguments.begin(), {"--vorlan=" + editedBox, "--nid=" + std::to_string(nid)});
      return tool(arguments);
    };
    removal.add(edit({"--method=DELETE"}), packed);
    if (parent != above) move.add(edit({"--method=MOVE", "--dest=" + std::to_string(above)}), packed);
    rename.add(edit({"--method=RENAME", "--name=" + renamed}), packed);
    std::printf("round %d: INTRACT %.2f s, EXTRACT %.2f s, DIAGNOSTIC %.2f s, DELETE %.2f s, RENAME %.2f s\n",
                round + 1, packed.seconds, extracted.seconds, checked.seconds, removal.ours.back(),
                rename.ours.back());
    if (std::max({checked.seconds, removal.ours.back(), packed.seconds}) > patience) break;
  }
  header("the corpus's container, segmented");
  diagnostic.print("diagnostic", "DIAGNOSTIC / EXTRACT of the segmented container", 1.5, false);
  const std::string what = " of a folder of " + std::to_string(files) + " files / INTRACT anew";
  removal.print("editing", "DELETE" + what, 1.0, false);
  if (!move.ratio.empty()) move.print("editing", "MOVE" + what, 1.0, false);
  rename.print("editing", "RENAME" + what, 1.0, false);
  fs::remove_all(boxes);
  fs::remove_all(edited);
  return diagnostic.ok && removal.ok && move.ok && rename.ok ? 0 : 1;
}

// One round of EXTRACT of container into ours, then tar xf of archive into theirs, both emptied
// first and the disk synced, so that neither pays for the other's writes.
std::pair<bench::Ran, bench::Ran> extractBeside(const std::string& container, const std::string& archive,
                                                const std::string& ours, const std::string& theirs) {
  fs::remove_all(ours);
  fs::remove_all(theirs);
  fs::create_directories(theirs);
  ::sync();
  const bench::Ran unpacked = tool({"--method=EXTRACT", "--vorlan=" + container, "--dest=" + ours});
  const bench::Ran untarred = bench::timedShell("tar xf " + quoted(archive) + " -C " + quoted(theirs));
  return {unpacked, untarred};
}

// A tree of count files of size bytes each, named like photo_invoice_000123.txt, about 10.8 to a
// folder (18,500 folders for 200,000 files), in folders of at most 100 below top-level ones.
bool makeTree(const std::string& root, size_t count, size_t size) {
  static const char* const words[] = {"photo", "invoice", "report", "holiday", "backup", "draft", "scan", "letter",
                                      "budget", "notes", "track", "clip", "contract", "summary", "meeting", "design"};
  static const char* const extensions[] = {"txt", "jpg", "pdf", "png", "csv", "json", "md", "log"};
  const size_t folders = std::max<size_t>(1, static_cast<size_t>(std::llround(static_cast<double>(count) / 10.81)));
  std::vector<std::string> paths;
  paths.reserve(folders);
  for (size_t f = 0; f < folders; ++f) {
    char name[96];
    std::snprintf(name, sizeof(name), "%s/%s_%03zu/%s_%05zu", root.c_str(), words[(f / 100) % 16], f / 100,
                  words[(f * 7 + 3) % 16], f);
    paths.emplace_back(name);
    std::error_code error;
    fs::create_directories(paths.back(), error);
    if (error) return false;
  }
  std::string body(size, ' ');
  for (size_t i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof(name), "/%s_%s_%06zu.%s", words[i % 16], words[(i / 16 + i) % 16], i,
                  extensions[(i / 3) % 8]);
    for (size_t at = 0; at < size; ++at) body[at] = static_cast<char>('a' + (i * 31 + at * 7) % 26);
    if (size > 0) body[size - 1] = '\n';
    const std::string path = paths[i % folders] + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = size == 0 || ::write(fd, body.data(), size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!written) return false;
  }
  return true;
}

std::string thousands(size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Many small files: packing against tar cf + sync, extraction against tar xf, and COUNT.
int smallRows(const std::string& scratch, size_t count, int runs, double patience) {
  const std::string root = scratch + "/tree";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const double made = bench::seconds([&] { makeTree(root, count, 100); });
  const std::string boxes = scratch + "/box";
  const std::string container = boxes + "/small.avn";
  const std::string archive = scratch + "/small.tar";
  const std::string ours = scratch + "/out";
  const std::string theirs = scratch + "/tar-out";
  std::printf("\na tree of %s files of 100 bytes made in %.1f s; packed with the program's defaults\n",
              thousands(count).c_str(), made);
  Paired pack, extract;
  std::vector<double> opening, openingPeak;
  bool opened = true;
  for (int round = 0; round < runs; ++round) {
    fs::remove_all(boxes);
    fs::create_directories(boxes);
    fs::remove(archive);
    ::sync();
    const bench::Ran packed = tool({"--method=INTRACT", "--name=small", "--src=" + root, "--dest=" + boxes});
    const bench::Ran tarred =
        bench::timedShell("tar cf " + quoted(archive) + " -C " + quoted(scratch) + " tree && sync " + quoted(archive));
    pack.add(packed, tarred);
    const auto [unpacked, untarred] = extractBeside(container, archive, ours, theirs);
    extract.add(unpacked, untarred);
    fs::remove_all(ours);
    fs::remove_all(theirs);
    const bench::Ran counted = tool({"--method=COUNT", "--vorlan=" + container});
    opened = opened && counted.ok;
    opening.push_back(counted.seconds);
    openingPeak.push_back(counted.peakMiB);
    // Each round as it ends: a run stopped part of the way still leaves its figures.
    std::printf("round %d: pack %.2f s (tar + sync %.2f s), extract %.2f s (tar xf %.2f s), COUNT %.3f s, "
                "peaks %.0f / %.0f / %.0f MiB\n",
                round + 1, packed.seconds, tarred.seconds, unpacked.seconds, untarred.seconds, counted.seconds,
                packed.peakMiB, unpacked.peakMiB, counted.peakMiB);
    if (std::max(packed.seconds, unpacked.seconds) > patience) break;
  }
  header("many small files");
  const std::string files = thousands(count) + " files of 100 bytes";
  pack.print("small files", "pack " + files + " / tar cf + sync", 3.0, false);
  extract.print("small files", "extract " + files + " / tar xf", 1.0, true);
  std::printf("%-52s %9.3f %9s %8s %8s %9.0f%s\n", ("COUNT (opening) of " + thousands(count) + " names").c_str(),
              bench::median(opening), "", "", "", bench::quantile(openingPeak, 1), opened ? "" : "  FAILED");
  summary("opening", "COUNT of " + thousands(count) + " names (time)", format("%.3f s", bench::median(opening)), "-",
          "-");
  summary("memory", "COUNT of " + thousands(count) + " names (peak)",
          format("%.0f MiB", bench::quantile(openingPeak, 1)), "-", "-");
  fs::remove_all(scratch);
  return pack.ok && extract.ok && opened ? 0 : 1;
}

// Opening a container of count names: the tree of empty files packed once, then COUNT.
int nameRows(const std::string& scratch, size_t count, int runs) {
  const std::string root = scratch + "/tree";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const double made = bench::seconds([&] { makeTree(root, count, 0); });
  const std::string boxes = scratch + "/box";
  fs::create_directories(boxes);
  const bench::Ran packed = tool({"--method=INTRACT", "--name=names", "--src=" + root, "--dest=" + boxes});
  fs::remove_all(root);
  std::printf("\n%s names (empty files) made in %.1f s, packed in %.1f s (peak %.0f MiB)%s\n",
              thousands(count).c_str(), made, packed.seconds, packed.peakMiB, packed.ok ? "" : "  FAILED");
  std::vector<double> opening, peaks;
  bool ok = packed.ok;
  for (int round = 0; round < runs; ++round) {
    const bench::Ran counted = tool({"--method=COUNT", "--vorlan=" + boxes + "/names.avn"});
    ok = ok && counted.ok;
    opening.push_back(counted.seconds);
    peaks.push_back(counted.peakMiB);
  }
  const double seconds = bench::median(opening);
  const double peak = bench::quantile(peaks, 1);
  std::printf("%-52s %9.3f %9s %8s %8s %9.0f%s\n", ("COUNT (opening) of " + thousands(count) + " names").c_str(),
              seconds, "", "", "", peak, ok ? "" : "  FAILED");
  const bool million = count >= 1000000;
  summary("opening", "COUNT of " + thousands(count) + " names (time)", format("%.3f s", seconds),
          million ? "< 2 s" : "-", million ? (ok && seconds < 2 ? "yes" : "NO") : "-");
  summary("memory", "COUNT of " + thousands(count) + " names (peak)", format("%.0f MiB", peak),
          million ? "< 1024 MiB" : "-", million ? (ok && peak < 1024 ? "yes" : "NO") : "-");
  fs::remove_all(scratch);
  return ok ? 0 : 1;
}

// A chain of folders "d" depth deep below root, a small file every 100 levels and at the bottom.
bool makeChain(const std::string& root, size_t depth) {
  std::string path = root;
  for (size_t level = 1; level <= depth; ++level) {
    path += "/d";
    std::error_code error;
    fs::create_directories(path, error);
    if (error) return false;
    if (level % 100 != 0 && level != depth) continue;
    const std::string text = "level " + std::to_string(level) + "\n";
    const int fd = ::open((path + "/level" + std::to_string(level) + ".txt").c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) return false;
  }
  return true;
}

// A deep chain of folders: extraction against tar xf of the same chain.
int deepRows(const std::string& scratch, size_t depth, int runs, double patience) {
  const std::string root = scratch + "/chain";
  fs::remove_all(scratch);
  fs::create_directories(root);
  const std::string boxes = scratch + "/box";
  const std::string container = boxes + "/deep.avn";
  const std::string archive = scratch + "/deep.tar";
  const std::string ours = scratch + "/out";
  const std::string theirs = scratch + "/tar-out";
  fs::create_directories(boxes);
  const bench::Ran packed = makeChain(root, depth) ? tool({"--method=INTRACT", "--name=deep", "--src=" + root,
                                                           "--dest=" + boxes})
                                                   : bench::Ran{};
  const bool tarred = bench::runQuietly({"tar", "cf", archive, "-C", root, "."});
  std::printf("\na chain of folders %s deep (a file every 100 levels) packed in %.2f s%s\n", thousands(depth).c_str(),
              packed.seconds, packed.ok && tarred ? "" : "  FAILED");
  if (!packed.ok || !tarred) {
    fs::remove_all(scratch);
    return 1;
  }
  Paired extract;
  for (int round = 0; round < runs; ++round) {
    const auto [unpacked, untarred] = extractBeside(container, archive, ours, theirs);
    extract.add(unpacked, untarred);
    std::printf("round %d: extract %.3f s (tar xf %.3f s)\n", round + 1, unpacked.seconds, untarred.seconds);
    if (unpacked.seconds > patience) break;
  }
  header("a deep chain of folders");
  extract.print("deep tree", "extract a chain " + thousands(depth) + " folders deep / tar xf", 1.0, true);
  fs::remove_all(scratch);
  return extract.ok ? 0 : 1;
}

size_t number(const std::string& text) { return static_cast<size_t>(std::strtoull(text.c_str(), nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  std::string corpus, scratch, skip;
  int runs = 3;
  size_t files = 200000;
  size_t names = 0;
  size_t deep = 1000;
  double patience = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const char* key) { return arg.substr(std::string(key).size()); };
    if (arg.rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(value("--runs=").c_str()));
    } else if (arg.rfind("--files=", 0) == 0) {
      files = number(value("--files="));
    } else if (arg.rfind("--names=", 0) == 0) {
      names = number(value("--names="));
    } else if (arg.rfind("--deep=", 0) == 0) {
      deep = number(value("--deep="));
    } else if (arg.rfind("--skip=", 0) == 0) {
      skip = "," + value("--skip=") + ",";
    } else if (arg.rfind("--patience=", 0) == 0) {
      patience = std::atof(value("--patience=").c_str());
    } else if (corpus.empty()) {
      corpus = fs::absolute(arg).lexically_normal().string();
    } else {
      scratch = fs::absolute(arg).lexically_normal().string();
    }
  }
  if (corpus.empty() || scratch.empty()) {
    std::fprintf(stderr,
                 "usage: %s CORPUS SCRATCH [--runs=3] [--files=200000] [--names=0] [--deep=1000] [--skip=corpus,small,deep] "
                 "[--patience=SECONDS]\n",
                 argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::create_directories(scratch);
  Framework fmk;
  Log log(&fmk, "");
  int status = 0;
  if (skip.find(",corpus,") == std::string::npos) status |= corpusRows(fmk, log, corpus, scratch + "/corpus", runs, patience);
  if (skip.find(",small,") == std::string::npos && files > 0) status |= smallRows(scratch + "/small", files, runs, patience);
  if (names > 0) status |= nameRows(scratch + "/names", names, runs);
  if (skip.find(",deep,") == std::string::npos && deep > 0) status |= deepRows(scratch + "/deep", deep, runs, patience);
  return status;
}
