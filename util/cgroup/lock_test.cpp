/*
 * Exercises LockExclusive on real files in a scratch folder, and LockFor through a fake host whose
 * lock call is replaced. The fcntl locks under test belong to a process, so contention is staged
 * with forked children that hold or probe the lock and report by exit status or pipe. The
 * LockFolder cases need root, since a lock folder with another owner is refused, and are skipped
 * otherwise; the LockFor case takes no real lock and needs no root.
 */
#include "util/cgroup/lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "testing/fake_host.h"
#include "testing/subprocess.h"

namespace cgroup {
namespace {

using syserr::UniqueFd;

std::chrono::steady_clock::time_point In(std::chrono::milliseconds wait) {
  return std::chrono::steady_clock::now() + wait;
}

// Whether another process could take the lock on `path` now.
bool Lockable(const std::string& path) {
  // A probe in this process would succeed, as a process does not conflict with its own fcntl
  // locks, and closing its descriptor would drop the lock under test. A lock the child gets ends
  // with the child.
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // The zeroed start and length cover the file to its end, however long it grows.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &whole) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A lock folder as the package makes it, inside a scratch folder; its
// rules need root's ownership.
class LockFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the lock folder must be root's: run as root";
    folder_ = dir_.path() + "/locks";
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    // The umask can cut mkdir's mode, so chmod sets the exact bits: none for others, as
    // SharedFolder demands, and setgid, which gives new files the folder's group.
    ASSERT_EQ(chmod(folder_.c_str(), 02770), 0);
  }
  testing_support::TempDir dir_;
  std::string folder_;
};

TEST_F(LockFolder, HeldWhileTheDescriptorLives) {
  const std::string path = folder_ + "/80.lock";
  // Another account of the group must be able to open it, whatever the
  // umask of the run that made it.
  const mode_t saved = umask(077);
  errors::Result<UniqueFd> locked = LockExclusive(path, In(std::chrono::seconds(1)));
  umask(saved);
  ASSERT_TRUE(locked.ok()) << locked.error().text;
  EXPECT_EQ(umask(saved), saved);
  UniqueFd lock = std::move(locked.value());
  EXPECT_EQ(fcntl(lock.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  struct stat st {};
  // The mode is read by path, because opening and closing the file here would release this
  // process's lock on it.
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_FALSE(Lockable(path));
  UniqueFd moved = std::move(lock);
  EXPECT_FALSE(Lockable(path));
  moved.Close();
  EXPECT_TRUE(Lockable(path));
}

TEST_F(LockFolder, AHolderIsWaitedForUntilTheDeadlineThenNamed) {
  const std::string path = folder_ + "/80.lock";
  // The child writes to ready once it has tried the lock, then blocks reading release until the
  // parent closes its end.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    // If the child kept its own copy of this write end, its read would never see the end of the
    // pipe.
    close(release[1]);
    errors::Result<UniqueFd> held = LockExclusive(path, In(std::chrono::seconds(1)));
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
  // LockExclusive pauses 20 ms between tries, so this call tries several times before it gives up
  // and asks the kernel who holds the lock.
  const errors::Result<UniqueFd> busy = LockExclusive(path, In(std::chrono::milliseconds(100)));
  // A run past its deadline takes no held lock, and waits no more for it.
  const errors::Result<UniqueFd> late = LockExclusive(path, In(std::chrono::milliseconds(0)));
  // Closing ends the child's read, and waitpid returns once it has exited and its lock is gone.
  // Both come before the checks below, so a failed one leaves no child waiting.
  close(release[1]);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().number, EWOULDBLOCK);
  EXPECT_EQ(busy.error().text, "lock " + path + ": held by pid " + std::to_string(holder));
  EXPECT_FALSE(late.ok());
  // Once the holder is gone the lock is there to take, even past the deadline.
  EXPECT_TRUE(LockExclusive(path, In(std::chrono::milliseconds(0))).ok());
}

// Every folder that is not root's, closed to others, is refused with what is
// wrong and what root does about it; nothing about it is changed.
TEST_F(LockFolder, OnlyRootsClosedFolderIsUsed) {
  // Each path has one fault to report: the link points at the valid folder_, and others has mode
  // 0700, so that its owner alone is wrong.
  const std::string base = dir_.path();
  const std::string open = base + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0775), 0);
  ASSERT_EQ(chmod(open.c_str(), 0775), 0);
  const std::string others = base + "/others";
  ASSERT_EQ(mkdir(others.c_str(), 0700), 0);
  ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
  const std::string link = base + "/link";
  ASSERT_EQ(symlink(folder_.c_str(), link.c_str()), 0);
  const std::string file = base + "/file";
  dir_.Write("file", "");
  const std::string make =
      "make it as the package does: install -d -o root -g cgroup2orvane -m 2770 ";
  const auto replace = [&](const std::string& folder) {
    return "remove it (rm -rf " + folder + "), then " + make + folder;
  };
  const std::pair<std::string, std::string> cases[] = {
      {base + "/none", "is missing; as root, " + make + base + "/none"},
      {link, "is a symbolic link; as root, " + replace(link)},
      {file, "is not a directory; as root, " + replace(file)},
      {others, "belongs to uid 65534, not to root; as root, " + replace(others)},
      {open, "is open to other accounts; as root, close it to other accounts: chmod o= " + open},
  };
  for (const auto& [folder, text] : cases) {
    const std::string path = folder + "/80.lock";
    const errors::Result<UniqueFd> lock = LockExclusive(path, In(std::chrono::seconds(1)));
    ASSERT_FALSE(lock.ok()) << folder;
    std::string want = "lock " + path;
    want.append(": its folder ").append(folder).append(" ").append(text);
    EXPECT_EQ(lock.error().text, want);
  }
  struct stat st {};
  ASSERT_EQ(stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u);
  EXPECT_NE(access((open + "/80.lock").c_str(), F_OK), 0);
  EXPECT_NE(access((folder_ + "/80.lock").c_str(), F_OK), 0);
  EXPECT_NE(access((base + "/none").c_str(), F_OK), 0);
}

// An account outside the folder's group is told to join it.
TEST_F(LockFolder, AnAccountOutsideTheGroupIsToldToJoinIt) {
  // The other account must get through the parent folder, so that the refusal comes from the lock
  // folder itself.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string path = folder_ + "/80.lock";
  int text[2];
  ASSERT_EQ(pipe(text), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(text[0]);
    // The groups are changed first: once setuid has given up root, the process may no longer
    // change them.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    const errors::Result<UniqueFd> lock = LockExclusive(path, In(std::chrono::seconds(1)));
    const std::string said = lock.ok() ? "taken" : lock.error().text;
    (void)!write(text[1], said.data(), said.size());
    _exit(0);
  }
  // With this end still open, the read loop below would never reach the end of the pipe.
  close(text[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(text[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<size_t>(n));
  close(text[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(said, "lock " + path + ": its folder " + folder_ +
                      " is closed to this account; as root, add this account (uid 65534) to its "
                      "group: usermod --append --groups cgroup2orvane <account>");
}

TEST_F(LockFolder, OnlyARegularFileIsUsed) {
  const std::string fifo = folder_ + "/fifo.lock";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = folder_ + "/link.lock";
  ASSERT_EQ(symlink((folder_ + "/target").c_str(), link.c_str()), 0);
  const std::string inner = folder_ + "/folder.lock";
  ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
  // The FIFO opens but is no regular file; the link fails on O_NOFOLLOW, and the folder cannot be
  // opened for writing. The explicit length 4 keeps the NUL in the last path, which is refused
  // before c_str() could cut the name short.
  for (const std::string& path :
       {fifo, link, inner, folder_ + "/none/deeper/x.lock", folder_ + std::string("/a\0b", 4)}) {
    const errors::Result<UniqueFd> lock = LockExclusive(path, In(std::chrono::seconds(1)));
    ASSERT_FALSE(lock.ok()) << path;
    EXPECT_NE(lock.error().number, 0) << path;
  }
  // The link's target is never created.
  EXPECT_NE(access((folder_ + "/target").c_str(), F_OK), 0);
}

// A holder past the deadline is reported as a line that says what to do.
TEST(LockFor, AHolderPastTheWaitIsNamedWithWhatToDo) {
  testing_support::FakeHost fake;
  cgroup::Host host = fake.Host();
  // EWOULDBLOCK is the one error number whose text LockFor extends; other errors pass through
  // unchanged. The replacement returns at once, so the 60 s appear in the message without being
  // waited.
  host.lock = [](const std::string& path,
                 std::chrono::steady_clock::time_point /*deadline*/) -> errors::Result<UniqueFd> {
    return errors::Error{"lock " + path + ": held by pid 42", EWOULDBLOCK};
  };
  const errors::Result<UniqueFd> lock = LockFor(host, "80");
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().text, "lock " + std::string(host.lock_folder) +
                                   "/80.lock: held by pid 42; this run has waited 60 s for its "
                                   "locks; run again once that run has ended");
}

}  // namespace
}  // namespace cgroup
