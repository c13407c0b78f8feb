#pragma once
// The container engine: one object holding the node tree of one container (walked from a source
// or read from an opened container), the indexes over it, the services it owns, the settings and
// the state its worker threads share. Every operation on a container is a method of this class;
// the implementation is split by concern, one file per section below.
//
// The node tree and its indexes are a `Tree` (tree.hpp), which keeps their invariants; `train`
// and opening index it once its nodes are placed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chrono/chrono.hpp"
#include "container/exif.hpp"
#include "container/hash.hpp"
#include "container/ovik.hpp"
#include "container/seal.hpp"
#include "engine/flat_table.hpp"
#include "engine/name_index.hpp"
#include "engine/node.hpp"
#include "engine/placing_journal.hpp"
#include "engine/tree.hpp"
#include "engine/vorlan_format.hpp"
#include "runtime/callback.hpp"
#include "runtime/fs.hpp"
#include "runtime/gate.hpp"
#include "runtime/lock.hpp"
#include "runtime/log.hpp"
#include "runtime/os.hpp"
#include "runtime/safe_path.hpp"
#include "text/fmk.hpp"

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

  using Node = brivok::Node;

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
    // push, and whether the name was new there (check before it, in one look); true for an empty
    // name, which is never recorded.
    bool add(const std::string& name, const std::string& ext, uint64_t parent);
    void clear();
    // The key hash of a name: a trailing '/' or NUL of the key text is dropped.
    uint64_t key(const std::string& name, const std::string& ext) const;

   private:
    FlatTable<std::pair<uint64_t, uint64_t>, NoValue> keys;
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
    // The address (already trimmed) under its hash, unless the hash is known; nid -> its entry.
    void record(uint64_t nid, std::string_view address);
    // The first nid and address recorded under one hash; the address is text[offset, +length].
    struct Entry {
      uint64_t nid;
      size_t offset;
      size_t length;
    };
    std::string text;  // every address recorded, one after another: no allocation per address
    std::vector<Entry> entries;
    FlatTable<uint64_t, uint32_t> byHash;  // address hash -> entry
    FlatTable<uint64_t, uint32_t> byNid;   // nid -> entry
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
  // How data, the metadata record and every part file are sealed, handed down to each of them
  // now and to every part file opened later. methodCompress() and crypto() change their part of
  // it.
  void seal(const Seal& value);
  void methodCompress(Hash::method_t method);
  void crypto(const std::string& password, const std::string& salt, Hash::cipher_t cipher);
  // False, nothing kept, when the part file refuses the limits.
  bool scale(uint64_t maxBox, uint32_t maxFrame, uint32_t minFrame, uint32_t maxCache);
  void format(const std::string& dateFormat);
  // The directory packing and extraction write into, made when missing; an empty one stands for
  // the working directory. False, reported, with no destination kept, when dir is not a
  // directory and cannot be made one.
  bool destination(const std::string& dir, const std::string& name);
  // A copy password the rules drop is dropped with a warning.
  void copypass(const std::string& text);
  void author(const Ovik::Info& info, const std::string& pass);

  // Whether the container may be changed; rewrites the editable flag from the metadata record.
  bool editable() const;
  // The nid of parent's child of this type and name (and extension, when one is given), or null.
  const uint64_t* checkNode(const std::string& name, const std::string& ext, uint64_t parent,
                            party_t type) const;
  // Whether name is free in folder parent for a new node or for self: no other node of any kind
  // reads as name there. Reports the clash.
  bool vacant(const std::string& name, uint64_t parent, uint64_t self = 0) const;
  // Whether parent is a folder of the tree that a new node can go into: the root (0) or a folder
  // node, never a file or a link. Reports the refusal.
  bool folderAllowed(uint64_t parent) const;
  // The nid of the file a FILE piece belongs to (its first piece); any other nid as it is. Needs
  // the tree's index: a link recorded against a later piece (older containers) resolves to the
  // file.
  uint64_t firstPiece(uint64_t nid) const;

  void addTemp(const Ovik& part);
  // Const because the stop check reaches it; the list it empties is guarded by tempMutex.
  void eraseTemp() const;
  // For a run ended by a signal, which does not come back to the extraction it cuts short: the
  // files the extraction in hand has not finished go (the temporaries beside existing targets,
  // which stay as they were, and new files not yet whole), and it makes or renames no file
  // after. Safe from any thread while the workers run.
  void abandonExtraction() const;
  // For a run ended by a signal, before it removes the run's staged files (among them the old
  // part files a packing has moved aside): waits until no packing is placing its files, nor an
  // addition giving its new part files their names and committing the main file that names
  // them, and keeps any from starting, for the rest of the process, which must end without
  // coming back. The container is then the old one whole, or the new one in place, or the old
  // one put back.
  void holdPlacing() const;
  // For a run ended by a signal, before it removes the run's staged and temporary files: waits
  // until no part file is making a file beside the container (a dump's chunk or landing, a
  // commit's temporary) or renaming one into its name, and keeps any from starting, for the
  // rest of the process, which must end without coming back. Only those steps are waited for,
  // never the encoding between them. Taken after holdPlacing: the placing never waits for it.
  void holdWriting() const;
  // For a run that reads the container without its lock, which a change may replace file by file
  // under it: whether the container was changed since the run began reading it, asked from any
  // thread before a read's failure is reported (bytes of two versions read as one may look
  // damaged) and before extraction leaves a file under its name. Once it says so, reading stops
  // without a word and no file is put in place: the run says the container changed. None: never
  // asked.
  void readChanges(std::function<bool()> changed) { changedUnder = std::move(changed); }
  // The note of a placing cut short that no run can finish (its names hold what it does not name:
  // a copy of the folder, a restore), by device and inode, over which this run packs a new
  // container: its placing's note takes the note's name from that one, once it is whole.
  void replaceNote(std::pair<dev_t, ino_t> note) { noteReplaced = note; }

  // Settings as they stand.
  uint16_t threads() const noexcept { return threadCount; }
  // The worker threads a run starts: only the low 8 bits of the count set count there.
  uint8_t workerThreads() const noexcept { return static_cast<uint8_t>(threadCount & 0xFF); }
  uint64_t frameSize() const noexcept { return frameBytes; }
  bool optimize() const noexcept { return optimizeFlag; }
  Hash::method_t methodCompress() const noexcept { return sealing.method; }
  const Seal& seal() const noexcept { return sealing; }
  const Limits& scale() const noexcept { return limits; }
  const std::string& format() const noexcept { return dateFormat; }
  const std::string& destination() const noexcept { return destinationDir; }
  // The destination folder as destination() opened and checked it (O_PATH), or -1: a pack makes,
  // renames and removes its files there, whatever the folder's path stands for meanwhile.
  int destinationFolder() const noexcept { return destinationAt.valid() ? destinationAt.get() : -1; }
  // The folder of the container vorlan() opened, as it was when its main file was read, or -1: an
  // edit makes, renames and removes every file of its run there, whatever the folder's path stands
  // for meanwhile.
  int containerFolder() const noexcept { return containerAt.valid() ? containerAt.get() : -1; }
  const std::string& name() const noexcept { return containerName; }
  const std::string& copypass() const noexcept { return copyDigest; }
  // Whether opening read the whole metadata record (right password, undamaged); a container
  // read only in part must not be rewritten.
  bool complete() const noexcept { return metadataComplete; }
  // Whether path is one of the files packing into the destination writes (main file, part files,
  // their staged names and temporaries, the lock file): a source tree holding the destination
  // must not pack the container into itself.
  bool ownContainerFile(const std::string& path) const;

  // The registry the tool writes its handlers into (see callbacks.hpp).
  Callback& handlers() noexcept { return events; }

  // Test hooks: the hardware thread count `threads(0)` reads (default: the machine's), and the
  // clock of node dates and time estimates.
  void hardware(unsigned count) noexcept { hardwareThreads = count; }
  void setClock(std::function<int64_t()> source);
  // Called with a NEW file's path just before packing opens it, on the worker that reads it: a
  // test changes the tree there, between the scan and the read.
  void beforeRead(std::function<void(const std::string& path)> hook) { readHook = std::move(hook); }

  // ==== source scan and node creation: vorlan_scan.cpp ====

  bool src(const std::string& path, uint64_t parent);
  const uint64_t* createNode(const std::string& path, uint64_t parent);
  // The node's own bytes (its piece) from the file at path. False, reported, when the file
  // cannot be read or holds fewer bytes than the piece; an empty piece reads as empty. The
  // buffer comes from the spares of the part file it is staged into, when one is given.
  // The file is opened without following a link below the node's source base, and must still be
  // the file the scan found.
  bool read(const Node* node, const std::string& path, std::vector<char>& data,
            Ovik* spares = nullptr) const;
  void blacklist(const std::vector<std::string>& items);
  void whitelist(const std::vector<std::string>& items);
  // The links the last walk left out because their target does not exist (each one reported).
  uint64_t linksLeftOut() const noexcept { return danglingLinks; }
  // The FIFOs, sockets and devices the last walk left out (each one reported): the format has no
  // node for them.
  uint64_t specialsLeftOut() const noexcept { return specialFiles; }

  // ==== metadata records: vorlan_records.cpp ====

  bool emplaceMetadata(Exif& record, uint64_t parent, const Node* node, uint64_t i) const;
  // The records of one node at position i, its head given.
  bool emplaceRecords(Exif& record, uint64_t parent, const Node* node, uint64_t i, const Head& head) const;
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

  // Everything a container names is created below the destination only: a name that is not one
  // path component, a node under a non-folder, a piece beyond its file's size or a relative link
  // leaving the destination is refused, and no symbolic link on the way is ever followed. False
  // when there is nothing to extract into or from, on a stop request, and when any node could not
  // be extracted (each one reported); true for a nid that names no node.
  bool unvor(uint64_t nid);
  bool unvor(const std::vector<uint64_t>& nids);
  // The worker: writes the files of the queue and reads the link records, whose links are made
  // once every worker is done. Called by unvor, which computed every target beforehand.
  void extract(std::queue<const Node*>&& queue, uint64_t total);
  // One block of a node's bytes at offset within the node, into the target file at path (which
  // must lie below the destination), within a run of unvor or extract. False, reported, when it
  // is not written. The worker that calls it counts the progress and names the file.
  bool write(const Node* node, const std::string& path, const std::vector<char>& buffer, uint64_t offset,
             uint64_t total) const;

  // ==== diagnostic: vorlan_diagnostic.cpp ====

  uint8_t diagnostic();

  // ==== editing: vorlan_edit.cpp ====

  bool update(uint64_t nid, method_t how, bool recursive, bool commit);
  bool commit();
  bool move(uint64_t nid, uint64_t dest);
  bool rename(uint64_t nid, const std::string& name);
  // mode: the permission bits a new folder stores (those of the directory it is made for).
  uint64_t folder(const std::string& name, uint64_t parent, bool flag, uint32_t mode = 0);
  uint64_t symlink(const std::string& name, uint64_t target, uint64_t parent);

  // ==== name search: vorlan_search.cpp ====

  // Both normalise the caller's string in place.
  std::wstring& truncation(std::wstring& name) const;
  std::vector<float> vec(std::wstring& name) const;
  void train() noexcept;
  // train() for the caller to fail: a want of memory goes on as std::bad_alloc.
  void indexNames();
  std::vector<char> index() const;
  // False when the catalog is refused (the caller then trains). Everything in it is checked
  // here; its graph is built when a query or the stored catalog first needs it.
  bool index(const std::vector<char>& bytes) noexcept;
  // The nodes whose names answer the query: every name that is the query (under the search's
  // case rule) first, then the others. A name or query that is not UTF-8 is matched by its bytes.
  // A search that runs out of memory throws std::bad_alloc: it has no answer to give.
  std::vector<hit_t> search(const std::string& name, uint64_t nid, bool absolute, bool exact) const;

  // ==== progress events and time estimates: vorlan_progress.cpp (buffers: vorlan.cpp) ====

  void callback(const Callback& cb);
  void buffers(uint64_t bytes, Ovik::event_t event) noexcept;
  void percent(uint64_t bytes, uint64_t total);
  std::pair<uint32_t, std::string> dimension(uint32_t seconds) const;
  bool stopProcess() const;
  // Whether the container read was changed under the run (readChanges): asked before a failure
  // to read it is reported, and before an extracted file stands under its name. False for a run
  // that set no check.
  bool changedUnderRead() const;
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
  // The part files the opened container's record names (the dislocations of its PART nodes).
  std::set<std::string> partFiles() const;
  void schema(std::multimap<uint64_t, const Node*>& out, uint64_t nid) const;
  bool isInFolder(uint64_t nid, uint64_t folder) const;
  bool isInLinkFolder(uint64_t nid) const;
  Ovik::Info author(const std::string& path);
  // Whether the container at path is encrypted; none, said, when path is no container.
  std::optional<bool> encrypt(const std::string& path) const;
  // The cipher the record of the container at path is sealed with, the one every edit keeps
  // (NONE for a record in the clear); none, said, when path is no container, and none when its
  // record names no cipher this build knows.
  std::optional<Hash::cipher_t> recordCipher(const std::string& path) const;
  bool segmentation() const;
  std::string version() const;
  // The container-format version this build writes, as "2.0.0".
  static std::string writtenVersion();

  // ==== stored node readers: vorlan_read.cpp ====

  std::vector<char> data(uint64_t nid);
  std::string base64(uint64_t nid);
  uint64_t symlink(uint64_t nid) const;
  // The node a link names: its nid, 0 for the root of the tree; none when the link names a place
  // outside the container (or cannot be read).
  std::optional<uint64_t> linked(uint64_t nid) const;

 private:
  // Tests reach the engine's state through a probe of their own (each test program defines it).
  friend struct VorlanProbe;

  // ==== private helpers, one block per file (each file adds only to its own block) ====

  // vorlan.cpp
  // "Copy password is not used: %s" with the reason, and the digest emptied.
  void dropCopypass(const char* reason);

  // vorlan_scan.cpp
  // What one look at an entry found: its own kind (links not followed), the permission bits and
  // size with links followed, and whether a link leads to a directory.
  struct Found {
    FS::type_t type = FS::type_t::NONE;
    bool toDir = false;
    bool dangling = false;  // a link whose target is missing
    uint32_t mode = 0;
    uint64_t size = 0;
    uint64_t device = 0;  // of the entry itself, a link not followed
    uint64_t inode = 0;
  };
  Found look(const std::string& path) const;
  // The same look at the entry leaf of an open directory.
  Found look(int directory, const char* leaf) const;
  // createNode with the entry already looked at: the walk looks at every entry once.
  const uint64_t* createNode(const std::string& path, uint64_t parent, const Found& found);
  // Whether a file or link is kept by the black and white sets.
  bool passes(const std::string& path, bool toDir) const;
  void walk(const std::string& root, uint64_t parent, uint64_t total);
  // Reports the link at leaf of the open directory (path) whose target does not exist, left out
  // of the tree, and counts it.
  void leftOut(int directory, const char* leaf, const std::string& path);
  uint64_t danglingLinks = 0;
  // Reports the entry at leaf of the open directory (path) that is neither a file, a folder nor a
  // link: a special file is left out and counted, an entry that cannot be looked at fails the walk.
  void special(int directory, const char* leaf, const std::string& path);
  uint64_t specialFiles = 0;
  // Warns that the folder at path, named leaf, is packed although a list names it: the lists
  // name files, and a user who wrote a folder's name would otherwise believe it left out.
  void listedFolder(const char* leaf, const std::string& path) const;
  // Reports what the walk could not read (a folder's entries, an entry) and fails the walk: a
  // tree packed without it would be taken for the whole tree.
  void unreadable(const std::string& path, int error);
  bool unread = false;
  // Files (by their first piece) a read has failed in: each piece of a file fails alike, and the
  // file is named once. Workers read at the same time.
  mutable std::mutex unreadMutex;
  mutable std::set<uint64_t> unreadFiles;
  // The "nodes" handler, under nodesMutex, when one is registered.
  void announce(const std::string& text);

  // vorlan_links.cpp
  // The place a link on disk names, one step: its text taken from the link's own folder, "." and
  // ".." applied to the folders as they are on disk, the last component not followed. Absolute;
  // empty when the link cannot be read.
  std::string linkPlace(const std::string& link) const;
  // What a place on disk is in the tree the walk of root made: the node made from it, or the
  // folder the walk filled for root itself; none for a place outside root or one left out.
  // physical is set to the place with its folders resolved.
  std::optional<uint64_t> nodeAt(const std::string& place, const std::string& root,
                                 std::string& physical) const;
  // The record of a link to the node nid of this tree (0: the root), as every writer stores it;
  // empty when the node has no path.
  std::vector<char> innerRecord(uint64_t nid) const;
  uint64_t sourceFolder = 0;  // the folder the last walk filled (0: the root)

  // vorlan_records.cpp
  // Where one packing queue puts every node it finishes: what take() sets in each node.
  struct Finish {
    uint32_t part = 0;
    source_t source = source_t{0};
  };
  // The records of every node in tree order from position 0; the positions visited, which is the
  // record's "count". With finish, every node counts as finished there, and the fields take()
  // sets are not read, so that the records can be made while the queue is still being packed.
  uint64_t emplaceTree(Exif& record, const Finish* finish = nullptr) const;
  // The container's serialised metadata record (node records, global keys, search index), empty
  // when it cannot be made; finish as for emplaceTree.
  std::vector<char> packedRecord(bool segmented, const Finish* finish = nullptr) const;
  // Whether every node was finished as finish tells, so that a record made early holds what
  // packedRecord would make now. Runs after the workers.
  bool finishedAs(const Finish& finish) const;

  // vorlan_pack.cpp: the files one run of the packing workers writes (vorlan_packing.hpp).
  struct Packing;
  // What a worker made of one node.
  enum class staged_t : uint8_t {
    DONE,      // staged, or nothing to stage (folders, empty files): the node may be recorded
    LEFT_OUT,  // its data could not be had: never recorded, the run fails
    STOP,      // the source directory is gone: the worker ends its queue
  };
  staged_t stage(const Node* node, Ovik& part, bool segmented);
  // The next node of a worker's queue staged into part (number n): the node finished, its part
  // and source set, or null when it was left out; ended is set when the queue ends here.
  Node* take(std::queue<const Node*>& queue, Ovik& part, uint32_t number, bool segmented, Packing& run, bool& ended);
  // The link record of a NEW link at path; empty when the link cannot be read.
  std::vector<char> linkRecord(const Node* node, const std::string& path) const;
  // Drops nodes (with what lies below them) from the tree and rebuilds the indexes over it.
  void forget(const std::set<uint64_t>& nids);
  // The nodes of the tree no worker finished (every piece of a file one of whose pieces is
  // missing): they must not be recorded.
  std::set<uint64_t> unfinished() const;
  // Whether the main file's name of a packing holds nothing, or a file the run may replace (the
  // runner's or the folder owner's where others may write); false, reported, otherwise. Asked
  // before anything is written, and again when the files are put in place.
  bool mainNameFree(const Packing& run) const;
  // Gives the part the run's folder when it holds one; false, reported, when that fails.
  bool placeIn(Ovik& part, const Packing& run) const;
  // Puts a run's committed files in place of the old ones, the main file last; old names the
  // part files of the container replaced, which go where the new one does not use them (none
  // when the old record cannot be read: then a file at a new part file's name is taken only when
  // it passes for a part file of the old main file, and no other goes). Every name is checked
  // first, and each staged name must still hold the file the run wrote there; false, reported,
  // with every file of the old container as it was, when a name may not be taken or a rename
  // fails. A note (placing_journal) is on disk from the first rename until one container is whole.
  bool install(Packing& run, const std::optional<std::set<uint32_t>>& old);
  // The note an addition keeps on disk while its new part files hold their names and the main
  // file that names them is not yet committed: its leaf beside the container, and the owner of
  // the old main file, whose files (the note and the part files among them) the run may act on.
  struct AdditionNote {
    std::string leaf;  // empty: no note
    uid_t owner = 0;
  };
  // Writes the note of an addition's placing (placing_journal: the new part files at free names,
  // the old main file that the commit replaces) before the first part file takes its name. An
  // empty leaf, reported, when it cannot be written: nothing may be renamed then.
  AdditionNote noteAddition(const Packing& run);
  // Once the main file's commit succeeded or failed: the next run's finishing of the note, done
  // now. While the old main file stands, the part files the note names go (each only while it is
  // the file the run wrote, the runner's or the owner's, of one name); once the new one stands,
  // the note just goes. PUT_BACK: the old container stands again, without the run's part files;
  // UNRESOLVED, reported: a name holds a file the run cannot account for, and the note stays.
  placing_journal::finish_t settleAddition(const Packing& run, const AdditionNote& note);
  // Held by install from its first rename until every file of one container is in place, by an
  // addition from its part files' renames until its main file names them, and by holdPlacing
  // until the process ends.
  mutable std::mutex placingMutex;
  std::optional<std::pair<dev_t, ino_t>> noteReplaced;
  // Passed through by every part file the engine writes, the main file among them, whenever it
  // makes a file or renames one into its name; closed by holdWriting.
  Gate writing;
  // The mark of one run's staged names: the time and the process, digits only.
  std::string runMark() const;
  // Renames the run's committed part files to their own names where nothing is; each one placed
  // is noted in the run. False, reported, at the first that cannot be.
  bool placeParts(Packing& run);
  // The number of the next part file a worker of run starts; 0, said once, when an addition has
  // none left.
  uint32_t nextPart(Packing& run);
  // vor()'s steps, in the order it takes them.
  struct PackPlan;
  struct EarlyRecord;
  // Leaves out of the tree the files of the container being written, when the source tree holds
  // the destination; false, reported, when nothing is left to pack.
  bool leaveOutOwnContainer();
  // Says that the tree to pack is empty; false.
  bool nothingToPack() const;
  // The threads and the segmentation of a packing of the tree as it stands, and the name index
  // started beside the workers with the processors they leave.
  PackPlan planPacking();
  // The tree shared out over queues packed by worker threads (on this one when a thread cannot
  // be started).
  void runWorkers(const PackPlan& plan, Ovik& main);
  // The whole tree as one queue packed on this thread, with the record made beside it when the
  // tree goes into the main file.
  void runQueue(const PackPlan& plan, Ovik& main, EarlyRecord& early);
  // After the workers: what no worker finished dropped, and the record (the early one when it
  // still holds) committed into the main file. False, reported, when the run failed or the
  // record cannot be written.
  bool finishRecord(Packing& run, const PackPlan& plan, Ovik& main, EarlyRecord& early);
  // Set by vor (and by the editing that reuses the workers) while the workers run.
  Packing* packing = nullptr;
  // Work is split over threads above this many bytes; a member only so that tests can pack small
  // trees the way large ones go.
  uint64_t splitBytes = 0x1F400000ULL;
  // A worker dumps once it has staged this many bytes: the dumps land where they stay in the new
  // file, and the memory of one dump serves the next, so what packing holds stays near this
  // however large the tree. A member for the same tests.
  uint64_t dumpBytes = 0x2000000ULL;  // 32 MiB
  // What a worker stages between dumps into this part: dumpBytes, or more for the codec whose
  // window reaches past one dump (every dump closes its frames, and matches across it are lost).
  uint64_t dumpEvery(const Ovik& part) const noexcept;
  // vorlan_open.cpp
  // Loads the node records of index positions [0, positions) into the tree: records that cannot
  // describe a node of this tree are skipped with a warning. The largest nid the records name
  // (skipped ones too) goes into largest; the (parent, nid) of every node added, into added.
  void loadNodes(uint64_t positions, bool segmented, const std::string& file, const std::string& name,
                 uint64_t& largest, std::vector<std::pair<uint64_t, uint64_t>>& added);
  // loadNodes' first step: the index, head and text records of positions [0, count) read where
  // they lie in the metadata record (the engine's own, or another container's), nothing checked
  // yet.
  struct NodeRecords;
  void readNodeRecords(const Exif& record, size_t count, NodeRecords& records) const;
  // The numbers of the part files the record of the container at file names (its nodes' data);
  // none when that record cannot be read whole with the engine's sealing.
  std::optional<std::set<uint32_t>> recordedParts(const std::string& file) const;
  // Leaves out, with a warning, every node whose parent chain does not reach the root through
  // folders.
  void dropUnreachable();
  // vorlan_extract.cpp: the records of one part file being read and of one node taken from it.
  struct Export;
  struct Item;
  // What the workers of one extraction share: every target, computed before they start, and the
  // links to make once they are done; whether any node failed.
  struct Run;
  struct Link;
  // The run unvor (or a lone extract) has in hand; null between runs. Set on the calling thread
  // before any worker starts and cleared after they are joined, both under runningMutex, which
  // abandonExtraction holds while it reaches the run from another thread.
  Run* running = nullptr;
  mutable std::mutex runningMutex;
  // Makes run (or none) the one in hand.
  void inHand(Run* run);
  // Above this many bytes a run is worth worker threads (not the frame size); tests lower it.
  uint64_t threadBytes = 0x1F400000ULL;
  // Opens the destination for the run and makes it the one in hand; false, reported, when it
  // cannot be opened.
  bool start(Run& run);
  // Gives the node, and each ancestor it reaches first, its target in the run, or refuses it with
  // a warning (and its subtree silently): a name that is not one path component, a parent that is
  // not a folder, a parent chain that does not reach the root, a piece beyond its file's size.
  bool plan(uint64_t nid, Run& run) const;
  // Plans a node of the run: a folder's directory is made now, a file or link joins the work;
  // both then wait for their modes.
  void collect(uint64_t nid, const Node& node, Run& run, std::vector<const Node*>& work,
               std::vector<const Node*>& modes);
  // Creates the directory of a folder's target, and any missing one above it.
  void makeFolder(const std::string& target, Run& run) const;
  // Logs why the target of the running extraction (a folder with folder) could not be made or
  // written, error being what the system said: what stands at its name or at a folder above it,
  // and whose, where that is what stopped it. What stands at a folder is said once a run; every
  // target below it is named as not extracted for it.
  void notMade(const std::string& target, int error, bool folder = false) const;
  // The workers, the links, the modes and the last progress report of a planned run.
  bool finish(Run& run, const std::vector<const Node*>& work, const std::vector<const Node*>& modes,
              uint64_t total, unsigned workers);
  // Runs the workers over the nodes by the byte share of each; false when a stop request came
  // while they were being started.
  bool dispatch(const std::vector<const Node*>& work, uint64_t total, unsigned workers);
  // The bytes of the items' nodes, read from a part file frame by frame as it streams them,
  // written into their targets (files) or kept for the end of the run (links). With locked the
  // part is read under writtenMutex.
  void pour(Ovik& part, const std::vector<Item>& items, uint64_t total, bool locked);
  // The target made empty, when its node has no bytes to write: a new file, which replaces an
  // existing target as any other file does.
  void touch(const Node& node, const std::string& target);
  // A descriptor (the caller's to close) through which the bytes of the node, a file or a piece
  // of one, go to its target: the target itself when it is new, else a temporary beside it that
  // replaces it once the file is whole. -1 with errno when it cannot be had (ECANCELED: the file
  // was given up before).
  int openStaged(const Node& node, const std::string& target) const;
  // Counts bytes of the node as written through fd; a file of one piece is put in place once it
  // is whole.
  void wrote(const Node& node, const std::string& target, uint64_t bytes, int fd) const;
  // Gives up the node's file: what was written of it goes, an existing target stays as it was.
  // With container, its stored bytes there could not be read, which is reported.
  void spoil(const Node& node, const std::string& target, const std::string* container) const;
  // Puts every whole file of the run in place and removes what remains of the others; after the
  // workers, before the links and the modes.
  void settle(Run& run);
  // Notes the folders above the node that are not there yet: made only to reach it, they take
  // their stored bits (or plain ones) at the end. Before anything of the node is made.
  void reach(uint64_t nid, Run& run) const;
  // The stored permission bits of a file of one piece, on the descriptor it was written through;
  // 0, or the errno of the failure for the caller to report.
  int giveMode(const Node& node, int fd) const;
  // Makes the links of the run in nid order, after every file and folder.
  void makeLinks(Run& run);
  // Applies the stored permission bits (never through a link) to the targets of folders and
  // split files, deepest first so that a folder's own bits never bar the way to what lies inside.
  bool applyModes(const std::vector<const Node*>& nodes, Run& run);
  // Marks the run in hand failed.
  void failed() const;
  // Reports that a step of the run could not get the memory it needed, as a read of the
  // container that ran short is reported: the container is no less sound for it.
  void shortOfMemory() const noexcept;
  // vorlan_diagnostic.cpp: the steps of diagnostic(), which share a Diagnosis.
  struct Diagnosis;
  struct OpenedParts;
  // Judges every node no stored file needs to be read for (folders, empty files, the files of a
  // tree not packed yet) and queues the others under the stored file that holds them; false on a
  // stop request.
  bool diagnoseNodes(Diagnosis& diagnosis);
  // The verdict on a stored item read whole: size bytes, a link's record in record. False on a
  // stop request.
  bool judgeStored(Diagnosis& diagnosis, const Node& node, uint64_t size,
                   const std::vector<char>& record);
  // The items of one stored file streamed through a part that reports to quiet (whose handler
  // sets heard) and judged; what the stream could not give soundly is read again alone through
  // alone. False on a stop request.
  bool diagnoseFile(Diagnosis& diagnosis, const std::string& file,
                    const std::vector<const Node*>& nodes, OpenedParts& alone, Log& quiet,
                    std::atomic<bool>& heard);
  // vorlan_edit.cpp
  // Whether the opened container may be changed: its record was read whole, its part files (when
  // it has them) are named after its own main file, and, when ask is set, editable() allows it.
  // Reports the refusal.
  bool editAllowed(bool ask) const;
  // Takes the cipher of the opened container's record for everything an edit writes.
  void keepCipher();
  // The directory of the opened main file.
  std::string containerDirectory() const;
  // "<directory>/<name>.avn": the main file whose runs own the names of the container's part files.
  std::string mainFileOwningParts() const;
  // The main file the engine opened, as it is named on disk (box.AVN too); the one above before
  // any was opened.
  std::string openedMainFile() const;
  // A name a node may take: not empty, ".", "..", no '/' or NUL, at most 255 bytes. Reports the
  // refusal.
  bool nameAllowed(const std::string& name) const;
  // Whether parent already holds another node (not self), of any kind, that reads as name on
  // disk ("name.ext" or the bare name): extraction could make only one of the two.
  bool taken(const std::string& name, uint64_t parent, uint64_t self) const;
  // Rebuilds the tree's indexes (also when the tree holds no node any more).
  void retrain() noexcept;
  // After the path of changed has changed: new records, kept in linkRecords until the commit,
  // for the stored links that point at changed or at a node below it. False, said, when a part
  // file holding stored links may not be read: their records could not follow the change.
  bool restageLinks(uint64_t changed);
  // The record rewritten from the tree and committed into the main file, with the link records
  // still waiting, then the part-file data the new record stopped naming removed.
  bool rewrite();
  // Reports that a run could not write the container whose main file is mainFile, with the
  // system's reason: a user who sees only "could not be written" cannot tell a full disk from a
  // damaged container, nor whether an edit left it half made. A packing's files all go when it
  // fails, so only an edit's has more to say.
  void notWritten(const std::string& mainFile, const Ovik::Failure& failure, bool edit = true) const;
  // Removes the data of deleted PART nodes from their part files, and the part files no node
  // names any more; runs only after the main record that stopped naming them is committed. False,
  // said, when a part file no node names any more could not be removed, or one still named could
  // not be read: the data deleted from it stay there.
  bool settle();
  // Whether a node of the tree still has its data in the part file at file.
  bool partNamed(const std::string& file) const;
  // Whether this run may read the part file at file, which it is about to rewrite; said when not.
  bool partReadable(const std::string& file) const;
  // The nodes collected for an addition, written through the packing workers.
  bool store(uint64_t nid, const std::multimap<uint64_t, const Node*>& collected, uint64_t total, bool commit);
  // The part numbers the tree's nodes name, and those whose names hold an entry in directory.
  // Whether real (file resolved) names a main file, by its extension; false, said, when not.
  bool namesContainer(const std::string& real, const std::string& file) const;
  // Reads the head of the part file set to file, unless it was read; false, said, when it is no
  // container.
  bool fetched(Ovik& part, const std::string& file) const;
  // Sets part to the container file names and reads its head: fetched() for a path not set yet.
  bool fetchedAt(Ovik& part, const std::string& file) const;
  // The part numbers the record names, and those a file in the container's folder holds (listed
  // through folder when it is open, else by directory).
  std::pair<std::set<uint32_t>, std::set<uint32_t>> partNumbersInUse(const std::string& directory, int folder) const;
  bool addLink(uint64_t nid, bool commit);
  bool deleteFolder(uint64_t nid, bool recursive, bool commit);
  bool deleteLink(uint64_t nid, bool commit);
  bool deleteFile(uint64_t nid, bool commit);
  // Drops one node from its parent's child map (with the child map of its own); false when it
  // is in none.
  bool unlinkNode(uint64_t nid);
  // Part file -> nids whose data a committed record no longer names.
  std::map<std::string, std::set<uint64_t>> pendingRemovals;
  // While an edit that removes many nodes holds it, retrain only notes that it is due: the indexes
  // are rebuilt once, when the last holder lets go, instead of once per node removed.
  struct HeldRetrain;
  unsigned retrainHeld = 0;
  bool retrainDue = false;
  // vorlan_search.cpp
  // Named by folders, and by files and links that are not a later piece of a split file.
  static bool indexed(const Node& node) noexcept;
  // The tree as the name index reads it.
  struct Named;
  // Completes the name index over the tree (see NameIndex::settle).
  void settleIndex() const noexcept;
  // index(bytes) over bytes that owner keeps alive: the opened record's catalog is read in place.
  bool index(const Exif::Shared& bytes) noexcept;
  // Every change of the tree's nodes or of their names calls this: the name index's list of
  // names is then made again (its node pointers may be gone).
  void treeChanged() noexcept { nameIndex.changed(); }
  // vorlan_progress.cpp
  // vorlan_tree.cpp
  // Every node below nid, in depth-first pre-order with its parent's nid; folders are entered
  // once each. Iterative: the depth of a tree from a container costs no stack.
  void walkBelow(uint64_t nid, const std::function<void(uint64_t parent, uint64_t nid, const Node&)>& visit) const;
  // Up from nid through `parents` to the first ancestor (the root 0 included) that reached()
  // accepts; none when the map lacks a step or loops.
  std::optional<uint64_t> climb(uint64_t nid, const std::function<bool(uint64_t ancestor)>& reached) const;
  // vorlan_read.cpp
  // Sets up a part file for reading the data of PART nodes: the engine's method, cipher,
  // information record, event handler, limits and the writing gate. False, with the part file's
  // message, when the limits are refused.
  bool partReader(Ovik& part, const std::string& file) const;
  // partReader for a part file of the opened container that an edit changes: it is read, written
  // and renamed in the container's folder (containerFolder()).
  bool partEditor(Ovik& part, const std::string& file) const;
  // Removes the part file of the opened container at path, a regular file, in its folder; never
  // what a link there names. False, said with the reason, when it stays.
  bool removePart(const std::string& path) const;
  // Part files opened for reading by a walk that reads the items of many nodes: each is opened,
  // and its tables read, once for the walk instead of once per node.
  struct OpenedParts {
    struct Opened {
      explicit Opened(const Framework* fmk, const Log* log) : part(fmk, log) {}
      Ovik part;
      bool usable = false;  // the part file took the engine's limits
    };
    std::map<std::string, std::unique_ptr<Opened>> files;
  };
  // The stored item of a MAIN or PART node into out; missing names the message for a MAIN node
  // the main file does not hold. False, reported, when it cannot be read. With opened, a part
  // file is read through the one opened there for the walk. With shortage, a read that failed
  // for want of memory or descriptors leaves its errno there (see Ovik::shortage), else 0.
  bool storedItem(const Node& node, const char* missing, std::vector<char>& out,
                  OpenedParts* opened = nullptr, int* shortage = nullptr) const;
  // The record of link node nid as the container or the disk holds it (one still waiting for a
  // commit included). False, reported where there is a reason to give, when it cannot be read.
  bool readLink(uint64_t nid, std::vector<char>& record) const;

  // ==== members, in construction order ====

  // Settings. None is locked: they are set before an operation starts its workers.
  mutable bool editableFlag = true;  // rewritten by the const editable()
  bool optimizeFlag = true;
  std::string destinationDir;
  posix::Descriptor destinationAt;  // the folder destinationDir named when it was checked
  posix::Descriptor containerAt;    // see containerFolder()
  std::string containerName;
  // The extension of the main file as written: "avn" for a packing, whatever the opened one bears.
  std::string containerExtension = "avn";
  std::string sourceRoot;
  std::string dateFormat;
  std::string copyDigest;  // lower-case hex SHA-1 of the copy password
  // A copy password was given and the container's digest is another: an edit says so, once.
  bool copypassRejected = false;
  std::string sourceBase;  // the source root for a directory, else its parent directory
  uint16_t threadCount = 0;
  uint64_t frameBytes = defaultFrameSize;

  // Services.
  OS os;
  FS fs;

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
  NameIndex nameIndex;  // name search over the tree; its index is built beside a packing
  Exif exif;  // the container's metadata record
  Addr addr;
  // The part file of the container this engine opened or describes; holds the author record.
  // Mutable: its look-ups (has, get, Version) read the file on first use.
  mutable Ovik ovik;
  Limits limits;
  Locker locker;  // container-write lock pair of the packing workers
  Chrono chrono;
  Callback events;  // "nodes", "buffers", "progress"
  Seal sealing;  // the cipher is AES128 until told otherwise

  // Shared with the workers.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> lastNid{0};  // the last nid issued; the next is fetch_add(1) + 1
  // ms since 1970 of the first report of the count; 0 until it comes (percent sets it)
  std::atomic<uint64_t> etaStart{0};
  std::atomic<uint64_t> doneBytes{0};
  // Starts a new count of bytes: an operation's estimate is timed from its own first report.
  void restartCount() noexcept {
    doneBytes.store(0);
    etaStart.store(0);
  }
  std::atomic<uint32_t> partCounter{0};  // the last part file number segmented packing took
  // writtenMutex while packing workers run; mutable: emplaceMetadata (const) drains it
  mutable std::set<uint64_t> writtenNids;
  mutable std::unordered_set<std::string> tempPaths;  // tempMutex
  std::unordered_set<std::string> blackSet;
  std::unordered_set<std::string> whiteSet;
  std::map<uint64_t, std::vector<char>> linkRecords;   // dataMutex while packing workers run
  Tree tree;  // the nodes, with their parents, index and paths

  // Set by opening, read by editing.
  bool metadataComplete = true;
  // Why opening could not read the record when the run, not the container, is to blame (ENOMEM);
  // 0 otherwise.
  int metadataShortage = 0;
  // What threads(0) halves; the machine's count unless a test sets it.
  unsigned hardwareThreads;
  std::function<void(const std::string&)> readHook;  // beforeRead
  std::function<bool()> changedUnder;                // readChanges
  // Set once changedUnder said the container changed: every step stops as at a stop request.
  mutable std::atomic<bool> readChanged{false};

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

// vorlan_scan.cpp
// A file's or link's last path component as {name, extension}, cut at its last '.'. A dot that
// opens the component with nothing before it, or ends it, belongs to the name: .profile is named
// .profile and a. is named a., both without an extension.
std::pair<std::string, std::string> splitName(const std::string& leaf);
// The largest piece a file is cut into: half the frame size, rounded up.
uint64_t pieceSize(uint64_t frameSize) noexcept;
// The black and white sets applied to a file name and its extension (cut at the last '.'); the
// sets hold bare names, each an extension or a whole file name, and "*.<extension>", an
// extension only; all compared byte for byte.
bool passes(const std::unordered_set<std::string>& black, const std::unordered_set<std::string>& white,
            const std::string& leaf, const std::string& ext);
// The names one entry of the black or white list puts in its set, nothing for an empty entry:
// "*.pem" as written, the extension pem alone (never a file named pem); a bare entry (pem,
// secrets.json) as written, an extension or a whole file name; one that opens with a dot (.env)
// as written and as the bare name after the dot. No name (nullopt)
// for an entry no file can ever match: one holding '/', a '*' other than a leading "*." or an
// extension after it that holds a dot, "." or "..".
std::optional<std::vector<std::string>> listEntry(const std::string& entry);
// The extension of every main file the tool makes. A main file may bear it in other letters (a
// user renamed box.avn to box.AVN): that container is opened and changed under its own name, but
// the names of part files, their staged forms and the notes of a placing are "<name>.avn"'s, and
// nothing of them is its own.
inline constexpr std::string_view mainExtension = "avn";
// Whether the container whose main file is "<name>.<extension>" owns the names "<name>_<n>.pvn",
// their staged forms and the notes of a placing: only a main file whose extension is written as
// the tool writes it.
bool ownsPartNames(std::string_view extension) noexcept;
// The n of "<name>_<n>.pvn": decimal as the format prints it (no sign, no leading zero, 1 to
// 2^32 - 1); 0 for any other file name.
uint32_t partNumber(const std::string& leaf, const std::string& name);
// Whether leaf names a file that packing the container name writes: "<name>.avn",
// "<name>_<n>.pvn", their staged forms ".<name>.<run>.avn" and ".<name>_<n>.<run>.pvn", the
// temporaries a part file is written through ("." leaf "." digits ".tmp"), the chunk
// directories "._avn_<digits>" and the container's lock file. For a main file whose extension is
// written otherwise ("<name>.AVN"), that file, its lock file and its staged names in place of
// those of "<name>.avn".
bool containerFile(const std::string& leaf, const std::string& name, std::string_view extension = mainExtension);
// Whether leaf names a file a run of the container name writes beside it before it takes its
// final name: the staged forms of its main and part files and the temporaries of those and of
// its own files, with the clock and the run mark as runs write them, and the note of a placing. Never "<name>.avn" or
// "<name>_<n>.pvn" themselves, whatever the name. With the main file's extension as it is
// written: the names of a main file "<name>.AVN" are ".<name>.<run>.AVN" and the temporaries of
// "<name>.AVN", and never those of "<name>.avn" or of part files.
bool stagedFile(const std::string& leaf, const std::string& name, std::string_view extension = mainExtension);
// The lock file of the container whose main file is named leaf: "." leaf ".lock", beside it.
// A run that changes the container holds it exclusively, one that reads it shared.
std::string lockFile(const std::string& leaf);

// vorlan_pack.cpp
// Whether a link target lies in the source root: the root itself or below root + "/", byte for
// byte (a sibling /src2 of the root /src is outside).
bool inside(const std::string& target, const std::string& root) noexcept;
// Whether name can name the files of a container in the destination: one path component (as
// component() below) holding no control character (C0, DEL, C1 in UTF-8), which would reach
// every listing of that directory.
bool containerNameAllowed(const std::string& name) noexcept;

// Whether a stored name can stand as one path component (the rule extraction walks by).
using safe_path::component;

// vorlan_extract.cpp
// The place a link stored with the relative flag points at: text taken below root piece by
// piece ("." and empty pieces dropped, ".." stepping back), as root + "/" + the pieces, or root
// itself; empty when a ".." would step above root or the text holds a NUL byte.
std::string linkTarget(const std::string& root, const std::string& text);
// The text of a relative link in the folder from that names the place to (both absolute, without
// "." or ".." pieces): up with ".." to what they share, then down; "." for the folder itself.
std::string relativeLink(const std::string& from, const std::string& to);

}  // namespace vorlan_rules

}  // namespace brivok
