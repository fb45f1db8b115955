// The lock folder is shared by every account that runs the tool, so it is
// checked on the descriptor that is then used: a folder swapped after the
// check is never the one the lock file is made in.
#include "util/cgroup/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>

#include <cerrno>

#include "util/cgroup/texts.h"

namespace cgroup {
namespace {

using syserr::UniqueFd;

errors::Error FolderRefused(const std::string& path, const std::string& folder,
                            const std::string& fault, const std::string& remedy, int err) {
  return errors::Error{texts::LockFolderRefused(path, folder, fault, remedy), err};
}

// Why the folder that could not be opened as a directory is refused.
errors::Error UnopenableFolder(const std::string& path, const std::string& folder, int err) {
  if (err == ENOENT) {
    return FolderRefused(path, folder, texts::kLockFolderMissing, texts::MakeLockFolder(folder),
                         err);
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return FolderRefused(path, folder, texts::kLockFolderLink, texts::ReplaceLockFolder(folder),
                         err);
  }
  if (err == EACCES) {
    return FolderRefused(path, folder, texts::kLockFolderClosed,
                         texts::JoinLockGroup(static_cast<int64_t>(::geteuid())), err);
  }
  if (err == ENOTDIR) {
    return FolderRefused(path, folder, texts::kLockFolderNotDirectory,
                         texts::ReplaceLockFolder(folder), err);
  }
  return syserr::PathError("lock", path, err);
}

// The lock folder, opened; refused unless it is root's and closed to other
// accounts. Nothing about it is changed.
errors::Result<UniqueFd> SharedFolder(const std::string& folder, const std::string& path) {
  UniqueFd dir(syserr::OpenAt(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (dir.get() < 0) return UnopenableFolder(path, folder, errno);
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return syserr::PathError("lock", path, errno);
  if (st.st_uid != 0) {
    return FolderRefused(path, folder, texts::LockFolderOwner(st.st_uid),
                         texts::ReplaceLockFolder(folder), EPERM);
  }
  if ((st.st_mode & S_IRWXO) != 0) {
    return FolderRefused(path, folder, texts::kLockFolderOpen, texts::CloseLockFolder(folder),
                         EPERM);
  }
  return dir;
}

// The lock file in `dir`, readable and writable by the folder's group
// whatever the caller's umask: the accounts that share the folder take turns
// on the same file. The tool runs one thread, so the umask is its own.
UniqueFd OpenLockFile(int dir, const char* name) {
  const mode_t saved = ::umask(0);
  // O_NONBLOCK keeps a FIFO planted in its place from stalling the open.
  UniqueFd fd(syserr::OpenAt(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0660));
  const int err = errno;
  ::umask(saved);
  errno = err;
  return fd;
}

// The pid of the process that holds a lock on `fd`'s file: 0 when the
// system cannot name it (a holder in another pid namespace), none when no
// one holds it any more.
std::optional<int64_t> LockHolder(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &probe) != 0) return 0;
  if (probe.l_type == F_UNLCK) return std::nullopt;
  return probe.l_pid;
}

// Takes the write lock on `lock`'s whole file, trying again until `deadline`.
errors::Result<UniqueFd> WaitForLock(UniqueFd lock, const std::string& path,
                                     std::chrono::steady_clock::time_point deadline) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(lock.get(), F_SETLK, &whole) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EACCES && errno != EAGAIN) {
      return syserr::PathError("lock", path, errno);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // A holder that let go since the last try leaves the lock to take.
      const std::optional<int64_t> holder = LockHolder(lock.get());
      if (!holder) continue;
      return errors::Error{texts::LockHeld(path, *holder), EWOULDBLOCK};
    }
    const timespec pause = {0, 20'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

errors::Result<UniqueFd> LockExclusive(const std::string& path,
                                       std::chrono::steady_clock::time_point deadline) {
  const size_t slash = path.rfind('/');
  if (path.find('\0') != std::string::npos || slash == std::string::npos || slash == 0) {
    return syserr::PathError("lock", path, EINVAL);
  }
  errors::Result<UniqueFd> folder = SharedFolder(path.substr(0, slash), path);
  if (!folder.ok()) return folder.error();
  UniqueFd lock = OpenLockFile(folder.value().get(), path.c_str() + slash + 1);
  if (lock.get() < 0) return syserr::PathError("lock", path, errno);
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0) {
    return syserr::PathError("lock", path, errno);
  }
  if (!S_ISREG(st.st_mode)) return syserr::PathError("lock", path, EINVAL);
  return WaitForLock(std::move(lock), path, deadline);
}

errors::Result<UniqueFd> LockFor(const Host& host, const std::string& name) {
  errors::Result<UniqueFd> lock = host.lock(host.lock_folder + "/" + name + ".lock");
  if (lock.ok() || lock.error().number != EWOULDBLOCK) return lock;
  return errors::Error{texts::LockWaitedOut(lock.error().text, kLockWaitSeconds), EWOULDBLOCK};
}

}  // namespace cgroup
