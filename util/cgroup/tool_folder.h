// The folders that every account running the tool shares, one each for the
// whole host: the lock folder and the mark folder. Each is opened once and
// checked on the descriptor that is then used, so that a folder swapped
// after the check is never the one a file is made in.
#ifndef UTIL_CGROUP_TOOL_FOLDER_H_
#define UTIL_CGROUP_TOOL_FOLDER_H_

#include <sys/types.h>

#include <string>

#include "util/errors/errors.h"
#include "util/syserr/syserr.h"

namespace cgroup {

// What differs between the shared folders.
struct ToolFolder {
  // What its files are, as messages name them ("lock", "mark").
  const char* noun;
  // The mode the package makes it with.
  const char* mode;
  // The permission bits of other accounts it must not have, what having
  // them is called, and what root does about it.
  mode_t others_denied;
  const char* open_fault;
  std::string (*Close)(const std::string& folder);
};

// Closed to other accounts: a lock file's name tells whose port is busy.
extern const ToolFolder kLockToolFolder;
// Readable by all, so that any account sees what is capped; written by the
// group alone.
extern const ToolFolder kMarkToolFolder;

// `folder`, the folder of the file `path`, opened without following a link.
// Refused, with what is wrong and how root makes it right, unless it is a
// directory, root's, and without kind.others_denied; nothing about it is
// changed. Other failures are "<noun> <path>: <description>".
errors::Result<syserr::UniqueFd> OpenToolFolder(const ToolFolder& kind, const std::string& folder,
                                                const std::string& path);

}  // namespace cgroup

#endif  // UTIL_CGROUP_TOOL_FOLDER_H_
