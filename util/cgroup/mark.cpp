// The folder is shared by every account that runs the tool, so it is checked
// on the descriptor that is then used, and every name is opened relative to
// it without following a link.
#include "util/cgroup/mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/cgroup/texts.h"
#include "util/syserr/syserr.h"

namespace cgroup {
namespace {

using syserr::UniqueFd;

errors::Error Refused(const std::string& path, const std::string& folder, const std::string& fault,
                      const std::string& remedy, int err) {
  return errors::Error{texts::MarkFolderRefused(path, folder, fault, remedy), err};
}

// The folder of `path`, opened and checked; the name in it goes to `name`.
errors::Result<UniqueFd> CheckedFolder(const std::string& path, std::string* name) {
  const size_t slash = path.rfind('/');
  if (path.find('\0') != std::string::npos || slash == std::string::npos || slash == 0 ||
      slash + 1 == path.size()) {
    return syserr::PathError("mark", path, EINVAL);
  }
  const std::string folder = path.substr(0, slash);
  *name = path.substr(slash + 1);
  UniqueFd dir(syserr::OpenAt(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (dir.get() < 0) {
    const int err = errno;
    if (err == ENOENT) {
      return Refused(path, folder, texts::kLockFolderMissing, texts::MakeMarkFolder(folder), err);
    }
    if (err == ELOOP || err == ENOTDIR) {
      // O_DIRECTORY fails a link to a folder as it fails a file.
      struct stat st {};
      const bool link = ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      return Refused(path, folder, link ? texts::kLockFolderLink : texts::kLockFolderNotDirectory,
                     texts::ReplaceMarkFolder(folder), err);
    }
    return syserr::PathError("mark", path, err);
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return syserr::PathError("mark", path, errno);
  if (st.st_uid != 0) {
    return Refused(path, folder, texts::LockFolderOwner(st.st_uid),
                   texts::ReplaceMarkFolder(folder), EPERM);
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    return Refused(path, folder, texts::kMarkFolderWritable, texts::CloseMarkFolder(folder), EPERM);
  }
  return dir;
}

// Writes all of `text` to `fd`, resumed after interruptions and short writes.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

errors::Status WriteMark(const std::string& path, const std::string& text) {
  std::string name;
  errors::Result<UniqueFd> dir = CheckedFolder(path, &name);
  if (!dir.ok()) return dir.error();
  // Only the unit's lock holder writes its mark, so one staging name per mark
  // is enough; one left by a run that died is replaced.
  const std::string staged = "." + name + ".new";
  if (::unlinkat(dir.value().get(), staged.c_str(), 0) != 0 && errno != ENOENT) {
    return syserr::PathError("mark", path, errno);
  }
  UniqueFd fd(
      syserr::OpenAt(dir.value().get(), staged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
  if (fd.get() < 0) return syserr::PathError("mark", path, errno);
  // The status program reads marks as any account, whatever this run's umask.
  if (::fchmod(fd.get(), 0644) != 0 || !WriteAll(fd.get(), text) ||
      ::renameat(dir.value().get(), staged.c_str(), dir.value().get(), name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir.value().get(), staged.c_str(), 0);
    return syserr::PathError("mark", path, err);
  }
  return {};
}

errors::Status RemoveMark(const std::string& path) {
  std::string name;
  errors::Result<UniqueFd> dir = CheckedFolder(path, &name);
  if (!dir.ok()) return dir.error();
  if (::unlinkat(dir.value().get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return syserr::PathError("mark", path, errno);
  }
  return {};
}

}  // namespace cgroup
