// Errors as values, the texts of system error numbers, and the one seam through
// which the tool writes to standard error.
#ifndef UTIL_SYSERR_SYSERR_H_
#define UTIL_SYSERR_SYSERR_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace syserr {

// A failure, carrying the exact text that the tool reports for it.
struct Error {
  std::string text;
};

// "An error or nothing": the outcome of an operation that yields no value.
using Status = std::optional<Error>;

// A value or the error that kept it from being produced.
template <typename T>
class Result {
 public:
  // Implicit, so that a function simply returns its value or its Error.
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T& value() { return std::get<T>(state_); }
  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

// The lower-case description of an error number, such as "no such file or
// directory"; "errno N" for 0 and for numbers the system does not describe.
std::string ErrnoText(int err);

// "<op> <path>: <description>", the text of a failed open, stat or read.
std::string PathErrorText(std::string_view op, std::string_view path, int err);

// Queries the status of a path, following symbolic links. Returns 0 when the
// query succeeds, else its error number; a path holding a NUL byte cannot be
// named to the system and gives EINVAL.
int StatErrno(const std::string& path);

// Opens a path read-only and close-on-exec. Returns the descriptor, or -1 with
// the error number in *err (EINVAL for a path holding a NUL byte).
int OpenForReading(const std::string& path, int* err);

// Owns a descriptor (none when negative) and closes it once.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Close(); }
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close();

 private:
  int fd_;
};

// Where the tool's messages go. Writes are exact and never interpreted.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// Writes to a descriptor, resuming after interruptions and short writes.
// A failed write is dropped: there is nowhere left to report it.
class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;

 private:
  int fd_;
};

// Keeps everything written, for tests.
class StringOutput : public Output {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// The process's standard error.
Output& StandardError();

}  // namespace syserr

#endif  // UTIL_SYSERR_SYSERR_H_
