// Test support: fork and exec are fine here; the tool itself spawns
// differently. Between the two, a child only makes calls that are safe in a
// forked copy of a threaded process: everything it needs is made before.
#include "testing/subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "util/syserr/syserr.h"

namespace testing_support {
namespace {

// Everything the child needs, made before the fork: after it, in a process
// that may have threads, the child must not allocate.
struct Prepared {
  explicit Prepared(const RunRequest& request) : args(request.argv) {
    if (request.env) {
      env = *request.env;
    } else {
      for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    }
    // The pointers lead into this object's own strings, so they are taken last, once args and env
    // have stopped growing. A string added afterwards could move the others and leave argv or envp
    // dangling.
    argv = syserr::PointersTo(args);
    envp = syserr::PointersTo(env);
  }
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Takes on `account`'s groups, group and user, for good; false when the
// system refuses one of them.
bool BecomeAccount(const Account& account) {
  // The user comes last: once setuid has given up root, the process may no longer change its
  // groups or group.
  return ::setgroups(account.groups.size(), account.groups.data()) == 0 &&
         ::setgid(account.gid) == 0 && ::setuid(account.uid) == 0;
}

// In the child: only calls that are safe after a fork.
[[noreturn]] void ExecChild(const RunRequest& request, const Prepared& prepared, int out_fd,
                            int err_fd) {
  // With /dev/null as input, a program that reads standard input sees end of file instead of
  // waiting on the test's terminal. dup2 leaves its copies without close-on-exec, so 0, 1 and 2
  // outlive the exec while the pipe ends behind them close.
  int null_fd = ::open("/dev/null", O_RDONLY);
  ::dup2(null_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  // An ignored signal stays ignored across exec, whereas a handler would be reset to the default.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : request.ignored_signals)
    ::sigaction(sig, &ignore, nullptr);
  // Exit status 126 stands for an account that could not be taken on, 127 for a program that could
  // not be executed.
  if (request.account && !BecomeAccount(*request.account)) ::_exit(126);
  ::execve(prepared.argv[0], prepared.argv.data(), prepared.envp.data());
  ::_exit(127);
}

// Reads both pipes as data arrives. Reading one to its end first could hang: the program would
// block on the other once that pipe was full.
void Drain(int out_fd, int err_fd, std::string* out, std::string* err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up may come without POLLIN, so any event leads to a read, which then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished pipe is no longer reported while the
        // other goes on.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

Started::Started(const RunRequest& request) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps programs started meanwhile from inheriting a write end, which would hold
  // off end of file in Drain.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const Prepared prepared(request);
  pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // ExecChild never returns, so the rest is the parent's. It drops its own write ends, or Drain
  // would wait forever.
  if (pid == 0) ExecChild(request, prepared, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

Started::~Started() {
  // After Finish the pid is -1: the child is reaped, and its number may belong to another process
  // by now.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::close(out_fd_);
  ::close(err_fd_);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

Outcome Started::Finish() {
  Outcome outcome;
  if (pid <= 0) return outcome;
  // Output is drained before the wait, since a program stuck on a full pipe would never exit.
  Drain(out_fd_, err_fd_, &outcome.out, &outcome.err);
  ::close(out_fd_);
  ::close(err_fd_);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  return outcome;
}

Outcome Run(const RunRequest& request) { return Started(request).Finish(); }

// There is no exec, so `work` runs on a copy of the test's memory and only its returned text comes
// back. When the pipe or the fork fails, exit_status stays -1.
Outcome RunInChild(const std::optional<Account>& account,
                   const std::function<std::string()>& work) {
  Outcome outcome;
  int text[2];
  if (::pipe2(text, O_CLOEXEC) != 0) return outcome;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(text[0]);
    if (account && !BecomeAccount(*account)) ::_exit(1);
    syserr::FdOutput out(text[1]);
    out.Write(work());
    ::_exit(out.FirstError() == 0 ? 0 : 2);
  }
  ::close(text[1]);
  if (child < 0) {
    ::close(text[0]);
    return outcome;
  }
  char buffer[4096];
  // An interrupted read is tried again; any other error ends the loop with the text gathered so
  // far.
  for (ssize_t n; (n = ::read(text[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) outcome.out.append(buffer, static_cast<size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(text[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  return outcome;
}

Outcome RunTool(const std::vector<std::string>& args) {
  RunRequest request;
  request.argv = {CGROUP2ORVANE_BINARY};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  return Run(request);
}

// The brackets keep empty arguments visible: "-port" and "" give "[-port][]".
std::string Label(const std::vector<std::string>& args) {
  std::string label;
  for (const std::string& arg : args)
    label += "[" + arg + "]";
  return label;
}

std::vector<int> InheritableDescriptors() {
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    const int flags = ::fcntl(fd, F_GETFD);
    // fcntl fails for a descriptor closed since it was listed, and that one is left out.
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

// O_EXCL refuses a path that already exists. The mode is set last because a change of owner may
// clear set-user-ID bits, and fchmod, unlike open, is not subject to the umask.
void MakeFile(const std::string& path, off_t size, mode_t mode, uid_t uid, gid_t gid) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, size), 0);
  ASSERT_EQ(fchown(fd, uid, gid), 0);
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

TempDir::TempDir() {
  std::string pattern = "/tmp/cgroup2orvane-test.XXXXXX";
  // mkdtemp fills in the X's in place and makes the directory for its owner alone, hence the chmod
  // after it.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string file = path_ + "/" + name;
  // The temporary stream is closed at the end of this statement, so the content is written out
  // before the path is returned.
  std::ofstream(file, std::ios::binary) << content;
  ::chmod(file.c_str(), 0644);
  return file;
}

std::string TempDir::WriteProgram(const std::string& name, const std::string& content) const {
  std::string file = Write(name, content);
  ::chmod(file.c_str(), 0755);
  return file;
}

std::optional<Account> AccountNamed(const std::string& name) {
  const passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) return std::nullopt;
  Account account{entry->pw_uid, entry->pw_gid, {}};
  // With room for 0 groups the first call fails but stores the number needed, which sizes the list
  // for the second. An account with primary group 1000 that is also in 27 gets count 2.
  int count = 0;
  ::getgrouplist(name.c_str(), entry->pw_gid, nullptr, &count);
  account.groups.resize(static_cast<size_t>(count));
  if (::getgrouplist(name.c_str(), entry->pw_gid, account.groups.data(), &count) < 0) {
    account.groups.clear();
  }
  return account;
}

}  // namespace testing_support
