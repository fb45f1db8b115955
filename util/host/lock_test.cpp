#include "util/host/lock.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "testing/account.h"
#include "testing/fake_host.h"
#include "testing/subprocess.h"
#include "util/host/changes.h"
#include "util/host/mark.h"

namespace host {
namespace {

using testing_support::MakeFile;

using syserr::UniqueFd;

std::chrono::steady_clock::time_point In(std::chrono::milliseconds wait) {
  return std::chrono::steady_clock::now() + wait;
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

// A process that holds the lock on `path` (the file made if need be, as
// `account` when given) until it is let go of, or the object goes. It is
// ended by its pid: a pipe's end would also live on in any later child.
class Holder {
 public:
  explicit Holder(const std::string& path, std::optional<testing_support::Account> account = {}) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      if (account && (setgroups(account->groups.size(), account->groups.data()) != 0 ||
                      setresgid(account->gid, account->gid, account->gid) != 0 ||
                      setresuid(account->uid, account->uid, account->uid) != 0)) {
        _exit(1);
      }
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      const char byte = fd >= 0 && fcntl(fd, F_SETLK, &whole) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &byte, 1);
      for (;;)
        pause();
    }
    close(ready[1]);
    char byte = 0;
    held = read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
  }
  ~Holder() { LetGo(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  void LetGo() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  pid_t pid = -1;
  bool held = false;
};

// A lock folder as the package makes it, inside a scratch folder; its
// rules need root's ownership.
class LockFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the lock folder must be root's: run as root";
    folder_ = dir_.path() + "/locks";
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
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
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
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
  const errors::Result<UniqueFd> busy = LockExclusive(path, In(std::chrono::milliseconds(100)));
  // A run past its deadline takes no held lock, and waits no more for it.
  const errors::Result<UniqueFd> late = LockExclusive(path, In(std::chrono::milliseconds(0)));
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
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string path = folder_ + "/80.lock";
  const std::string said = testing_support::RunInChild(
                               testing_support::Account{.uid = 65534, .gid = 65534, .groups = {}},
                               [&] {
                                 const errors::Result<UniqueFd> lock =
                                     LockExclusive(path, In(std::chrono::seconds(1)));
                                 return lock.ok() ? std::string("taken") : lock.error().text;
                               })
                               .out;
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
  for (const std::string& path :
       {fifo, link, inner, folder_ + "/none/deeper/x.lock", folder_ + std::string("/a\0b", 4)}) {
    const errors::Result<UniqueFd> lock = LockExclusive(path, In(std::chrono::seconds(1)));
    ASSERT_FALSE(lock.ok()) << path;
    EXPECT_NE(lock.error().number, 0) << path;
  }
  // The link's target is never created.
  EXPECT_NE(access((folder_ + "/target").c_str(), F_OK), 0);
}

// What may be planted at a lock's name is refused at once with the line
// that names it and its remedy: an outsider's file could be held for good.
// A file of the folder's group, closed to others, is a lock to take,
// whatever its size and whichever account of the group made it.
TEST_F(LockFolder, PlantedLockFilesAreRefusedWithTheirLine) {
  struct stat folder {};
  ASSERT_EQ(stat(folder_.c_str(), &folder), 0);
  const gid_t group = folder.st_gid;
  const gid_t another = group == 65534 ? 65533 : 65534;
  const std::string other = folder_ + "/other.lock";
  MakeFile(other, 0, 0660, 0, group);
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
    std::string fault;  // empty: taken
  } cases[] = {
      {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0660), 0); },
       "is not a regular file"},
      {"link to /dev/zero",
       [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
       "is a symbolic link"},
      {"link to another lock",
       [&](const std::string& path) { ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0); },
       "is a symbolic link"},
      {"an outsider's", [&](const std::string& path) { MakeFile(path, 0, 0660, 65534, another); },
       "has group gid " + std::to_string(another) + ", not the folder's (gid " +
           std::to_string(group) + ")"},
      {"open to others", [&](const std::string& path) { MakeFile(path, 0, 0664, 0, group); },
       "is open to other accounts"},
      {"sparse 64 GiB",
       [&](const std::string& path) { MakeFile(path, 64LL << 30, 0660, 0, group); }, ""},
      {"a member's", [&](const std::string& path) { MakeFile(path, 0, 0660, 65534, group); }, ""},
  };
  for (const auto& c : cases) {
    const std::string path = folder_ + "/80.lock";
    c.plant(path);
    const errors::Result<UniqueFd> lock = LockExclusive(path, In(std::chrono::seconds(1)));
    if (c.fault.empty()) {
      EXPECT_TRUE(lock.ok()) << c.name << ": " << lock.error().text;
    } else {
      EXPECT_EQ(lock.ok() ? "taken" : lock.error().text,
                "lock " + path + ": the file " + c.fault + "; as root, remove it: rm -- " + path)
          << c.name;
    }
    ASSERT_EQ(remove(path.c_str()), 0) << c.name;
  }
}

// The run that waits is stopped before its deadline, its holder lets go
// while it is stopped, and only then does the run go on, past the deadline:
// the lock is free, so it is the run's. Wherever the run was stopped (in its
// pause, or between a try and the look at the clock), it tries once more.
TEST_F(LockFolder, AHolderThatLetsGoAtTheDeadlineLeavesTheLockToTake) {
  const std::string path = folder_ + "/80.lock";
  Holder holder(path);
  ASSERT_TRUE(holder.held);
  const std::chrono::steady_clock::time_point deadline = In(std::chrono::milliseconds(300));
  const pid_t waiter = fork();
  if (waiter == 0) _exit(LockExclusive(path, deadline).ok() ? 0 : 1);
  // Only so that the run is inside its wait when it is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(kill(waiter, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(waiter, &status, WUNTRACED), waiter);
  ASSERT_TRUE(WIFSTOPPED(status));
  std::this_thread::sleep_until(deadline + std::chrono::milliseconds(50));
  holder.LetGo();
  ASSERT_EQ(kill(waiter, SIGCONT), 0);
  ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Run as the account that runs the tool: a folder of that account's own is
// as open to others as one of an outsider's, and is refused the same way.
TEST(SharedFolders, OneOfTheRunningAccountsOwnIsRefused) {
  SKIP_OR_FAIL_UNDER_CI(testing_support::TestAccountUnavailable());
  const testing_support::Account account = testing_support::TestAccount();
  testing_support::TempDir dir;
  const std::string locks = dir.path() + "/locks";
  const std::string marks = dir.path() + "/marks";
  for (const std::string& folder : {locks, marks}) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), account.uid, account.gid), 0);
    ASSERT_EQ(chmod(folder.c_str(), folder == locks ? 02770 : 0755), 0);
  }
  const std::string got = testing_support::RunInChild(account, [&] {
                            const errors::Result<UniqueFd> lock =
                                LockExclusive(locks + "/80.lock", std::chrono::steady_clock::now());
                            const errors::Result<std::string> mark =
                                ReadMark(marks + "/app.service");
                            return (lock.ok() ? std::string("taken") : lock.error().text) + "\n" +
                                   (mark.ok() ? std::string("read") : mark.error().text) + "\n";
                          }).out;
  const auto refused = [&](const char* noun, const std::string& file, const std::string& folder,
                           const char* group_and_mode) {
    return std::string(noun) + " " + folder + "/" + file + ": its folder " + folder +
           " belongs to uid " + std::to_string(account.uid) +
           ", not to root; as root, remove it (rm -rf " + folder +
           "), then make it as the package does: install -d -o root -g " + group_and_mode + " " +
           folder + "\n";
  };
  EXPECT_EQ(got, refused("lock", "80.lock", locks, "cgroup2orvane -m 2770") +
                     refused("mark", "app.service", marks, "root -m 0755"));
}

// The names in `folder`.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {"(cannot be read)"};
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Runs the package's own making of the lock folder on `folder`.
int RemakeLockFolder(const std::string& folder) {
  const std::string postinst = CGROUP2ORVANE_SOURCE_DIR "/dist/maint/postinst";
  testing_support::RunRequest request;
  request.argv = {"/bin/sh", "-c", ". \"$0\"; remake_lock_folder \"$1\"", postinst, folder};
  return testing_support::Run(request).exit_status;
}

// Before the package first runs, an outsider makes the lock folder in a
// folder open to all, as /run/lock is, and holds a lock in it for good. The
// package's set-up makes the folder anew, so that runs for that port take
// their lock; a folder as the package makes it, locks held in it included,
// it leaves as it is; one that holds an outsider's file, or is a link, it
// makes anew without touching what the link names.
TEST_F(LockFolder, ThePackagesSetUpRemakesAFolderThatIsNotItsOwn) {
  const group* tool_group = getgrnam("cgroup2orvane");
  SKIP_OR_FAIL_UNDER_CI(tool_group == nullptr
                            ? std::optional<std::string>("no group cgroup2orvane (scripts/test "
                                                         "makes it)")
                            : std::nullopt);
  const gid_t gid = tool_group->gr_gid;
  const std::string run_lock = dir_.path() + "/run-lock";
  ASSERT_EQ(mkdir(run_lock.c_str(), 0700), 0);
  ASSERT_EQ(chmod(run_lock.c_str(), 01777), 0);
  const std::string folder = run_lock + "/cgroup2orvane";
  const std::string lock_path = folder + "/80.lock";
  const testing_support::Account outsider{.uid = 65534, .gid = 65534, .groups = {65534}};
  {
    // The outsider's folder, open to all, as it would make it.
    const pid_t child = fork();
    if (child == 0) {
      _exit(setgroups(1, &outsider.gid) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                    setresuid(65534, 65534, 65534) == 0 && mkdir(folder.c_str(), 0777) == 0 &&
                    chmod(folder.c_str(), 0777) == 0
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Holder outsiders(lock_path, outsider);
  ASSERT_TRUE(outsiders.held);
  ASSERT_FALSE(LockExclusive(lock_path, std::chrono::steady_clock::now()).ok());

  ASSERT_EQ(RemakeLockFolder(folder), 0);
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(Names(folder), std::vector<std::string>{});
  EXPECT_EQ(Names(run_lock), std::vector<std::string>{"cgroup2orvane"});
  {
    const errors::Result<UniqueFd> lock =
        LockExclusive(lock_path, std::chrono::steady_clock::now());
    EXPECT_TRUE(lock.ok()) << lock.error().text;
  }

  // The package's own folder, with a run's lock held in it, stays.
  Holder members(folder + "/81.lock");
  ASSERT_TRUE(members.held);
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  const ino_t kept = st.st_ino;
  ASSERT_EQ(RemakeLockFolder(folder), 0);
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, kept);
  EXPECT_FALSE(Lockable(folder + "/81.lock"));

  // One file of an outsider's in it is enough to make it anew.
  MakeFile(folder + "/82.lock", 0, 0660, 65534, 65534);
  ASSERT_EQ(RemakeLockFolder(folder), 0);
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, kept);
  EXPECT_EQ(Names(folder), std::vector<std::string>{});

  // A link in its place is replaced; what it names is left alone.
  const std::string target = dir_.path() + "/target";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(rename(folder.c_str(), (run_lock + "/moved").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0);
  ASSERT_EQ(RemakeLockFolder(folder), 0);
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
}

// A holder past the deadline is reported as a line that says what to do.
TEST(LockFor, AHolderPastTheWaitIsNamedWithWhatToDo) {
  testing_support::FakeHost fake;
  Changes host = fake.Changes();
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
}  // namespace host
