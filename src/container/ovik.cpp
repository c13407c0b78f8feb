// The part-file object: construction, settings, the naming of the part and its temporary files,
// and the key/value interface over staged and stored items.

#include "container/ovik.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <exception>
#include <new>

#include "container/cache.hpp"
#include "lib/cityhash.hpp"
#include "runtime/lock.hpp"
#include "runtime/posix.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/staged_name.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

// Temporary directory names take a new time on a clash; this many clashes in a row mean
// something else is wrong.
constexpr int nameAttempts = 64;

// Returns empty when getcwd fails, for example for a path longer than PATH_MAX; an empty folder
// then leaves the temporary directory unnamed in nameTempPath.
std::string workingDirectory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

}  // namespace

// ==== Ovik::File ====

Ovik::File::File(const Framework* fmk, const Log* log) : fs(fmk, log), fmk(fmk), log(log) {
  // The creation time in nanoseconds is the only input to the temporary directory's name;
  // createTempPath moves it forward on each name clash.
  created = fmk->timestamp<unsigned long>(Framework::chrono_t::NANOSECONDS);
}

// Removes only a temporary directory this object made, with the regular files in it; an object
// that never made one leaves the disk untouched.
Ovik::File::~File() { eraseTempPath(); }

// Example: "/data/box.ovk" gives folder "/data", base "box" and suffix "ovk"; "box" gives the
// working directory, base "box" and an empty suffix; "/box.ovk" gives folder "/". An empty path
// changes nothing.
Ovik::File& Ovik::File::operator=(const std::string& path) {
  if (path.empty()) return *this;
  const size_t slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string::npos) {
    suffix.clear();
    base = last;
  } else {
    suffix = last.substr(dot + 1);
    base = last.substr(0, dot);
  }
  // A bare file name lives in the working directory: the temporary directory must never land
  // in the file-system root.
  if (slash == std::string::npos) {
    folder = workingDirectory();
  } else if (slash == 0) {
    folder.assign(1, '/');
  } else {
    folder = path.substr(0, slash);
  }
  // Once made, the temporary directory keeps its name: the chunks listed so far live there.
  if (!made) nameTempPath();
  return *this;
}

// Example: folder "/", base "box", suffix "ovk" gives "/box.ovk" rather than "//box.ovk". A name
// without a suffix gives an empty path, so such a part has no file name.
Ovik::File::operator std::string() const {
  if (folder.empty() || base.empty() || suffix.empty()) return {};
  if (folder == "/") return "/" + base + "." + suffix;
  return folder + "/" + base + "." + suffix;
}

void Ovik::File::nameTempPath() {
  if (folder.empty()) {
    temporary.clear();
    return;
  }
  // The temporary directory sits directly in the part's folder, and its leaf depends only on
  // created. A root folder adds no second slash.
  temporary = (folder == "/" ? std::string() : folder) + "/" + staged_name::chunkDirectory(created);
}

// Opening "." relative to fd yields a descriptor of its own, so the caller keeps ownership of fd.
// On failure the descriptor held before stays, and errno is the one openat set.
bool Ovik::File::place(int fd) {
  // Read-only: the commit syncs it, and a temporary directory made in it is read back.
  posix::Descriptor opened(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return false;
  at = std::move(opened);
  return true;
}

bool Ovik::File::createTempPath() {
  if (temporary.empty()) return false;
  struct stat entry;
  // With a placed folder the leaf is looked up through its descriptor, otherwise the full path is
  // used. Neither lookup follows a final link.
  const auto look = [&](struct stat& status) {
    return at ? ::fstatat(at.get(), staged_name::chunkDirectory(created).c_str(), &status, AT_SYMLINK_NOFOLLOW)
              : ::lstat(temporary.c_str(), &status);
  };
  if (made) {
    // The held descriptor still names the directory that was made even if its path was renamed, so
    // only its owner is tested. A different effective user counts as replacement.
    if (at && inside) {
      if (::fstat(inside.get(), &entry) == 0 && entry.st_uid == ::geteuid()) return true;
      report(log, "Temporary directory [%s] has been replaced", Log::flag_t::ERROR,
             printable(temporary).c_str());
      return false;
    }
    if (look(entry) == 0) {
      // Without a descriptor only the name can be checked: it must still be a directory, not a
      // link, owned by the effective user.
      if (S_ISDIR(entry.st_mode) && entry.st_uid == ::geteuid()) return true;
      report(log, "Temporary directory [%s] has been replaced", Log::flag_t::ERROR,
             printable(temporary).c_str());
      return false;
    }
    if (errno != ENOENT) {
      report(log, "Temporary directory [%s] cannot be examined", Log::flag_t::ERROR,
             printable(temporary).c_str());
      return false;
    }
    made = false;  // removed behind our back: a new one is made under a new name
  }
  // Missing parent folders are made only on the path route; a placed folder already exists through
  // its descriptor.
  if (!at && !fs.isDir(folder) && !fs.makePath(folder)) {
    report(log, "Temporary directory [%s] could not be created", Log::flag_t::ERROR,
           printable(temporary).c_str());
    return false;
  }
  // Example of a retry: created 1000 while the clock still reads 1000 gives 1001. Each attempt
  // therefore takes a strictly greater time and a new name.
  for (int attempt = 0; attempt < nameAttempts; ++attempt) {
    if (attempt != 0) {
      const uint64_t now = fmk->timestamp<unsigned long>(Framework::chrono_t::NANOSECONDS);
      created = now > created ? now : created + 1;
    }
    nameTempPath();
    if (at) {
      const std::string leafNow = staged_name::chunkDirectory(created);
      // mkdirat fails with EEXIST on any existing entry, a link included, so a success always
      // means a new directory. Any other error ends the attempts.
      if (::mkdirat(at.get(), leafNow.c_str(), 0700) != 0) {
        if (errno != EEXIST) break;
        continue;
      }
      // The new directory is opened without following a link, and its device and inode are
      // recorded. eraseTempPath removes nothing that does not match that pair.
      inside = posix::Descriptor(::openat(at.get(), leafNow.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!inside || ::fstat(inside.get(), &entry) != 0) break;
      insideMade = {entry.st_dev, entry.st_ino};
      held = holdDirectory(at.get(), leafNow);
      // If the lock fails because a sweep holds it or has removed the directory, the descriptor is
      // dropped and a new name is tried. Other lock failures keep the directory, unheld.
      if (!held && (errno == EWOULDBLOCK || errno == ENOENT)) {
        inside.reset();
        continue;
      }
      made = true;
      return true;
    }
    if (::mkdir(temporary.c_str(), 0700) == 0) {
      // The lstat after mkdir records the identity for the later removal. Anything other than a
      // directory at the name ends the attempts.
      if (::lstat(temporary.c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode)) break;
      insideMade = {entry.st_dev, entry.st_ino};
      held = holdDirectory(temporary);
      // Taken by a sweep of ended runs' directories between the mkdir and the lock: that sweep
      // removes it, so a new one is made. A file system without flock leaves it unheld, and no
      // sweep removes what it cannot hold either.
      if (!held && (errno == EWOULDBLOCK || errno == ENOENT)) continue;
      made = true;
      return true;
    }
    // Any mkdir error other than a clash stops at once. Running through all nameAttempts clashes
    // also reaches the report below.
    if (errno != EEXIST) break;
  }
  report(log, "Temporary directory [%s] could not be created", Log::flag_t::ERROR,
         printable(temporary).c_str());
  return false;
}

void Ovik::File::eraseTempPath() {
  if (!made) return;
  // made is cleared first, so a second call, or the destructor after an explicit call, does
  // nothing.
  made = false;
  // Only the directory this object made goes, reached through its folder without following a
  // link: the chunks in it, then the directory itself while its name still stands for it. A folder
  // reached by its path again may be another by now; then its entry is no longer the one made.
  const std::string leafNow = staged_name::chunkDirectory(created);
  // Without a placed folder, the folder is opened once by path as O_PATH. The leaf lookup and its
  // removal then both go through that one parent descriptor.
  const posix::Descriptor reached(at ? -1 : ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const int parent = at ? at.get() : reached.get();
  // The descriptor kept from createTempPath is taken over when there is one; otherwise the leaf is
  // reopened without following a link. A failed open leaves an invalid descriptor, and nothing is
  // removed.
  posix::Descriptor directory =
      inside ? std::move(inside)
             : posix::Descriptor(parent < 0 ? -1
                                            : ::openat(parent, leafNow.c_str(),
                                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  // Nothing is removed unless the directory's device and inode are the ones recorded when it was
  // made.
  if (directory && ::fstat(directory.get(), &status) == 0 && status.st_dev == insideMade.first &&
      status.st_ino == insideMade.second) {
    for (const std::string& entry : posix::namesIn(directory.get())) {
      // Only regular files go, each removed only while its name still holds the identity just
      // read. Links and subdirectories stay, and the directory's own removal may then fail.
      if (::fstatat(directory.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
        safe_path::removeSame(directory.get(), entry, status.st_dev, status.st_ino);
      }
    }
    safe_path::removeSame(parent, leafNow, insideMade.first, insideMade.second, true);
  }
  // The held lock is released only after the removal, so a sweep never sees the directory unlocked
  // while it is still being emptied.
  inside.reset();
  held.reset();
}

// The directory is made on the first call, and later calls recheck it. An empty result means a
// missing name, directory name or suffix, or a directory that could not be made or verified.
std::string Ovik::File::tempFile(const std::string& name) {
  if (name.empty() || temporary.empty() || suffix.empty()) return {};
  if (!createTempPath()) return {};
  return temporary + "/" + staged_name::chunkFile(name, suffix);
}

void Ovik::File::header(const std::string& text) {
  // The field offsets of the format follow the magic, so only a six-byte magic keeps files
  // readable.
  if (text.empty()) return;
  if (text.size() != ovik_format::magicSize) {
    report(log, "Header [%s] must be %zu bytes long", Log::flag_t::WARNING, printable(text).c_str(),
           ovik_format::magicSize);
    return;
  }
  std::string upper = text;
  // The magic is stored in upper case; text of the wrong length only warns, and the previous magic
  // stays.
  magic = fmk->transform(upper, Framework::transform_t::UPPER);
}

// ==== construction and settings ====

Ovik::Ovik(const Framework* fmk, const Log* log)
    : codec(log), file(fmk, log), cache(std::make_unique<Cache>(log)), fmk(fmk), log(log) {}

Ovik::Ovik(const std::string& path, const Framework* fmk, const Log* log) : Ovik(fmk, log) {
  file = path;
}

Ovik::~Ovik() = default;

Ovik& Ovik::operator=(const std::string& path) {
  file = path;
  return *this;
}

Ovik& Ovik::operator=(const char* path) {
  // A null pointer is ignored, so the part keeps its previous name.
  if (path != nullptr) file = std::string(path);
  return *this;
}

bool Ovik::scale(uint64_t box, uint32_t frame, uint32_t tail, uint32_t capacity) {
  // Each zero takes its default. Example: frame 0 and tail 0 give 262144000 + 1024 = 262145024,
  // which is checked against fieldLimit before anything changes.
  const uint64_t newBox = box == 0 ? defaultMaxBox : box;
  const uint32_t newFrame = frame == 0 ? defaultMaxFrame : frame;
  const uint32_t newTail = tail == 0 ? defaultMinFrame : tail;
  // A raw frame holds up to maxFrame + minFrame bytes, and its offsets and lengths are 32-bit
  // fields of the file.
  if (static_cast<uint64_t>(newFrame) + newTail > ovik_format::fieldLimit) {
    report(log, "Frame limits [%u + %u] exceed %llu bytes", Log::flag_t::ERROR, newFrame, newTail,
           static_cast<unsigned long long>(ovik_format::fieldLimit));
    return false;
  }
  // The check above runs before the lock, so a refused call leaves limits and cache untouched.
  // capacity goes to the cache as given.
  const std::lock_guard<std::recursive_mutex> lock(mutex);
  limitBox = newBox;
  limitFrame = newFrame;
  limitTail = newTail;
  cache->max(capacity);
  return true;
}

void Ovik::seal(const Seal& value) {
  const std::lock_guard<std::recursive_mutex> lock(mutex);
  // The address test lets a caller pass seal() itself without copying a value onto itself. The
  // codec is refreshed either way.
  if (&value != &sealing) sealing = value;
  codec.salt(sealing.salt);
  codec.password(sealing.password.text());
}

void Ovik::crypto(const std::string& newPassword, const std::string& newSalt,
                  Hash::cipher_t newCipher) {
  const std::lock_guard<std::recursive_mutex> lock(mutex);
  // The whole seal is copied and only the three fields change, so its method stays. The mutex is
  // recursive, so seal() locks it again under this lock.
  Seal next = sealing;
  next.password.assign(newPassword);
  next.salt = newSalt;
  next.cipher = newCipher;
  seal(next);
}

Ovik& Ovik::operator=(Hash::method_t newMethod) {
  // Only the seal's method changes; the codec is not told, since it receives only the password and
  // salt.
  sealing.method = newMethod;
  return *this;
}

Ovik& Ovik::operator=(handler_t newHandler) {
  handler = std::move(newHandler);
  return *this;
}

Ovik& Ovik::operator=(const Info& info) {
  information = info;
  return *this;
}

Ovik::operator Info() const { return information; }

Ovik& Ovik::operator=(const Version& newVersion) {
  version = newVersion;
  return *this;
}

Ovik::operator Version() {
  // A closed part is fetched first; the fetch's result is not checked, so after a failed fetch the
  // version held before is returned.
  if (status == state_t::CLOSED) fetch();
  return version;
}

void Ovik::header(const std::string& text) { file.header(text); }

Ovik::operator bool() const noexcept { return status != state_t::CLOSED; }

std::string Ovik::path() const { return static_cast<std::string>(file); }

std::string Ovik::tempPath() const { return file.tempPath(); }

uint64_t Ovik::idw(const std::string& name) const {
  if (name.empty()) return 0;
  // The codec's SHA-1 digest, minus one trailing NUL when present, is hashed with CityHash64.
  // Equal names always give equal ids.
  std::string digest = codec.hashing<std::string>(name, Hash::type_t::SHA1);
  if (!digest.empty() && digest.back() == '\0') digest.pop_back();
  return lib::CityHash64(digest);
}

void Ovik::event(uint64_t bytes, event_t kind) const {
  if (handler) handler(bytes, kind);
}

void Ovik::report(const Log* log, const char* format, Log::flag_t flag, ...) {
  if (log == nullptr) return;
  try {
    // The tag is prepended to the format itself, so the variable arguments still line up with its
    // conversions. va_start starts after flag, the last named parameter.
    const std::string tagged = std::string(tag) + ": " + format;
    va_list args;
    va_start(args, flag);
    log->printv(tagged.c_str(), flag, args);
    va_end(args);
  } catch (const std::exception&) {
    // Only the tagged format's allocation throws: the message is lost, never the operation.
  }
}

void Ovik::reportUnopened(const Log* log, const std::string& path, int error) {
  // Only a want of memory or descriptors, noted as this thread's shortage, is reported with the
  // system's text; other errors get the plain message.
  if (!shortOf(noteShortage(error))) {
    report(log, "Container file [%s] cannot be opened", Log::flag_t::ERROR, printable(path).c_str());
    return;
  }
  report(log, "Container file [%s] cannot be opened: %s", Log::flag_t::ERROR, printable(path).c_str(),
         posix::errorText(error).c_str());
}

void Ovik::writeFailed(const char* what, const std::string& path, int error) {
  // replaced is always false here: this records a write refused before any replacement of the
  // file.
  lastFailure = Failure{error, false};
  if (error == 0) {
    report(log, "%s file [%s] is failed", Log::flag_t::WARNING, what, printable(path).c_str());
  } else {
    report(log, "%s file [%s] is failed: %s", Log::flag_t::WARNING, what, printable(path).c_str(),
           posix::errorText(error).c_str());
  }
}

// ==== key/value interface ====

bool Ovik::ready() {
  // An opened or new part is ready at once; any state other than CLOSED refuses.
  if (status == state_t::OPENED || status == state_t::CREATED) return true;
  if (status != state_t::CLOSED) return false;
  const std::string path = file;
  // An unnamed part becomes new at once and lives only in memory.
  if (path.empty()) {
    status = state_t::CREATED;
    return true;
  }
  struct stat entry;
  // Only a missing entry makes the part new; any other lookup failure is reported and refuses.
  if (lookAtPart(entry) != 0) {
    if (errno == ENOENT) {
      status = state_t::CREATED;
      return true;
    }
    report(log, "Container file [%s] cannot be opened", Log::flag_t::ERROR,
           printable(path).c_str());
    return false;
  }
  // With fresh(true), anything standing at the name, even a plain regular file, refuses the part.
  if (madeHere) {
    report(log, "\"%s\", %s, stands where this run makes a new file: it is neither followed nor replaced",
           Log::flag_t::ERROR, printable(path).c_str(), safe_path::describedEntry(entry).c_str());
    return false;
  }
  // Something is there: it is a part file we can read, or it is left alone. One the run could not
  // read for want of memory or descriptors was reported so, and is no verdict on the file.
  if (fetch() && status == state_t::OPENED) return true;
  // A non-zero unopened means the fetch failed for a shortage that has already been reported. The
  // file is then not called unreadable.
  if (unopened.load() != 0) return false;
  report(log, "Container file [%s] is not a readable container, it is left as it is",
         Log::flag_t::ERROR, printable(path).c_str());
  return false;
}

bool Ovik::mark(uint64_t id) {
  // A change is on its way to a commit, which takes the tables whole.
  takeTables();
  // An id with no stored pieces returns before removed[id] would create an entry for it.
  const uint64_t count = pieces.count(id);
  if (count == 0) return false;
  uint64_t& covered = removed[id];
  // Example: an item with 3 pieces goes from 0 to 3 and returns true; marking it again finds 3 >=
  // 3 and returns false.
  if (covered >= count) return false;
  covered = count;
  return true;
}

bool Ovik::set(uint64_t id, const char* data, size_t size, Hash::method_t itemMethod) {
  if (size > limitBox) {
    report(log, "Data size [%llu] is too high and exceeds %llu bytes", Log::flag_t::ERROR,
           static_cast<unsigned long long>(id), static_cast<unsigned long long>(limitBox));
    return false;
  }
  // The size limit is checked before these checks, so an oversized request is reported even with a
  // zero id or null data.
  if (id == 0 || size == 0 || data == nullptr) return false;
  bool exhausted = false;
  try {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!ready()) return false;
    // The pieces stored so far are replaced; later pieces of the new bytes are not.
    mark(id);
    // operator[] creates the entry or reuses it, so a second set of the same id replaces the
    // staged copy.
    Buffer& item = staged[id];
    item.size = size;
    item.method = itemMethod;
    item.data.assign(data, data + size);
    return true;
  } catch (const std::bad_alloc&) {
    exhausted = true;
  } catch (const std::exception& error) {
    report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return false;
  }
  if (exhausted) {
    report(log, "Memory allocation error", Log::flag_t::ERROR);
    std::exit(1);
  }
  return false;
}

bool Ovik::set(uint64_t id, std::vector<char>&& data, Hash::method_t itemMethod) {
  if (data.size() > limitBox) {
    report(log, "Data size [%llu] is too high and exceeds %llu bytes", Log::flag_t::ERROR,
           static_cast<unsigned long long>(id), static_cast<unsigned long long>(limitBox));
    return false;
  }
  // The caller's vector is moved from only at the assignment below, so every refusal leaves it
  // intact.
  if (id == 0 || data.empty()) return false;
  try {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!ready()) return false;
    mark(id);
    Buffer& item = staged[id];
    item.size = data.size();
    item.method = itemMethod;
    item.data = std::move(data);
    return true;
  } catch (const std::exception& error) {
    report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return false;
  }
}

bool Ovik::set(uint64_t id, const std::string& text, Hash::method_t itemMethod) {
  if (text.empty()) return false;
  return set(id, text.data(), text.size(), itemMethod);
}

bool Ovik::set(const std::string& name, const std::string& text, Hash::method_t itemMethod) {
  if (name.empty() || text.empty()) return false;
  return set(idw(name), text.data(), text.size(), itemMethod);
}

bool Ovik::set(const std::string& name, const char* data, size_t size, Hash::method_t itemMethod) {
  if (name.empty()) return false;
  // This check happens here so that the message names the item; the id form checks the size again.
  if (size > limitBox) {
    report(log, "Data size [%s] is too high and exceeds %llu bytes", Log::flag_t::ERROR,
           printable(name).c_str(), static_cast<unsigned long long>(limitBox));
    return false;
  }
  return set(idw(name), data, size, itemMethod);
}

bool Ovik::del(uint64_t id) {
  if (id == 0) return false;
  try {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!ready()) return false;
    const bool marked = mark(id);
    // In an opened part a staged copy stays until the commit writes it; in a new part there is
    // nothing to replace, so the staged copy goes.
    if (status == state_t::CREATED) return staged.erase(id) > 0 || marked;
    return marked;
  } catch (const std::exception& error) {
    report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return false;
  }
}

bool Ovik::del(const std::string& name) {
  if (name.empty()) return false;
  return del(idw(name));
}

bool Ovik::has(uint64_t id) {
  if (id == 0) return false;
  const std::lock_guard<std::recursive_mutex> lock(mutex);
  // A closed part is fetched first, and a failed fetch answers false. In a new part, staged items
  // count as present.
  if (status == state_t::CLOSED && !fetch()) return false;
  if (status != state_t::OPENED && status != state_t::CREATED) return false;
  return pieceCount(id) != 0 || staged.count(id) != 0;
}

bool Ovik::has(const std::string& name) {
  if (name.empty()) return false;
  return has(idw(name));
}

uint64_t Ovik::sides(uint64_t id) const {
  if (id == 0) return 0;
  const std::lock_guard<std::recursive_mutex> lock(mutex);
  // No fetch here: a closed part answers from whatever tables it holds, which may be none.
  return pieceCount(id);
}

uint64_t Ovik::sides(const std::string& name) const {
  if (name.empty()) return 0;
  return sides(idw(name));
}

std::vector<char> Ovik::side(uint64_t id, uint64_t n) const {
  if (id == 0) return {};
  Side piece;
  {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    // The piece is copied under the lock, and the frame is decoded after the lock is released, so
    // other callers are not held up by decoding.
    if (!pieceOf(id, n, piece)) return {};
  }
  return frame(piece);
}

std::vector<char> Ovik::side(const std::string& name, uint64_t n) const {
  if (name.empty()) return {};
  return side(idw(name), n);
}

const std::vector<char>& Ovik::inject() {
  // The returned reference is to a member and stays valid until the inject area is next changed.
  // Failures return this shared empty vector.
  static const std::vector<char> nothing;
  try {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!ready()) return nothing;
    return injected;
  } catch (const std::exception& error) {
    report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return nothing;
  }
}

bool Ovik::inject(const std::vector<char>& bytes) {
  try {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!ready()) return false;
    injected = bytes;
    return true;
  } catch (const std::exception& error) {
    report(log, "%s", Log::flag_t::ERROR, printable(error.what()).c_str());
    return false;
  }
}

// The flag is read from the file's preamble each time, not from the fetched state, and without
// taking the mutex.
bool Ovik::encrypt() const {
  const std::string path = file;
  try {
    if (path.empty() || !partIsFile()) return false;
    Source source;
    if (!openPart(source)) {
      report(log, "Container binary [%s] not found", Log::flag_t::ERROR, printable(path).c_str());
      return false;
    }
    char head[ovik_format::preambleSize];
    // Example: a 10-byte file reads 10 bytes, and decodePreamble judges that short head.
    const size_t got = static_cast<size_t>(std::min<uint64_t>(sizeof head, source.size()));
    Preamble preamble;
    // A failed read counts as SHORT, so it is reported as a failed read rather than as a foreign
    // file.
    const ovik_format::preamble_t read =
        source.read(0, head, got) ? ovik_format::decodePreamble(head, got, file.header(), preamble)
                                  : ovik_format::preamble_t::SHORT;
    // The flag means something only in a part file.
    if (read == ovik_format::preamble_t::FOREIGN) {
      report(log, "Container binary does not match container format", Log::flag_t::ERROR);
      return false;
    }
    if (read != ovik_format::preamble_t::DONE) {
      report(log, "Reading record from file [%s] is failed", Log::flag_t::WARNING,
             printable(path).c_str());
      return false;
    }
    return preamble.encrypt != 0;
  } catch (const std::exception& error) {
    report(log, "%s [%s]", Log::flag_t::ERROR, printable(error.what()).c_str(),
           printable(path).c_str());
    return false;
  }
}

void Ovik::clear() {
  const std::lock_guard<std::recursive_mutex> lock(mutex);
  staged.clear();
  spares.clear();
  spareBytes = 0;
  // Assigning a fresh vector releases the encoding buffers' memory, which clear() on the vector
  // would keep.
  encodings = std::vector<Encoding>();
  pieces.clear();
  metaTables.reset();
  cache->clear();
  removed.clear();
  chunkSegments.clear();
  frames.clear();
  segments.clear();
  injected.clear();
  // Chunks are unlisted below, so their files would only wait for the object's end.
  for (const auto& [key, name] : chunks) removeChunk(name);
  chunks.clear();
  // This is cleared only after the loop above, since removeChunk finds each chunk's identity here.
  chunksMade.clear();
  landing.reset();
  dumpFailed = false;
  lastFailure = Failure();
  // Settings, the information record, next and the handler stay as they were; CLOSED makes the
  // next use read the file again.
  status = state_t::CLOSED;
}

int Ovik::lookAtPart(struct stat& entry) const {
  // Unlike partIsFile, this lookup never follows a final link.
  if (file.folderFd() >= 0) return ::fstatat(file.folderFd(), file.leaf().c_str(), &entry, AT_SYMLINK_NOFOLLOW);
  const std::string path = file;
  return ::lstat(path.c_str(), &entry);
}

bool Ovik::partIsFile() const {
  struct stat entry;
  // These lookups follow links, so a link to a regular file counts as a file here.
  const int looked = file.folderFd() >= 0 ? ::fstatat(file.folderFd(), file.leaf().c_str(), &entry, 0)
                                          : ::stat(static_cast<std::string>(file).c_str(), &entry);
  return looked == 0 && S_ISREG(entry.st_mode);
}

bool Ovik::openPart(Source& source) const {
  return file.folderFd() >= 0 ? source.open(file.folderFd(), file.leaf()) : source.open(static_cast<std::string>(file));
}

std::string Ovik::chunkPath(const std::string& name) const {
  // Empty when no temporary directory is named or the part has no suffix; openChunk then opens an
  // empty path, and removeChunk removes nothing.
  if (name.empty() || file.tempPath().empty() || file.extension().empty()) return {};
  return file.tempPath() + "/" + staged_name::chunkFile(name, file.extension());
}

posix::Descriptor Ovik::openChunk(const std::string& name) const {
  // With a directory made in a placed folder, the chunk is opened relative to it; O_NOFOLLOW
  // refuses a link at the final name on either route.
  if (file.chunkFolder() >= 0) {
    return posix::Descriptor(::openat(file.chunkFolder(), staged_name::chunkFile(name, file.extension()).c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  }
  return posix::Descriptor(::open(chunkPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

void Ovik::removeChunk(const std::string& name) const {
  const bool held = file.chunkFolder() >= 0;
  const std::string path = held ? staged_name::chunkFile(name, file.extension()) : chunkPath(name);
  const int in = held ? file.chunkFolder() : AT_FDCWD;
  const auto made = chunksMade.find(name);
  // A chunk not listed in chunksMade is never removed, and a listed one only while its name still
  // holds the recorded device and inode.
  if (!path.empty() && made != chunksMade.end()) safe_path::removeSame(in, path, made->second.first, made->second.second);
}

}  // namespace brivok
