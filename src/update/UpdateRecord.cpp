/*
 * Keeps a small JSON record of the last update handed over, in a per-user state folder.
 * saveUpdateRecord writes the whole record durably to a ".new" sibling, then renames it over the
 * old file. loadUpdateRecord gives nothing for a missing or unparsable file, or one without string
 * version and state. recordUpdateFailure loads the record, changes it, and saves it.
 */
#include "update/UpdateRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/DurableFile.h"

namespace update {
namespace {

using nlohmann::json;

std::string stateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // XDG_STATE_HOME counts only when it is an absolute path; with no HOME either, the folder
  // becomes "/.local/state/halopoint".
  if (state != nullptr && state[0] == '/') return std::string(state) + "/halopoint";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/state/halopoint";
}

}  // namespace

int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string updateRecordPath() { return stateFolder() + "/update"; }

std::optional<UpdateRecord> loadUpdateRecord() {
  std::ifstream stream(updateRecordPath());
  if (!stream) return std::nullopt;
  std::stringstream text;
  text << stream.rdbuf();
  // Bad text yields a discarded value instead of an exception, and the is_object test rejects it.
  const json root = json::parse(text.str(), nullptr, false);
  if (!root.is_object() || !root.contains("version") || !root["version"].is_string() || !root.contains("state") ||
      !root["state"].is_string()) {
    return std::nullopt;
  }
  UpdateRecord record;
  record.version = root["version"].get<std::string>();
  record.state = root["state"].get<std::string>();
  // Reason and time are optional: when missing, they stay "" and 0.
  if (root.contains("reason") && root["reason"].is_string()) record.reason = root["reason"].get<std::string>();
  if (root.contains("at") && root["at"].is_number_integer()) record.at = root["at"].get<int64_t>();
  return record;
}

bool saveUpdateRecord(const UpdateRecord& record) {
  std::error_code error;
  // The error is ignored; a folder that cannot be made shows up as the write failing.
  std::filesystem::create_directories(stateFolder(), error);
  const json root = {{"version", record.version}, {"state", record.state}, {"reason", record.reason}, {"at", record.at}};
  const std::string path = updateRecordPath();
  const std::string fresh = path + ".new";
  ::unlink(fresh.c_str());
  // Invalid UTF-8, for example in a reason, is replaced rather than thrown.
  if (!platform::writeNewFileDurably(fresh, root.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", 0600)) {
    return false;
  }
  return ::rename(fresh.c_str(), path.c_str()) == 0;
}

void clearUpdateRecord() { ::unlink(updateRecordPath().c_str()); }

void recordUpdateFailure(const std::string& reason) {
  std::optional<UpdateRecord> record = loadUpdateRecord();
  // Only a hand-over becomes failed, so a failed or reported record keeps its first reason and
  // time.
  if (!record || record->state != kHandedOver) return;
  record->state = kFailed;
  record->reason = reason;
  record->at = secondsNow();
  saveUpdateRecord(*record);
}

}  // namespace update
