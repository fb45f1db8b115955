/*
 * Opens a shared folder and accepts it only if root owns it and other accounts lack the denied
 * permissions. The open and the checks use one descriptor, which passes to the caller on success.
 * A failed open goes through a second function that picks the message and remedy, while the two
 * constants supply what differs between the lock and mark folders.
 */
#include "util/cgroup/tool_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/cgroup/texts.h"

namespace cgroup {
namespace {

using syserr::UniqueFd;

errors::Error Refused(const ToolFolder& kind, const std::string& path, const std::string& folder,
                      const std::string& fault, const std::string& remedy, int err) {
  return errors::Error{texts::ToolFolderRefused(kind.noun, path, folder, fault, remedy), err};
}

// Why the folder that could not be opened as a directory is refused.
errors::Error Unopenable(const ToolFolder& kind, const std::string& path, const std::string& folder,
                         int err) {
  if (err == ENOENT) {
    return Refused(kind, path, folder, texts::kToolFolderMissing,
                   texts::MakeToolFolder(folder, kind.mode), err);
  }
  // O_DIRECTORY fails a link to a folder as it fails a file.
  struct stat st {};
  // This lstat only chooses the wording, since the open has already failed. The link test precedes
  // ENOTDIR because a link can fail with that code too, and the original errno arrives as a
  // parameter because lstat may set its own.
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Refused(kind, path, folder, texts::kToolFolderLink,
                   texts::ReplaceToolFolder(folder, kind.mode), err);
  }
  if (err == EACCES) {
    return Refused(kind, path, folder, texts::kToolFolderClosed,
                   texts::JoinToolGroup(static_cast<int64_t>(::geteuid())), err);
  }
  if (err == ENOTDIR) {
    return Refused(kind, path, folder, texts::kToolFolderNotDirectory,
                   texts::ReplaceToolFolder(folder, kind.mode), err);
  }
  return syserr::PathError(kind.noun, path, err);
}

}  // namespace

const ToolFolder kLockToolFolder = {
    .noun = "lock",
    .mode = "2770",
    .others_denied = S_IRWXO,
    .open_fault = texts::kLockFolderOpen,
    .Close = texts::CloseLockFolder,
};

const ToolFolder kMarkToolFolder = {
    .noun = "mark",
    .mode = "2775",
    .others_denied = S_IWOTH,
    .open_fault = texts::kMarkFolderWritable,
    .Close = texts::CloseMarkFolder,
};

errors::Result<UniqueFd> OpenToolFolder(const ToolFolder& kind, const std::string& folder,
                                        const std::string& path) {
  UniqueFd dir(syserr::OpenAt(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (dir.get() < 0) return Unopenable(kind, path, folder, errno);
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return syserr::PathError(kind.noun, path, errno);
  // Ownership comes before the mode, because an owner other than root could change the mode back
  // at will.
  if (st.st_uid != 0) {
    return Refused(kind, path, folder, texts::ToolFolderOwner(st.st_uid),
                   texts::ReplaceToolFolder(folder, kind.mode), EPERM);
  }
  // Mode 2775 passes for marks, as the write bit for others is clear, but fails for locks, where
  // read and execute are denied too.
  if ((st.st_mode & kind.others_denied) != 0) {
    return Refused(kind, path, folder, kind.open_fault, kind.Close(folder), EPERM);
  }
  return dir;
}

}  // namespace cgroup
