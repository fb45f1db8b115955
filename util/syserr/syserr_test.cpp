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
  EXPECT_EQ(PathErrorText("open", "", ENOENT), "open : no such file or directory");
  EXPECT_EQ(PathErrorText("stat", "/proc/81\r", ENOENT),
            "stat /proc/81\r: no such file or directory");
  EXPECT_EQ(PathErrorText("read", std::string("a\0b", 3), EISDIR),
            std::string("read a\0b: is a directory", 24));
}

// The error number of a failed query, 0 for success; the text must match it.
int NumberOf(const errors::Status& status, const std::string& op, const std::string& path) {
  if (status.ok()) return 0;
  EXPECT_EQ(status.error().text, PathErrorText(op, path, status.error().number));
  return status.error().number;
}

TEST(Stat, NamesTheOutcome) {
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
  int err = -1;
  int fd = OpenForReading("/proc/self/stat", &err);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  close(fd);
  EXPECT_EQ(OpenForReading("/nonexistent-cgroup2orvane", &err), -1);
  EXPECT_EQ(err, ENOENT);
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
    ASSERT_FALSE(type.ok()) << path;
    EXPECT_EQ(type.error().number, err) << path;
    EXPECT_EQ(type.error().text, PathErrorText("statfs", path, err)) << path;
  }
}

TEST(ReadFile, WholeFileOrThePathErrorText) {
  testing_support::TempDir dir;
  const std::string bytes("a\0b\n", 4);
  errors::Result<std::string> text = ReadFile(dir.Write("f", bytes));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), bytes);
  errors::Result<std::string> missing = ReadFile(dir.path() + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "open " + dir.path() + "/none: no such file or directory");
  EXPECT_EQ(missing.error().number, ENOENT);
  errors::Result<std::string> folder = ReadFile(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().text, "read " + dir.path() + ": is a directory");
  EXPECT_EQ(folder.error().number, EISDIR);
}

TEST(ListDirectory, NamesInByteOrder) {
  testing_support::TempDir dir;
  for (const char* name : {"b", "a.d", "B", "orvane-1.conf"})
    dir.Write(name, "");
  errors::Result<std::vector<std::string>> names = ListDirectory(dir.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names.value(), (std::vector<std::string>{"B", "a.d", "b", "orvane-1.conf"}));
  errors::Result<std::vector<std::string>> file = ListDirectory(dir.path() + "/b");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().text, "open " + dir.path() + "/b: not a directory");
  EXPECT_EQ(file.error().number, ENOTDIR);
}

// Whether another process could take the lock on `path` now.
bool Lockable(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &whole) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(LockExclusive, HeldWhileTheDescriptorLives) {
  testing_support::TempDir dir;
  const std::string path = dir.path() + "/locks/port.lock";
  const mode_t saved = umask(0);
  errors::Result<UniqueFd> locked = LockExclusive(path, std::chrono::seconds(1));
  umask(saved);
  ASSERT_TRUE(locked.ok()) << locked.error().text;
  UniqueFd lock = std::move(locked.value());
  EXPECT_EQ(fcntl(lock.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  struct stat st {};
  // Only the account reaches the folder and the file, whatever its umask.
  ASSERT_EQ(stat((dir.path() + "/locks").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(Lockable(path));
  UniqueFd moved = std::move(lock);
  EXPECT_FALSE(Lockable(path));
  moved.Close();
  EXPECT_TRUE(Lockable(path));
}

TEST(LockExclusive, AHolderIsWaitedForAWhileThenNamed) {
  testing_support::TempDir dir;
  const std::string path = dir.path() + "/locks/port.lock";
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    errors::Result<UniqueFd> held = LockExclusive(path, std::chrono::seconds(1));
    char byte = held.ok() ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  const errors::Result<UniqueFd> busy = LockExclusive(path, std::chrono::milliseconds(100));
  close(release[1]);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().number, EWOULDBLOCK);
  EXPECT_EQ(busy.error().text, "lock " + path + ": held by pid " + std::to_string(holder));
  // Once the holder is gone the lock is there to take.
  EXPECT_TRUE(LockExclusive(path, std::chrono::seconds(5)).ok());
}

TEST(LockExclusive, TheFolderMustBeTheAccountsAlone) {
  testing_support::TempDir dir;
  const std::string open_folder = dir.path() + "/open";
  ASSERT_EQ(mkdir(open_folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open_folder.c_str(), 0755), 0);
  const std::string others = dir.path() + "/others";
  ASSERT_EQ(mkdir(others.c_str(), 0700), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
  }
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink((dir.path() + "/target").c_str(), link.c_str()), 0);
  ASSERT_EQ(mkdir((dir.path() + "/target").c_str(), 0700), 0);
  std::vector<std::pair<std::string, std::string>> cases = {
      {open_folder + "/1.lock",
       "lock " + open_folder + "/1.lock: its folder is open to other accounts"},
      {link + "/1.lock", "lock " + link + "/1.lock: not a directory"},
  };
  if (root) {
    cases.emplace_back(
        others + "/1.lock",
        "lock " + others + "/1.lock: its folder belongs to uid 65534, not to this account");
  }
  for (const auto& [path, text] : cases) {
    const errors::Result<UniqueFd> lock = LockExclusive(path, std::chrono::seconds(1));
    ASSERT_FALSE(lock.ok()) << path;
    EXPECT_EQ(lock.error().text, text);
  }
  // Refused as it was found: nothing about it is changed.
  struct stat st {};
  ASSERT_EQ(stat(open_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_NE(access((open_folder + "/1.lock").c_str(), F_OK), 0);
}

TEST(LockExclusive, OnlyARegularFileIsUsed) {
  testing_support::TempDir dir;
  const std::string own = dir.path() + "/own";
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  const std::string fifo = own + "/fifo.lock";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = own + "/link.lock";
  ASSERT_EQ(symlink((own + "/target").c_str(), link.c_str()), 0);
  const std::string folder = own + "/folder.lock";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const std::string& path :
       {fifo, link, folder, own + "/none/deeper/x.lock", std::string("/tmp/a\0b", 8)}) {
    const errors::Result<UniqueFd> lock = LockExclusive(path, std::chrono::seconds(1));
    ASSERT_FALSE(lock.ok()) << path;
    EXPECT_NE(lock.error().number, 0) << path;
  }
  // The link's target is never created.
  EXPECT_NE(access((own + "/target").c_str(), F_OK), 0);
}

TEST(FdOutput, WritesEveryByte) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string bytes("a%s\0\\n", 6);
  FdOutput(ends[1]).Write(bytes);
  close(ends[1]);
  char buffer[16];
  ssize_t n = read(ends[0], buffer, sizeof buffer);
  close(ends[0]);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), bytes);
}

}  // namespace
}  // namespace syserr
