#pragma once
// What became of the last update handed to the updater, kept in the user's state folder
// ($XDG_STATE_HOME/halopoint/update, default ~/.local/state/halopoint/update) by the program and the
// updater, which both run as the user. A failed update is not tried again at every launch: the program
// reads this to say once why it failed, and to leave that version alone until a newer one is offered or
// a day has passed.

#include <cstdint>
#include <optional>
#include <string>

namespace update {

struct UpdateRecord {
  std::string version;  // the offered manifest's release
  std::string state;    // kHandedOver, kFailed or kReported
  std::string reason;   // why it failed
  int64_t at = 0;       // when it was handed over or failed, seconds since the epoch
};

inline constexpr char kHandedOver[] = "handed-over";
inline constexpr char kFailed[] = "failed";
inline constexpr char kReported[] = "reported";

// The same version is tried again once this long has passed since it failed.
inline constexpr int64_t kRetryAfterSeconds = 24 * 60 * 60;

std::string updateRecordPath();
std::optional<UpdateRecord> loadUpdateRecord();
// Replaces the record whole (write, flush, rename). False when that failed.
bool saveUpdateRecord(const UpdateRecord& record);
void clearUpdateRecord();

// Marks the handed-over update as failed for `reason`, when the record names a hand-over.
void recordUpdateFailure(const std::string& reason);

int64_t secondsNow();

}  // namespace update
