// The folders that every account running the tool shares, one each for the
// whole host: the lock folder and the mark folder. Each is opened once and
// checked on the descriptor that is then used, so that a folder swapped
// after the check is never the one a file is made in; a file in it is opened
// relative to that descriptor and checked on its own descriptor, so that
// what another account planted there (a link, a FIFO, a huge file, a file
// of its own) is refused, never followed, waited on or read whole.
#ifndef UTIL_HOST_TOOL_FOLDER_H_
#define UTIL_HOST_TOOL_FOLDER_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "util/errors/errors.h"
#include "util/syserr/syserr.h"

namespace host {

// Who may have made the files of a shared folder.
enum class FileMakers {
  // Root alone, through its own lines of the accounts' drop-ins.
  kRoot,
  // Root or an account of the folder's group. The file's group stands for
  // its maker: no account outside the group can give a file that group, nor
  // reach a folder made as the package makes it.
  kRootOrGroup,
};

// What differs between the shared folders.
struct ToolFolder {
  // What its files are, as messages name them ("lock", "mark").
  const char* noun;
  // The group and the mode the package makes it with.
  const char* group;
  const char* mode;
  // The permission bits of other accounts that it and its files must not
  // have, what having them is called, and what root does about it.
  mode_t others_denied;
  const char* open_fault;
  std::string (*Close)(const std::string& folder);
  // Who may have made its files.
  FileMakers makers;
};

// The most read of a file in a shared folder: a mark is a few lines.
inline constexpr size_t kToolFileBound = 4096;

// Closed to other accounts: a lock file's name tells whose port is busy.
extern const ToolFolder kLockToolFolder;
// Readable by all, so that any account sees what is capped; written by root
// alone, so that no account can replace or remove another's mark.
extern const ToolFolder kMarkToolFolder;

// `folder`, the folder of the file `path`, opened without following a link.
// Refused, with what is wrong and how root makes it right, unless it is a
// directory, root's, and without kind.others_denied; nothing about it is
// changed. Other failures are "<noun> <path>: <description>".
errors::Result<syserr::UniqueFd> OpenToolFolder(const ToolFolder& kind, const std::string& folder,
                                                const std::string& path);

// The folder of the file `path`, opened and checked as OpenToolFolder does;
// the file's name in it goes to `name`. A path without a folder or a name
// fails with EINVAL.
errors::Result<syserr::UniqueFd> OpenFolderOf(const ToolFolder& kind, const std::string& path,
                                              std::string* name);

// Refused, with what is wrong and that root removes it, unless the file
// `path` open at `fd` in the folder open at `dir` is a regular file that
// kind.makers may have made, of the folder's group and without
// kind.others_denied. A failed query is "<noun> <path>: <description>".
errors::Status CheckToolFile(const ToolFolder& kind, int dir, int fd, const std::string& path);

// The whole of the file `path` of a shared folder: the folder opened with
// OpenFolderOf, the file in it without following a link or waiting (a FIFO
// is refused, never read), checked with CheckToolFile, and read up to
// kToolFileBound bytes; a larger file is refused. A missing file fails with
// ENOENT; every failure is "<noun> <path>: ...".
errors::Result<std::string> ReadToolFile(const ToolFolder& kind, const std::string& path);

}  // namespace host

#endif  // UTIL_HOST_TOOL_FOLDER_H_
