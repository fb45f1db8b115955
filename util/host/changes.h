// What the tool changes on the machine, and the turns its runs take, gathered
// in one value beside the queries: every privileged line goes through the
// command step here, under the locks taken here, and the mark folder is
// checked here before root writes in it. Tests put recorders in their place.
#ifndef UTIL_HOST_CHANGES_H_
#define UTIL_HOST_CHANGES_H_

#include <chrono>
#include <functional>
#include <string>

#include "util/errors/errors.h"
#include "util/step/command_step.h"
#include "util/syserr/syserr.h"

namespace host {

struct Changes {
  // Runs one privileged shell line; a failed one carries its capture as the
  // bytes it relayed.
  step::CommandStep step;
  // Takes the exclusive lock at `path`, held while the descriptor lives; a
  // holder still there at `deadline` fails it with EWOULDBLOCK ("lock").
  std::function<errors::Result<syserr::UniqueFd>(const std::string& path,
                                                 std::chrono::steady_clock::time_point deadline)>
      lock;
  // The folder of the locks.
  std::string lock_folder;
  // When the run stops waiting for its locks: one deadline for all of them,
  // however many it takes one after the other.
  std::chrono::steady_clock::time_point lock_deadline{};
  // Checks the folder of the mark at `path` before root writes in it
  // ("mark"); root's own lines write and remove the marks.
  std::function<errors::Status(const std::string& path)> check_mark_folder;
};

// The changes of the machine the tool runs on: the command step, the host's
// lock folder with the run's deadline from now, and the mark folder's check.
Changes RealChanges();

// Takes the lock of `name` (a port, or a unit) in the lock folder of
// `changes`, so that runs for one port, or for one unit's drop-in folder,
// take turns, all within the run's one deadline. Fails with the line to
// report when the lock cannot be had.
errors::Result<syserr::UniqueFd> LockFor(const Changes& changes, const std::string& name);

}  // namespace host

#endif  // UTIL_HOST_CHANGES_H_
