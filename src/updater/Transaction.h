#pragma once
// An installation as one transaction that survives being killed at any moment.
//
// Everything it will do is decided and written down before the installation changes: the journal
// (written, flushed and put in place with a rename) lists every folder to make, every file to replace
// and every file to delete. The new files are first copied into a staging folder of the installation
// itself (on the same file system, owned by whoever installs, which is root for the rights request);
// the user's work folder is read once, never through a link, and is not looked at again. Then each file
// is replaced by a rename (the old one kept as a hard link in the staging folder, so the target path
// always holds the old file or the new one and a rollback is one rename), each folder flushed after its
// change. A "committed" mark ends the transaction; clean-up follows.
//
// Whoever finds the staging folder later (the updater before it installs anything, the program at its
// launch through "halopoint-updater --recover") finishes a committed transaction or rolls back one that
// was not, and removes every leftover, the work folder included.

#include <string>

#include "updater/OperationsFile.h"

namespace updater {

// <installation>/.halopoint-update: the journal, the staged files and the backups of a transaction.
std::string stagingFolder();

// Finishes or rolls back an interrupted transaction and removes what it left. True when the staging
// folder is gone afterwards (also when there was none).
bool recover();

// Installs `plan` as one transaction. With `removeWorkFolder`, the work folder is removed at the end
// (also when the transaction is rolled back). False with `reason` set when nothing was installed.
bool install(const Plan& plan, bool removeWorkFolder, std::string* reason);

// Removes the work folder `path` (by name, never following a link, only when it is a folder of `owner`
// or of ours). Used by the unprivileged updater for a work folder the privileged part did not reach.
bool removeWorkFolder(const std::string& path);

// Counts one change to the file system; the test builds' crash hook (HALOPOINT_CRASH_AFTER=N) kills the
// process with SIGKILL once N changes are made.
void countChange();
// The same hook for N = 0: killed before the first change.
void crashBeforeFirstChangeIfAsked();

}  // namespace updater
