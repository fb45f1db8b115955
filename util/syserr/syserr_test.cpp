/*
 * Checks the syserr functions against the real system: /proc, /dev/null, /dev/full, pipes and
 * temporary directories stand in for mocks. Failures are compared by error number and mostly by
 * exact text too, so a change of wording breaks these tests. Paths with an embedded NUL are built
 * with an explicit length, because a plain literal would end at the NUL. The test that closes
 * standard descriptors does so in a forked child and reports back through its exit status.
 */
#include "util/syserr/syserr.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "testing/subprocess.h"

namespace syserr {
namespace {

TEST(ErrnoText, LowerCaseDescriptions) {
  // The last three have no description to print: 0 is excluded by ErrnoText itself, 4095 and -3
  // are unknown to the system.
  const std::pair<int, std::string> cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EPERM, "operation not permitted"},
      {ENOTDIR, "not a directory"},
      {EISDIR, "is a directory"},
      {ELOOP, "too many levels of symbolic links"},
      {ENAMETOOLONG, "file name too long"},
      {EINVAL, "invalid argument"},
      {EMFILE, "too many open files"},
      {ENFILE, "too many open files in system"},
      {ENOMEM, "cannot allocate memory"},
      {EIO, "input/output error"},
      {ESRCH, "no such process"},
      {ENOEXEC, "exec format error"},
      {EAGAIN, "resource temporarily unavailable"},
      {EBUSY, "device or resource busy"},
      {0, "errno 0"},
      {4095, "errno 4095"},
      {-3, "errno -3"},
  };
  for (const auto& [err, text] : cases) {
    EXPECT_EQ(ErrnoText(err), text) << err;
  }
}

TEST(PathErrorText, JoinsOperationPathAndReason) {
  // An empty path leaves its place empty, so the space after the operation meets the colon.
  EXPECT_EQ(PathErrorText("open", "", ENOENT), "open : no such file or directory");
  EXPECT_EQ(PathErrorText("stat", "/proc/81\r", ENOENT),
            "stat /proc/81\r: no such file or directory");
  // The 24 bytes are 5 for "read ", 3 for the path, 2 for ": " and 14 for the description; the NUL
  // passes through.
  EXPECT_EQ(PathErrorText("read", std::string("a\0b", 3), EISDIR),
            std::string("read a\0b: is a directory", 24));
}

// The error number of a failed query, 0 for success; the text must match it.
int NumberOf(const errors::Status& status, const std::string& op, const std::string& path) {
  if (status.ok()) return 0;
  // A mismatch is recorded without stopping, so the caller still gets a number to compare.
  EXPECT_EQ(status.error().text, PathErrorText(op, path, status.error().number));
  return status.error().number;
}

TEST(Stat, NamesTheOutcome) {
  // The last path is 1 + 1 + 11 = 13 bytes long. Cut at its NUL it would be "/", which succeeds,
  // so EINVAL shows that it was refused whole.
  const std::pair<std::string, int> cases[] = {
      {"/", 0},
      {"/nonexistent-cgroup2orvane", ENOENT},
      {"/proc/self/stat/x", ENOTDIR},
      {"", ENOENT},
      // A NUL cannot be passed to the system; the path is never cut short at it.
      {std::string("/\0nonexistent", 13), EINVAL},
  };
  for (const auto& [path, err] : cases) {
    EXPECT_EQ(NumberOf(Stat(path), "stat", path), err) << path;
  }
}

TEST(OpenForReading, ReportsTheErrorNumber) {
  // Starts at a value no outcome here produces, so the 0 below proves that success writes it.
  int err = -1;
  int fd = OpenForReading("/proc/self/stat", &err);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  close(fd);
  EXPECT_EQ(OpenForReading("/nonexistent-cgroup2orvane", &err), -1);
  EXPECT_EQ(err, ENOENT);
  // Cut at the NUL this would be /proc, a directory that can be opened read-only, and the call
  // would succeed.
  EXPECT_EQ(OpenForReading(std::string("/proc\0/self/stat", 16), &err), -1);
  EXPECT_EQ(err, EINVAL);
}

TEST(FileSystemType, NamesTheFileSystem) {
  ASSERT_TRUE(FileSystemType("/proc").ok());
  EXPECT_EQ(FileSystemType("/proc").value(), 0x9fa0);  // procfs
  const std::string missing = "/nonexistent-cgroup2orvane";
  const std::string nul("/proc\0x", 7);
  for (const auto& [path, err] : {std::pair{missing, ENOENT}, std::pair{nul, EINVAL}}) {
    const errors::Result<int64_t> type = FileSystemType(path);
    // Has to stop the test here, as the lines below read an error that exists only on failure.
    ASSERT_FALSE(type.ok()) << path;
    EXPECT_EQ(type.error().number, err) << path;
    EXPECT_EQ(type.error().text, PathErrorText("statfs", path, err)) << path;
  }
}

TEST(ReadFile, WholeFileOrThePathErrorText) {
  testing_support::TempDir dir;
  // The NUL and the newline show that content is returned by length and unaltered.
  const std::string bytes("a\0b\n", 4);
  errors::Result<std::string> text = ReadFile(dir.Write("f", bytes));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), bytes);
  errors::Result<std::string> missing = ReadFile(dir.path() + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "open " + dir.path() + "/none: no such file or directory");
  EXPECT_EQ(missing.error().number, ENOENT);
  // A directory can be opened read-only and fails only when read, hence "read" in the text and not
  // "open".
  errors::Result<std::string> folder = ReadFile(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().text, "read " + dir.path() + ": is a directory");
  EXPECT_EQ(folder.error().number, EISDIR);
}

TEST(ListDirectory, NamesInByteOrder) {
  testing_support::TempDir dir;
  // Written out of order. By byte value "B" (0x42) comes before "a" (0x61), which a sort that
  // ignores case would not give.
  for (const char* name : {"b", "a.d", "B", "orvane-1.conf"})
    dir.Write(name, "");
  errors::Result<std::vector<std::string>> names = ListDirectory(dir.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names.value(), (std::vector<std::string>{"B", "a.d", "b", "orvane-1.conf"}));
  // O_DIRECTORY makes the open itself fail on a regular file, so the operation named is "open".
  errors::Result<std::vector<std::string>> file = ListDirectory(dir.path() + "/b");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().text, "open " + dir.path() + "/b: not a directory");
  EXPECT_EQ(file.error().number, ENOTDIR);
}

TEST(ReserveStandardDescriptors, ClosedOnesBecomeTheNullDevice) {
  // Descriptors belong to the whole process, so they are closed in a child and the test runner
  // keeps its own output.
  const pid_t child = fork();
  if (child == 0) {
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    // _exit skips the exit handlers and buffered output the child inherited from the runner.
    // Status 1 means the reservation failed, 2 that a check below did.
    if (!ReserveStandardDescriptors()) _exit(1);
    struct stat null_device {};
    struct stat out {};
    struct stat err {};
    stat("/dev/null", &null_device);
    fstat(STDOUT_FILENO, &out);
    fstat(STDERR_FILENO, &err);
    // st_rdev identifies the device a node stands for, so equal values mean both descriptors are
    // the null device.
    const bool both = out.st_rdev == null_device.st_rdev && err.st_rdev == null_device.st_rdev;
    // What the process opens next lands above them.
    const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
    _exit(both && next > STDERR_FILENO ? 0 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FdOutput, TheFirstFailedWriteIsKept) {
  // Every write to /dev/full fails with ENOSPC, which gives a dependable failure.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  FdOutput to_full(full);
  EXPECT_EQ(to_full.FirstError(), 0);
  // Empty input never reaches the system call, so even this descriptor records no error.
  to_full.Write("");
  EXPECT_EQ(to_full.FirstError(), 0);
  to_full.Write("metrics\n");
  EXPECT_EQ(to_full.FirstError(), ENOSPC);
  close(full);
  // The descriptor is closed by now, so this write fails with EBADF, yet the earlier ENOSPC stays.
  to_full.Write("more\n");
  EXPECT_EQ(to_full.FirstError(), ENOSPC);
  // A fresh object on the same closed number has no earlier error, so EBADF shows up.
  FdOutput to_closed(full);
  to_closed.Write("x");
  EXPECT_EQ(to_closed.FirstError(), EBADF);
}

TEST(FdOutput, WritesEveryByte) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Six bytes: a, %, s, NUL, a backslash and n. Treating them as a format, a C string or an escape
  // would change them.
  const std::string bytes("a%s\0\\n", 6);
  FdOutput(ends[1]).Write(bytes);
  close(ends[1]);
  // Larger than the six bytes expected, so surplus output would show up in the comparison.
  char buffer[16];
  ssize_t n = read(ends[0], buffer, sizeof buffer);
  close(ends[0]);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), bytes);
}

}  // namespace
}  // namespace syserr
