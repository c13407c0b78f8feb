#pragma once
// One part file of a container, opened for reading or writing, with its key/value interface.

#include <atomic>
#include <cerrno>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "container/cache.hpp"
#include "container/hash.hpp"
#include "container/ovik_format.hpp"
#include "container/seal.hpp"
#include "runtime/fs.hpp"
#include "runtime/gate.hpp"
#include "runtime/log.hpp"
#include "runtime/new_file.hpp"
#include "runtime/os.hpp"
#include "runtime/page_buffer.hpp"
#include "runtime/posix.hpp"
#include "runtime/ver.hpp"
#include "text/fmk.hpp"

namespace brivok {

class Cache;
namespace ovik_plan {
struct Plan;
enum class plan_t : uint8_t;
}

class Ovik {
 public:
  // ==== records, construction, key/value interface, writing and committing ====

  // What the event handler is told: bytes read from a part file, bytes written.
  using event_t = code::transfer_t;
  using handler_t = std::function<void(uint64_t, event_t)>;

  // 0 not opened, 1 opened from its file, 2 new (only a missing file makes a part new).
  enum class state_t : uint8_t { CLOSED = 0, OPENED = 1, CREATED = 2 };

  static constexpr uint64_t defaultMaxBox = 10737418240ULL;  // 10 GiB
  static constexpr uint32_t defaultMaxFrame = 262144000;     // 250 MiB
  static constexpr uint32_t defaultMinFrame = 1024;

  // The records of the file, as ovik_format.hpp defines them.
  using Info = ovik_format::Info;
  using Frame = ovik_format::Frame;
  using Side = ovik_format::Side;
  using Preamble = ovik_format::Preamble;
  using Meta = ovik_format::Meta;

  // One staged item: its size, the method it was staged with (NONE: the object's method) and an
  // owned copy of its bytes.
  struct Buffer {
    uint64_t size = 0;
    Hash::method_t method = Hash::method_t::NONE;
    std::vector<char> data;
  };

  // Where a stored frame lies: from the payload offset of the file it was read from, or from
  // the start of the temporary chunk it was written into.
  struct Segment {
    uint64_t id = 0;
    uint64_t size = 0;
    uint64_t position = 0;
  };

  // The piece of one item in the frame being filled: the item's whole size, the piece's length
  // and where the piece starts in the item. Items reach 10 GiB, hence 64 bits.
  struct Cluster {
    uint64_t size = 0;
    uint64_t length = 0;
    uint64_t offset = 0;
  };

  // Names the part file and its temporary files. The temporary directory is made exclusively on
  // first use and deleted, without following any link, with the object.
  class File {
   public:
    File(const Framework* fmk, const Log* log);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Extension: after the last '.' of the last component; directory: before the last '/'
    // (the working directory when there is none); name: what lies between.
    File& operator=(const std::string& path);
    // directory/name.extension, or empty while any of the three is empty.
    operator std::string() const;

    const std::string& tempPath() const noexcept { return temporary; }
    // temporary directory/name.tmp.extension, the directory made first; empty on failure.
    std::string tempFile(const std::string& name);
    // Makes the temporary directory when this object has not made it yet: mkdir that fails on
    // an existing name, retried with a new time; afterwards checked with lstat to be our own
    // directory, not a link. True when it is there.
    bool createTempPath();
    void eraseTempPath();

    // The part's folder, open at fd (duplicated here): from now on the part, its temporary and its
    // temporary directory with the chunks in it are made, renamed and removed in that folder
    // through the descriptor, never through the folder's path again, which only names them in
    // messages. False (errno) when it cannot be had.
    bool place(int fd);
    // The folder given to place, or -1; the part's name in it.
    int folderFd() const noexcept { return at.valid() ? at.get() : -1; }
    std::string leaf() const { return suffix.empty() ? base : base + "." + suffix; }
    // The temporary directory made in a folder given to place, or -1 (then the path is used).
    int chunkFolder() const noexcept { return inside.valid() ? inside.get() : -1; }

    const std::string& directory() const noexcept { return folder; }
    const std::string& name() const noexcept { return base; }
    const std::string& extension() const noexcept { return suffix; }
    const std::string& header() const noexcept { return magic; }
    void header(const std::string& text);

   private:
    // The temporary directory's name for the current creation time.
    void nameTempPath();

    FS fs;
    uint64_t created = 0;  // ns since 1970: names the temporary directory
    std::string temporary;
    std::string suffix;
    std::string base;
    std::string folder;
    std::string magic = ovik_format::magic;
    bool made = false;  // the temporary directory was made by this object
    // Locked while the temporary directory is in use: the mark that tells a sweep of the
    // directories ended runs left behind that this one belongs to a run still going.
    posix::Descriptor held;
    posix::Descriptor at;      // the folder given to place
    posix::Descriptor inside;  // the temporary directory made in it
    std::pair<dev_t, ino_t> insideMade{0, 0};
    const Framework* fmk;
    const Log* log;
  };

  Ovik(const Framework* fmk, const Log* log);
  Ovik(const std::string& path, const Framework* fmk, const Log* log);
  ~Ovik();
  Ovik(const Ovik&) = delete;
  Ovik& operator=(const Ovik&) = delete;

  // ---- settings ----
  // Names the part file; nothing is read and the state is kept.
  Ovik& operator=(const std::string& path);
  // The part lies in the folder open at fd (see File::place): what the writer makes beside it,
  // and the part itself, are reached from there by name, whatever the folder's path stands for
  // meanwhile. For a part named before. False (errno) when the descriptor cannot be had.
  bool folder(int fd) { return file.place(fd); }
  Ovik& operator=(const char* path);
  // Limits, each 0 meaning its default, and the cache capacity (0: 1 GiB). Refused (false,
  // nothing changed) when maxFrame + minFrame does not fit the file's 32-bit fields.
  bool scale(uint64_t maxBox, uint32_t maxFrame, uint32_t minFrame, uint32_t maxCache);
  // Frames are compressed with the seal's method, and encrypted when it has both a password and a
  // cipher. The codec receives the password and salt here, once: AES calls keep their state per
  // call. crypto() and the method's assignment change that part of the seal alone.
  void seal(const Seal& value);
  const Seal& seal() const noexcept { return sealing; }
  void crypto(const std::string& password, const std::string& salt, Hash::cipher_t cipher);
  Ovik& operator=(Hash::method_t method);
  // Frames of one dump are compressed and encrypted on up to this many threads (0 counts as 1);
  // the bytes written are the same whatever the count.
  void threads(uint16_t count) noexcept { workers = count == 0 ? 1 : count; }
  uint16_t threads() const noexcept { return workers; }
  // The gate every step that makes a file beside the part (a chunk, the landing, the commit's
  // temporary) or renames one into the part's name passes through; none when null. Only those
  // short steps: what is encoded or copied in between stays outside it.
  void gate(const Gate* through) noexcept { making = through; }
  // With made, the part is a new file under a name only this run gives (a staged name): whatever
  // stands there before its commit, a link another user planted among them, is no part of it. It
  // is neither read nor followed, and the commit never renames over it: the part fails, naming it.
  // A file this part makes is closed to others (0600) whatever the umask, until whoever places it
  // gives it its final owner and access once its bytes are complete.
  void fresh(bool made) noexcept { madeHere = made; }
  Ovik& operator=(handler_t handler);
  Ovik& operator=(const Info& info);
  operator Info() const;
  Ovik& operator=(const Version& version);
  // This build's container-format version; opens the part first when it is not opened.
  operator Version();
  void header(const std::string& text);
  explicit operator bool() const noexcept;
  // The file this part names (directory/name.extension); empty before it is named.
  std::string path() const;
  std::string tempPath() const;
  // The item id of a name: CityHash64 of the SHA-1 hex digest; 0 for an empty name.
  uint64_t idw(const std::string& name) const;

  uint64_t maxBox() const noexcept { return limitBox; }
  uint32_t maxFrame() const noexcept { return limitFrame; }
  uint32_t minFrame() const noexcept { return limitTail; }
  state_t state() const noexcept { return status; }

  // ---- key/value interface ----
  // Stages a copy of the item. An existing file that cannot be opened as a part file makes
  // every staging, deletion and injection fail; only a missing file makes the part new.
  bool set(uint64_t id, const char* data, size_t size, Hash::method_t method = Hash::method_t::NONE);
  bool set(uint64_t id, const std::string& text, Hash::method_t method = Hash::method_t::NONE);
  // Takes the bytes over instead of copying them: staging a large file costs no second copy.
  bool set(uint64_t id, std::vector<char>&& data, Hash::method_t method = Hash::method_t::NONE);
  bool set(const std::string& name, const std::string& text, Hash::method_t method = Hash::method_t::NONE);
  bool set(const std::string& name, const char* data, size_t size,
           Hash::method_t method = Hash::method_t::NONE);
  // A vector of size bytes (contents unspecified) for the next item to stage by move, made from
  // the memory of items a dump has written, which is kept for this until the commit: a caller that
  // stages every item in one of these takes fresh memory only until its first dump.
  std::vector<char> reusable(size_t size);
  // Marks the item's stored pieces (those there now) for removal at the next commit; in a new
  // part drops the staged item.
  bool del(uint64_t id);
  bool del(const std::string& name);
  bool has(uint64_t id);
  bool has(const std::string& name);
  uint64_t sides(uint64_t id) const;
  uint64_t sides(const std::string& name) const;
  std::vector<char> side(uint64_t id, uint64_t n) const;
  std::vector<char> side(const std::string& name, uint64_t n) const;
  // The inject area; opens the part first. Empty when an existing file cannot be opened.
  const std::vector<char>& inject();
  bool inject(const std::vector<char>& bytes);
  // The file's encrypt flag.
  bool encrypt() const;
  // Drops all content (not the settings, the information record, the next frame id or the
  // handler); the next use reads the file again.
  void clear();

  // Frames every staged item into a new temporary chunk listed under key. The bytes written;
  // 0 when nothing was staged or on failure (the items then stay staged and the next commit
  // fails).
  uint64_t dump(uint32_t key);
  // Writes the part file atomically: a temporary file beside it, synced, renamed over it, the
  // directory synced. On any failure the old file is left as it was. True on success.
  bool commit();
  // The device and inode of the file the last successful commit wrote, from the descriptor it
  // was written through; {0, 0} before one.
  std::pair<dev_t, ino_t> committedFile() const;
  // Why the last dump or commit that failed did: the system's reason (errno; 0 where it gave none
  // or where no write was refused), and whether the commit replaced the file all the same (only
  // its folder could not be synced). A commit starts it afresh, unless a dump failed before it:
  // that reason is the commit's.
  struct Failure {
    int error = 0;
    bool replaced = false;
  };
  Failure failure() const;

  // ---- typed families ----
  template <typename T>
  static constexpr bool scalar =
      std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, long double> &&
      !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
      !std::is_same_v<T, char32_t> && sizeof(T) <= 8;

  template <typename T>
    requires scalar<T>
  bool set(uint64_t id, T value, Hash::method_t method = Hash::method_t::NONE) {
    if (id == 0) return false;
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return set(id, bytes, sizeof(T), method);
  }
  template <typename T>
    requires scalar<T>
  bool set(const std::string& name, T value, Hash::method_t method = Hash::method_t::NONE) {
    if (name.empty()) return false;
    return set<T>(idw(name), value, method);
  }
  template <typename T>
    requires scalar<T>
  bool set(uint64_t id, const std::vector<T>& values, Hash::method_t method = Hash::method_t::NONE) {
    if (id == 0 || values.empty()) return false;
    return set(id, reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T), method);
  }
  template <typename T>
    requires scalar<T>
  bool set(const std::string& name, const std::vector<T>& values,
           Hash::method_t method = Hash::method_t::NONE) {
    if (name.empty() || values.empty()) return false;
    return set<T>(idw(name), values, method);
  }

  // The first sizeof(T) bytes of the item (zero-filled when it is shorter), the whole item as
  // text, or the whole item; the zero value or empty when it cannot be read.
  template <typename T>
    requires(scalar<T> || std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<char>>)
  T get(uint64_t id) {
    std::vector<char> bytes;
    if (id == 0 || !get(id, bytes)) return T{};
    if constexpr (std::is_same_v<T, std::vector<char>>) {
      return bytes;
    } else {
      T value{};
      data(bytes, value);
      return value;
    }
  }
  template <typename T>
    requires(scalar<T> || std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<char>>)
  T get(const std::string& name) {
    if (name.empty()) return T{};
    return get<T>(idw(name));
  }

  // Copies a buffer into a value (its first sizeof(T) bytes, zero-filled when shorter), a vector
  // (whole elements only) or a text. An empty buffer leaves the target as it was.
  template <typename T>
    requires scalar<T>
  static void data(const std::vector<char>& buffer, T& value) {
    if (buffer.empty()) return;
    T result{};
    std::memcpy(&result, buffer.data(), buffer.size() < sizeof(T) ? buffer.size() : sizeof(T));
    value = result;
  }
  template <typename T>
    requires scalar<T>
  static void data(const std::vector<char>& buffer, std::vector<T>& values) {
    if (buffer.empty()) return;
    values.resize(buffer.size() / sizeof(T));
    if (!values.empty()) std::memcpy(values.data(), buffer.data(), values.size() * sizeof(T));
  }
  static void data(const std::vector<char>& buffer, std::string& text) {
    if (buffer.empty()) return;
    text.assign(buffer.begin(), buffer.end());
  }

  // ==== reading: fetch, frame decoding, get ====

  // (Declared with the class so that the writer compiles; the reading side owns these.)
  bool fetch();
  void meta(const std::vector<char>& block);
  void info(const std::vector<char>& block);
  std::vector<char> frame(const Side& side) const;
  void payload(const Frame& frame, std::vector<char>& buffer) const;
  bool get(uint64_t id, std::vector<char>& out);
  bool get(const std::string& name, std::vector<char>& out);

  // One stretch of a stored item handed out by stream(): size bytes of item id from byte at of
  // the item on, in memory at data (valid during the call only) or, with data null, in the part
  // file at position of descriptor fd (a frame stored as it is: the reader copies file to file).
  struct Stretch {
    uint64_t id = 0;
    uint64_t at = 0;
    uint64_t size = 0;
    const char* data = nullptr;
    int fd = -1;
    uint64_t position = 0;
    // Puts these bytes at their place in record, which grows to hold them (for an item kept
    // whole, such as a link record): 0, or the errno of what failed (EFBIG for a place past
    // memory).
    int copyInto(std::vector<char>& record) const;
  };
  // Receives the stretches; false stops the stream.
  using reader_t = std::function<bool(const Stretch&)>;
  // Hands reader the bytes of the given items, frame by frame in the order the frames lie in the
  // file: each frame is read once for all of them, and a compressed one is decoded through a
  // window reused from frame to frame, so no decoded frame is held whole (unless the cache holds
  // it already). An item's stretches may come in any order and split anywhere; a stretch the
  // part cannot give is reported and left out. False when anything was left out or reader said
  // stop.
  // Told once per item, right after its last piece was handed out or failed: whole is false when
  // any of it was left out, so that a caller can judge each item while the stream goes on. False
  // stops the stream.
  using done_t = std::function<bool(uint64_t id, bool whole)>;
  bool stream(const std::vector<uint64_t>& ids, const reader_t& reader, const done_t& done = nullptr);
  // Why the last read of item id (by get or stream) failed when the run, not the file, is to
  // blame: ENOMEM, EMFILE or ENFILE, also when the part could not be opened for that reason. The
  // item may well be sound: a caller says the system's reason, never that it is damaged. 0 when
  // its last read did not fail so.
  int shortage(uint64_t id) const;
  // Whether error is such a want of memory or descriptors.
  static bool shortOf(int error) noexcept { return error == ENOMEM || error == EMFILE || error == ENFILE; }
  // Reports (and notes) that the read of the file at path failed for want of memory: also a
  // record read whole that could not be decoded, which is said as its read would have been.
  void outOfMemory(const std::string& path) const;

 private:
  // ==== object and writer members ====

  // What one framing run made: applied to the tables only once its frames have landed, so a
  // failed run leaves the tables and the staged items as they were.
  struct Framing {
    std::vector<Frame> frames;                        // new frame table entries
    std::vector<std::pair<uint64_t, Side>> pieces;    // new side records, positions from 0
    std::vector<Segment> segments;                    // one per encoded frame, in order
    std::vector<uint64_t> done;                       // staged ids whose every piece is framed
    std::vector<uint64_t> refused;                    // staged ids above maxBox
    uint64_t bytes = 0;                               // stored bytes of the run
  };

  // One closed frame on its way to the file, and the buffers its encoding reuses from frame to
  // frame. The stored bytes are the runs in parts, in order: one run in a buffer here for a
  // compressed or encrypted frame, else the pieces where they lie in the staged items, so a frame
  // stored as it is never costs a copy.
  struct Encoding {
    Frame frame;
    uint64_t rawSize = 0;
    std::vector<std::string_view> parts;
    std::vector<char> raw;     // the pieces joined, for the codecs
    std::vector<char> packed;  // compressed
    std::vector<char> plain;   // checksum and data, before the cipher
    std::vector<char> sealed;  // encrypted
    bool encoded = false;
  };
  // Receives each encoded frame, in order; false ends the run. It may take the slot's buffers.
  using sink_t = std::function<bool(Encoding& slot)>;

  // The open files a commit copies from (defined where the commit is).
  struct CommitSources;

  // A new part's dumps land in the file that is to become the part, after room left for its
  // header (whose size is known only at the commit), instead of in chunks that the commit would
  // copy: each landing is listed as a chunk of its own, whose frames start at starts[name] after
  // base. The commit fits the room to the header, or copies from here as from chunks.
  struct Landing {
    Replacement out;
    uint64_t base = 0;  // where the first landed frame lies in the file
    uint64_t end = 0;   // bytes landed after base
    std::map<std::string, uint64_t> starts;
  };
  // Room left for the header at the first landing: the header is fitted to it by whole blocks.
  static constexpr uint64_t landingRoom = uint64_t{1} << 20;
  // What a new file of the part is made with: another user who opened it while it is written
  // would keep reading it whatever it is given afterwards (see fresh()).
  static constexpr mode_t closedMode = 0600;

  // Opens the part for set, del and inject: a missing file makes it new, an existing one must
  // fetch. Caller holds mutex.
  bool ready();
  // Marks the pieces the item has now for removal; true when that covers more than before.
  // Caller holds mutex.
  bool mark(uint64_t id);
  // Where a listed chunk lives; empty without a temporary directory name.
  std::string chunkPath(const std::string& name) const;
  // lstat of the part's name, in the folder given to folder() when there is one.
  int lookAtPart(struct stat& entry) const;
  // A listed chunk opened for reading, never through a link; removed while its name holds the
  // file made.
  posix::Descriptor openChunk(const std::string& name) const;
  void removeChunk(const std::string& name) const;
  // Frames every staged item, handing each encoded frame to sink. Caller holds mutex.
  bool raw(const sink_t& sink, Framing& framing);
  // The raw frame of the clusters, as views of the staged items. Caller holds mutex.
  bool gatherFrame(const std::map<uint64_t, Cluster>& clusters, Encoding& slot);
  // The stored bytes of a gathered frame; sets its size, cipher and method. False on failure.
  // Touches nothing but the slot: frames are encoded on several threads at once.
  bool encodeFrame(Encoding& slot) const;
  // Encodes the first count slots, on a thread each (up to the threads setting).
  void encodeFrames(std::vector<Encoding>& slots, size_t count) const;
  // Applies a framing run whose frames are safely stored in chunk name.
  void apply(const Framing& framing, const std::string& name, uint32_t key);
  // dump() without taking the mutex: false on failure, with bytes the stored bytes written
  // (0 when nothing could be framed).
  bool dumpLocked(uint32_t key, uint64_t& bytes);
  // A chunk name not in use yet: the current time in nanoseconds.
  std::string chunkName();
  // The meta block (with its length in front) of the given tables; stamps the record's times.
  std::vector<char> meta(const std::map<uint64_t, Frame>& frameTable,
                         const std::multimap<uint64_t, Side>& sideTable);
  // The meta block of the given tables and next frame id, as meta() makes it without stamping the
  // times; with stored, its body is not compressed, so its size does not depend on the values.
  std::vector<char> metaBlock(const std::map<uint64_t, Frame>& frameTable,
                              const std::multimap<uint64_t, Side>& sideTable, uint64_t nextId,
                              bool stored) const;
  // The info block (with its length in front); sets the record's os and version.
  std::vector<char> info();
  // Where a dump of a new part lands: the landing (made at the first dump, unless chunks were
  // made before), or null for a chunk. Caller holds mutex.
  Landing* landingFor();
  // Reports a commit's rename that failed (errno tells why) of the temporary file made for path.
  void renameRefused(const std::string& path, const std::string& temporary);
  // out.commit() through the gate: its rename gives the part its name.
  Replacement::outcome_t commitThrough(Replacement& out) const;
  // Whether the plan lays the frames out exactly as they landed, so that they can stay there.
  bool landedInOrder(const ovik_plan::Plan& plan, const std::string& path) const;
  // Writes the header blocks before the landed frames and commits the landing: the room is fitted
  // to the header by whole blocks, and what is left of it is a frame of its own that no piece
  // names. refused: the file system cannot move the frames (nothing was written; copy them).
  // On success the plan's tables describe the file, that frame included.
  Replacement::outcome_t settle(const std::string& path, ovik_plan::Plan& plan, bool& refused);
  // The block before the frames: preamble, meta block and info block, or empty (reported) when
  // the blocks exceed what the reader takes.
  std::vector<char> headerBlock(const std::vector<char>& metaBlock, const std::vector<char>& infoBlock);
  // Stamps the information record's times for a write.
  void stamp();
  // The commit body: plans the new file, opens what it copies from, writes it through an atomic
  // replacement and then takes its tables. Caller holds mutex.
  bool commitLocked(const std::string& path);
  // commitLocked's steps. A new part that nothing was dumped for has its staged items framed here
  // into direct, to be written in place, each byte once; sources take over the frames' bytes.
  bool frameInPlace(CommitSources& sources, Framing& direct);
  // The new file's layout from the tables, with the frames of direct (null when nothing was
  // framed in place) as a chunk of their own.
  ovik_plan::plan_t planCommit(bool rewrite, const Framing* direct, ovik_plan::Plan& plan) const;
  // Once the new file is in place: its tables become the part's, the chunks it copied go, and
  // the items framed in place leave the staged ones.
  void adoptCommit(ovik_plan::Plan& plan, const Framing& direct);
  // Opens the file read and the chunks the plan copies from, each checked to hold what the plan
  // takes from it. False, with the failure logged, before anything is written.
  bool openSources(const std::string& path, bool rewrite, const ovik_plan::Plan& plan,
                   CommitSources& sources);
  // Writes the header blocks and the plan's copies into a replacement of the part file. Every
  // failure up to the rename is logged here.
  Replacement::outcome_t replace(const std::string& path, const ovik_plan::Plan& plan,
                                 CommitSources& sources);
  // Writes bytes [from, from + size) of the frames a commit framed in place.
  static bool writeRuns(Replacement& out, const CommitSources& sources, uint64_t from, uint64_t size);
  void event(uint64_t bytes, event_t kind) const;
  // Logs one message of the part file (or of its File) with the module tag in front: the format
  // and its arguments as for Log::print.
  static void report(const Log* log, const char* format, Log::flag_t flag, ...)
      __attribute__((format(printf, 2, 4)));
  // Logs that writing the file at path failed (as a warning, "<what> file [path] is failed"), with
  // the system's reason when error gives one: a full disk is the user's to mend. The reason
  // becomes failure()'s. Caller holds mutex.
  void writeFailed(const char* what, const std::string& path, int error);
  static constexpr const char* tag = "OVIK";

  OS os;
  uint64_t limitBox = defaultMaxBox;
  uint32_t limitFrame = defaultMaxFrame;
  uint32_t limitTail = defaultMinFrame;
  Version version{"2.0.0"};
  Seal sealing;
  uint16_t workers = 1;  // threads that encode the frames of one framing run
  Hash codec;
  Info information;
  File file;
  std::unique_ptr<Cache> cache;
  uint64_t next = 0;  // the next frame id; only grows
  state_t status = state_t::CLOSED;
  bool dumpFailed = false;  // guarded by mutex: a chunk could not be written; commits refuse
  uint64_t lastName = 0;    // guarded by mutex: the time in the last chunk or commit file name
  std::pair<dev_t, ino_t> lastCommitted{0, 0};  // guarded by mutex: what committedFile() gives
  Failure lastFailure;  // guarded by mutex: what failure() gives
  // Recursive: staging may open the part, and opening clears it, under the same lock.
  mutable std::recursive_mutex mutex;
  std::vector<char> injected;
  // guarded by mutex: per marked id, how many of its pieces (the first ones, in piece order)
  // existed when it was marked; pieces framed later survive the mark.
  std::map<uint64_t, uint64_t> removed;
  std::map<uint64_t, Buffer> staged;        // guarded by mutex
  std::map<uint64_t, Frame> frames;         // guarded by mutex
  std::map<uint64_t, Segment> segments;     // guarded by mutex: frames in the file read
  std::multimap<uint32_t, std::string> chunks;  // guarded by mutex: chunk names by key
  // guarded by mutex: the device and inode of each chunk made, as its descriptor told: only that
  // file is removed under its name
  std::map<std::string, std::pair<dev_t, ino_t>> chunksMade;
  std::multimap<uint64_t, Side> pieces;     // guarded by mutex: the side records
  // guarded by mutex: the frames of each chunk, in the order they were written
  std::map<std::string, std::vector<Segment>> chunkSegments;
  // guarded by mutex: the encoding buffers, kept from one framing run to the next until a commit
  std::vector<Encoding> encodings;
  std::unique_ptr<Landing> landing;  // guarded by mutex
  const Gate* making = nullptr;      // not owned
  bool madeHere = false;             // see fresh()
  // guarded by mutex: the memory of items a dump has written, by capacity, for reusable()
  std::multimap<size_t, std::vector<char>> spares;
  uint64_t spareBytes = 0;
  handler_t handler;
  const Framework* fmk;
  const Log* log;

  // ==== reader members ====

  // A part file opened read-only for one fetch or one frame load; closed when it goes out of
  // scope. Reads are positioned, so one open file serves any order of reads.
  class Source {
   public:
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    bool open(const std::string& path) noexcept { return open(AT_FDCWD, path); }
    // path relative to the folder open at folder. False with errno telling why.
    bool open(int folder, const std::string& path) noexcept;
    // Exactly size bytes at offset; false when the file holds fewer or the read fails.
    bool read(uint64_t offset, char* into, size_t size) const noexcept;
    uint64_t size() const noexcept { return length; }
    int fd() const noexcept { return descriptor.get(); }

   private:
    posix::Descriptor descriptor;
    uint64_t length = 0;  // the file's size when it was opened
  };
  // Whether the part's name holds a regular file (a link followed), and the part opened for
  // reading: both in the folder given to folder() when there is one, whatever its path stands for.
  bool partIsFile() const;
  bool openPart(Source& source) const;

  // Whether a meta block could be taken in.
  enum class parse_t : uint8_t { DONE = 0, DAMAGED = 1, SHORT = 2 };
  // The body of meta(): the decoded block applied to the part (or its refusal handled); DAMAGED
  // when the block is shorter than its counts and lengths claim or names impossible values, SHORT
  // when its body could not be decompressed for want of memory (nothing is taken).
  // With keep, the caller's block (which holds size bytes) is taken over when its tables can be
  // looked up where they lie: the part reads into empty tables and the records are in order.
  parse_t parseMeta(const char* block, size_t size, PageBuffer* keep);
  // The tables of a meta block added to the part's: frames it lists already keep their entries, and
  // pieces go after the items' earlier ones.
  void mergeTables(std::map<uint64_t, Frame>& readFrames, std::multimap<uint64_t, Side>& readSides);
  // Fills frames, pieces and segments from the tables kept where they lie, for an operation that
  // needs them whole (staging, deletion, dumping, committing, another meta block). Caller holds mutex.
  void takeTables();
  // The part's stored pieces and frame table entries, from the maps or where they lie.
  bool anyPieces() const;
  uint64_t pieceCount(uint64_t id) const;
  // Appends the pieces of id, in piece order.
  void piecesOf(uint64_t id, std::vector<Side>& out) const;
  bool pieceOf(uint64_t id, uint64_t n, Side& piece) const;
  bool frameOf(uint64_t id, Frame& entry) const;
  // Brings the piece a side names: checks it against its frame, loads and decodes the frame when
  // the cache does not hold the range, and copies the piece to where destination() says, asked
  // only once the piece is known to be there (a null destination checks without copying).
  bool fill(const Side& side, const std::function<char*()>& destination) const;
  // The decoded frame a side names, holding at least end bytes: shared from the cache, or read,
  // decoded and cached when it fits. A frame of a method whose library decodes a stretch at a time
  // (Inflate) is read and decoded only as far as end and the stored stretch that holds it, and that
  // prefix is what is cached; an end past a cached prefix decodes from the start again, at least
  // twice as far. A load from the file tells the handler bytes, or 0 when it fails; false,
  // reported, when the frame cannot be had or is shorter than end.
  bool load(const Side& side, uint64_t end, uint64_t bytes, Cache::Buffer& decoded) const;
  // load's step for a frame that is not decoded straight from the file a stretch at a time (an
  // encrypted frame, whose checksum covers all of it, or a method that cannot stop early): its
  // stored bytes read whole, then decrypted and decoded as far as want (at most bound) into
  // frame; whole tells whether that is the frame's whole decoded size. False, reported, when it
  // cannot be read or decoded.
  bool loadStored(const Frame& entry, const Source& source, uint64_t frameAt, uint64_t want,
                  uint64_t bound, Cache::Buffer& frame, bool& whole) const;
  // The frame table entry a side names, checked against it; false, reported, when there is none or
  // it is damaged.
  bool listed(const Side& side, Frame& entry) const;
  // A frame stored as it is, neither compressed nor encrypted: its pieces are its stored bytes.
  static bool storedAsIs(const Frame& entry) noexcept {
    return entry.method == Hash::method_t::NONE && entry.cipher == Hash::cipher_t::NONE;
  }
  // Opens the part file and finds where the frame a side names is stored (at, from the start of
  // the file), checked to lie within the file; reported when it fails. headRead tells whether the
  // payload offset could be read.
  bool locate(const Side& side, const Frame& entry, Source& source, uint64_t& at,
              bool& headRead) const;
  // The piece a side names, read from the file by its byte range alone (a clear frame not held by
  // the cache), into where destination() says; the handler is told as for a frame load.
  bool readRange(const Side& side, const Frame& entry, const std::function<char*()>& destination) const;
  struct Announcement;
  // Decrypts an encrypted frame into plain and checks its checksum: the frame data are then the
  // bytes of plain after the checksum. Warns about a frame stored in the clear in a part that
  // says it is encrypted (then plain is left empty and the stored bytes are the data).
  bool decrypt(const Frame& entry, const char* stored, size_t size, std::vector<char>& plain) const;
  // Decompresses frame data into out. The first try is capped at what the side records need; a
  // frame that yields more (its tail pieces were deleted by a rewrite, which keeps frames whole)
  // is tried again up to the largest frame a writer makes. Neither passes maxBox or the 4 GiB a
  // frame's 32-bit fields can describe.
  bool expand(const Frame& entry, const char* data, size_t size, std::vector<char>& out) const;
  // The most a frame may decode to: what its side records need, or the largest frame a writer
  // makes when that is more, never past maxBox or the 4 GiB its 32-bit fields can describe.
  uint64_t frameBound(uint64_t id) const;
  // Largest offset + length the side records name in a frame: what decoding it must yield.
  uint64_t frameEnd(uint64_t id) const;
  // The decoded size of a frame when it is known without decoding it, or was met before (a frame
  // decoded to its end, never a prefix); 0 when unknown.
  uint64_t decodedSize(const Frame& entry) const;
  // The pieces of an item of several pieces, in piece order, assembled into out.
  bool gather(uint64_t id, const std::vector<Side>& parts, std::vector<char>& out) const;
  // Runs one task per piece: on a pool of min(h / 2, pieces) workers, or on the calling thread
  // when no worker can be started. True when every task succeeded.
  bool parallel(size_t count, const std::function<bool(size_t)>& task) const;
  // One piece of stream(): the side and where it lands in its item.
  struct Wanted {
    uint64_t id = 0;
    uint64_t at = 0;
    Side side;
  };
  // The memory stream() reuses from frame to frame.
  struct StreamBuffers;
  // Hands reader the pieces of one frame (sorted by offset); false, reported, when they cannot be
  // had, with stopped set when reader said stop.
  bool streamFrame(const std::vector<Wanted>& group, StreamBuffers& buffers, const reader_t& reader,
                   bool& stopped) const;
  // streamFrame's steps, one per way a frame's stored bytes reach the pieces.
  struct FrameStream;

  bool encrypted = false;  // the encrypt flag of the file fetched; set before readers start
  // The meta body a part was opened from, while its tables (sorted, checked whole at the opening)
  // are looked up where they lie instead of in frames, pieces and segments, which stay empty: an
  // opening costs no node per record. Set and dropped under mutex; read without it as the maps are.
  struct StoredTables {
    PageBuffer block;               // the meta block as read, or the tables alone
    std::vector<char> expanded;     // the body decoded, when it was compressed
    ovik_format::Tables tables;     // in one of the two
  };
  std::unique_ptr<StoredTables> metaTables;
  mutable std::mutex readerMutex;
  mutable std::map<uint64_t, uint64_t> frameEnds;     // guarded by readerMutex
  mutable std::map<uint64_t, uint64_t> decodedSizes;  // guarded by readerMutex; whole sizes only
  // guarded by readerMutex: the items whose last read failed for a shortage, with its errno
  mutable std::map<uint64_t, int> shortages;
  std::atomic<int> unopened{0};  // the shortage the last failed opening of the file met, or 0
  // The shortage the read running on this thread met (see shortage()). The reader's steps answer
  // true or false and report where they fail; this carries the reason up to the item, which a
  // frame's failure alone would have called damaged.
  static thread_local int threadShortage;
  // Notes error as this thread's shortage when it is one; error is returned.
  static int noteShortage(int error) noexcept;
  // Notes error as the shortage of every item of ids, which a stream could not read for it.
  void shortOfAll(const std::vector<uint64_t>& ids, int error) noexcept;
  // Reports that the file at path cannot be opened, with the system's reason when error is a
  // shortage (noted as this thread's).
  static void reportUnopened(const Log* log, const std::string& path, int error);
};

}  // namespace brivok
