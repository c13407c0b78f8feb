// The editing methods: each opens the container, changes its tree and has the engine write it
// back. A failed change or write makes the run fail.
#include "app/methods.hpp"
#include "app/options.hpp"
#include "text/printable.hpp"

#include "runtime/fs.hpp"
#include "runtime/log.hpp"

namespace brivok::runners {

#if VORLAN_EDITING

namespace {

void watchCommit(Run& run, const std::string& container) {
  const auto [name, extension] = run.with.fs.components(container, true, false);
  const size_t slash = container.rfind('/');
  run.stage(slash == std::string::npos ? std::string(".") : container.substr(0, slash), name, -1, extension);
}

// Writes the changed tree back; the mark says whether both the change and the write held.
bool commitChange(Run& run, bool changed) {
  if (!changed) return false;
  watchCommit(run, run.with.fs.realPath(run.text("vorlan").value_or(""), true));
  return run.with.engine.commit();
}

// The container's lock, taken before the container is opened, so that the change is made to the
// container as the last run left it. A container that is not there is refused first: nothing is
// made for it, not even its lock file.
bool lockContainer(Run& run, const std::string& container) {
  return run.present() && run.lockForChange(container);
}

bool lockContainer(Run& run) {
  return lockContainer(run, run.with.fs.realPath(run.text("vorlan").value_or(""), true));
}

std::string cipherName(Hash::cipher_t cipher) {
  for (const Options::CipherName& entry : Options::cipherNames) {
    if (entry.cipher == cipher) return entry.text;
  }
  return std::to_string(static_cast<unsigned>(cipher));
}

// Opens the locked container for the change: whether it opened whole, in opened, and whether the
// change may go on, which it may not when a part file its record names is not this run's to
// rewrite (said; nothing is written then).
bool openForChange(Run& run, bool resolved, bool& opened) {
  // An edit keeps the container's cipher, and a container packed without a password stays in
  // clear: a password or cipher asked for it would be dropped in silence, the added data stored
  // readable by anyone, or sealed otherwise than asked.
  const bool cipherAsked = !run.text("cipher").value_or("").empty();
  const bool sealAsked = !run.text("password").value_or("").empty() || cipherAsked;
  const std::string container = run.with.fs.realPath(run.text("vorlan").value_or(""), true);
  if (sealAsked && run.with.engine.encrypt(container) == std::optional<bool>(false)) {
    run.refuse("The container is not encrypted: an edit keeps it so, and cannot use the \"password\" or "
               "\"cipher\" given; pack the data anew to encrypt them");
    return false;
  }
  if (cipherAsked) {
    const std::optional<Hash::cipher_t> kept = run.with.engine.recordCipher(container);
    const std::optional<Hash::cipher_t> asked = run.with.options.cipher();
    if (kept && *kept != Hash::cipher_t::NONE && asked && *asked != *kept) {
      const std::string keptName = cipherName(*kept);
      run.refuse(run.with.fmk
                     .format("Option \"cipher\" asks for %s, but the container is encrypted with %s: an edit keeps "
                             "its cipher; give %s or no cipher, or pack the data anew to change it",
                             cipherName(*asked).c_str(), keptName.c_str(), keptName.c_str())
                     .c_str());
      return false;
    }
  }
  opened = run.open(resolved);
  return run.partFilesWritable();
}

}  // namespace

int move(Run& run) {
  run.show(reports::waitLine());
  bool opened = false;
  if (!lockContainer(run) || !openForChange(run, false, opened)) return 1;
  run.copyPassword();
  bool ok = false;
  const std::optional<uint64_t> one = run.id("nid");
  const std::vector<uint64_t> many =
      one ? std::vector<uint64_t>{*one}
          : run.with.options.ids("nids").value_or(std::vector<uint64_t>{});
  std::vector<uint64_t> named = many;
  named.push_back(run.id("dest").value_or(0));
  if (opened && (!run.known(named) || !run.whole(many))) {
    run.show(reports::movingLine(false));
    return 1;
  }
  if (one) {
    ok = run.with.engine.move(*one, run.id("dest").value_or(0));
  } else {
    for (const uint64_t each : many) {
      ok = run.with.engine.move(each, run.id("dest").value_or(0));
      if (!ok) break;
    }
  }
  ok = commitChange(run, ok);
  run.show(reports::movingLine(ok));
  return opened && ok ? 0 : 1;
}

int rename(Run& run) {
  run.show(reports::waitLine());
  bool opened = false;
  if (!lockContainer(run) || !openForChange(run, false, opened)) return 1;
  run.copyPassword();
  if (opened && (!run.known(run.nid) || !run.whole(run.nid))) {
    run.show(reports::renameLine(false));
    return 1;
  }
  const bool ok = commitChange(run, run.with.engine.rename(run.nid, run.text("name").value_or("")));
  run.show(reports::renameLine(ok));
  return opened && ok ? 0 : 1;
}

int mklink(Run& run) {
  run.show(reports::waitLine());
  const std::string container = run.with.fs.realPath(run.text("vorlan").value_or(""), true);
  bool opened = false;
  if (!lockContainer(run, container) || !openForChange(run, true, opened)) return 1;
  run.copyPassword();
  run.containerDirectory(container);
  if (opened && !run.known(run.nid)) return 1;
  const uint64_t link = run.with.engine.symlink(run.text("name").value_or(""), run.nid, run.id("dest").value_or(0));
  if (link == 0) return 1;
  watchCommit(run, container);
  return run.with.engine.update(link, Vorlan::method_t::ADD, false, true) && opened ? 0 : 1;
}

int remove(Run& run) {
  run.show(reports::waitLine());
  const std::string container = run.with.fs.realPath(run.text("vorlan").value_or(""), true);
  bool opened = false;
  if (!lockContainer(run, container) || !openForChange(run, true, opened)) return 1;
  run.copyPassword();
  run.containerDirectory(container);
  run.watch();
  if (opened && (!run.known(run.nid) || !run.whole(run.nid))) return 1;
  watchCommit(run, container);
  return run.with.engine.update(run.nid, Vorlan::method_t::DEL, false, true) && opened ? 0 : 1;
}

int append(Run& run) {
  run.show(reports::waitLine());
  const FS& fs = run.with.fs;
  Vorlan& engine = run.with.engine;
  const std::string container = fs.realPath(run.text("vorlan").value_or(""), true);
  const std::string given = run.text("src").value_or(".");
  if (given == ".") {
    run.currentDirectory("As the source directory, the current directory \"%s\" is specified", given);
  }
  if (!run.unsteered(given, "Source") || !lockContainer(run, container)) return 1;
  // Resolved once the lock file is there: a source naming it is then known for what it is.
  const std::string source = fs.realPath(given, true);
  bool opened = false;
  if (!openForChange(run, true, opened)) return 1;
  run.copyPassword();
  // Known before the walk, the container's place lets it leave out the container's own files:
  // its main and part files, their staged names, its lock file.
  run.containerDirectory(container);
  if (engine.ownContainerFile(source)) {
    return run.refuse(run.with.fmk
                          .format("Source \"%s\" is a file of the container and cannot be added to it",
                                  printable(given).c_str())
                          .c_str());
  }

  // Into a file or a link the walk would put nothing the container keeps: refused before the
  // source is looked at, for a file as for a directory.
  if (opened && !engine.folderAllowed(run.nid)) return 1;

  const bool directory = fs.isDir(source);
  uint64_t target = run.nid;
  if (directory) {
    // A directory comes in as a folder of its own name inside the node, with its bits as packing
    // keeps them.
    target = engine.folder(fs.components(source, true, false).first, run.nid, false,
                           fs.storedMode(source));
    if (target == 0) return run.refuse("Directory could not be created");
  } else if (fs.isFile(source)) {
    // The walk would take a file of the name for this one and add nothing; a folder or link of
    // the name would leave two nodes that extract to one place.
    if (!engine.vacant(source.substr(source.rfind('/') + 1), run.nid)) return 1;
  }
  if (!run.scan(source, target)) return 1;
  run.watch();
  watchCommit(run, container);

  bool ok = true;
  if (directory) {
    ok = engine.update(target, Vorlan::method_t::ADD, true, true);
  } else if (fs.isFile(source)) {
    for (const Vorlan::Node* node : engine.nodes(run.nid)) {
      if (node != nullptr && node->type == Vorlan::party_t::FILE && node->source == Vorlan::source_t::NEW) {
        ok = engine.update(node->nid, Vorlan::method_t::ADD, false, true);
        break;
      }
    }
  }
  run.linksLeftOut();
  run.specialsLeftOut();
  return opened && ok ? 0 : 1;
}

#else

namespace {

// Until the engine can edit a container, its editing methods say so and fail.
int unavailable(Run& run) {
  run.with.log.print("Method %s is not available in this build", Log::flag_t::ERROR, run.method.name);
  return 1;
}

}  // namespace

int move(Run& run) { return unavailable(run); }
int rename(Run& run) { return unavailable(run); }
int mklink(Run& run) { return unavailable(run); }
int remove(Run& run) { return unavailable(run); }
int append(Run& run) { return unavailable(run); }

#endif

}  // namespace brivok::runners
