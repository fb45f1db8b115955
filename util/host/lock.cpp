#include "util/host/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>

#include <cerrno>

#include "util/host/texts.h"
#include "util/host/tool_folder.h"

namespace host {
namespace {

using syserr::UniqueFd;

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
  std::string name;
  errors::Result<UniqueFd> folder = OpenFolderOf(kLockToolFolder, path, &name);
  if (!folder.ok()) return folder.error();
  UniqueFd lock = OpenLockFile(folder.value().get(), name.c_str());
  if (lock.get() < 0 && errno == ELOOP) {
    return errors::Error{texts::ToolFileRefused("lock", path, texts::kToolFileLink), EPERM};
  }
  if (lock.get() < 0) return syserr::PathError("lock", path, errno);
  // A file that an outsider made, or opened to others, could be held by an
  // account that no run of the tool would ever wait out.
  if (errors::Status checked =
          CheckToolFile(kLockToolFolder, folder.value().get(), lock.get(), path);
      !checked.ok()) {
    return checked.error();
  }
  return WaitForLock(std::move(lock), path, deadline);
}

}  // namespace host
