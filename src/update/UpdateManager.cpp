/*
 * Compares a manifest fetched from a URL with the installed manifest, downloads the files that
 * differ into a private work folder, and hands the rest of the installation to a separate updater
 * process. The calls go in order: CheckForUpdate fills the update and delete lists and keeps the
 * downloaded manifest's path. PerformUpdate downloads every item, installs type-2 items at once,
 * and writes a JSON list of operations. FinishUpdate starts the updater with that list, and
 * CancelUpdate discards a prepared update instead. An update record on disk carries the outcome
 * across launches, so a release that failed recently is not offered again.
 */
#include "update/UpdateManager.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>
#include <optional>

#include "platform/DurableFile.h"
#include "platform/Locations.h"
#include "platform/Log.h"
#include "platform/Privileged.h"
#include "platform/QuitSignals.h"
#include "update/UpdateRecord.h"

using nlohmann::json;

// Created on first use by GetInstance; the shown code keeps it for the rest of the process.
UpdateManager* UpdateManager::m_instance = nullptr;
// The first four characters are kept and the last four are replaced by a decimal counter in
// m_fnGenTempFileName.
const char UpdateManager::szTempName[] = "_TMPxxxx";
const char UpdateManager::szTempExt[] = ".TMP";
// Compared as a four-character prefix, so it matches both "http:" and "https:".
const char UpdateManager::szSchemeHTTP[] = "http";
const char UpdateManager::szSchemeFile[] = "file";

namespace {

constexpr int kDownloadPermissions = 0755;
constexpr int kWorkFolderPermissions = 0700;
// Counters 0 to 9999, printed as %04d, give names from _TMP0000 to _TMP9999.
constexpr int kTempNameCount = 10000;  // four decimal digits
constexpr const char* kBackupSuffix = "_backup";
// Up to ten version components of at most nine digits each; 999999999 still fits an int.
constexpr int kVersionSlots = 10;
constexpr int kVersionDigits = 9;
// The launch waits for the manifest: a few seconds at most, whatever the server does.
constexpr auto kManifestTimeLimit = std::chrono::seconds(4);
// A large download says how far it got this often.
constexpr auto kProgressEvery = std::chrono::seconds(5);

// The release a manifest file names: its "release" text, else its numeric "version".
std::string releaseOf(const char* manifestFile) {
  // An unreadable file yields empty text, which fails to parse and gives an empty release, the
  // same as a manifest with neither field.
  std::ifstream stream(manifestFile);
  std::stringstream text;
  text << stream.rdbuf();
  const json root = json::parse(text.str(), nullptr, false);
  if (!root.is_object()) return {};
  if (root.contains("release") && root["release"].is_string()) return root["release"].get<std::string>();
  if (root.contains("version") && root["version"].is_number_integer()) return std::to_string(root["version"].get<long long>());
  return {};
}

// Matches exactly the names m_fnGenTempFileName makes without an extension, e.g. "_TMP0042.TMP":
// twelve characters with four digits in the middle.
bool isWorkFolderName(const char* name) {
  if (std::strlen(name) != 12 || std::strncmp(name, "_TMP", 4) != 0 || std::strcmp(name + 8, ".TMP") != 0) return false;
  for (int i = 4; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

void freeText(char*& text) {
  std::free(text);
  text = nullptr;
}

char* duplicate(const char* text) { return text == nullptr ? nullptr : ::strdup(text); }

// Copies `text` into a path buffer; false when it would not fit.
bool toBuffer(const std::string& text, char* output) {
  // The size must be below the buffer size so that the terminating NUL also fits.
  if (text.size() >= UpdateManager::kPathBufferSize) return false;
  std::memcpy(output, text.c_str(), text.size() + 1);
  return true;
}

bool exists(const char* path) {
  struct stat info {};
  // lstat rather than stat, so a dangling symbolic link also counts as existing.
  return ::lstat(path, &info) == 0;
}

// A name from a manifest is joined to an installed folder, with administrator rights for type-2 items.
// The installed folders have subfolders of their own (the shaders in gl/, the pages' css/ and js/), so a
// name may be a relative path; only one whose every part is a real name stays inside the folder.
bool isNameInsideFolder(const char* name) {
  // Each slash-separated part must be a non-empty name other than "." and "..", e.g. "gl/a.vsh"
  // passes, while "/etc", "a//b", "a/" and "../x" each yield an empty or dotted part and are
  // refused.
  if (name == nullptr || *name == '\0') return false;
  const std::string_view path(name);
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

json operation(const char* type, const std::string& destination) { return json{{"type", type}, {"dst", destination}}; }
json operation(const char* type, const std::string& source, const std::string& destination) {
  return json{{"type", type}, {"src", source}, {"dst", destination}};
}

}  // namespace

// ---- Singleton ----

UpdateManager::UpdateManager() {
  // The manifest fetch has 4 seconds for every phase and in total, while file downloads keep the
  // default connect and stall limits with no total limit. A quit signal cancels both.
  m_manifestLimits.connect = kManifestTimeLimit;
  m_manifestLimits.stall = kManifestTimeLimit;
  m_manifestLimits.total = kManifestTimeLimit;
  m_manifestLimits.cancel = &platform::QuitSignalLatch::flag();
  m_downloadLimits.cancel = &platform::QuitSignalLatch::flag();
}

UpdateManager* UpdateManager::GetInstance() {
  if (m_instance == nullptr) m_instance = new UpdateManager();
  return m_instance;
}

UpdateManager::~UpdateManager() {
  // The delete list holds items that still belong to m_pInstalledManifest, so it is released
  // without destroying them, and the manifest deleted below frees them.
  m_deleteItems.m_fnReleaseArray(false);
  m_updateItems.m_fnReleaseArray(true);
  delete m_pInstalledManifest;
  delete m_pUpdateManifest;
  freeText(m_szTempDir);
  freeText(m_szManifestFile);
  freeText(m_szOperationsFile);
}

// ---- Check ----

int UpdateManager::CheckForUpdate(const char* manifestURL, const char* tempRoot) {
  // A prepared update is waiting for FinishUpdate, so no second check starts; m_nLastError keeps
  // its old value here.
  if (m_szOperationsFile != nullptr) return -1;

  m_nLastError = kUpdateErrorNoURL;
  if (manifestURL == nullptr || *manifestURL == '\0') return -1;

  m_fnReportLastUpdate();

  m_nLastError = kUpdateErrorWorkFolder;
  // The work folder is made once and kept across calls until a drop or removal frees m_szTempDir;
  // stale folders from earlier runs are cleared before a new one is named.
  if (m_szTempDir == nullptr) {
    if (tempRoot == nullptr || *tempRoot == '\0') return -1;
    m_fnRemoveStaleWorkFolders(tempRoot);
    m_szTempDir = m_fnGenTempFileName(tempRoot, nullptr);
    if (m_szTempDir == nullptr || ::mkdir(m_szTempDir, kWorkFolderPermissions) != 0) {
      freeText(m_szTempDir);
      return -1;
    }
  }

  char manifestPath[kPathBufferSize];
  // A download with no bytes counts as a failure, and the empty work folder is removed again.
  if (m_fnDownloadItem(manifestURL, m_szTempDir, manifestPath, m_manifestLimits) == 0) {
    m_nLastError = kUpdateErrorManifest;
    m_fnDropWorkFolder();
    return -1;
  }

  delete m_pUpdateManifest;
  m_pUpdateManifest = new (std::nothrow) Manifest();
  if (m_pUpdateManifest == nullptr || m_pUpdateManifest->LoadFromFile(manifestPath) == 0) {
    m_nLastError = kUpdateErrorManifest;
    ::unlink(manifestPath);
    m_fnDropWorkFolder();
    return -1;
  }

  m_nLastError = kUpdateErrorNone;
  const int type = m_pUpdateManifest->GetUpdateType();
  // Types 1 to 3 are compared item by item. With nothing to change, or a release that failed
  // recently, the manifest and the work folder are removed and 0 is returned. Otherwise the
  // manifest path is kept for PerformUpdate and the type is returned.
  if (type >= 1 && type <= 3) {
    m_fnReconcileUpdateItems();
    HPLogf("%d item(s) to update, %d to delete", m_updateItems.GetCount(), m_deleteItems.GetCount());
    m_szOfferedRelease = releaseOf(manifestPath);
    if ((m_updateItems.GetCount() != 0 || m_deleteItems.GetCount() != 0) && m_fnFailedRecently(m_szOfferedRelease)) {
      m_updateItems.m_fnReleaseArray(true);
      m_deleteItems.m_fnReleaseArray(false);
    }
    if (m_updateItems.GetCount() != 0 || m_deleteItems.GetCount() != 0) {
      freeText(m_szManifestFile);
      m_szManifestFile = duplicate(manifestPath);
      return type;
    }
    ::unlink(manifestPath);
    m_fnDropWorkFolder();
    return 0;
  }
  if (type == 0) {
    ::unlink(manifestPath);
    m_fnDropWorkFolder();
    return 0;
  }
  // Any other type is returned as it stands, and the manifest stays loaded.
  if (type == -1) {
    m_nLastError = kUpdateErrorManifestType;
    return -1;
  }
  return type;
}

// Returns -1 when the installed manifest cannot be loaded, leaving both lists empty, so
// CheckForUpdate then reports nothing to update.
int UpdateManager::m_fnReconcileUpdateItems() {
  m_updateItems.m_fnReleaseArray(true);
  m_deleteItems.m_fnReleaseArray(false);

  delete m_pInstalledManifest;
  m_pInstalledManifest = new (std::nothrow) Manifest();
  if (m_pInstalledManifest == nullptr ||
      m_pInstalledManifest->LoadFromFile(platform::fixedPath(platform::Location::InstalledManifest).c_str()) == 0) {
    delete m_pInstalledManifest;
    m_pInstalledManifest = nullptr;
    return -1;
  }
  if (m_pUpdateManifest == nullptr) return -1;

  const int updateType = m_pUpdateManifest->GetUpdateType();
  // An offered item with no installed match by name is always installed. For a matched item, type
  // 1 leaves it alone, type 2 reinstalls it when the versions differ, and type 3 also reinstalls
  // it when a version is missing, because the comparison then gives -1.
  for (int i = 0; i < m_pUpdateManifest->GetNumItems(); ++i) {
    const ManifestItem* offered = m_pUpdateManifest->GetItemAt(i);
    if (offered == nullptr) continue;
    ManifestItem* installed = nullptr;
    for (int j = 0; j < m_pInstalledManifest->GetNumItems(); ++j) {
      ManifestItem* candidate = m_pInstalledManifest->GetItemAt(j);
      if (candidate != nullptr && candidate->GetItemName() != nullptr && offered->GetItemName() != nullptr &&
          std::strcmp(candidate->GetItemName(), offered->GetItemName()) == 0) {
        installed = candidate;
        break;
      }
    }
    bool install = true;
    if (installed != nullptr) {
      const int comparison = m_fnCompareVersions(installed->GetItemVersion(), offered->GetItemVersion());
      install = comparison != 0 && (updateType == 3 || (comparison == 1 && updateType == 2));
      // Every matched item is removed from the installed manifest, so the items left there after
      // this loop are exactly the installed files the new release no longer lists.
      m_pInstalledManifest->RemoveItem(installed);
    }
    if (install) {
      auto* copy = new (std::nothrow) ManifestItem(offered);
      if (copy != nullptr && m_updateItems.AddItem(copy) == nullptr) delete copy;
    }
  }
  for (int j = 0; j < m_pInstalledManifest->GetNumItems(); ++j) {
    ManifestItem* gone = m_pInstalledManifest->GetItemAt(j);
    // These pointers are shared with m_pInstalledManifest, which still owns them.
    if (gone != nullptr) m_deleteItems.AddItem(gone);
  }
  return 0;
}

// ---- Preparation ----

int UpdateManager::PerformUpdate() {
  m_nLastError = kUpdateErrorNothingHandedOver;
  json operations = json::array();
  int count = 0;

  // Nothing was found to do, so this counts as success with nothing handed over.
  if (m_updateItems.GetCount() == 0 && m_deleteItems.GetCount() == 0) {
    m_nLastError = kUpdateErrorNone;
    return 0;
  }
  if (m_szTempDir == nullptr) return -1;

  int result = 1;
  // The loop stops at the first failure because result leaves 1. An item whose target path is
  // refused is skipped, and the others still go ahead.
  for (int i = 0; i < m_updateItems.GetCount() && result == 1; ++i) {
    const ManifestItem* item = m_updateItems.GetAt(i);
    if (item == nullptr) continue;
    char target[kPathBufferSize];
    if (!m_fnTargetPath(item, target)) continue;

    char download[kPathBufferSize];
    if (item->GetItemSize() == 0) {
      // A download of nothing cannot be told from a failed one; an item that is meant to be empty is
      // made here instead, under the name its URL gives, and installed like any other.
      int fd = -1;
      if (m_fnGenFilePath(item->GetItemURL(), m_szTempDir, download)) {
        fd = ::open(download, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDownloadPermissions);
      }
      if (fd < 0) {
        m_nLastError = kUpdateErrorSize;
        result = -1;
        break;
      }
      ::close(fd);
    } else {
      HttpGetLimits limits = m_downloadLimits;
      auto lastSaid = std::chrono::steady_clock::now();
      const std::string name = item->GetItemName();
      // Captures by reference; this is safe only because the lambda is used within this iteration,
      // while lastSaid and name are alive. It logs at most once every five seconds.
      limits.progress = [&lastSaid, &name, size = item->GetItemSize()](int64_t received, int64_t) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastSaid < kProgressEvery) return;
        lastSaid = now;
        HPLogf("downloading %s: %lld of %d bytes", name.c_str(), static_cast<long long>(received), size);
      };
      const int got = m_fnDownloadItem(item->GetItemURL(), m_szTempDir, download, limits);
      // Comparing with the listed size is the only success test, since HttpGetFile returns 0 on
      // failure and a byte count otherwise. For example, 999 bytes received for a 1000-byte item
      // fails here.
      if (got != item->GetItemSize()) {
        m_nLastError = kUpdateErrorSize;
        m_fnRecordFailure(std::string("the download of ") + item->GetItemName() + " failed or had the wrong size");
        // A file of the wrong size is no use to anyone and must not be installed later by mistake.
        if (got != 0) ::unlink(download);
        result = -1;
        break;
      }
    }

    const std::string backup = std::string(target) + kBackupSuffix;
    switch (item->GetItemType()) {
      case kItemTypePrivileged:
        // This break leaves only the switch; result being -1 then ends the loop through its
        // condition.
        if (backup.size() >= kPathBufferSize || !platform::replaceFileWithRights(target, backup, download)) {
          m_nLastError = kUpdateErrorPrivileged;
          m_fnRecordFailure(std::string("the immediate installation of ") + item->GetItemName() +
                            " failed (administrator rights refused, or the updater could not install it)");
          result = -1;
          break;
        }
        ::unlink(download);
        break;
      case kItemTypeReplace:
        // The old file is moved aside before the copy and removed only after the copy, so a copy
        // that fails leaves the backup in place.
        operations.push_back(operation("move", target, backup));
        operations.push_back(operation("copy", download, target));
        operations.push_back(operation("delete", backup));
        count += 3;
        break;
      // Copy types and type 0 (an invalid type left at its default) take a single copy operation.
      default:
        operations.push_back(operation("copy", download, target));
        count += 1;
        break;
    }
  }

  if (result == 1) {
    for (int i = 0; i < m_deleteItems.GetCount(); ++i) {
      const ManifestItem* item = m_deleteItems.GetAt(i);
      char target[kPathBufferSize];
      if (item == nullptr || !m_fnTargetPath(item, target)) continue;
      operations.push_back(operation("delete", target));
      count += 1;
    }
    // count stays 0 when every item was installed at once or skipped, and nothing is to be
    // deleted; no updater is needed then.
    if (count == 0) {
      result = 0;
      // Only immediate items: nothing will install the new manifest, so the installed one is told of
      // them here, or the same items would be installed at every launch.
      if (m_updateItems.GetCount() != 0 && !m_fnRecordInstalledItems(m_updateItems)) {
        m_fnRecordFailure("the installed manifest could not record the items installed at once");
      }
    } else {
      // These two operations come after every file's operations, so the new manifest is copied
      // over the installed one last.
      operations.push_back(operation("tmpdir", m_szTempDir));
      operations.push_back(operation("copy", m_szManifestFile != nullptr ? m_szManifestFile : "",
                                     platform::fixedPath(platform::Location::InstalledManifest)));
      // The updater is started only with a file it can read: a file that could not be written is a
      // failed preparation, not a success handed over to nobody.
      char* written = m_szManifestFile != nullptr ? m_fnWriteOperations(operations) : nullptr;
      if (written == nullptr) {
        result = -1;
      } else {
        freeText(m_szManifestFile);
        m_nLastError = kUpdateErrorNone;
        freeText(m_szOperationsFile);
        m_szOperationsFile = written;
      }
    }
  }

  // On success with operations, the folder is left on disk for the updater, which receives it
  // through the tmpdir operation; only the pointer is forgotten below.
  if (result != 1 || count == 0) {
    freeText(m_szManifestFile);
    // Nothing in it is of use any more: a failed update is downloaded afresh when it is tried again.
    m_fnRemoveWorkFolder();
  }
  freeText(m_szTempDir);
  return result;
}

char* UpdateManager::m_fnWriteOperations(const json& operations) {
  std::string text;
  try {
    // nlohmann's dump throws on strings that are not valid UTF-8, and a path that is not UTF-8 is
    // such a string.
    text = operations.dump() + "\n";
  } catch (...) {
    return nullptr;  // a path that is not UTF-8 has no JSON text
  }
  // The file goes into the work folder under the next free _TMPnnnn.TMP name, so the updater finds
  // it next to the downloads.
  char* path = m_fnGenTempFileName(m_szTempDir, nullptr);
  if (path == nullptr) return nullptr;
  if (!platform::writeNewFileDurably(path, text, 0644)) freeText(path);
  return path;
}

// ---- Hand-over ----

int UpdateManager::FinishUpdate() {
  m_nLastError = kUpdateErrorNothingHandedOver;
  // Returns 0 both when no update was prepared and when the preparation failed.
  if (m_szOperationsFile == nullptr) return 0;
  m_nLastError = kUpdateErrorUpdaterStart;

  const std::string updater = platform::fixedPath(platform::Location::UpdaterExecutable);
  HPLogf("%s %s", updater.c_str(), m_szOperationsFile);
  std::string error;
  // Written before the updater starts: whatever becomes of it, the next launch knows what was tried.
  update::saveUpdateRecord({m_szOfferedRelease, update::kHandedOver, "", update::secondsNow()});
  // Our process id, so that the updater changes nothing before we have ended.
  const pid_t pid = platform::spawnDetached(updater, {"--pid", std::to_string(::getpid()), m_szOperationsFile}, &error);
  int result = 0;
  if (pid > 0) {
    m_nLastError = kUpdateErrorNone;
    result = 1;
  } else {
    update::recordUpdateFailure("the updater could not be started: " + error);
  }
  HPLogf("return value %d, error %d, NSError %s", result, m_nLastError,
         result == 1 ? "{}" : ("{" + error + "}").c_str());
  // Returns 1 once the process is spawned, whatever the updater later does; the next launch learns
  // the outcome from the record.
  freeText(m_szOperationsFile);
  return result;
}

int UpdateManager::CancelUpdate() {
  if (m_szManifestFile != nullptr) {
    ::unlink(m_szManifestFile);
    freeText(m_szManifestFile);
  }
  if (m_szTempDir != nullptr) m_fnDropWorkFolder();
  if (m_szOperationsFile != nullptr) {
    ::unlink(m_szOperationsFile);
    freeText(m_szOperationsFile);
  }
  return 0;
}

// ---- Failed updates and leftovers ----

int UpdateManager::RecoverInterruptedUpdate() {
  struct stat info {};
  // A staging path left on disk means an updater run did not finish. If the application folder is
  // writable, the updater runs as this user; otherwise it runs with administrator rights. Returns
  // 1 even when recovery fails, and 0 when nothing was staged.
  if (::lstat(platform::fixedPath(platform::Location::UpdateStaging).c_str(), &info) != 0) return 0;
  HPLog("An update was interrupted; the updater finishes it or puts the installation back");
  const std::string updater = platform::fixedPath(platform::Location::UpdaterExecutable);
  const int status = ::access(platform::fixedPath(platform::Location::Application).c_str(), W_OK) == 0
                         ? platform::runAndWait({updater, "--recover"})
                         : platform::runUpdaterWithRights({"--recover"});
  if (status != 0) HPLogf("The interrupted update could not be recovered (status %d)", status);
  return 1;
}

void UpdateManager::m_fnReportLastUpdate() {
  std::optional<update::UpdateRecord> record = update::loadUpdateRecord();
  if (!record) return;
  // kHandedOver counts as success only when the installed manifest now names the release that was
  // handed over. For example, a record for "5" with an installed release "5" is cleared.
  if (record->state == update::kHandedOver) {
    // The updater never said how it ended (it was killed, or the machine went down): the installed
    // manifest tells.
    if (releaseOf(platform::fixedPath(platform::Location::InstalledManifest).c_str()) == record->version) {
      update::clearUpdateRecord();
      return;
    }
    record->state = update::kFailed;
    record->reason = "the updater did not finish";
  }
  // A failure is logged and marked kReported once. During the retry window the message is still
  // set on each launch, without being logged again.
  if (record->state == update::kFailed) {
    m_szLastFailure = "The update to version " + record->version + " failed: " + record->reason;
    HPLogf("%s", m_szLastFailure.c_str());
    record->state = update::kReported;
    update::saveUpdateRecord(*record);
  } else if (record->state == update::kReported && update::secondsNow() - record->at < update::kRetryAfterSeconds) {
    m_szLastFailure = "The update to version " + record->version + " failed: " + record->reason;
  }
}

bool UpdateManager::m_fnFailedRecently(const std::string& release) {
  const std::optional<update::UpdateRecord> record = update::loadUpdateRecord();
  // A record still marked as handed over has no known outcome, so it never blocks an offer.
  if (!record || record->version != release || record->state == update::kHandedOver) return false;
  const int64_t age = update::secondsNow() - record->at;
  // A negative age, from a clock set back, does not block, so the window cannot stretch without
  // end.
  if (age < 0 || age >= update::kRetryAfterSeconds) return false;
  HPLogf("The update to version %s failed %lld minute(s) ago; it is tried again a day after", release.c_str(),
         static_cast<long long>(age / 60));
  return true;
}

void UpdateManager::m_fnRecordFailure(const std::string& reason) {
  HPLogf("The update to version %s failed: %s", m_szOfferedRelease.c_str(), reason.c_str());
  m_szLastFailure = "The update to version " + m_szOfferedRelease + " failed: " + reason;
  // Said now, so the next launch need not say it again.
  update::saveUpdateRecord({m_szOfferedRelease, update::kReported, reason, update::secondsNow()});
}

// Copies the offered manifest's JSON entries of type-2 items into the installed manifest, by name,
// replacing an entry or appending a new one. The result is written to a temporary file in the work
// folder and swapped in with administrator rights. It must run while m_szTempDir is still set.
bool UpdateManager::m_fnRecordInstalledItems(const t_array<ManifestItem>& installed) {
  const std::string target = platform::fixedPath(platform::Location::InstalledManifest);
  std::ifstream installedStream(target);
  std::ifstream offeredStream(m_szManifestFile != nullptr ? m_szManifestFile : "");
  json current = json::parse(installedStream, nullptr, false);
  const json offered = json::parse(offeredStream, nullptr, false);
  if (!current.is_object() || !current.contains("items") || !current["items"].is_array() || !offered.is_object() ||
      !offered.contains("items") || !offered["items"].is_array()) {
    return false;
  }
  for (int i = 0; i < installed.GetCount(); ++i) {
    const ManifestItem* item = installed.GetAt(i);
    // Only type-2 items were installed without the updater, so only they need to be recorded here.
    if (item == nullptr || item->GetItemType() != kItemTypePrivileged) continue;
    const auto isItem = [&](const json& entry) {
      return entry.is_object() && entry.contains("name") && entry["name"] == item->GetItemName();
    };
    const auto from = std::find_if(offered["items"].begin(), offered["items"].end(), isItem);
    if (from == offered["items"].end()) continue;
    json& items = current["items"];
    const auto at = std::find_if(items.begin(), items.end(), isItem);
    if (at != items.end()) {
      *at = *from;
    } else {
      items.push_back(*from);
    }
  }
  char* recorded = m_fnGenTempFileName(m_szTempDir, ".json");
  if (recorded == nullptr) return false;
  std::string text;
  try {
    // dump(1) indents with one space. It can throw on text that is not UTF-8, like
    // m_fnWriteOperations.
    text = current.dump(1) + "\n";
  } catch (...) {
    std::free(recorded);
    return false;
  }
  const bool ok = platform::writeNewFileDurably(recorded, text, 0644) &&
                  platform::replaceFileWithRights(target, target + kBackupSuffix, recorded);
  ::unlink(recorded);
  std::free(recorded);
  return ok;
}

void UpdateManager::m_fnRemoveWorkFolder() {
  if (m_szTempDir != nullptr) {
    std::error_code error;
    // remove_all does not follow links; the folder is our own, in a folder of the user's.
    std::filesystem::remove_all(m_szTempDir, error);
  }
  freeText(m_szTempDir);
}

void UpdateManager::m_fnRemoveStaleWorkFolders(const char* tempRoot) {
  DIR* folder = ::opendir(tempRoot);
  if (folder == nullptr) return;
  std::vector<std::string> stale;
  // Paths are collected first and removed only after the directory stream is closed, so the
  // listing is never read while entries are being deleted.
  while (const dirent* entry = ::readdir(folder)) {
    if (!isWorkFolderName(entry->d_name)) continue;
    const std::string path = std::string(tempRoot) + "/" + entry->d_name;
    struct stat info {};
    // lstat keeps a symbolic link from passing as a folder, and only folders owned by this user
    // are removed.
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) stale.push_back(path);
  }
  ::closedir(folder);
  for (const std::string& path : stale) {
    HPLogf("removing %s, left by an earlier update", path.c_str());
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
}

void UpdateManager::m_fnDropWorkFolder() {
  // rmdir fails on a folder that is not empty, and the pointer is freed either way.
  if (m_szTempDir != nullptr) ::rmdir(m_szTempDir);  // only when empty
  freeText(m_szTempDir);
}

// ---- Helpers ----

char* UpdateManager::m_fnGenTempFileName(const char* folder, const char* extension) {
  if (folder == nullptr || *folder == '\0') return nullptr;
  if (extension == nullptr) extension = szTempExt;
  const size_t length = std::strlen(folder);
  // A folder given with a trailing slash gets no second one.
  const char* separator = folder[length - 1] == '/' ? "" : "/";
  // The length of "_TMPxxxx" without its NUL and its four placeholder characters, which is 4. For
  // example, "/tmp" with counter 7 gives "/tmp/_TMP0007.TMP".
  const size_t digitsAt = sizeof szTempName - 1 - 4;
  // Every one of the four-digit names is probed once: when all are taken, or cannot be probed, there
  // is no free name rather than a search without end.
  for (int n = 0; n < kTempNameCount; ++n) {
    char candidate[kPathBufferSize];
    const int written = std::snprintf(candidate, sizeof candidate, "%s%s%.*s%04d%s", folder, separator,
                                      static_cast<int>(digitsAt), szTempName, n, extension);
    if (written < 0 || static_cast<size_t>(written) >= sizeof candidate) return nullptr;
    // lstat rather than open: a dangling link or an unreadable entry is still a name that is taken.
    struct stat info {};
    // Only a name that is confirmed absent (ENOENT) is free; any other lstat error moves on to the
    // next counter.
    if (::lstat(candidate, &info) != 0 && errno == ENOENT) return ::strdup(candidate);
  }
  return nullptr;
}

int UpdateManager::m_fnGenFilePath(const char* url, const char* folder, char* output) {
  if (folder == nullptr || *folder == '\0') return m_fnGenDefaultFilePath(url, output);
  if (url == nullptr || output == nullptr || *url == '\0') return 0;
  const char* slash = std::strrchr(url, '/');
  if (slash == nullptr || slash[1] == '\0') return 0;
  std::string path = std::string(folder) + "/" + (slash + 1);
  // Only the part taken from the URL is cut: a folder may well hold a "?" of its own.
  const size_t cut = path.find_first_of("?*", std::strlen(folder) + 1);
  if (cut != std::string::npos) path.erase(cut);
  return toBuffer(path, output) ? 1 : 0;
}

int UpdateManager::m_fnGenDefaultFilePath(const char* url, char* output) {
  if (url == nullptr || output == nullptr || *url == '\0') return 0;
  const char* slash = std::strrchr(url, '/');
  if (slash == nullptr || slash[1] == '\0') return 0;
  const std::string folder = platform::fixedPath(platform::Location::ApplicationResources);
  // The resources path is joined to the name without adding a separator.
  std::string path = folder + (slash + 1);
  const size_t cut = path.find_first_of("?*", folder.size());
  if (cut != std::string::npos) path.erase(cut);
  return toBuffer(path, output) ? 1 : 0;
}

int UpdateManager::m_fnDownloadFile(const char* url, const char* localPath, const HttpGetLimits& limits) {
  if (url == nullptr || localPath == nullptr) return 0;
  const char* colon = std::strchr(url, ':');
  // A scheme shorter than four characters cannot be http or file.
  if (colon == nullptr || colon - url < 4) return 0;
  // Any scheme starting with "http" goes to HttpGetFile, which itself accepts only http and https
  // and returns 0 for anything else.
  if (::strncasecmp(url, szSchemeHTTP, 4) == 0) {
    return HttpGetFile(url, localPath, kDownloadPermissions, limits);
  }
  if (::strncasecmp(url, szSchemeFile, 4) == 0 && colon - url == 4) {
    const std::string source = LocalPathOfFileUrl(url);
    if (source.empty() || !platform::copyFileAll(source, localPath)) return 0;
    struct stat info {};
    // Reports the copied file's size, so it can be compared like a download's byte count; a file
    // larger than INT_MAX counts as a failure.
    if (::stat(localPath, &info) != 0 || info.st_size > INT_MAX) return 0;
    return static_cast<int>(info.st_size);
  }
  return 0;
}

int UpdateManager::m_fnDownloadItem(const char* url, const char* folder, char* localPath, const HttpGetLimits& limits) {
  if (url == nullptr || folder == nullptr) return 0;
  char path[kPathBufferSize];
  if (m_fnGenFilePath(url, folder, path) == 0) return 0;
  // An existing file is never fetched onto (and so is never ours to remove below).
  if (exists(path)) return 0;
  const int got = m_fnDownloadFile(url, path, limits);
  if (got == 0) {
    // A failed fetch leaves an empty file behind; it would keep the work folder from being removed.
    ::unlink(path);
    return 0;
  }
  // localPath must hold kPathBufferSize bytes; path already fits in that buffer.
  if (localPath != nullptr) std::memcpy(localPath, path, std::strlen(path) + 1);
  return got;
}

int UpdateManager::m_fnLocationFolder(int location, char* output) {
  platform::Location folder;
  // Manifest locations 1 to 5 name the installed folders; any other location leaves the item
  // without a target.
  switch (location) {
    case 1: folder = platform::Location::ApplicationBinaries; break;
    case 2: folder = platform::Location::UpdaterBinaries; break;
    case 3: folder = platform::Location::UpdaterResources; break;
    case 4: folder = platform::Location::ApplicationWebResources; break;
    case 5: folder = platform::Location::ApplicationResources; break;
    default: return 0;
  }
  return toBuffer(platform::fixedPath(folder), output) ? 1 : 0;
}

int UpdateManager::m_fnTargetPath(const ManifestItem* item, char* output) {
  char folder[kPathBufferSize];
  if (!m_fnLocationFolder(item->GetItemLocation(), folder)) return 0;
  if (!isNameInsideFolder(item->GetItemName())) {
    HPLogf("refusing item \"%s\": its name leaves its folder", item->GetItemName() ? item->GetItemName() : "");
    return 0;
  }
  // The folder and the name are joined directly, with no separator added between them.
  return toBuffer(std::string(folder) + item->GetItemName(), output) ? 1 : 0;
}

// ---- Versions ----

int UpdateManager::m_fnStringToInt(const char* text) {
  // Reads leading decimal digits only and stops at the first other character. For example, "12a"
  // gives 12, and a value above INT_MAX is clamped to INT_MAX.
  if (text == nullptr) return 0;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT_MAX) return INT_MAX;  // saturate rather than overflow
  }
  return static_cast<int>(value);
}

// Each "." or "," ends a component. An empty first component is stored as -1, a later empty one as
// 0, and text that is neither a digit nor a separator is skipped. For example, "1..2" gives 1, 0,
// 2, and "2.10b" gives 2, 10.
int UpdateManager::m_fnVerStringToNumeric(const char* text, int values[10]) {
  if (text == nullptr || *text == '\0') return -1;
  int slot = 0;
  int digits = 0;
  int value = 0;
  auto store = [&](int component) {
    if (slot < kVersionSlots) values[slot++] = component;  // components past the tenth are ignored
  };
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') {
      if (digits < kVersionDigits) {  // digits past the ninth are ignored: the value stays in range
        value = value * 10 + (*c - '0');
        ++digits;
      }
    } else if (*c == '.' || *c == ',') {
      store(digits > 0 ? value : (slot == 0 ? -1 : 0));
      digits = 0;
      value = 0;
    }
  }
  if (digits > 0) store(value);
  return 0;
}

// Returns 0 for equal versions, 1 for any difference in either direction, and -1 when either
// version is missing. Unused slots stay -1, so "1.2" and "1.2.0" differ at the third slot, -1
// against 0.
int UpdateManager::m_fnCompareVersions(const char* installed, const char* offered) {
  if (installed == nullptr || offered == nullptr) return -1;
  int a[kVersionSlots];
  int b[kVersionSlots];
  for (int i = 0; i < kVersionSlots; ++i) a[i] = b[i] = -1;
  // An empty version string fails to convert, which makes it differ from every other version.
  if (m_fnVerStringToNumeric(installed, a) != 0 || m_fnVerStringToNumeric(offered, b) != 0) return 1;
  for (int i = 0; i < kVersionSlots; ++i) {
    if (a[i] != b[i]) return 1;
    if (a[i] == -1) return 0;
  }
  // Ten equal components are the same version; calling them different would reinstall the item at
  // every launch.
  return 0;
}
