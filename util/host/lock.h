// The locks that make runs take turns: one file per port, and one per unit
// whose drop-in folder a run changes, in one folder for the whole host, so
// that runs of different accounts (root's included) wait for each other.
#ifndef UTIL_HOST_LOCK_H_
#define UTIL_HOST_LOCK_H_

#include <chrono>
#include <string>

#include "util/errors/errors.h"
#include "util/syserr/syserr.h"

namespace host {

// The host's lock folder: root's, shared with the group of the accounts that
// run the tool, reached by no other account. The package makes it at boot.
inline constexpr char kLockFolder[] = "/run/lock/cgroup2orvane";

// The longest a whole run waits for its locks, however many it takes.
inline constexpr int kLockWaitSeconds = 60;

// Takes an exclusive lock on the file `path`, held until the descriptor
// closes. Its folder must be a directory, not a symbolic link, root's and
// closed to other accounts: otherwise the error names what is wrong and how
// to make the folder right, and nothing is changed. The file is made 0660,
// so that every account of the folder's group can take it; a symbolic link
// or anything but a regular file is never used. A holder still there at
// `deadline` fails the lock with EWOULDBLOCK and "lock <path>: held by pid
// N" (or "by another process" when the system cannot name it); any other
// failure is "lock <path>: <description>".
errors::Result<syserr::UniqueFd> LockExclusive(const std::string& path,
                                               std::chrono::steady_clock::time_point deadline);

}  // namespace host

#endif  // UTIL_HOST_LOCK_H_
