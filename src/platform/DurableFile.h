#pragma once
// New files that must be whole on disk before anyone relies on them: the analytics batch left for a
// later run, the updater's list of operations, a copy the updater installs. Such a file is made
// exclusively, so that two writers never share one and a file someone else put there is never
// written into, and it is removed again when anything fails, so that a partial file never passes for
// a whole one. Replacing a file that exists is another job: see g_file_set_contents_full.

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Writes all of `bytes` to `fd`, again after an interruption or a short write. False with errno set
// when a write fails. Every writer of a whole buffer uses it, the log and the downloads too.
bool writeAll(int fd, std::string_view bytes);

// Makes the new file `path` with the permission bits `mode` (less the umask), lets `fill` write into
// it and flushes it to the disk before it returns true. An existing `path`, a link included, is never
// opened: false with errno EEXIST. Any later failure removes the file again and leaves errno at its
// cause, never EEXIST, so that a caller that takes the next free name on EEXIST does not go on. `fill`
// returns false (with errno set, and `error` when that is not null) to give up; otherwise `error`
// receives "create <path>: <reason>", "finish <path>: ..." or "close <path>: ...".
bool createFileDurably(const std::string& path, mode_t mode,
                       const std::function<bool(int fd, std::string* error)>& fill, std::string* error = nullptr);

// createFileDurably with `bytes` as the contents; a failed write is "write <path>: <reason>".
bool writeNewFileDurably(const std::string& path, std::string_view bytes, mode_t mode, std::string* error = nullptr);

}  // namespace platform
