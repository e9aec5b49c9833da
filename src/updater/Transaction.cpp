#include "updater/Transaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/DurableFile.h"
#include "platform/Locations.h"
#include "platform/Log.h"
#include "platform/hooks/TestHooks.h"

namespace updater {
namespace {

using platform::Location;

constexpr const char* kJournal = "journal";
constexpr const char* kJournalNew = "journal.new";
constexpr const char* kCommitted = "committed";
constexpr const char* kJournalHeader = "halopoint-update-journal 1";
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kDataMode = 0644;

std::string errorText() { return std::strerror(errno); }

bool insideApplication(const std::string& path) {
  const std::string root = platform::fixedPath(Location::Application) + "/";
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::optional<struct stat> lstatOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// A rename or a new name is durable only once its folder is.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Programs run, everything else is read: no data file needs an execute bit, none gets set-id bits.
mode_t installedMode(const std::string& target) {
  for (Location folder : {Location::ApplicationBinaries, Location::UpdaterBinaries}) {
    const std::string prefix = platform::fixedPath(folder);
    if (target.compare(0, prefix.size(), prefix) == 0) return kProgramMode;
  }
  return kDataMode;
}

// Removes `name` in the folder `parent` and everything below it, by descriptor, never following a link.
bool removeTreeAt(int parent, const std::string& name) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) {
    const bool ok = ::unlinkat(parent, name.c_str(), 0) == 0;
    if (ok) countChange();
    return ok;
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  bool ok = true;
  for (const std::string& child : names) ok = removeTreeAt(::dirfd(folder), child) && ok;
  ::closedir(folder);
  if (ok && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) {
    countChange();
    return true;
  }
  return false;
}

bool removePath(const std::string& path) {
  const Fd parent(::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return parent.ok() && removeTreeAt(parent.get(), baseNameOf(path));
}

// ---- The journal ----

struct Entry {
  enum Kind { MakeFolder, Put, Delete } kind;
  int index = 0;         // Put, Delete: the staged file new-<index> and the backup old-<index>
  bool existed = false;  // Put: whether the target existed before
  std::string path;
};

struct Journal {
  std::string workFolder;  // removed once the transaction is over, whichever way
  std::vector<Entry> entries;
};

std::string staged(const std::string& stage, const char* prefix, int index) {
  return stage + "/" + prefix + std::to_string(index);
}

std::string journalText(const Journal& journal) {
  std::string text = std::string(kJournalHeader) + "\n";
  if (!journal.workFolder.empty()) text += "work " + journal.workFolder + "\n";
  for (const Entry& entry : journal.entries) {
    switch (entry.kind) {
      case Entry::MakeFolder: text += "mkdir " + entry.path + "\n"; break;
      case Entry::Put:
        text += "put " + std::to_string(entry.index) + " " + (entry.existed ? "1" : "0") + " " + entry.path + "\n";
        break;
      case Entry::Delete: text += "del " + std::to_string(entry.index) + " " + entry.path + "\n"; break;
    }
  }
  return text;
}

std::optional<Journal> readJournal(const std::string& file) {
  std::ifstream stream(file);
  std::string line;
  if (!stream || !std::getline(stream, line) || line != kJournalHeader) return std::nullopt;
  Journal journal;
  while (std::getline(stream, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    Entry entry{Entry::MakeFolder, 0, false, {}};
    if (kind == "work") {
      fields.get();
      std::getline(fields, journal.workFolder);
      continue;
    }
    if (kind == "put") {
      int existed = 0;
      entry.kind = Entry::Put;
      fields >> entry.index >> existed;
      entry.existed = existed != 0;
    } else if (kind == "del") {
      entry.kind = Entry::Delete;
      fields >> entry.index;
    } else if (kind != "mkdir") {
      return std::nullopt;
    }
    fields.get();
    std::getline(fields, entry.path);
    if (!fields && !fields.eof()) return std::nullopt;
    if (!insideApplication(entry.path)) return std::nullopt;
    journal.entries.push_back(std::move(entry));
  }
  return journal;
}

}  // namespace

// ---- Counting changes ----

namespace {
long gChanges = 0;
}

void countChange() {
  ++gChanges;
  static const std::optional<long> crashAfter = platform::testhooks::crashAfterChanges();
  if (crashAfter && gChanges >= *crashAfter) ::raise(SIGKILL);
}

void crashBeforeFirstChangeIfAsked() {
  const std::optional<long> crashAfter = platform::testhooks::crashAfterChanges();
  if (crashAfter && *crashAfter == 0) ::raise(SIGKILL);
}

namespace {

// ---- Recovery ----

// Puts every target back as it was, newest change first. Each step checks what is there, so running it
// again after an interruption does no harm.
void rollBack(const std::string& stage, const Journal& journal) {
  for (auto entry = journal.entries.rbegin(); entry != journal.entries.rend(); ++entry) {
    const std::string old = staged(stage, "old-", entry->index);
    switch (entry->kind) {
      case Entry::Put:
        if (entry->existed) {
          if (lstatOf(old) && ::rename(old.c_str(), entry->path.c_str()) == 0) {
            countChange();
            syncFolder(parentOf(entry->path));
          }
        } else if (!lstatOf(staged(stage, "new-", entry->index)) && lstatOf(entry->path)) {
          // The new file has left the staging folder, so what stands at the target is ours.
          if (::unlink(entry->path.c_str()) == 0) {
            countChange();
            syncFolder(parentOf(entry->path));
          }
        }
        break;
      case Entry::Delete:
        if (lstatOf(old) && ::rename(old.c_str(), entry->path.c_str()) == 0) {
          countChange();
          syncFolder(parentOf(entry->path));
        }
        break;
      case Entry::MakeFolder:
        if (::rmdir(entry->path.c_str()) == 0) countChange();
        break;
    }
  }
}

bool removeStagingFolder(const std::string& stage) {
  // The journal goes last but for the mark: until then a rerun still knows what to finish.
  const Fd folder(::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.ok()) return errno == ENOENT;
  std::vector<std::string> names;
  if (DIR* listing = ::fdopendir(::dup(folder.get()))) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != kJournal && name != kCommitted) names.push_back(name);
    }
    ::closedir(listing);
  }
  bool ok = true;
  for (const std::string& name : names) ok = removeTreeAt(folder.get(), name) && ok;
  for (const char* name : {kJournal, kCommitted}) ok = removeTreeAt(folder.get(), name) && ok;
  // Not flushed: a staging folder that comes back after a power cut holds no journal or a committed
  // one, and either is only cleaned up again.
  if (ok && ::rmdir(stage.c_str()) == 0) {
    countChange();
    return true;
  }
  return false;
}

void removeRecordedWorkFolder(const Journal& journal) {
  if (!journal.workFolder.empty() && isWorkFolderName(journal.workFolder)) removeWorkFolder(journal.workFolder);
}

}  // namespace

std::string stagingFolder() { return platform::fixedPath(Location::UpdateStaging); }

namespace {

// `keep`: a work folder not to remove, the one the installation about to begin reads from (a new
// update may well have been given the name of the one that was interrupted).
bool finish(bool interrupted, const std::string& keep = {}) {
  const std::string stage = stagingFolder();
  const std::optional<struct stat> info = lstatOf(stage);
  if (!info) return true;
  if (!S_ISDIR(info->st_mode)) {
    HPLogf("%s is not a folder; leaving it alone", stage.c_str());
    return false;
  }
  const bool committed = lstatOf(stage + "/" + kCommitted).has_value();
  const std::optional<Journal> journal = readJournal(stage + "/" + kJournal);
  if (journal && committed) {
    if (interrupted) HPLog("finishing an installation that was interrupted after it was complete");
  } else if (journal) {
    HPLog("rolling back an installation that was interrupted");
    rollBack(stage, *journal);
  } else {
    HPLog("removing an installation that was interrupted before it began");
  }
  const bool removed = removeStagingFolder(stage);
  if (journal && journal->workFolder != keep) removeRecordedWorkFolder(*journal);
  if (!removed) HPLogf("cannot remove %s: %s", stage.c_str(), errorText().c_str());
  return removed;
}

}  // namespace

bool recover() { return finish(true); }

bool removeWorkFolder(const std::string& path) {
  const std::optional<struct stat> info = lstatOf(path);
  if (!info) return true;
  if (!S_ISDIR(info->st_mode)) return false;
  HPLogf("removing %s", path.c_str());
  if (removePath(path)) return true;
  HPLogf("cannot remove %s: %s", path.c_str(), errorText().c_str());
  return false;
}

// ---- Installation ----

namespace {

// What a path holds once every operation has run: nothing, a file of the work folder, or a file that is
// installed now (a "move").
struct Outcome {
  enum Kind { Absent, FromWork, FromInstalled } kind;
  std::string source;
};

struct Prepared {
  Journal journal;
  std::map<int, Outcome> sources;  // Put index -> where its contents come from
  std::map<int, mode_t> modes;
};

bool fail(std::string* reason, const std::string& text) {
  HPLog(text);
  if (reason != nullptr && reason->empty()) *reason = text;
  return false;
}

// The user the work folder must belong to: the one who asked for the rights, else ourselves.
uid_t workFolderOwner() {
  if (const char* asked = std::getenv("PKEXEC_UID")) {
    char* end = nullptr;
    const unsigned long uid = std::strtoul(asked, &end, 10);
    if (end != asked && *end == '\0') return static_cast<uid_t>(uid);
  }
  return ::getuid();
}

// Folders from the installation down to `path`'s parent: each is a real folder, or missing and listed
// in `missing` to be made.
bool checkFolders(const std::string& path, std::vector<std::string>& missing, std::string* reason) {
  const std::string root = platform::fixedPath(Location::Application);
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail(reason, root + " is not an installation");
  std::string folder = root;
  std::stringstream parts(parentOf(path).substr(root.size()));
  bool absent = false;
  for (std::string part; std::getline(parts, part, '/');) {
    if (part.empty()) continue;
    folder += "/" + part;
    if (!absent) {
      const std::optional<struct stat> there = lstatOf(folder);
      if (there && !S_ISDIR(there->st_mode)) return fail(reason, folder + " is not a folder");
      absent = !there;
    }
    if (absent && std::find(missing.begin(), missing.end(), folder) == missing.end()) missing.push_back(folder);
  }
  return true;
}

std::optional<Prepared> prepare(const Plan& plan, bool removeWork, std::string* reason) {
  // Simulate the operations on names alone, to know what each path holds in the end.
  std::map<std::string, Outcome> outcomes;
  std::vector<std::string> touched;
  auto current = [&](const std::string& path) -> Outcome {
    if (auto found = outcomes.find(path); found != outcomes.end()) return found->second;
    return lstatOf(path) ? Outcome{Outcome::FromInstalled, path} : Outcome{Outcome::Absent, {}};
  };
  auto set = [&](const std::string& path, Outcome outcome) {
    if (outcomes.find(path) == outcomes.end()) touched.push_back(path);
    outcomes[path] = std::move(outcome);
  };
  for (const Operation& operation : plan.operations) {
    if (operation.type == "move") {
      Outcome moved = current(operation.source);
      if (moved.kind == Outcome::Absent) continue;  // a new file has nothing to set aside
      set(operation.destination, moved);
      set(operation.source, {Outcome::Absent, {}});
    } else if (operation.type == "copy") {
      set(operation.destination, {Outcome::FromWork, operation.source});
    } else if (operation.type == "delete") {
      set(operation.destination, {Outcome::Absent, {}});
    }
  }
  // The installed manifest last: whoever reads it sees the files it lists already in place.
  const std::string manifest = platform::fixedPath(Location::InstalledManifest);
  std::stable_partition(touched.begin(), touched.end(), [&](const std::string& path) { return path != manifest; });

  Prepared prepared;
  if (removeWork) prepared.journal.workFolder = plan.workFolder;
  std::vector<std::string> missing;
  std::vector<Entry> changes;
  int index = 0;
  for (const std::string& path : touched) {
    const Outcome& outcome = outcomes[path];
    const std::optional<struct stat> there = lstatOf(path);
    if (there && S_ISDIR(there->st_mode)) {
      fail(reason, path + " is a folder");
      return std::nullopt;
    }
    if (outcome.kind == Outcome::FromInstalled && outcome.source == path) continue;
    if (outcome.kind == Outcome::Absent) {
      // The folders on the way are checked for deletions too: a rename must never pass through a link.
      std::vector<std::string> none;
      if (there && !checkFolders(path, none, reason)) return std::nullopt;
      if (there) changes.push_back({Entry::Delete, index++, true, path});
      continue;
    }
    if (!checkFolders(path, missing, reason)) return std::nullopt;
    prepared.sources[index] = outcome;
    prepared.modes[index] = installedMode(path);
    changes.push_back({Entry::Put, index++, there.has_value(), path});
  }
  for (const std::string& folder : missing) prepared.journal.entries.push_back({Entry::MakeFolder, 0, false, folder});
  prepared.journal.entries.insert(prepared.journal.entries.end(), changes.begin(), changes.end());
  return prepared;
}

// The work folder, opened once: a real folder, the user's (or ours), closed to everyone else.
bool openWorkFolder(const std::string& path, Fd& fd, std::string* reason) {
  Fd opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!opened.ok() || ::fstat(opened.get(), &info) != 0) return fail(reason, "cannot open " + path + ": " + errorText());
  if ((info.st_uid != workFolderOwner() && info.st_uid != ::geteuid()) || (info.st_mode & 022) != 0) {
    return fail(reason, path + " is not a private folder of the user's");
  }
  fd.reset(::dup(opened.get()));
  return fd.ok();
}

// Copies `from` into the staging folder as `name`, flushed, with `mode`.
bool stageFile(int from, int stage, const std::string& name, mode_t mode, std::string* reason) {
  const Fd to(::openat(stage, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to.ok()) return fail(reason, "cannot stage " + name + ": " + errorText());
  countChange();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(reason, "cannot read a file to install: " + errorText());
    if (n == 0) break;
    if (!platform::writeAll(to.get(), std::string_view(buffer, static_cast<size_t>(n)))) {
      return fail(reason, "cannot stage " + name + ": " + errorText());
    }
  }
  if (::fchmod(to.get(), mode) != 0 || ::fsync(to.get()) != 0) return fail(reason, "cannot stage " + name + ": " + errorText());
  return true;
}

bool stageAll(const Plan& plan, const Prepared& prepared, int stage, std::string* reason) {
  Fd work;
  if (!plan.workFolder.empty() && !openWorkFolder(plan.workFolder, work, reason)) return false;
  for (const auto& [index, outcome] : prepared.sources) {
    Fd from;
    struct stat info {};
    if (outcome.kind == Outcome::FromWork) {
      from.reset(::openat(work.get(), baseNameOf(outcome.source).c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      // One name only: a hard link would let the user hand us any file of the system to publish.
      if (!from.ok() || ::fstat(from.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        return fail(reason, "refusing " + outcome.source + ": not a file of the work folder");
      }
    } else {
      from.reset(::open(outcome.source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!from.ok() || ::fstat(from.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail(reason, "refusing " + outcome.source + ": not an installed file");
      }
    }
    if (!stageFile(from.get(), stage, "new-" + std::to_string(index), prepared.modes.at(index), reason)) return false;
  }
  return true;
}

bool writeJournal(const std::string& stage, const Journal& journal, std::string* reason) {
  std::string error;
  if (!platform::writeNewFileDurably(stage + "/" + kJournalNew, journalText(journal), 0600, &error)) {
    return fail(reason, "cannot write the journal: " + error);
  }
  countChange();
  if (::rename((stage + "/" + kJournalNew).c_str(), (stage + "/" + kJournal).c_str()) != 0) {
    return fail(reason, "cannot write the journal: " + errorText());
  }
  countChange();
  syncFolder(stage);
  return true;
}

// In three passes, each made durable before the next: the new folders; a hard link in the staging folder
// for every file about to be replaced (the tree does not change yet, and a rollback is now one rename per
// file; this flush also makes the staged files' names durable); then the renames, after which every
// folder they touched is flushed once, the staging folder last.
bool applyEntries(const std::string& stage, const Journal& journal, std::string* reason) {
  std::set<std::string> touched;
  for (const Entry& entry : journal.entries) {
    if (entry.kind != Entry::MakeFolder) continue;
    if (::mkdir(entry.path.c_str(), 0755) != 0) return fail(reason, "cannot make " + entry.path + ": " + errorText());
    countChange();
    ::chmod(entry.path.c_str(), 0755);  // whatever the umask
    touched.insert(parentOf(entry.path));
  }
  for (const std::string& folder : touched) syncFolder(folder);
  for (const Entry& entry : journal.entries) {
    if (entry.kind != Entry::Put || !entry.existed) continue;
    if (::link(entry.path.c_str(), staged(stage, "old-", entry.index).c_str()) != 0) {
      return fail(reason, "cannot keep " + entry.path + ": " + errorText());
    }
    countChange();
  }
  syncFolder(stage);
  touched.clear();
  for (const Entry& entry : journal.entries) {
    if (entry.kind == Entry::Put) {
      if (::rename(staged(stage, "new-", entry.index).c_str(), entry.path.c_str()) != 0) {
        return fail(reason, "cannot install " + entry.path + ": " + errorText());
      }
    } else if (entry.kind == Entry::Delete) {
      if (::rename(entry.path.c_str(), staged(stage, "old-", entry.index).c_str()) != 0) {
        return fail(reason, "cannot delete " + entry.path + ": " + errorText());
      }
    } else {
      continue;
    }
    countChange();
    touched.insert(parentOf(entry.path));
  }
  for (const std::string& folder : touched) syncFolder(folder);
  syncFolder(stage);
  return true;
}

bool sameFileSystem(const std::string& stage, const Journal& journal, std::string* reason) {
  struct stat stageInfo {};
  if (::stat(stage.c_str(), &stageInfo) != 0) return fail(reason, stage + ": " + errorText());
  for (const Entry& entry : journal.entries) {
    std::string folder = parentOf(entry.path);
    struct stat info {};
    while (::stat(folder.c_str(), &info) != 0 && folder != "/") folder = parentOf(folder);
    if (info.st_dev != stageInfo.st_dev) return fail(reason, entry.path + " lies on another file system than " + stage);
  }
  return true;
}

}  // namespace

bool install(const Plan& plan, bool removeWork, std::string* reason) {
  if (!finish(true, plan.workFolder)) return fail(reason, "an earlier installation could not be cleaned up");
  const std::optional<Prepared> prepared = prepare(plan, removeWork, reason);
  if (!prepared) {
    if (removeWork) removeWorkFolder(plan.workFolder);
    return false;
  }
  const std::string stage = stagingFolder();
  if (::mkdir(stage.c_str(), 0700) != 0) return fail(reason, "cannot make " + stage + ": " + errorText());
  countChange();
  syncFolder(parentOf(stage));
  const Fd stageFd(::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const bool ok = stageFd.ok() && sameFileSystem(stage, prepared->journal, reason) &&
                  writeJournal(stage, prepared->journal, reason) && stageAll(plan, *prepared, stageFd.get(), reason) &&
                  applyEntries(stage, prepared->journal, reason);
  if (ok) {
    std::string error;
    if (!platform::writeNewFileDurably(stage + "/" + kCommitted, "", 0600, &error)) {
      fail(reason, "cannot mark the installation complete: " + error);
    } else {
      countChange();
      syncFolder(stage);
      HPLog("all operations done");
      finish(false);
      return true;
    }
  }
  HPLog("the update was not installed; restoring what it changed");
  recover();
  if (removeWork) removeWorkFolder(plan.workFolder);
  return false;
}

}  // namespace updater
