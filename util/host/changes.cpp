// The real machine behind the changes, and the locks taken through them.
#include "util/host/changes.h"

#include <cerrno>

#include "util/host/lock.h"
#include "util/host/mark.h"
#include "util/host/texts.h"

namespace host {

Changes RealChanges() {
  // The deadline is fixed at this call, so one value must serve the whole run; calling again would
  // start a fresh 60 seconds.
  return Changes{
      .step = step::RunCommandStep,
      .lock = LockExclusive,
      .lock_folder = kLockFolder,
      .lock_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLockWaitSeconds),
      .check_mark_folder = CheckMarkFolder,
  };
}

errors::Result<syserr::UniqueFd> LockFor(const Changes& changes, const std::string& name) {
  errors::Result<syserr::UniqueFd> lock =
      changes.lock(changes.lock_folder + "/" + name + ".lock", changes.lock_deadline);
  // Success and failures other than a timeout, such as a refused folder, pass through with their
  // own text.
  if (lock.ok() || lock.error().number != EWOULDBLOCK) return lock;
  // The number stays EWOULDBLOCK, so callers can still tell a timeout apart.
  return errors::Error{texts::LockWaitedOut(lock.error().text, kLockWaitSeconds), EWOULDBLOCK};
}

}  // namespace host
