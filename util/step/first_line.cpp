// posix_spawn with file actions: the child gets the pipe and /dev/null on
// its standard descriptors and nothing else of this process's.
#include "util/step/first_line.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "util/syserr/syserr.h"

namespace step {
namespace {

// "cannot <what failed>: <description>".
errors::Error Failed(const std::string& what_failed, int err) {
  std::string text = "cannot ";
  text.append(what_failed).append(": ").append(syserr::ErrnoText(err));
  return errors::Error{text, err};
}

// Starts `argv` with `out_fd` on its standard output and `errors_fd` on its
// standard error. Returns the spawn's error number.
int Start(std::vector<std::string>& argv, Lookup lookup, int out_fd, int errors_fd, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  int err = posix_spawn_file_actions_init(&actions);
  if (err != 0) return err;
  err = posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, errors_fd, STDERR_FILENO);
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (err == 0) {
    std::vector<char*> pointers = syserr::PointersTo(argv);
    err = lookup == Lookup::kInPath
              ? posix_spawnp(pid, pointers[0], &actions, nullptr, pointers.data(), environ)
              : posix_spawn(pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

// Reads `fd` to its end, keeping the first line. Returns 0 or the error
// number of the read that failed.
int ReadFirstLine(int fd, std::string* first_line) {
  bool whole = false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    const std::string_view read(buffer, static_cast<size_t>(n));
    if (whole) continue;
    const size_t end = read.find('\n');
    first_line->append(read.substr(0, end));
    whole = end != std::string_view::npos;
    if (first_line->size() >= kFirstLineLimit) {
      first_line->resize(kFirstLineLimit);
      whole = true;
    }
  }
}

// Waits for `pid`; true when it exited with status 0.
errors::Result<bool> Wait(pid_t pid, const std::string& program) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Failed("wait for " + program, errno);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

errors::Result<Said> FirstLineOf(std::vector<std::string> argv, Lookup lookup, ErrorsTo errors_to) {
  const std::string program = argv.front();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Failed("make a pipe for " + program, errno);
  syserr::UniqueFd read_end(ends[0]);
  syserr::UniqueFd write_end(ends[1]);
  syserr::UniqueFd null;
  if (errors_to == ErrorsTo::kNull) {
    null.Reset(syserr::OpenAt(AT_FDCWD, "/dev/null", O_WRONLY));
    if (null.get() < 0) return Failed("open /dev/null for " + program, errno);
  }
  pid_t pid = 0;
  const int errors_fd = errors_to == ErrorsTo::kNull ? null.get() : write_end.get();
  if (int err = Start(argv, lookup, write_end.get(), errors_fd, &pid); err != 0) {
    return Failed("start " + program, err);
  }
  write_end.Close();
  null.Close();
  Said said;
  const int read_err = ReadFirstLine(read_end.get(), &said.first_line);
  // After a failed read, a child still writing gets SIGPIPE instead of
  // blocking on a full pipe.
  read_end.Close();
  errors::Result<bool> succeeded = Wait(pid, program);
  if (!succeeded.ok()) return succeeded.error();
  if (read_err != 0) return Failed("read the output of " + program, read_err);
  said.succeeded = succeeded.value();
  return said;
}

}  // namespace step
