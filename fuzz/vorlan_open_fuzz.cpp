// libFuzzer target for the engine over a crafted container: the input is the main file, followed
// by its first part file from the second "VORLAN" magic on (when there is one). The container is
// opened (with the password "fuzz" when the main file says it is encrypted), every node is
// queried and read through the stored node readers, the names are searched, the diagnostic runs,
// and everything is extracted into a fresh destination.
//
// What the engine promises: it returns, and nothing is created, changed or removed outside the
// destination. Canaries stand beside the destination (a directory with a file) and at a fixed
// place an absolute link in a seed points to, /dev/shm/vorlan-fuzz-canary (or the temporary
// directory's).
//
// Seeds: VORLAN_FUZZ_SEEDS=<dir> writes containers packed by the engine from a small tree (files,
// an empty one, folders, a link inside, a link to the canary place) with several methods and
// encrypted, and a crafted segmented one with a file cut into pieces in its part file.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "container/hash.hpp"
#include "container/ovik_format.hpp"
#include "engine/container_builder.hpp"
#include "engine/vorlan.hpp"
#include "fuzz_support.hpp"

namespace {

using brivok::Hash;
using brivok::Vorlan;
using brivok::fuzz::check;
namespace fs = std::filesystem;

using brivok::fuzz::kMaxBox;
using brivok::fuzz::kPassword;
constexpr size_t kMostNodes = 2000;
constexpr std::string_view kMagic = brivok::ovik_format::magic;

const std::string& canaryPlace() {
  static const std::string path = [] {
    std::error_code error;
    const std::string made = (brivok::fuzz::scratchBase() / "vorlan-fuzz-canary").string();
    fs::create_directories(made + "/inner", error);
    if (!fs::exists(made + "/canary.txt")) brivok::fuzz::writeFile(made + "/canary.txt", "canary", 6);
    return made;
  }();
  return path;
}

// Every entry below root, its own kind (links not followed), mode, size and, for files, bytes.
using Picture = std::map<std::string, std::string>;
Picture picture(const std::string& root, const std::string& leaveOut) {
  Picture seen;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end; !error && it != end;
       it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root, error).string();
    if (!leaveOut.empty() && (relative == leaveOut || relative.rfind(leaveOut + "/", 0) == 0)) {
      if (it->is_directory(error) && !it->is_symlink(error)) it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    std::string line = std::to_string(info.st_mode) + ":" + std::to_string(info.st_size);
    if (S_ISREG(info.st_mode)) {
      const auto bytes = brivok::fuzz::readFile(it->path().string());
      line.append(":").append(bytes.begin(), bytes.end());
    } else if (S_ISLNK(info.st_mode)) {
      line += ":" + fs::read_symlink(it->path(), error).string();
    }
    seen.emplace(relative, line);
  }
  return seen;
}

// Every query and stored node reader over the nodes of the opened tree.
void query(Vorlan& engine) {
  std::multimap<uint64_t, const Vorlan::Node*> all;
  engine.schema(all, 0);
  (void)engine.nodes(0);
  (void)engine.size(0);
  (void)engine.count(0);
  (void)engine.parts();
  (void)engine.segmentation();
  (void)engine.version();
  size_t done = 0;
  for (const auto& [parent, node] : all) {
    if (++done > kMostNodes) break;
    const uint64_t nid = node->nid;
    (void)engine.path(nid, true);
    (void)engine.path(nid, false);
    (void)engine.size(nid);
    (void)engine.count(nid);
    (void)engine.node(nid);
    (void)engine.chunks(nid);
    (void)engine.isInFolder(nid, parent);
    (void)engine.isInLinkFolder(nid);
    (void)engine.firstPiece(nid);
    if (node->type == Vorlan::party_t::FOLDER) (void)engine.nodes(nid);
    if (node->type == Vorlan::party_t::LINK) (void)engine.symlink(nid);
    check(engine.data(nid).size() <= kMaxBox);
    if (done % 8 == 0) (void)engine.base64(nid);
    if (done <= 4) (void)engine.search(node->name, 0, false, done % 2 == 0);
  }
  (void)engine.search("docs", 0, false, false);
  (void)engine.index();
  (void)engine.diagnostic();
}

void setUp(Vorlan& engine, bool encrypted) {
  engine.threads(1);
  engine.scale(kMaxBox, brivok::fuzz::kMaxFrame, 0, brivok::fuzz::kMaxCache);
  if (encrypted) engine.crypto(kPassword, "", Hash::cipher_t::AES256);
}

// ---- seeds ----

void sourceTree(const std::string& src) {
  fs::create_directories(src + "/docs/deep");
  fs::create_directories(src + "/empty");
  brivok::fuzz::writeFile(src + "/docs/a.txt", "hello", 5);
  const std::string text = brivok::fuzz::sampleText(3000, 4);
  brivok::fuzz::writeFile(src + "/docs/deep/notes.md", text.data(), text.size());
  brivok::fuzz::writeFile(src + "/zero", "", 0);
  fs::create_symlink("docs/a.txt", src + "/to-a");
  fs::create_symlink(canaryPlace(), src + "/to-canary");
}

std::vector<char> concatenated(const std::string& main, const std::string& part) {
  std::vector<char> bytes = brivok::fuzz::readFile(main);
  if (!part.empty() && fs::exists(part)) {
    const std::vector<char> more = brivok::fuzz::readFile(part);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  return bytes;
}

std::vector<brivok::fuzz::Seed> seeds() {
  auto& quiet = brivok::fuzz::quiet();
  const std::string dir = brivok::fuzz::scratch() + "/seeds";
  const std::string src = dir + "/src";
  sourceTree(src);
  struct Shape {
    const char* name;
    Hash::method_t method;
    bool encrypted;
  };
  const Shape shapes[] = {{"none", Hash::method_t::NONE, false},     {"lz4", Hash::method_t::LZ4, false},
                          {"zstd", Hash::method_t::ZSTD, false},     {"lzma", Hash::method_t::LZMA, false},
                          {"brotli", Hash::method_t::BROTLI, false}, {"aes-zstd", Hash::method_t::ZSTD, true}};
  std::vector<brivok::fuzz::Seed> made;
  for (const Shape& shape : shapes) {
    Vorlan engine(&quiet.fmk, &quiet.log);
    engine.threads(1);
    engine.methodCompress(shape.method);
    if (shape.encrypted) engine.crypto(kPassword, "", Hash::cipher_t::AES256);
    engine.destination(dir + "/out", shape.name);
    if (!engine.src(src, 0) || !engine.vor()) continue;
    made.push_back({std::string("packed-") + shape.name, concatenated(dir + "/out/" + shape.name + ".avn", "")});
  }

  // Segmented, with a record in the clear: the fields lie open to the mutations.
  brivok::testing::ContainerBuilder crafted(&quiet.fmk, &quiet.log);
  crafted.recordMethod = Hash::method_t::NONE;
  crafted.segmentation = true;
  crafted.folder(0, 1, "docs");
  crafted.file(1, 2, "a", "txt", "hello").head.source = Vorlan::source_t::MAIN;
  for (auto* piece : crafted.pieces(1, 3, "big", "bin", {"first half ", "second half"})) {
    piece->head.source = Vorlan::source_t::PART;
    piece->head.part = 1;
  }
  crafted.link(0, 5, "to-a", "", crafted.insideLink("docs/a.txt", 2));
  crafted.link(0, 6, "away", "", crafted.outsideLink(canaryPlace()));
  crafted.hnsw = crafted.catalog();
  const std::string box = dir + "/crafted/box.avn";
  fs::create_directories(dir + "/crafted");
  if (crafted.write(box)) {
    made.push_back({"crafted-segmented", concatenated(box, brivok::testing::ContainerBuilder::partPath(box, 1))});
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brivok::fuzz::writeSeedsWhenAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& quiet = brivok::fuzz::quiet();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string root = brivok::fuzz::scratch() + "/run";
  std::error_code error;
  fs::remove_all(root, error);
  fs::create_directories(root + "/dest", error);
  fs::create_directories(root + "/outside", error);
  brivok::fuzz::writeFile(root + "/outside/canary.txt", "canary", 6);
  const size_t split = size > 1 ? input.find(kMagic, 1) : std::string_view::npos;
  const std::string_view main = input.substr(0, split);
  brivok::fuzz::writeFile(root + "/box.avn", main.data(), main.size());
  if (split != std::string_view::npos) {
    brivok::fuzz::writeFile(root + "/box_1.pvn", input.data() + split, size - split);
  }
  const bool encrypted = main.size() > brivok::ovik_format::encryptOffset &&
                         main[brivok::ovik_format::encryptOffset] != 0;

  const Picture before = picture(root, "dest");
  const Picture place = picture(canaryPlace(), "");
  {
    Vorlan engine(&quiet.fmk, &quiet.log);
    setUp(engine, encrypted);
    if (!engine.vorlan(root + "/box.avn")) return 0;
    query(engine);
    engine.destination(root + "/dest", "");
    check(engine.destination() == fs::canonical(root + "/dest", error).string());
    (void)engine.unvor(0);
  }
  check(picture(root, "dest") == before);
  check(picture(canaryPlace(), "") == place);
  return 0;
}
