// Editing an opened container: nodes added through the packing workers, nodes deleted with their
// data, and the tree moved, renamed and grown in memory until a commit stores it.
//
// Whatever happens during an edit, the container must open afterwards to the old tree or to the
// new one. Every file is replaced whole (a part file's commit writes a temporary file and renames
// it), and the order keeps every record's data present: data an edit adds goes into the part
// files before the main file's record names it; data an edit removes leaves the part files only
// after the main record that stopped naming it is committed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "engine/symlink.hpp"
#include "engine/vorlan.hpp"
#include "engine/vorlan_packing.hpp"
#include "runtime/finally.hpp"
#include "runtime/held_signals.hpp"
#include "runtime/safe_path.hpp"
#include "runtime/workers.hpp"
#include "text/printable.hpp"

namespace brivok {

namespace {

namespace key = vorlan_format::key;
using party_t = Vorlan::party_t;
using source_t = Vorlan::source_t;

// Whether a part file is there to edit: a regular file, reached as the readers reach it, through
// the runner's own link too (a part moved to another disk), never through a link another user
// planted in a sticky folder anyone may write.
bool partThere(const std::string& path) {
  std::string refused;
  const posix::Descriptor entry = path.empty() ? posix::Descriptor() : safe_path::openEntry(path, refused);
  struct stat status;
  return entry && ::fstat(entry.get(), &status) == 0 && S_ISREG(status.st_mode);
}

constexpr size_t maxNameBytes = 255;

}  // namespace

// ---- what every edit checks ----

bool Vorlan::editAllowed(bool ask) const {
  if (!metadataComplete && metadataShortage != 0) {
    log->print("The container's record could not be read: %s; it cannot be edited", Log::flag_t::ERROR,
               posix::errorText(metadataShortage).c_str());
    return false;
  }
  if (!metadataComplete) {
    log->print("%s", Log::flag_t::ERROR,
               "The container's record was not read completely (a wrong or missing password, or damage): it cannot "
               "be edited");
    return false;
  }
  // A main file renamed in other letters (box.AVN) still reads its part files under the names of
  // "<name>.avn", whose runs hold another lock and write, place and sweep those names: changing
  // them from here would race those runs, and its notes would name the other main file.
  if (segmentation() && !vorlan_rules::ownsPartNames(fs.components(ovik.path(), true, false).second)) {
    log->print("Container \"%s\" is not changed: its part files bear the names of \"%s\", and only a run of that "
               "name may change them; rename the main file to change the container",
               Log::flag_t::ERROR, printable(ovik.path()).c_str(), printable(mainFileOwningParts()).c_str());
    return false;
  }
  if (ask && !editable()) {
    // A digest that differs is a wrong copy password or a damaged record, which no reader can
    // tell apart.
    log->print("%s", Log::flag_t::ERROR,
               copypassRejected ? "The copy password is wrong or the container is damaged (the two cannot be told apart)"
                                : "This container cannot be edited");
    return false;
  }
  return true;
}

void Vorlan::keepCipher() {
  // The record's head names its cipher: what an edit writes is sealed the same way, whatever
  // cipher the engine was given (a default must not weaken a container).
  const std::vector<char>& form = ovik.inject();
  if (form.size() < Exif::Record::body) return;
  const std::optional<Hash::cipher_t> found = Exif::cipherOf(form);
  if (!found || *found == sealing.cipher) return;
  Seal next = sealing;
  next.cipher = *found;
  seal(next);
}

std::string Vorlan::mainFileOwningParts() const {
  return framework->format("%s/%s.%s", containerDirectory().c_str(), containerName.c_str(),
                           std::string(vorlan_rules::mainExtension).c_str());
}

std::string Vorlan::openedMainFile() const {
  const std::string opened = ovik.path();
  return opened.empty() ? mainFileOwningParts() : opened;
}

std::string Vorlan::containerDirectory() const {
  // The part file keeps its temporary directory beside the file it names.
  const std::string temporary = ovik.tempPath();
  const size_t slash = temporary.rfind('/');
  if (slash == std::string::npos) return destinationDir;
  return slash == 0 ? std::string("/") : temporary.substr(0, slash);
}

bool Vorlan::folderAllowed(uint64_t parent) const {
  if (parent == 0) return true;
  const Node* holder = tree.find(parent);
  if (holder == nullptr) {
    log->print("Specified node %llu does not exist in the container", Log::flag_t::ERROR,
               static_cast<unsigned long long>(parent));
    return false;
  }
  if (holder->type != party_t::FOLDER) {
    // Its path, as the other refusals of a node name it: a file's or a link's bare name may be
    // another node's.
    log->print("Node %s is not a directory", Log::flag_t::ERROR, printable(path(parent, true)).c_str());
    return false;
  }
  return true;
}

bool Vorlan::nameAllowed(const std::string& name) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || name.size() > maxNameBytes) {
    log->print("Name \"%s\" cannot name a node", Log::flag_t::ERROR, printable(name).c_str());
    return false;
  }
  return true;
}

bool Vorlan::taken(const std::string& name, uint64_t parent, uint64_t self) const {
  const Tree::Children* children = tree.children(parent);
  if (children == nullptr) return false;
  for (const auto& [nid, child] : *children) {
    // A later piece of a split file bears its first piece's name, and is no other node.
    if (nid == self || (child.type == party_t::FILE && child.num != 0)) continue;
    if (child.type != party_t::FILE && child.type != party_t::FOLDER && child.type != party_t::LINK) continue;
    if (nameText(child) == name) return true;
  }
  return false;
}

bool Vorlan::vacant(const std::string& name, uint64_t parent, uint64_t self) const {
  if (!taken(name, parent, self)) return true;
  log->print("\"%s\" already exists in this folder", Log::flag_t::WARNING, printable(name).c_str());
  return false;
}

struct Vorlan::HeldRetrain {
  explicit HeldRetrain(Vorlan& engine) noexcept : engine(engine) { ++engine.retrainHeld; }
  ~HeldRetrain() {
    if (--engine.retrainHeld != 0 || !engine.retrainDue) return;
    engine.retrainDue = false;
    engine.retrain();
  }
  HeldRetrain(const HeldRetrain&) = delete;
  HeldRetrain& operator=(const HeldRetrain&) = delete;
  Vorlan& engine;
};

void Vorlan::retrain() noexcept {
  treeChanged();
  if (retrainHeld != 0) {
    // Removing a node keeps the tree's indexes and path cache right by itself; only the name
    // index waits, and nothing searches before the edit ends.
    retrainDue = true;
    return;
  }
  for (const auto& [parent, children] : tree.folders()) {
    if (!children.empty()) {
      train();
      return;
    }
  }
  // train keeps what it holds for a tree without nodes.
  tree.dropIndexes();
  nameIndex.drop();
}

bool Vorlan::unlinkNode(uint64_t nid) {
  if (!tree.remove(nid)) return false;
  treeChanged();
  return true;
}

// ---- storing ----

bool Vorlan::restageLinks(uint64_t changed) {
  // A link into the container names its target twice: by nid, and by the target's path below
  // the root, which is what extraction follows. Whenever a node's path changes, the links to it
  // or to anything below it get that path anew; the records wait in linkRecords for the commit.
  std::vector<uint64_t> links;
  for (const auto& [nid, node] : tree.index()) {
    if (node != nullptr && node->type == party_t::LINK &&
        (node->source == source_t::MAIN || node->source == source_t::PART ||
         linkRecords.count(nid) != 0)) {
      links.push_back(nid);
    }
  }
  // The records a part file holds are read through one opening of it, one part file at a time:
  // opening it for every link read its tables, and decoded a frame, once per link.
  const auto fileOf = [this](uint64_t link) -> const std::string& {
    static const std::string none;
    const Node& node = *tree.find(link);
    return node.source == source_t::PART ? node.dislocation : none;
  };
  std::stable_sort(links.begin(), links.end(), [&](uint64_t a, uint64_t b) { return fileOf(a) < fileOf(b); });
  OpenedParts opened;
  const std::string* openFile = nullptr;
  for (const uint64_t link : links) {
    if (openFile == nullptr || *openFile != fileOf(link)) {
      opened.files.clear();  // the last part file closes before the next one opens
      openFile = &fileOf(link);
      // A record the run may not read would keep the old path, and the link lead nowhere once
      // the change is stored.
      if (!openFile->empty() && !partReadable(*openFile)) return false;
    }
    std::vector<char> bytes;
    const auto waiting = linkRecords.find(link);
    if (waiting != linkRecords.end()) {
      bytes = waiting->second;
    } else if (!storedItem(*tree.find(link), "Requested symlink does not exist in the container", bytes,
                           &opened)) {
      continue;
    }
    Symlink record(framework);
    record = bytes;
    // A link to a place outside the container keeps its text.
    if (!static_cast<bool>(record)) continue;
    const uint64_t target = firstPiece(static_cast<uint64_t>(record));
    if (target == 0 || tree.find(target) == nullptr ||
        (target != changed && !isInFolder(target, changed))) {
      continue;
    }
    std::vector<char> form = innerRecord(target);
    if (!form.empty() && form != bytes) linkRecords[link] = std::move(form);
  }
  return true;
}

bool Vorlan::rewrite() {
  // The name index is stored with the record: it must describe the tree being stored.
  retrain();
  // Records of stored links that wait in memory go into the main file, in the one commit that
  // also writes the tree naming them: a link whose record lay in a part file moves into the main
  // file rather than rewriting that part file ahead of the commit, which would change what the
  // old tree reads should the commit fail. The old record goes once the commit has succeeded.
  struct Relocated {
    Node* node;
    source_t source;
    uint32_t part;
    std::string dislocation;
  };
  std::vector<Relocated> relocated;
  std::vector<uint64_t> staged;
  bool stored = true;
  const std::string mainFile = openedMainFile();
  for (const auto& [link, bytes] : linkRecords) {
    const Node* found = tree.find(link);
    if (found == nullptr || found->type != party_t::LINK) continue;
    Node& node = const_cast<Node&>(*found);
    if (node.source != source_t::MAIN && node.source != source_t::PART) continue;
    if (node.source == source_t::PART) {
      relocated.push_back({&node, node.source, node.part, node.dislocation});
      if (partThere(node.dislocation)) pendingRemovals[node.dislocation].insert(link);
      node.source = source_t::MAIN;
      node.part = 1;
      node.dislocation = mainFile;
    }
    stored = ovik.set(link, bytes.data(), bytes.size()) && stored;
    staged.push_back(link);
  }
  const auto undo = [&]() {
    for (const Relocated& back : relocated) {
      const auto waiting = pendingRemovals.find(back.dislocation);
      if (waiting != pendingRemovals.end()) {
        waiting->second.erase(back.node->nid);
        if (waiting->second.empty()) pendingRemovals.erase(waiting);
      }
      back.node->source = back.source;
      back.node->part = back.part;
      back.node->dislocation = back.dislocation;
    }
  };

  // Positions beyond the record's entries cannot hold records (opening never read them).
  const uint64_t positions = std::min<uint64_t>(exif.get<uint64_t>(key::count), exif.size());
  for (uint64_t i = 0; i < positions; ++i) eraseMetadata(exif, i);

  writtenNids.clear();
  for (const auto& [parent, children] : tree.folders()) {
    for (const auto& [nid, child] : children) writtenNids.insert(nid);
  }
  uint64_t i = 0;
  for (const auto& [parent, children] : tree.folders()) {
    for (const auto& [nid, child] : children) stored = emplaceMetadata(exif, parent, &child, i++) && stored;
  }
  writtenNids.clear();
  const std::vector<char> catalog = index();
  if (!catalog.empty()) {
    stored = exif.set(std::string(key::hnsw), catalog.data(), catalog.size()) && stored;
  } else {
    // A catalog of nodes that are gone would only be refused at the next opening.
    exif.del(std::string(key::hnsw));
  }
  stored = exif.set<uint64_t>(std::string(key::count), i) && stored;
  if (!exif.has(std::string(key::os))) {
    stored = exif.set<uint8_t>(std::string(key::os), static_cast<uint8_t>(os.family())) && stored;
  }
  stored = exif.set<uint64_t>(std::string(key::idw), lastNid.load()) && stored;
  // settle reads the part files it rewrites only after the commit: one the run may not read would
  // keep the data the new record drops, with the change said done. Refused while nothing is
  // written yet.
  for (const auto& [file, nids] : pendingRemovals) {
    if (!partNamed(file) || partReadable(file)) continue;
    undo();
    return false;
  }
  const std::vector<char> bytes = stored ? static_cast<std::vector<char>>(exif) : std::vector<char>();
  const bool injected = !bytes.empty() && ovik.inject(bytes);
  if (!injected || !ovik.commit()) {
    undo();
    notWritten(mainFile, injected ? ovik.failure() : Ovik::Failure());
    return false;
  }
  for (const uint64_t link : staged) linkRecords.erase(link);
  return settle();
}

void Vorlan::notWritten(const std::string& mainFile, const Ovik::Failure& failure, bool edit) const {
  const std::string reason = failure.error != 0 ? ": " + posix::errorText(failure.error) : std::string();
  if (!edit) {
    log->print("Container \"%s\" could not be written%s", Log::flag_t::ERROR, printable(mainFile).c_str(),
               reason.c_str());
    return;
  }
  if (failure.replaced) {
    log->print("Container \"%s\" is written, but its folder could not be synced: a system crash may still undo the "
               "change",
               Log::flag_t::ERROR, printable(mainFile).c_str());
    return;
  }
  // Every file an edit writes is replaced whole, and only once all of them are: a failure before
  // the main file's rename leaves the container as it was.
  log->print("Container \"%s\" could not be written%s; it is unchanged", Log::flag_t::ERROR,
             printable(mainFile).c_str(), reason.c_str());
}

bool Vorlan::partEditor(Ovik& part, const std::string& file) const {
  const bool set = partReader(part, file);
  if (containerFolder() < 0 || part.folder(containerFolder())) return set;
  log->print("%s for filename %s", Log::flag_t::ERROR, posix::errorText(errno).c_str(), printable(file).c_str());
  return false;
}

bool Vorlan::removePart(const std::string& path) const {
  const int in = containerFolder() >= 0 ? containerFolder() : AT_FDCWD;
  const std::string name = containerFolder() >= 0 ? safe_path::folderAndName(path).second : path;
  struct stat entry;
  if (::fstatat(in, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode)) return true;
  if (safe_path::removeSame(in, name, entry.st_dev, entry.st_ino)) return true;
  const int error = errno;
  // Gone meanwhile, or another file at the name now: nothing of the container's stays there.
  if (!safe_path::entryIs(in, name, entry)) return true;
  // The new record no longer names it, yet it still holds the data of what was deleted.
  log->print("Part file \"%s\" could not be removed: %s; the container no longer uses it, but it still holds "
             "the data deleted from it",
             Log::flag_t::ERROR, printable(path).c_str(), posix::errorText(error).c_str());
  return false;
}

bool Vorlan::partNamed(const std::string& file) const {
  for (const auto& [nid, node] : tree.index()) {
    if (node != nullptr && node->source == source_t::PART && framework->compare(node->dislocation, file)) {
      return true;
    }
  }
  return false;
}

bool Vorlan::partReadable(const std::string& file) const {
  const std::string refused = safe_path::readRefusal(file, true);
  if (refused.empty()) return true;
  log->print("%s", Log::flag_t::ERROR, refused.c_str());
  return false;
}

bool Vorlan::settle() {
  bool allGone = true;
  for (const auto& [file, nids] : pendingRemovals) {
    if (!partNamed(file)) {
      allGone = removePart(file) && allGone;
      continue;
    }
    Ovik part(framework, log);
    partEditor(part, file);
    addTemp(part);
    bool removed = false;
    for (const uint64_t nid : nids) {
      if (part.has(nid)) removed = part.del(nid) || removed;
    }
    // A part file that could not be opened passes for one that holds none of the nodes: the data
    // deleted from it would stay with the deletion said done. rewrite kept out the files the run
    // may not read; this one failed all the same.
    if (part.state() == Ovik::state_t::CLOSED) {
      log->print("Data of deleted nodes stay in \"%s\": it could not be read; the container no longer uses them",
                 Log::flag_t::ERROR, printable(file).c_str());
      allGone = false;
      continue;
    }
    // A failure leaves data no record names: space lost, nothing else.
    if (removed && !part.commit()) {
      log->print("Data of deleted nodes stay in \"%s\"", Log::flag_t::WARNING,
                 printable(file).c_str());
    }
  }
  pendingRemovals.clear();
  return allGone;
}

bool Vorlan::store(uint64_t nid, const std::multimap<uint64_t, const Node*>& collected, uint64_t total,
                   bool commit) {
  if (collected.empty()) {
    log->print("%s", Log::flag_t::ERROR, "Container schema not defined");
    return false;
  }
  // Nodes without data (folders, empty files) need no part file: they go through the main file.
  const bool segmented = exif.get<bool>(key::segmentation) && total > 0;
  // A segmented container's data lie in part files that only the threaded pass writes: new data
  // go there on the same terms as at packing, or not at all.
  if (segmented && threadCount < 2) {
    log->print("Node %llu cannot be added: a segmented container takes new data only on 2 or more worker "
               "threads; give --workers=2 or more",
               Log::flag_t::ERROR, static_cast<unsigned long long>(nid));
    return false;
  }
  if (segmented && total <= splitBytes) {
    constexpr uint64_t mebibyte = 1ULL << 20;
    const std::string least = splitBytes % mebibyte == 0
                                  ? framework->format("%llu MiB", static_cast<unsigned long long>(splitBytes / mebibyte))
                                  : framework->format("%llu bytes", static_cast<unsigned long long>(splitBytes));
    log->print(
        "Node %llu cannot be added: a segmented container takes new data only in additions of more "
        "than %s, "
        "and this one holds %llu bytes; pack the container anew with the new data instead",
        Log::flag_t::ERROR, static_cast<unsigned long long>(nid), printable(least).c_str(),
        static_cast<unsigned long long>(total));
    return false;
  }
  const std::string directory = containerDirectory();
  // New data of a segmented container go into new part files, written under staged names and
  // numbered after those the record names, passing over every name a file beside the container
  // holds, whoever made it: no file there is written to or replaced, and the run's own files
  // take their names only once all of them are complete. Unsegmented, the data are staged in the
  // main file, which only the commit replaces.
  Packing run(framework, directory, containerName, segmented ? runMark() : std::string());
  run.at = containerFolder();
  std::optional<PartNumbers> numbers;
  if (segmented) {
    auto [recorded, taken] = partNumbersInUse(directory, run.at);
    numbers.emplace(std::move(recorded), std::move(taken));
    run.numbers = &*numbers;
  }
  partCounter.store(0);
  writtenNids.clear();
  packing = &run;
  bool kept = false;
  // Taken before the new part files are renamed, and let go once what they went for is done:
  // the files of a failed addition are gone by then too.
  std::unique_lock<std::mutex> placing(placingMutex, std::defer_lock);
  // A hangup in that span waits for it as well, until the files of the failed addition are gone.
  std::optional<held_signals::Span> holding;
  const Finally release([this, &run, &kept] {
    packing = nullptr;
    if (!kept) run.discard(true);
  });
  // Nodes a failed addition had finished are data on disk again, as before it.
  const auto undo = [&collected]() {
    for (const auto& [parent, node] : collected) {
      Node& back = const_cast<Node&>(*node);
      back.source = source_t::NEW;
      back.part = 0;
    }
  };

  if (segmented) {
    if (optimizeFlag) locker = workerThreads();
    const uint64_t per = static_cast<uint64_t>(std::ceil(static_cast<double>(total) / threadCount));
    std::deque<std::queue<const Node*>> queues;
    Workers workers(log);
    const auto start = [&](std::queue<const Node*>& queue) {
      const uint32_t part = nextPart(run);
      if (part == 0) {
        run.failed = true;
        return;
      }
      workers.start([this, &queue, part, total]() { intract(std::move(queue), part, total); });
    };
    shareOut(collected, per, queues, start);
    workers.join();
  } else {
    std::queue<const Node*> queue;
    for (const auto& [parent, node] : collected) queue.push(node);
    intract(std::move(queue), ovik, partCounter.fetch_add(1) + 1, total);
  }
  if (stopProcess()) {
    undo();
    return false;
  }
  if (run.failed) {
    undo();
    notWritten(run.mainFile(), Ovik::Failure{run.failure.load(), false});
    return false;
  }
  // An addition without one of its files would pass for the whole folder: nothing is added.
  if (run.incomplete) {
    undo();
    log->print(
        "%s", Log::flag_t::ERROR,
        "Nothing was added: what could not be read is named above; the container was not changed");
    return false;
  }
  // From the first part file's rename until the main file names the new part files, a signal
  // waits (holdPlacing): cut in between, the run would leave part files that no record names.
  if (segmented) {
    placing.lock();
    holding.emplace();
  }
  // A run killed in that span (SIGKILL, a crash) leaves the note, and the next run that changes
  // the container removes the part files its main file does not name; a commit that fails has
  // them removed now. The note goes only once one container is whole.
  AdditionNote note;
  if (segmented && commit && !run.parts.empty()) {
    note = noteAddition(run);
    if (note.leaf.empty()) {
      undo();
      return false;
    }
  }
  if (!placeParts(run)) {
    if (!note.leaf.empty()) {
      settleAddition(run, note);
      // The note accounted for them by what they are: nothing goes by its name alone.
      run.placed.clear();
    }
    undo();
    return false;
  }
  kept = true;

  // Where the finished nodes' data now lie, as opening would name them; what no worker finished
  // (every piece of a file one of whose pieces is missing) is not added.
  std::string mainFile;
  for (const auto& [other, node] : tree.index()) {
    if (node != nullptr && node->source == source_t::MAIN && !node->dislocation.empty()) {
      mainFile = node->dislocation;
      break;
    }
  }
  if (mainFile.empty()) mainFile = openedMainFile();
  std::set<uint64_t> left;
  std::set<uint64_t> brokenFiles;
  std::map<uint64_t, std::string> found;  // each node stored, by nid: where it was found
  for (const auto& [parent, node] : collected) {
    if (writtenNids.count(node->nid) == 0) {
      left.insert(node->nid);
      if (node->type == party_t::FILE) brokenFiles.insert(node->fid);
      continue;
    }
    Node& stored = const_cast<Node&>(*node);
    found.emplace(stored.nid, stored.dislocation);
    stored.dislocation =
        segmented ? framework->format("%s/%s_%u.%s", directory.c_str(), containerName.c_str(), node->part, "pvn")
                  : mainFile;
  }
  for (const auto& [parent, node] : collected) {
    if (node->type == party_t::FILE && brokenFiles.count(node->fid) != 0) left.insert(node->nid);
  }
  writtenNids.clear();
  for (const uint64_t gone : left) unlinkNode(gone);
  retrain();
  if (!commit) return left.empty();
  const bool written = rewrite();
  const placing_journal::finish_t settled =
      note.leaf.empty() ? placing_journal::finish_t::NONE : settleAddition(run, note);
  // A container left unfinished took nothing a reader can have: the addition failed.
  if (settled == placing_journal::finish_t::UNRESOLVED) return false;
  if (settled == placing_journal::finish_t::PUT_BACK) {
    // The part files are gone with the addition: what it stored is data on disk again.
    for (const auto& [nid, dislocation] : found) {
      const Node* stored = tree.find(nid);
      if (stored == nullptr || left.count(nid) != 0) continue;
      Node& back = const_cast<Node&>(*stored);
      back.source = source_t::NEW;
      back.part = 0;
      back.dislocation = dislocation;
    }
  }
  return written && left.empty();
}

std::pair<std::set<uint32_t>, std::set<uint32_t>> Vorlan::partNumbersInUse(const std::string& directory,
                                                                           int held) const {
  std::set<uint32_t> recorded;
  for (const auto& [nid, node] : tree.index()) {
    if (node != nullptr && node->source == source_t::PART && node->part != 0) recorded.insert(node->part);
  }
  std::set<uint32_t> taken;
  if (held >= 0) {
    for (const std::string& leaf : posix::namesIn(held)) {
      if (const uint32_t n = vorlan_rules::partNumber(leaf, containerName); n != 0) taken.insert(n);
    }
    return {std::move(recorded), std::move(taken)};
  }
  // A folder that cannot be read hides nothing for long: each number is asked of the disk again
  // when it comes up, and a name taken meanwhile fails the placing rather than being replaced.
  DIR* folder = ::opendir(directory.c_str());
  if (folder == nullptr) return {std::move(recorded), std::move(taken)};
  while (const dirent* entry = ::readdir(folder)) {
    if (const uint32_t n = vorlan_rules::partNumber(entry->d_name, containerName); n != 0) taken.insert(n);
  }
  ::closedir(folder);
  return {std::move(recorded), std::move(taken)};
}

// ---- update ----

bool Vorlan::update(uint64_t nid, method_t how, bool recursive, bool commit) {
  if ((how != method_t::ADD && how != method_t::DEL) || tree.empty()) return false;
  stop.store(false);
  const auto [parent, node] = this->node(nid);
  if (node == nullptr) {
    log->print("Node %llu does not exist", Log::flag_t::WARNING, static_cast<unsigned long long>(nid));
    return false;
  }
  // Adding asks too: a container that may not be edited takes no new nodes either.
  if (!editAllowed(true)) return false;
  keepCipher();

  if (how == method_t::DEL) {
    bool deleted = false;
    switch (node->type) {
      case party_t::FOLDER:
        deleted = deleteFolder(nid, recursive, commit);
        break;
      case party_t::LINK:
        deleted = deleteLink(nid, commit);
        break;
      case party_t::FILE:
        deleted = deleteFile(nid, commit);
        break;
      default:
        return false;
    }
    // A delete moves no bytes to count as it goes: one that held reports its end, as an
    // extraction with nothing to write does, or a watcher's count would stay at its start.
    if (deleted) percent(0, 0);
    return deleted;
  }

  if (parent != 0) {
    const Node* holder = tree.find(parent);
    if (holder == nullptr || holder->type != party_t::FOLDER) {
      log->print("Node %s is not a directory", Log::flag_t::ERROR,
                 printable(path(parent, true)).c_str());
      return false;
    }
  }
  std::multimap<uint64_t, const Node*> collected;
  uint64_t total = 0;
  const auto addFile = [&](uint64_t fileNid) {
    for (const uint64_t piece : chunks(fileNid)) {
      const auto [pieceParent, pieceNode] = this->node(piece);
      if (pieceNode == nullptr) continue;
      collected.emplace(pieceParent, pieceNode);
      total += pieceNode->length;
    }
  };
  switch (node->type) {
    case party_t::LINK:
      return addLink(nid, commit);
    case party_t::FILE:
      if (node->source != source_t::NEW) {
        log->print("%llu node cannot be added to the container, as i is already there", Log::flag_t::WARNING,
                   static_cast<unsigned long long>(nid));
        return false;
      }
      // A walk merges a file only into a file of its name; a folder or link of that name stays.
      if (!vacant(nameText(*node), parent, nid)) return false;
      addFile(nid);
      return store(nid, collected, total, commit);
    case party_t::FOLDER:
      break;
    default:
      return true;
  }
  if (node->source != source_t::NEW) {
    log->print("\"%s\" already exists in the container", Log::flag_t::WARNING,
               printable(path(nid, true)).c_str());
    return false;
  }
  partCounter.store(0);
  collected.emplace(parent, node);
  std::vector<uint64_t> folders;
  std::set<uint64_t> seen{nid};
  if (recursive) folders.push_back(nid);
  while (!folders.empty() && !stop.load()) {
    const uint64_t folder = folders.back();
    folders.pop_back();
    for (const Node* child : nodes(folder)) {
      if (child->source != source_t::NEW) continue;
      if (child->type == party_t::FOLDER) {
        collected.emplace(folder, child);
        if (seen.insert(child->nid).second) folders.push_back(child->nid);
      } else if (child->type == party_t::LINK) {
        collected.emplace(child->nid, child);
      } else if (child->type == party_t::FILE && child->num == 0) {
        addFile(child->nid);
      }
    }
  }
  if (stop.load()) return false;
  return store(nid, collected, total, commit);
}

bool Vorlan::addLink(uint64_t nid, bool commit) {
  const auto waiting = linkRecords.find(nid);
  if (waiting == linkRecords.end()) return true;
  const Node* node = this->node(nid).second;
  bool written = true;
  if (node->source == source_t::MAIN) {
    written = ovik.set(nid, waiting->second.data(), waiting->second.size());
  } else if (node->source == source_t::PART) {
    if (!partThere(node->dislocation)) {
      log->print("\"%s\" container does not exist", Log::flag_t::ERROR,
                 printable(node->dislocation).c_str());
      return false;
    }
    // The part file is rewritten with the record: what the run may not read it would drop.
    if (!partReadable(node->dislocation)) return false;
    // The record reaches its part file before the main record names the link.
    Ovik part(framework, log);
    partEditor(part, node->dislocation);
    addTemp(part);
    written = part.set(nid, waiting->second.data(), waiting->second.size()) && part.commit();
  }
  if (stop.load()) return false;
  if (!written) {
    log->print("Link \"%s\" cannot be added", Log::flag_t::WARNING,
               printable(path(nid, false)).c_str());
    return false;
  }
  if (node->source != source_t::NEW) linkRecords.erase(nid);
  retrain();
  return commit ? rewrite() : true;
}

// ---- deleting ----

bool Vorlan::deleteFolder(uint64_t nid, bool recursive, bool commit) {
  const Node* node = this->node(nid).second;
  const bool stored = node->source != source_t::NEW;
  std::vector<std::pair<uint64_t, party_t>> children;
  if (const Tree::Children* own = tree.children(nid)) {
    for (const auto& [childNid, child] : *own) {
      if (child.type == party_t::FOLDER || child.type == party_t::LINK ||
          (child.type == party_t::FILE && child.num == 0)) {
        children.emplace_back(childNid, child.type);
      }
    }
  }
  node = nullptr;  // deleting the children may reshape the maps that hold it
  bool refused = false;
  bool unlinked = false;
  {
    // One rebuild of the indexes for the whole folder, when it is gone.
    const HeldRetrain held(*this);
    for (const auto& [childNid, type] : children) {
      if (stop.load()) return false;
      bool deleted = false;
      if (type == party_t::FOLDER) {
        deleted = deleteFolder(childNid, recursive, false);
      } else if (type == party_t::LINK) {
        deleted = deleteLink(childNid, false);
      } else {
        deleted = deleteFile(childNid, false);
      }
      if (!deleted) {
        refused = true;
        break;
      }
    }
    unlinked = !refused && unlinkNode(nid);
    if (unlinked && !stop.load()) retrain();
  }
  if (refused) {
    // The folder stays with what it still holds; the record follows what was deleted.
    log->print("Folder \"%s\" cannot be deleted", Log::flag_t::WARNING,
               printable(path(nid, false)).c_str());
    if (stored && commit) rewrite();
    return false;
  }
  if (!unlinked || stop.load()) return false;
  return stored && commit ? rewrite() : true;
}

bool Vorlan::deleteLink(uint64_t nid, bool commit) {
  if (stop.load()) return false;
  const Node* node = this->node(nid).second;
  const source_t source = node->source;
  const std::string dislocation = node->dislocation;
  const std::string shown = path(nid, false);
  bool removed = true;
  if (source == source_t::MAIN) {
    // Marked now, gone with the commit of the record that stops naming it.
    removed = !ovik.has(nid) || ovik.del(nid);
  } else if (source == source_t::PART) {
    if (partThere(dislocation)) {
      pendingRemovals[dislocation].insert(nid);
    } else {
      log->print("\"%s\" container does not exist", Log::flag_t::ERROR,
                 printable(dislocation).c_str());
      removed = false;
    }
  }
  if (!removed) {
    log->print("Link \"%s\" cannot be deleted", Log::flag_t::WARNING, printable(shown).c_str());
    return false;
  }
  unlinkNode(nid);
  linkRecords.erase(nid);
  retrain();
  return source != source_t::NEW && commit ? rewrite() : true;
}

bool Vorlan::deleteFile(uint64_t nid, bool commit) {
  const std::string shown = path(nid, false);
  struct Piece {
    uint64_t nid;
    source_t source;
    uint64_t length;
    std::string dislocation;
  };
  // Copies: deleting a piece frees its node.
  std::vector<Piece> pieces;
  bool sound = true;
  for (const uint64_t piece : chunks(nid)) {
    const Node* node = this->node(piece).second;
    if (node == nullptr) {
      log->print("Node %llu does not exist", Log::flag_t::WARNING, static_cast<unsigned long long>(piece));
      sound = false;
      continue;
    }
    if (node->source == source_t::PART && node->length != 0 && !partThere(node->dislocation)) {
      log->print("\"%s\" container does not exist", Log::flag_t::ERROR,
                 printable(node->dislocation).c_str());
      sound = false;
    }
    pieces.push_back({piece, node->source, node->length, node->dislocation});
  }
  // Every piece is checked before any goes: a file is deleted whole or not at all.
  if (pieces.empty() || !sound) {
    log->print("File \"%s\" cannot be deleted", Log::flag_t::WARNING, printable(shown).c_str());
    return false;
  }
  const bool stored = pieces.front().source != source_t::NEW;
  bool deleted = true;
  for (const Piece& piece : pieces) {
    if (stop.load()) return false;
    bool removed = true;
    if (piece.source == source_t::MAIN && piece.length != 0 && ovik.has(piece.nid)) {
      removed = ovik.del(piece.nid);
    } else if (piece.source == source_t::PART && piece.length != 0) {
      pendingRemovals[piece.dislocation].insert(piece.nid);
    }
    if (removed) removed = unlinkNode(piece.nid);
    deleted = deleted && removed;
  }
  retrain();
  if (!deleted)
    log->print("File \"%s\" cannot be deleted", Log::flag_t::WARNING, printable(shown).c_str());
  if (!stored || !commit) return deleted;
  // The record is rewritten to match whatever was removed.
  return rewrite() && deleted;
}

// ---- commit and the changes in memory ----

bool Vorlan::commit() {
  if (!editAllowed(true)) return false;
  keepCipher();
  return rewrite();
}

bool Vorlan::move(uint64_t nid, uint64_t dest) {
  const std::optional<uint64_t> current = tree.parentOf(nid);
  if (nid == 0 || !current) return false;
  const uint64_t from = *current;
  if (dest == from) {
    log->print("%s", Log::flag_t::WARNING, "You cannot move data to the same place where i was originally contained");
    return false;
  }
  const Node* found = tree.find(nid);
  if (found == nullptr) return false;
  const Node& node = *found;
  if (node.type != party_t::FILE && node.type != party_t::FOLDER && node.type != party_t::LINK) {
    return false;
  }
  if (tree.children(from) == nullptr) {
    log->print("%s", Log::flag_t::WARNING, "File system schema is corrupted or the cache data is invalid");
    return false;
  }
  if (dest != 0) {
    const Node* target = tree.find(dest);
    if (target == nullptr) {
      log->print("%s", Log::flag_t::WARNING, "Directory where the files need to be moved was not found in the file system");
      return false;
    }
    if (target->type != party_t::FOLDER) {
      log->print("Node %s is not a directory", Log::flag_t::WARNING,
                 printable(path(dest, false)).c_str());
      return false;
    }
  }
  if (dest == nid || isInFolder(dest, nid)) {
    log->print("%s", Log::flag_t::WARNING, "A folder cannot be moved into itself or into a folder inside it");
    return false;
  }
  if (taken(nameText(node), dest, nid)) {
    log->print("\"%s\" already exists in the destination folder", Log::flag_t::WARNING,
               printable(nameText(node)).c_str());
    return false;
  }
  const std::set<uint64_t> pieces = node.type == party_t::FILE ? chunks(nid) : std::set<uint64_t>{nid};
  if (pieces.empty()) {
    log->print("%s", Log::flag_t::WARNING, "File chunks not found in the file system");
    return false;
  }
  treeChanged();
  for (const uint64_t piece : pieces) {
    if (stop.load()) return false;
    tree.move(piece, dest);
  }
  signature.push(node.name, node.extension, dest);
  return restageLinks(nid);
}

bool Vorlan::rename(uint64_t nid, const std::string& name) {
  if (!nameAllowed(name)) return false;
  const Node* found = tree.find(nid);
  const std::optional<uint64_t> parent = tree.parentOf(nid);
  if (found == nullptr || !parent) {
    log->print("Node %llu does not exist", Log::flag_t::WARNING, static_cast<unsigned long long>(nid));
    return false;
  }
  const Node& node = *found;
  if (node.type != party_t::FILE && node.type != party_t::FOLDER && node.type != party_t::LINK) return true;
  const auto [bare, ext] = node.type == party_t::FOLDER ? std::pair<std::string, std::string>{name, {}}
                                                        : vorlan_rules::splitName(name);
  if (!vacant(name, *parent, nid)) return false;
  const std::set<uint64_t> pieces = node.type == party_t::FILE ? chunks(nid) : std::set<uint64_t>{nid};
  if (pieces.empty()) return false;
  treeChanged();
  for (const uint64_t piece : pieces) {
    if (stop.load()) return false;
    tree.rename(piece, bare, ext);
  }
  signature.push(bare, ext, *parent);
  return node.type == party_t::LINK || restageLinks(nid);
}

uint64_t Vorlan::folder(const std::string& name, uint64_t parent, bool flag, uint32_t mode) {
  if (name.empty() || !nameAllowed(name)) return 0;
  if (const uint64_t* existing = checkNode(name, "", parent, party_t::FOLDER)) return *existing;
  std::string address;
  if (parent == 0) {
    address = framework->format("%s%s", "/", name.c_str());
  } else {
    if (!folderAllowed(parent)) return 0;
    address = framework->format("%s%s%s", path(parent, false).c_str(), "/", name.c_str());
  }
  if (!vacant(name, parent)) return 0;
  if (!flag) address = sourceBase + address;

  Node node;
  node.nid = lastNid.fetch_add(1) + 1;
  node.date = static_cast<uint64_t>(chrono.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::SYSTEM));
  node.type = party_t::FOLDER;
  node.source = source_t::NEW;
  node.name = name;
  node.mode = mode & FS::storedBits;
  if (!flag) node.dislocation = sourceBase;
  const uint64_t nid = node.nid;
  signature.push(name, "", parent);
  if (!flag) addr.push(nid, address);
  treeChanged();
  tree.add(parent, std::move(node));
  tree.hold(nid);
  return nid;
}

uint64_t Vorlan::symlink(const std::string& name, uint64_t target, uint64_t parent) {
  if (name.empty() || !nameAllowed(name)) return 0;
  // A link to a link names what that one names; a chain longer than the tree loops. A link
  // that names no node of the tree cannot be followed, and the refusal names it and says why.
  const auto refuse = [this](uint64_t link, const char* reason) {
    log->print("Node %llu (%s) is a link %s; a link can only name a node", Log::flag_t::ERROR,
               static_cast<unsigned long long>(link), printable(path(link, true)).c_str(), reason);
  };
  const Node* aim = nullptr;
  uint64_t through = 0;  // the link that named target
  for (size_t steps = 0; steps <= tree.index().size(); ++steps) {
    const Node* found = tree.find(target);
    if (found == nullptr) {
      if (through != 0) refuse(through, "whose target is no longer in the container");
      return 0;
    }
    if (found->type != party_t::LINK) {
      aim = found;
      break;
    }
    std::vector<char> bytes;
    if (!readLink(target, bytes)) {
      refuse(target, "whose record cannot be read");
      return 0;
    }
    Symlink record(framework);
    record = bytes;
    if (!static_cast<bool>(record)) {
      refuse(target, "to a place outside the container");
      return 0;
    }
    const std::optional<uint64_t> next = record.node();
    if (!next) {
      refuse(target, "whose record names no node of the container");
      return 0;
    }
    if (*next == 0) {
      refuse(target, "to the root of the container itself");
      return 0;
    }
    through = target;
    target = *next;
  }
  if (aim == nullptr) {
    refuse(through, "in a loop of links");
    return 0;
  }
  target = firstPiece(target);
  aim = tree.find(target);
  if (aim == nullptr || (aim->type != party_t::FILE && aim->type != party_t::FOLDER)) return 0;
  if (!folderAllowed(parent)) return 0;
  if (aim->source != source_t::MAIN && aim->source != source_t::PART) return 0;
  const auto [bare, ext] = vorlan_rules::splitName(name);
  if (!vacant(name, parent)) return 0;
  std::vector<char> bytes = innerRecord(target);
  if (bytes.empty()) return 0;

  Node node;
  node.nid = lastNid.fetch_add(1) + 1;
  node.date = static_cast<uint64_t>(chrono.timestamp(Chrono::type_t::MILLISECOND, Chrono::storage_t::SYSTEM));
  node.type = party_t::LINK;
  node.source = aim->source;
  node.part = aim->part;
  node.dislocation = aim->dislocation;
  node.name = bare;
  node.extension = ext;
  const uint64_t nid = node.nid;
  signature.push(bare, ext, parent);
  treeChanged();
  tree.add(parent, std::move(node));
  linkRecords[nid] = std::move(bytes);
  return nid;
}

}  // namespace brivok
