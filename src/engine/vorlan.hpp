#pragma once
// The container engine: one object holding the node tree of one container (walked from a source
// or read from an opened container), the indexes over it, the services it owns, the settings and
// the state its worker threads share. Every operation on a container is a method of this class;
// the implementation is split by concern, one file per section below.
//
// Tree invariants: the root has nid 0 and no node of its own; every node lives in exactly one
// inner map of `tree`, under its parent and its own nid; nids are unique. Pointers in `nodeIndex`,
// in search hits and in work queues point into `tree` and stay valid until the node is erased or
// the tree is cleared. `parents` and `nodeIndex` describe the same nodes as `tree` once `train`
// or opening has rebuilt them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chrono/chrono.hpp"
#include "container/exif.hpp"
#include "container/hash.hpp"
#include "container/ovik.hpp"
#include "engine/hnsw.hpp"
#include "engine/vorlan_format.hpp"
#include "runtime/callback.hpp"
#include "runtime/fs.hpp"
#include "runtime/lock.hpp"
#include "runtime/log.hpp"
#include "runtime/os.hpp"
#include "text/fmk.hpp"
#include "text/levenshtein.hpp"

namespace brivok {

class Vorlan {
 public:
  // ==== node model (records: vorlan_format.hpp; Signature, Addr: vorlan.cpp) ====

  using party_t = vorlan_format::party_t;
  using source_t = vorlan_format::source_t;
  using Head = vorlan_format::Head;
  using Index = vorlan_format::Index;
  using Catalog = vorlan_format::Catalog;

  // The change `update` applies.
  enum class method_t : uint8_t { ADD = 1, DEL = 2 };

  // A node in memory: its stored head, then the texts that are stored beside it or only known
  // in this run.
  struct Node : Head {
    std::string extension;    // without the dot; empty for folders
    std::string name;         // without the extension
    std::string src;          // the source root it was collected under; empty on later pieces
    std::string dislocation;  // NEW: the source base directory; else the file holding its data
  };

  // A search hit: the parent's nid and the node found.
  using hit_t = std::pair<uint64_t, const Node*>;

  // The names present per folder: (parent, CityHash64 of "name.ext" or the bare name), so that a
  // folder never holds two children of one type, name and extension.
  class Signature {
   public:
    Signature(const Framework* fmk, const Log* log) : framework(fmk), log(log) {}
    // Nothing for an empty name.
    void push(const std::string& name, const std::string& ext, uint64_t parent);
    // False for an empty name.
    bool check(const std::string& name, const std::string& ext, uint64_t parent) const;
    void clear();
    // The key hash of a name: a trailing '/' or NUL of the key text is dropped.
    uint64_t key(const std::string& name, const std::string& ext) const;

   private:
    std::set<std::pair<uint64_t, uint64_t>> keys;
    const Framework* framework;
    [[maybe_unused]] const Log* log;
  };

  // Source addresses of the nodes a walk made, so that a link's on-disk target becomes the nid
  // of the node made for it. Every piece of a cut file is recorded under its own nid, so a link
  // may name any piece: `firstPiece` turns it into the file.
  class Addr {
   public:
    explicit Addr(const Log* log) : log(log) {}
    // For nid != 0 and a non-empty address: drops a last '/' or NUL from the address (the
    // caller's string too), then records each of nid -> hash, hash -> nid, hash -> address
    // whose key is new (the first pair recorded wins).
    void push(uint64_t nid, std::string& address);
    void push(uint64_t nid, const std::string& address);
    // The address recorded for nid, or empty.
    std::string addr(uint64_t nid) const;
    // The nid recorded for the address (a last '/' or NUL dropped first, the caller's string
    // too), or 0.
    uint64_t nid(std::string& address) const;
    uint64_t nid(const std::string& address) const;
    void clear();

   private:
    static uint64_t key(std::string& address);
    std::unordered_map<uint64_t, std::string> addresses;  // hash -> address
    std::unordered_map<uint64_t, uint64_t> hashes;         // nid -> hash
    std::unordered_map<uint64_t, uint64_t> nids;           // hash -> nid
    [[maybe_unused]] const Log* log;
  };

  // Part-file limits handed to every part file the engine opens; 0 stands for that file's default.
  struct Limits {
    uint64_t maxBox = 0;
    uint32_t maxFrame = 0;
    uint32_t minFrame = 0;
    uint32_t maxCache = 0;
  };

  static constexpr uint64_t defaultFrameSize = 0x1F400000ULL;  // 500 MiB
  // Below this a frame cuts files into so many pieces that the 32-bit piece counts wrap.
  static constexpr uint64_t minFrameSize = 1ULL << 20;
  static constexpr Hash::method_t metadataMethod = Hash::method_t::BROTLI;

  // ==== construction, settings, edit protection, names, temporary paths: vorlan.cpp ====

  Vorlan(const Framework* fmk, const Log* log);
  ~Vorlan();
  Vorlan(const Vorlan&) = delete;
  Vorlan& operator=(const Vorlan&) = delete;
  Vorlan(Vorlan&&) = delete;
  Vorlan& operator=(Vorlan&&) = delete;

  // Empties the tree, its indexes, the metadata record and the part file's state; settings, the
  // black and white sets, the temporary list, lastNid and the counters stay.
  void clear();

  void editable(bool flag);
  void optimize(bool flag);
  // 0 stands for half the hardware threads (the hardware count itself when that is 0 or 1).
  void threads(uint16_t count);
  // A size text such as "1Gb". Refused with a warning, leaving 500 MiB: a text that reads as 0,
  // is not finite, gives less than 1 MiB, or whose half exceeds the largest item a part file
  // stores.
  void frameSize(const std::string& text);
  void methodCompress(Hash::method_t method);
  void crypto(const std::string& password, const std::string& salt, Hash::cipher_t cipher);
  // False, nothing kept, when the part file refuses the limits.
  bool scale(uint64_t maxBox, uint32_t maxFrame, uint32_t minFrame, uint32_t maxCache);
  void format(const std::string& dateFormat);
  void destination(const std::string& dir, const std::string& name);
  // A copy password the rules drop is dropped with a warning.
  void copypass(const std::string& text);
  void author(const Ovik::Info& info, const std::string& pass);

  // Whether the container may be changed; rewrites the editable flag from the metadata record.
  bool editable() const;
  // The nid of parent's child of this type and name (and extension, when one is given), or null.
  const uint64_t* checkNode(const std::string& name, const std::string& ext, uint64_t parent,
                            party_t type) const;
  // The nid of the file a FILE piece belongs to (its first piece); any other nid as it is. Needs
  // `nodeIndex`: a link recorded against a later piece (older containers) resolves to the file.
  uint64_t firstPiece(uint64_t nid) const;

  void addTemp(const Ovik& part);
  // Const because the stop check reaches it; the list it empties is guarded by tempMutex.
  void eraseTemp() const;

  // Settings as they stand.
  uint16_t threads() const noexcept { return threadCount; }
  uint64_t frameSize() const noexcept { return frameBytes; }
  bool optimize() const noexcept { return optimizeFlag; }
  Hash::method_t methodCompress() const noexcept { return method; }
  const Limits& scale() const noexcept { return limits; }
  const std::string& format() const noexcept { return dateFormat; }
  const std::string& destination() const noexcept { return destinationDir; }
  const std::string& name() const noexcept { return containerName; }
  const std::string& copypass() const noexcept { return copyDigest; }
  // Whether opening read the whole metadata record (right password, undamaged); a container
  // read only in part must not be rewritten.
  bool complete() const noexcept { return metadataComplete; }

  // The registry the tool writes its handlers into (see callbacks.hpp).
  Callback& handlers() noexcept { return events; }

  // Test hooks: the hardware thread count `threads(0)` reads (default: the machine's), and the
  // clock of node dates and time estimates.
  void hardware(unsigned count) noexcept { hardwareThreads = count; }
  void setClock(std::function<int64_t()> source);

  // ==== source scan and node creation: vorlan_scan.cpp ====

  bool src(const std::string& path, uint64_t parent);
  const uint64_t* createNode(const std::string& path, uint64_t parent);
  // The node's own bytes (its piece) from the file at path. False, reported, when the file
  // cannot be read or holds fewer bytes than the piece; an empty piece reads as empty.
  bool read(const Node* node, const std::string& path, std::vector<char>& data) const;
  void blacklist(const std::vector<std::string>& items);
  void whitelist(const std::vector<std::string>& items);

  // ==== metadata records: vorlan_records.cpp ====

  bool emplaceMetadata(Exif& record, uint64_t parent, const Node* node, uint64_t i) const;
  bool eraseMetadata(Exif& record, uint64_t i) const;

  // ==== packing: vorlan_pack.cpp ====

  bool vor();
  // The shared worker: writes into container, recording its dumps under the key part.
  void intract(std::queue<const Node*>&& queue, Ovik& container, uint32_t part, uint64_t total) noexcept;
  // The segmented worker: its own part files, the first numbered part.
  void intract(std::queue<const Node*>&& queue, uint32_t part, uint64_t total) noexcept;

  // ==== opening: vorlan_open.cpp ====

  bool vorlan(const std::string& path);

  // ==== extraction: vorlan_extract.cpp ====

  bool unvor(uint64_t nid);
  bool unvor(const std::vector<uint64_t>& nids);
  void extract(std::queue<const Node*>&& queue, uint64_t total);
  bool write(const Node* node, const std::string& path, const std::vector<char>& buffer, uint64_t offset,
             uint64_t total) const;

  // ==== diagnostic: vorlan_diagnostic.cpp ====

  uint8_t diagnostic();

  // ==== editing: vorlan_edit.cpp ====

  bool update(uint64_t nid, method_t how, bool recursive, bool commit);
  bool commit();
  bool move(uint64_t nid, uint64_t dest);
  bool rename(uint64_t nid, const std::string& name);
  uint64_t folder(const std::string& name, uint64_t parent, bool flag);
  uint64_t symlink(const std::string& name, uint64_t target, uint64_t parent);

  // ==== name search: vorlan_search.cpp ====

  // Both normalise the caller's string in place.
  std::wstring& truncation(std::wstring& name) const;
  std::vector<float> vec(std::wstring& name) const;
  void train() noexcept;
  std::vector<char> index() const;
  // False when the catalog is refused (the caller then trains).
  bool index(const std::vector<char>& bytes) noexcept;
  std::vector<hit_t> search(const std::string& name, uint64_t nid, bool absolute, bool exact) const;

  // ==== progress events and time estimates: vorlan_progress.cpp (buffers: vorlan.cpp) ====

  void callback(const Callback& cb);
  void buffers(uint64_t bytes, Ovik::event_t event) noexcept;
  void percent(uint64_t bytes, uint64_t total);
  std::pair<uint32_t, std::string> dimension(uint32_t seconds) const;
  bool stopProcess() const;
  void endProcess();
  float rate(float a, float b) const;

  // ==== tree queries: vorlan_tree.cpp ====

  std::vector<const Node*> nodes(uint64_t nid) const;
  std::string path(uint64_t nid, bool full) const;
  uint64_t size(uint64_t nid) const;
  uint64_t count(uint64_t nid) const;
  std::pair<uint64_t, const Node*> node(uint64_t nid) const;
  uint64_t folder(uint64_t nid);
  std::set<uint64_t> chunks(uint64_t nid) const;
  uint64_t parts() const;
  void schema(std::multimap<uint64_t, const Node*>& out, uint64_t nid) const;
  bool isInFolder(uint64_t nid, uint64_t folder) const;
  bool isInLinkFolder(uint64_t nid) const;
  Ovik::Info author(const std::string& path);
  bool encrypt(const std::string& path) const;
  bool segmentation() const;
  std::string version() const;

  // ==== stored node readers: vorlan_read.cpp ====

  std::vector<char> data(uint64_t nid);
  std::string base64(uint64_t nid);
  uint64_t symlink(uint64_t nid) const;

 private:
  // Tests reach the engine's state through a probe of their own (each test program defines it).
  friend struct VorlanProbe;

  // ==== private helpers, one block per file (each file adds only to its own block) ====

  // vorlan.cpp
  // "Copy password is not used: %s" with the reason, and the digest emptied.
  void dropCopypass(const char* reason);

  // vorlan_scan.cpp
  // vorlan_records.cpp
  // vorlan_pack.cpp
  // vorlan_open.cpp
  // vorlan_extract.cpp: the records of one part file being read and of one node taken from it.
  struct Export;
  struct Item;
  // vorlan_diagnostic.cpp
  // vorlan_edit.cpp
  // vorlan_search.cpp
  // vorlan_progress.cpp
  // vorlan_tree.cpp
  // vorlan_read.cpp

  // ==== members, in construction order ====

  // Settings. None is locked: they are set before an operation starts its workers.
  mutable bool editableFlag = true;  // rewritten by the const editable()
  bool optimizeFlag = true;
  std::string password;
  std::string salt;
  std::string destinationDir;
  std::string containerName;
  std::string sourceRoot;
  std::string dateFormat;
  std::string copyDigest;  // lower-case hex SHA-1 of the copy password
  std::string sourceBase;  // the source root for a directory, else its parent directory
  uint64_t vectorCount = 0;
  uint16_t threadCount = 0;
  uint64_t frameBytes = defaultFrameSize;

  // Services.
  OS os;
  FS fs;
  Levenshtein levenshtein;

  mutable std::mutex tempMutex;     // tempPaths
  mutable std::mutex writtenMutex;  // writtenNids in the packing workers; with optimize, each
                                    // read of an extraction worker from a part file
  mutable std::mutex dataMutex;     // linkRecords in the packing workers; positioned writes of
                                    // the pieces of multi-piece files during extraction
  mutable std::mutex nodesMutex;     // each call of the "nodes" handler
  mutable std::mutex buffersMutex;   // each call of the "buffers" handler
  mutable std::mutex progressMutex;  // percent's counters and its call of the "progress" handler

  Signature signature;
  Hash hash;
  HNSW hnsw;
  Exif exif;  // the container's metadata record
  Addr addr;
  // The part file of the container this engine opened or describes; holds the author record.
  // Mutable: its look-ups (has, get, Version) read the file on first use.
  mutable Ovik ovik;
  Limits limits;
  Locker locker;  // container-write lock pair of the packing workers
  Chrono chrono;
  Callback events;  // "nodes", "buffers", "progress"
  Hash::method_t method = Hash::method_t::NONE;
  Hash::cipher_t cipher = Hash::cipher_t::AES128;

  // Shared with the workers.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> lastNid{0};  // the last nid issued; the next is fetch_add(1) + 1
  std::atomic<uint64_t> etaStart{0};  // ms since 1970; written by percent only
  std::atomic<uint64_t> doneBytes{0};
  std::atomic<uint32_t> partCounter{0};  // the last part file number segmented packing took
  std::set<uint64_t> writtenNids;        // writtenMutex while packing workers run
  mutable std::unordered_set<std::string> tempPaths;  // tempMutex
  std::unordered_set<std::string> blackSet;
  std::unordered_set<std::string> whiteSet;
  mutable std::map<uint64_t, std::string> pathCache;  // nid -> path, filled by path()
  std::map<uint64_t, uint64_t> parents;                // nid -> parent nid
  std::map<wchar_t, uint8_t> letters;                  // letter classes of name search
  std::map<uint64_t, const Node*> nodeIndex;           // nid -> node in tree
  std::map<uint64_t, std::vector<char>> linkRecords;   // dataMutex while packing workers run
  std::map<uint64_t, std::map<uint64_t, Node>> tree;   // parent -> (nid -> node); owns the nodes

  // Set by opening, read by editing.
  bool metadataComplete = true;
  // What threads(0) halves; the machine's count unless a test sets it.
  unsigned hardwareThreads;

  const Framework* framework;
  const Log* log;
};

// ==== rules that need no engine state (tested by tables) ====

namespace vorlan_rules {

// vorlan.cpp
// The thread count `threads(n)` keeps: n itself, or for 0 half of hardware (hardware itself when
// it is 0 or 1), cut to 16 bits.
uint16_t threadsFor(uint16_t requested, unsigned hardware) noexcept;
// The frame size a byte count read from a size text stands for, or 0 when it is refused: not
// finite, below 1 MiB, beyond 64 bits, or with a half (a piece) larger than maxBox.
uint64_t frameSizeFor(double bytes, uint64_t maxBox) noexcept;
// Equal lengths and bytes, in time that depends on the lengths only.
bool sameDigest(const std::string& first, const std::string& second) noexcept;
// The class of a letter in name vectors: the 112-pair list, a space twice, so 111 letters.
const std::map<wchar_t, uint8_t>& letterClasses();

}  // namespace vorlan_rules

}  // namespace brivok
