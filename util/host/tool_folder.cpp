/*
 * Opens the shared folders and their files by descriptor, judges them by their fstat results, and
 * turns a refusal into an error that carries a message and an errno value. A read goes from
 * ReadToolFile to OpenFolderOf, which splits the path, and on to OpenToolFolder, which checks the
 * folder; CheckToolFile then judges the file before ReadBounded takes a byte. The ToolFolder
 * handed down supplies the rules and wording that differ between locks and marks. Nothing is
 * remembered between calls, so CheckToolFile needs both descriptors from its caller.
 */
#include "util/host/tool_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/host/texts.h"

namespace host {
namespace {

using syserr::UniqueFd;

errors::Error Refused(const ToolFolder& kind, const std::string& path, const std::string& folder,
                      const std::string& fault, const std::string& remedy, int err) {
  return errors::Error{texts::ToolFolderRefused(kind.noun, path, folder, fault, remedy), err};
}

// Why the folder that could not be opened as a directory is refused.
errors::Error Unopenable(const ToolFolder& kind, const std::string& path, const std::string& folder,
                         int err) {
  // With no folder there is nothing for lstat to look at, and the remedy is to make one, not to
  // replace it.
  if (err == ENOENT) {
    return Refused(kind, path, folder, texts::kToolFolderMissing,
                   texts::MakeToolFolder(folder, kind.group, kind.mode), err);
  }
  // O_DIRECTORY fails a link to a folder as it fails a file.
  struct stat st {};
  // lstat reports the name itself, where stat would report the link's target. This has to precede
  // the ENOTDIR case, or a link would be described as a non-directory. The call may overwrite
  // errno, so the open's error arrives as `err`.
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Refused(kind, path, folder, texts::kToolFolderLink,
                   texts::ReplaceToolFolder(folder, kind.group, kind.mode), err);
  }
  if (err == EACCES) {
    return Refused(kind, path, folder, texts::kToolFolderClosed,
                   texts::JoinToolGroup(static_cast<int64_t>(::geteuid())), err);
  }
  if (err == ENOTDIR) {
    return Refused(kind, path, folder, texts::kToolFolderNotDirectory,
                   texts::ReplaceToolFolder(folder, kind.group, kind.mode), err);
  }
  return syserr::PathError(kind.noun, path, err);
}

errors::Error FileRefused(const ToolFolder& kind, const std::string& path,
                          const std::string& fault) {
  return errors::Error{texts::ToolFileRefused(kind.noun, path, fault), EPERM};
}

// What is wrong with the file whose status is `st` in the folder whose
// status is `folder`; empty when nothing is.
std::string FileFault(const ToolFolder& kind, const struct stat& st, const struct stat& folder) {
  // The first fault found is the one reported. A file of uid 1000 fails here under kRoot; under
  // kRootOrGroup its uid is not looked at and the group comparison decides.
  if (!S_ISREG(st.st_mode)) return texts::kToolFileNotRegular;
  if (kind.makers == FileMakers::kRoot && st.st_uid != 0) return texts::ToolFolderOwner(st.st_uid);
  if (st.st_gid != folder.st_gid) return texts::ToolFileGroup(st.st_gid, folder.st_gid);
  if ((st.st_mode & kind.others_denied) != 0) return kind.open_fault;
  return "";
}

// Up to one byte more than the bound of the file open at `fd`.
errors::Result<std::string> ReadBounded(const ToolFolder& kind, int fd, const std::string& path) {
  // The extra byte tells a full file from an oversized one: 4096 bytes end at n == 0 with `got` at
  // 4096, while 5000 bytes stop the loop at 4097, which ReadToolFile refuses.
  std::string text(kToolFileBound + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return syserr::PathError(kind.noun, path, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

}  // namespace

// The leading 2 is the set-group-ID bit: on Linux, files made in such a folder take its group,
// which FileFault compares.
const ToolFolder kLockToolFolder = {
    .noun = "lock",
    .group = "cgroup2orvane",
    .mode = "2770",
    .others_denied = S_IRWXO,
    .open_fault = texts::kLockFolderOpen,
    .Close = texts::CloseLockFolder,
    .makers = FileMakers::kRootOrGroup,
};

// The mask is octal 022: 0755 & 022 is 0 and passes, while 0775 leaves 020 and is refused.
const ToolFolder kMarkToolFolder = {
    .noun = "mark",
    .group = "root",
    .mode = "0755",
    .others_denied = S_IWGRP | S_IWOTH,
    .open_fault = texts::kMarkFolderWritable,
    .Close = texts::CloseMarkFolder,
    .makers = FileMakers::kRoot,
};

errors::Result<UniqueFd> OpenToolFolder(const ToolFolder& kind, const std::string& folder,
                                        const std::string& path) {
  UniqueFd dir(syserr::OpenAt(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (dir.get() < 0) return Unopenable(kind, path, folder, errno);
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return syserr::PathError(kind.noun, path, errno);
  // No system call failed here, so the refusal supplies EPERM itself.
  if (st.st_uid != 0) {
    return Refused(kind, path, folder, texts::ToolFolderOwner(st.st_uid),
                   texts::ReplaceToolFolder(folder, kind.group, kind.mode), EPERM);
  }
  if ((st.st_mode & kind.others_denied) != 0) {
    return Refused(kind, path, folder, kind.open_fault, kind.Close(folder), EPERM);
  }
  return dir;
}

errors::Result<UniqueFd> OpenFolderOf(const ToolFolder& kind, const std::string& path,
                                      std::string* name) {
  const size_t slash = path.rfind('/');
  // A NUL would end the path early once it is passed as a C string. "/run/x/a" splits into
  // "/run/x" and "a"; "/a" is refused, as its folder part would be empty.
  if (path.find('\0') != std::string::npos || slash == std::string::npos || slash == 0 ||
      slash + 1 == path.size()) {
    return syserr::PathError(kind.noun, path, EINVAL);
  }
  *name = path.substr(slash + 1);
  return OpenToolFolder(kind, path.substr(0, slash), path);
}

errors::Status CheckToolFile(const ToolFolder& kind, int dir, int fd, const std::string& path) {
  struct stat folder {};
  struct stat st {};
  if (::fstat(dir, &folder) != 0 || ::fstat(fd, &st) != 0) {
    return syserr::PathError(kind.noun, path, errno);
  }
  if (std::string fault = FileFault(kind, st, folder); !fault.empty()) {
    return FileRefused(kind, path, fault);
  }
  return {};
}

errors::Result<std::string> ReadToolFile(const ToolFolder& kind, const std::string& path) {
  std::string name;
  errors::Result<UniqueFd> dir = OpenFolderOf(kind, path, &name);
  if (!dir.ok()) return dir.error();
  // O_NONBLOCK lets the open of a FIFO return at once, so that CheckToolFile can refuse it by
  // type. O_NOFOLLOW turns a link as the last component into ELOOP.
  UniqueFd fd(syserr::OpenAt(dir.value().get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0 && errno == ELOOP) return FileRefused(kind, path, texts::kToolFileLink);
  if (fd.get() < 0) return syserr::PathError(kind.noun, path, errno);
  if (errors::Status checked = CheckToolFile(kind, dir.value().get(), fd.get(), path);
      !checked.ok()) {
    return checked.error();
  }
  errors::Result<std::string> text = ReadBounded(kind, fd.get(), path);
  if (text.ok() && text.value().size() > kToolFileBound) {
    return FileRefused(kind, path, texts::ToolFileTooLarge(kToolFileBound));
  }
  return text;
}

}  // namespace host
