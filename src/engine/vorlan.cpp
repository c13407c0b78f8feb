#include "engine/vorlan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

#include "container/ovik_format.hpp"
#include "engine/callbacks.hpp"
#include "lib/cityhash.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace key = vorlan_format::key;

// ---- rules without engine state ----

namespace vorlan_rules {

uint16_t threadsFor(uint16_t requested, unsigned hardware) noexcept {
  if (requested != 0) return requested;
  const unsigned count = std::min<unsigned>(hardware, std::numeric_limits<uint16_t>::max());
  return static_cast<uint16_t>(count <= 1 ? count : count / 2);
}

uint64_t frameSizeFor(double bytes, uint64_t maxBox) noexcept {
  // 2^64 is the first double beyond the 64-bit range; converting it or more is undefined.
  if (!std::isfinite(bytes) || bytes < static_cast<double>(Vorlan::minFrameSize) || bytes >= 18446744073709551616.0) {
    return 0;
  }
  const uint64_t size = static_cast<uint64_t>(bytes);
  // A file is cut into pieces of half a frame, rounded up, and each piece is one stored item.
  const uint64_t piece = size / 2 + size % 2;
  return piece > maxBox ? 0 : size;
}

bool sameDigest(const std::string& first, const std::string& second) noexcept {
  if (first.size() != second.size()) return false;
  // Every byte is looked at whatever the first difference, so the time says nothing of where the
  // given password's digest starts to differ.
  volatile unsigned char difference = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (static_cast<unsigned char>(first[i]) ^
                                                          static_cast<unsigned char>(second[i])));
  }
  return difference == 0;
}

}  // namespace vorlan_rules

// ---- Signature ----

namespace {

// A key text without its last '/' or NUL.
std::string_view trimmedKey(std::string_view text) noexcept {
  if (!text.empty() && (text.back() == '/' || text.back() == '\0')) text.remove_suffix(1);
  return text;
}

}  // namespace

uint64_t Vorlan::Signature::key(const std::string& name, const std::string& ext) const {
  if (ext.empty()) return lib::CityHash64(trimmedKey(name));
  std::string text;
  text.reserve(name.size() + 1 + ext.size());
  text.append(name).append(1, '.').append(ext);
  return lib::CityHash64(trimmedKey(text));
}

void Vorlan::Signature::push(const std::string& name, const std::string& ext, uint64_t parent) {
  if (name.empty()) return;
  keys.insert({parent, key(name, ext)}, NoValue{});
}

bool Vorlan::Signature::check(const std::string& name, const std::string& ext, uint64_t parent) const {
  if (name.empty()) return false;
  return keys.find({parent, key(name, ext)}) != nullptr;
}

bool Vorlan::Signature::add(const std::string& name, const std::string& ext, uint64_t parent) {
  if (name.empty()) return true;
  return keys.insert({parent, key(name, ext)}, NoValue{}).second;
}

void Vorlan::Signature::clear() { keys.clear(); }

// ---- Addr ----

uint64_t Vorlan::Addr::key(std::string& address) {
  if (!address.empty() && (address.back() == '/' || address.back() == '\0')) address.pop_back();
  return lib::CityHash64(address);
}

void Vorlan::Addr::record(uint64_t nid, std::string_view address) {
  // Entries are counted in 32 bits: a tree of four billion addresses is beyond any walk's memory.
  if (entries.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("too many source addresses");
  const uint64_t hash = lib::CityHash64(address);
  const auto [entry, fresh] = byHash.insert(hash, static_cast<uint32_t>(entries.size()));
  if (fresh) {
    try {
      entries.push_back({nid, text.size(), address.size()});
      text.append(address);
    } catch (...) {
      // The table must not name an entry that was never made.
      clear();
      throw;
    }
  }
  byNid.insert(nid, *entry);
}

void Vorlan::Addr::push(uint64_t nid, std::string& address) {
  if (nid == 0 || address.empty()) return;
  key(address);
  record(nid, address);
}

void Vorlan::Addr::push(uint64_t nid, const std::string& address) {
  if (nid == 0 || address.empty()) return;
  record(nid, trimmedKey(address));
}

std::string Vorlan::Addr::addr(uint64_t nid) const {
  const uint32_t* entry = byNid.find(nid);
  if (entry == nullptr) return {};
  const Entry& found = entries[*entry];
  return text.substr(found.offset, found.length);
}

uint64_t Vorlan::Addr::nid(std::string& address) const {
  if (address.empty()) return 0;
  const uint32_t* entry = byHash.find(key(address));
  return entry == nullptr ? 0 : entries[*entry].nid;
}

uint64_t Vorlan::Addr::nid(const std::string& address) const {
  if (address.empty()) return 0;
  const uint32_t* entry = byHash.find(lib::CityHash64(trimmedKey(address)));
  return entry == nullptr ? 0 : entries[*entry].nid;
}

void Vorlan::Addr::clear() {
  // Swapped out rather than cleared: a walk of a large tree leaves large tables behind.
  std::string().swap(text);
  std::vector<Entry>().swap(entries);
  byHash.clear();
  byNid.clear();
}

// ---- construction ----

Vorlan::Vorlan(const Framework* fmk, const Log* log)
    : fs(fmk, log),
      signature(fmk, log),
      hash(log),
      nameIndex(fmk, log),
      exif(fmk, log),
      addr(log),
      ovik(fmk, log),
      chrono(fmk),
      events(log),
      hardwareThreads(std::thread::hardware_concurrency()),
      framework(fmk),
      log(log) {
  sealing.cipher = Hash::cipher_t::AES128;
  exif = sealing.metadataMethod();
  ovik = Ovik::handler_t([this](uint64_t bytes, Ovik::event_t event) { buffers(bytes, event); });
  ovik.gate(&writing);
}

Vorlan::~Vorlan() {
  nameIndex.drop();
  eraseTemp();
}

void Vorlan::shortOfMemory() const noexcept {
  try {
    ovik.outOfMemory(ovik.path());
  } catch (const std::exception&) {
    // Not even the report found room: the run's status still says it failed.
  }
}

void Vorlan::clear() {
  signature.clear();
  addr.clear();
  exif.clear();
  ovik.clear();
  tree.clear();
  nameIndex.clear();
  writtenNids.clear();
  linkRecords.clear();
  metadataComplete = true;
  metadataShortage = 0;
}

std::string Vorlan::writtenVersion() { return Version(ovik_format::writtenVersion).str(3); }

// ---- settings ----

void Vorlan::editable(bool flag) { editableFlag = flag; }

void Vorlan::optimize(bool flag) { optimizeFlag = flag; }

void Vorlan::threads(uint16_t count) {
  threadCount = vorlan_rules::threadsFor(count, hardwareThreads);
  // Vectors still due are inserted with the new count.
  nameIndex.threads(threadCount);
}

void Vorlan::frameSize(const std::string& text) {
  const uint64_t size = vorlan_rules::frameSizeFor(framework->bytes(text), ovik.maxBox());
  if (size != 0) {
    frameBytes = size;
    return;
  }
  frameBytes = defaultFrameSize;
  log->print("Set size \"%s\" cannot be interpreted", Log::flag_t::WARNING,
             printable(text).c_str());
}

void Vorlan::seal(const Seal& value) {
  if (&value != &sealing) sealing = value;
  exif.seal(sealing);
  ovik.seal(sealing);
}

void Vorlan::methodCompress(Hash::method_t value) {
  Seal next = sealing;
  next.method = value;
  seal(next);
}

void Vorlan::crypto(const std::string& pass, const std::string& saltText, Hash::cipher_t value) {
  Seal next = sealing;
  next.password.assign(pass);
  next.salt = saltText;
  next.cipher = value;
  seal(next);
}

bool Vorlan::scale(uint64_t maxBox, uint32_t maxFrame, uint32_t minFrame, uint32_t maxCache) {
  // The part file reports a refusal itself; the engine keeps the limits only when they hold.
  if (!ovik.scale(maxBox, maxFrame, minFrame, maxCache)) return false;
  limits = {maxBox, maxFrame, minFrame, maxCache};
  return true;
}

void Vorlan::format(const std::string& pattern) { dateFormat = pattern; }

bool Vorlan::destination(const std::string& dir, const std::string& name) {
  // A packing writes "<name>.avn", whatever main file was opened before.
  if (!name.empty()) {
    containerName = name;
    containerExtension = std::string(vorlan_rules::mainExtension);
  }
  destinationAt.reset();
  if (dir.empty()) {
    destinationDir = fs.realPath(".", true);
    log->print("Specified destination directory does not exist, will be set to %s",
               Log::flag_t::WARNING, printable(destinationDir).c_str());
    return !destinationDir.empty();
  }
  // The folder is reached as the system reaches it (never through a link's text read in advance),
  // made where missing; a link another user planted in a shared sticky folder is not followed. A
  // place the user named is never swapped for another: the files would land where nobody looks.
  std::string refused;
  posix::Descriptor folder = safe_path::openFolder(dir, true, refused);
  const int error = folder.valid() ? 0 : errno;
  if (!refused.empty()) {
    destinationDir.clear();
    log->print("Destination \"%s\" goes through %s: it is not followed", Log::flag_t::ERROR,
               printable(dir).c_str(), printable(safe_path::refusedLink(refused)).c_str());
    return false;
  }
  const std::string real = folder.valid() ? safe_path::pathOf(folder.get()) : std::string();
  if (real.empty()) {
    destinationDir.clear();
    // The system's reason tells a read-only or full file system from a file standing in the way.
    const std::string reason = error != 0 ? ": " + posix::errorText(error) : std::string();
    log->print("Destination \"%s\" is not a directory and cannot be created%s", Log::flag_t::ERROR,
               printable(dir).c_str(), reason.c_str());
    return false;
  }
  destinationDir = real;
  destinationAt = std::move(folder);
  return true;
}

void Vorlan::dropCopypass(const char* reason) {
  copyDigest.clear();
  log->print("Copy password is not used: %s", Log::flag_t::WARNING, reason);
}

void Vorlan::copypass(const std::string& text) {
  if (text.empty()) {
    copyDigest.clear();
    return;
  }
  copyDigest = hash.hashing<std::string>(text, Hash::type_t::SHA1);
  if (copyDigest.empty()) {
    dropCopypass("its digest cannot be made");
    return;
  }
  // A container packed with a digest is stored as not editable, the digest opening it again.
  copypassRejected = false;
  if (editable()) {
    editableFlag = false;
  } else if (exif.has(key::copypass)) {
    // Said by the edit it refuses, as the one report of the run.
    copyDigest.clear();
    copypassRejected = true;
  } else {
    dropCopypass("the container cannot be edited");
  }
}

void Vorlan::author(const Ovik::Info& info, const std::string& pass) {
  ovik = info;
  if (pass.empty()) {
    copyDigest.clear();
  } else if (info.copyright.empty()) {
    dropCopypass("no copyright is given");
  } else if (info.author.empty() && info.description.empty()) {
    dropCopypass("neither an author nor a description is given");
  } else {
    copypass(pass);
  }
}

void Vorlan::setClock(std::function<int64_t()> source) { chrono.setClock(std::move(source)); }

// ---- edit protection and names ----

bool Vorlan::editable() const {
  if (!exif.has(key::editable)) return editableFlag;
  editableFlag = exif.get<bool>(key::editable);
  if (editableFlag) return true;
  if (!exif.has(key::copypass)) return false;
  editableFlag = vorlan_rules::sameDigest(exif.get<std::string>(key::copypass), copyDigest);
  return editableFlag;
}

const uint64_t* Vorlan::checkNode(const std::string& name, const std::string& ext, uint64_t parent,
                                  party_t type) const {
  if (name.empty() || !signature.check(name, ext, parent)) return nullptr;
  const Tree::Children* children = tree.children(parent);
  if (children == nullptr) return nullptr;
  for (const auto& [nid, child] : *children) {
    // The extension always takes part: a file README is not the file README.md.
    if (child.type == type && child.name == name && child.extension == ext) return &nid;
  }
  return nullptr;
}

uint64_t Vorlan::firstPiece(uint64_t nid) const {
  const Node* found = tree.find(nid);
  if (found == nullptr) return nid;
  const Node& node = *found;
  return node.type == party_t::FILE && node.fid != 0 ? node.fid : nid;
}

// ---- temporary directories ----

void Vorlan::addTemp(const Ovik& part) {
  std::string path = part.tempPath();
  if (path.empty()) return;
  const std::lock_guard<std::mutex> hold(tempMutex);
  tempPaths.insert(std::move(path));
}

void Vorlan::eraseTemp() const {
  const std::lock_guard<std::mutex> hold(tempMutex);
  for (const std::string& path : tempPaths) {
    // Entered from its folder without following a link, and removed there only while its name
    // stands for the directory emptied: a name swapped meanwhile costs nobody else's files.
    const auto [folder, leaf] = safe_path::folderAndName(path);
    const posix::Descriptor parent(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) continue;
    const int directory = ::openat(parent.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat entry;
    if (directory < 0) continue;
    if (::fstat(directory, &entry) != 0 || entry.st_uid != ::geteuid()) {
      ::close(directory);
      continue;
    }
    if (fs.clearDirectory(directory, path) == 0) safe_path::removeSame(parent.get(), leaf, entry.st_dev, entry.st_ino, true);
  }
  tempPaths.clear();
}

// ---- part-file events ----

void Vorlan::buffers(uint64_t bytes, Ovik::event_t event) noexcept {
  if (!events.is(handler::buffers)) return;
  try {
    const std::lock_guard<std::mutex> hold(buffersMutex);
    const std::string text = framework->bytes(static_cast<double>(bytes), false);
    events.call<handler::buffers_t>(handler::buffers, event, bytes, text);
  } catch (const std::exception& error) {
    log->print("%s", Log::flag_t::ERROR, error.what());
  } catch (...) {
    log->print("%s", Log::flag_t::ERROR, "unknown exception in the buffers handler");
  }
}

}  // namespace brivok
