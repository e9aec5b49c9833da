#pragma once
// The program's self-update, driven by the launch sequence in three calls:
//
//   CheckForUpdate  downloads the update manifest into a fresh work folder and compares it with the
//                   installed one: a list of items to install and a list of items to delete.
//   PerformUpdate   downloads every item to install and checks its size; installs type-2 items at once
//                   with administrator rights; writes every other file operation into an operations
//                   file (a JSON array) in the work folder.
//   FinishUpdate    starts the updater program, detached, with the operations file as its argument;
//                   the program then quits and the updater installs the files, the new manifest last,
//                   so an update that does not complete is found again at the next launch.
//
// Results are plain integers (-1 failure, 0 nothing done, positive success) and the last error code is
// kept (GetLastUpdateError). Nothing throws. Used from the main thread only.

#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "update/InetUtils.h"
#include "update/Manifest.h"
#include "update/t_array.h"

// Codes kept in m_nLastError.
enum UpdateError {
  kUpdateErrorNone = 0,
  kUpdateErrorNoURL = 1,            // CheckForUpdate was given no manifest URL
  kUpdateErrorWorkFolder = 2,       // the work folder could not be created
  kUpdateErrorManifest = 3,         // the manifest could not be downloaded or loaded
  kUpdateErrorManifestType = 4,     // the manifest's update type is -1
  kUpdateErrorNothingHandedOver = 5,  // nothing (or nothing more) for the updater
  kUpdateErrorPrivileged = 8,       // the privileged installation of a type-2 item failed
  kUpdateErrorUpdaterStart = 10,    // the updater program could not be started
  kUpdateErrorSize = 11,            // a download's byte count differs from the item's size
};

class UpdateManager {
 public:
  // Paths are formed in buffers of this size: at most 1023 bytes long.
  static constexpr size_t kPathBufferSize = 1024;

  static UpdateManager* GetInstance();
  virtual ~UpdateManager();
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  // The update type (1 to 3) when there is work, 0 when there is none, -1 on failure, any other
  // manifest type value unchanged. `tempRoot` is the folder that receives the work folder.
  int CheckForUpdate(const char* manifestURL, const char* tempRoot);
  // 1 when an operations file was written, 0 when nothing is left for the updater, -1 on failure.
  int PerformUpdate();
  // 1 when the updater program was started, 0 otherwise.
  int FinishUpdate();
  // Removes what a check or a preparation left behind. Always 0.
  int CancelUpdate();
  // At launch, before the check: when an installation was interrupted (the machine went down, the
  // updater was killed), has the updater finish or roll it back. 1 when one was found, else 0.
  int RecoverInterruptedUpdate();
  // Why the last update failed ("" when it did not): said once in the log, and shown in the settings
  // window for the rest of the run.
  const std::string& GetLastUpdateFailure() const { return m_szLastFailure; }
  int GetLastUpdateError() const { return m_nLastError; }

 private:
  friend struct UpdateManagerTestAccess;
  UpdateManager();

  char* m_fnGenTempFileName(const char* folder, const char* extension);
  int m_fnDownloadItem(const char* url, const char* folder, char* localPath, const HttpGetLimits& limits);
  int m_fnReconcileUpdateItems();
  static int m_fnCompareVersions(const char* installed, const char* offered);
  static int m_fnGenFilePath(const char* url, const char* folder, char* output);
  int m_fnDownloadFile(const char* url, const char* localPath, const HttpGetLimits& limits);
  static int m_fnGenDefaultFilePath(const char* url, char* output);
  static int m_fnVerStringToNumeric(const char* text, int values[10]);
  static int m_fnStringToInt(const char* text);

  // The folder of a location code, with its trailing "/", written to `output`; 0 for codes without one.
  static int m_fnLocationFolder(int location, char* output);
  // The installed path of `item` (its folder and name) in `output`; 0 when the item has no folder, its
  // name is no plain file name, or the path would not fit.
  static int m_fnTargetPath(const ManifestItem* item, char* output);
  // Writes the operations to a new file in the work folder; its path, or null when that failed.
  char* m_fnWriteOperations(const nlohmann::json& operations);
  void m_fnDropWorkFolder();
  void m_fnDropManifestFile();
  // Removes the work folder with everything in it and drops its path.
  void m_fnRemoveWorkFolder();
  // Removes work folders of ours that an earlier run left in `tempRoot`: at most one exists at a time.
  void m_fnRemoveStaleWorkFolders(const char* tempRoot);
  // Says what became of the last update handed over, once: the record then says it was said.
  void m_fnReportLastUpdate();
  // True when the offered release failed recently and is left alone for now.
  bool m_fnFailedRecently(const std::string& release);
  void m_fnRecordFailure(const std::string& reason);
  // The type-2 items of `installed` entered into the installed manifest, with administrator rights.
  bool m_fnRecordInstalledItems(const t_array<ManifestItem>& installed);

  char* m_szTempDir = nullptr;
  char* m_szManifestFile = nullptr;
  char* m_szOperationsFile = nullptr;
  int m_nLastError = kUpdateErrorNone;
  Manifest* m_pInstalledManifest = nullptr;
  Manifest* m_pUpdateManifest = nullptr;
  t_array<ManifestItem> m_updateItems;  // owns its items
  t_array<ManifestItem> m_deleteItems;  // points into m_pInstalledManifest
  HttpGetLimits m_downloadLimits;
  HttpGetLimits m_manifestLimits;
  std::string m_szOfferedRelease;  // the release the downloaded manifest names
  std::string m_szLastFailure;

  static UpdateManager* m_instance;
  static const char szTempName[];
  static const char szTempExt[];
  static const char szSchemeHTTP[];
  static const char szSchemeFile[];
};
