// Error numbers become text here and nowhere else; every call that an
// interruption can cut short is resumed.
#include "util/syserr/syserr.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace syserr {
namespace {}  // namespace

int OpenAt(int dir, const std::string& name, int flags, mode_t mode) {
  // c_str() ends at the first NUL for the system, so without this check "/proc\0x" would quietly
  // open /proc.
  if (name.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

errors::Error PathError(std::string_view op, std::string_view path, int err) {
  return errors::Error{PathErrorText(op, path, err), err};
}

std::string ErrnoText(int err) {
  // strerrordesc_np gives the untranslated description whatever the locale.
  const char* desc = err == 0 ? nullptr : strerrordesc_np(err);
  // Zero skips the lookup, so it comes out as "errno 0", just like a number that has no
  // description.
  if (desc == nullptr || *desc == '\0') {
    return "errno " + std::to_string(err);
  }
  std::string text(desc);
  // Only an ASCII capital in first place is lowered: "Input/output error" becomes "input/output
  // error", and the rest keeps its case.
  if (text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string PathErrorText(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(err);
  return text;
}

errors::Status Stat(const std::string& path) {
  if (path.find('\0') != std::string::npos) return PathError("stat", path, EINVAL);
  // The call needs somewhere to put its answer, but the contents are dropped: callers learn only
  // whether the query succeeded.
  struct stat st {};
  int result;
  do {
    result = ::stat(path.c_str(), &st);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return PathError("stat", path, errno);
  return {};
}

int OpenForReading(const std::string& path, int* err) {
  const int fd = OpenAt(AT_FDCWD, path, O_RDONLY);
  *err = fd < 0 ? errno : 0;
  return fd;
}

errors::Result<int64_t> FileSystemType(const std::string& path) {
  if (path.find('\0') != std::string::npos) return PathError("statfs", path, EINVAL);
  struct statfs fs {};
  int result;
  do {
    result = ::statfs(path.c_str(), &fs);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return PathError("statfs", path, errno);
  return static_cast<int64_t>(fs.f_type);
}

errors::Result<std::string> ReadFile(const std::string& path) {
  int err = 0;
  // Closes the descriptor on each return below. A failed read copies errno into its Error before
  // that close runs.
  UniqueFd fd(OpenForReading(path, &err));
  if (fd.get() < 0) return PathError("open", path, err);
  std::string text;
  char buffer[4096];
  // Reads until a read returns 0 and does not ask for a size first, since files under /proc
  // commonly report size 0.
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("read", path, errno);
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

errors::Result<std::vector<std::string>> ListDirectory(const std::string& path) {
  const int fd = OpenAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
  // On success the stream takes over fd, and closedir releases both.
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved first, since close may overwrite errno. Here fd is still this function's to close if
    // fdopendir was the call that failed.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return PathError("open", path, err);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it has
  // to start at 0.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return PathError("read", path, err);
  std::sort(names.begin(), names.end());
  return names;
}

// The pointers borrow from `texts`, which must outlive them and stay unmodified. An empty vector
// still yields the single terminating null.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // The source is emptied before the old descriptor is closed: moving 5 into an owner of 3 closes
  // 3 and leaves the source at -1.
  if (this != &other) Reset(std::exchange(other.fd_, -1));
  return *this;
}

void UniqueFd::Close() {
  // Resetting to -1 afterwards makes a second Close, or the destructor, do nothing; the number may
  // by then belong to another open file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ReserveStandardDescriptors() {
  // Goes upwards so that each gap is filled before the next number is examined.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, the ones below it being open.
    const int placeholder = OpenAt(AT_FDCWD, "/dev/null", O_RDWR);
    if (placeholder != fd) {
      if (placeholder >= 0) ::close(placeholder);
      return false;
    }
  }
  return true;
}

void FdOutput::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // May take only part of the bytes: if 4 of 10 are accepted, the loop comes round again with
    // the remaining 6.
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A write of nothing at all is as good as failed: the bytes cannot go.
      if (first_error_ == 0) first_error_ = n < 0 ? errno : EIO;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

Output& StandardError() {
  // Created on first use and shared by all callers, so the first failed write is remembered for
  // the whole process.
  static FdOutput standard_error(STDERR_FILENO);
  return standard_error;
}

}  // namespace syserr
