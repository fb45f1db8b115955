// The thin layer over the system calls the tool makes itself: descriptors,
// opening and status queries, the texts of error numbers, and the one
// seam through which the tool writes to standard error.
#ifndef UTIL_SYSERR_SYSERR_H_
#define UTIL_SYSERR_SYSERR_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors/errors.h"

namespace syserr {

// The lower-case description of an error number, such as "no such file or
// directory"; "errno N" for 0 and for numbers the system does not describe.
std::string ErrnoText(int err);

// "<op> <path>: <description>", the text of a failed open, stat or read.
std::string PathErrorText(std::string_view op, std::string_view path, int err);

// The same text as an Error carrying the number.
errors::Error PathError(std::string_view op, std::string_view path, int err);

// The queries below share one failure convention, the host seam's: a value,
// or an Error whose text is "<op> <path>: <description>" and whose number is
// the system's error number. A path holding a NUL byte cannot be named to the
// system and fails with EINVAL.

// Queries the status of a path, following symbolic links ("stat").
errors::Status Stat(const std::string& path);

// openat(2), always close-on-exec and resumed after interruptions. Returns
// -1 with errno set on failure; EINVAL for a name holding a NUL byte, which
// cannot be named to the system.
int OpenAt(int dir, const std::string& name, int flags, mode_t mode = 0);

// Opens a path read-only and close-on-exec. Returns the descriptor, or -1 with
// the error number in *err (EINVAL for a path holding a NUL byte).
int OpenForReading(const std::string& path, int* err);

// The type of the file system that holds `path`, statfs's f_type ("statfs").
errors::Result<int64_t> FileSystemType(const std::string& path);

// The whole of a file ("open", "read").
errors::Result<std::string> ReadFile(const std::string& path);

// The names in a directory, "." and ".." left out, in byte order ("open",
// "read").
errors::Result<std::vector<std::string>> ListDirectory(const std::string& path);

// Pointers to the texts, ending in a null pointer, as exec and posix_spawn
// take an argument vector or an environment.
std::vector<char*> PointersTo(std::vector<std::string>& texts);

// Owns a descriptor (none when negative) and closes it once.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { Close(); }
  [[nodiscard]] int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close();

 private:
  int fd_;
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the process opens later lands there and takes in what is meant for
// standard output or error. Returns false when one could not be opened.
bool ReserveStandardDescriptors();

// Where the tool's messages go. Writes are exact and never interpreted.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view bytes) = 0;
  // The error number of the first write that failed; 0 while none has.
  [[nodiscard]] virtual int FirstError() const { return 0; }
};

// Writes to a descriptor, resuming after interruptions and short writes.
// A write that fails drops the rest of its bytes and is remembered, for a
// caller whose output is its result to report.
class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;
  [[nodiscard]] int FirstError() const override { return first_error_; }

 private:
  int fd_;
  int first_error_ = 0;
};

// The process's standard error.
Output& StandardError();

}  // namespace syserr

#endif  // UTIL_SYSERR_SYSERR_H_
