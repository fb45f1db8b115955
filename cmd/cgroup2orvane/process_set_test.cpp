/*
 * Checks how a pid file becomes a list of process ids: the pid on its first line, that process's
 * children, then its parent. The two text parsers are tried on tables of strings, and the /proc
 * readers built around the same formats on live processes and on a pid that cannot exist.
 * parsePidFromPidFile is then run on sample instances, on process 1, on an orphan and on a FIFO.
 * Failures are compared by their full message, so a change of wording breaks these tests.
 */
#include "cmd/cgroup2orvane/process_set.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/instance.h"
#include "testing/pid_file_cases.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"

namespace orvane {
namespace {

using testing_support::ChildProcess;
using testing_support::SampleInstance;
using testing_support::TempDir;

// A pid counts only when a blank follows it. Twenty nines overflow even 64 bits, and that piece is
// skipped like a word, so the 3 after it is still returned.
TEST(ParseChildren, Table) {
  const std::pair<std::string, std::vector<PidType>> cases[] = {
      {"", {}},
      {"815 816 ", {815, 816}},
      {"815 ", {815}},
      {"815  816 ", {815, 816}},  // the empty piece is skipped
      {"815 816", {815}},         // text after the last blank is ignored
      {"x 7 \n 9 ", {7, 9}},      // pieces that are not numbers are skipped
      {"+5 -6 007 ", {5, -6, 7}},
      {"99999999999999999999 3 ", {3}},
  };
  for (const auto& [text, pids] : cases) {
    EXPECT_EQ(ParseChildren(text), pids) << text;
  }
}

// Fields are cut at single blanks after the last parenthesis, and an empty one counts. " R 801 5"
// gives "", "R", "801", hence 801, while two blanks before 803 put an empty piece in the parent's
// place.
TEST(ParentField, TakesTheSecondFieldAfterTheLastParenthesis) {
  const std::pair<std::string, std::string> cases[] = {
      {"812 (sleep) S 800 812 812 0 -1\n", "800"},
      {"812 (a b) S 800 812\n", "800"},
      {"812 (x) 1) S 2 (y) ) R 801 5\n", "801"},
      {"812 (new\nline) S 802 5\n", "802"},
      {"812 (a) S 1 5\n", "1"},
      {"812 (a) S 803\n", "803"},
      {"812 (a) S  803\n", ""},
      {"812 (a) S\n", ""},
      {"812 (a)\n", ""},
      {"812 (a)S 803\n", ""},
      {"812 no parenthesis 800\n", ""},
      {"", ""},
  };
  for (const auto& [stat, field] : cases) {
    EXPECT_EQ(ParentField(stat), field) << stat;
  }
}

TEST(GetParentPidFromProc, LiveProcesses) {
  errors::Result<PidType> self = getParentPidFromProc(getpid());
  ASSERT_TRUE(self.ok()) << self.error().text;
  EXPECT_EQ(self.value(), getppid());
}

TEST(GetParentPidFromProc, CommandNameWithBlanksAndParenthesis) {
  TempDir dir;
  // The kernel takes the command name from the file name and keeps 15 bytes, so these 12 survive
  // whole. Cutting at the first parenthesis would yield "x)" as the parent.
  const std::string odd = dir.path() + "/odd) (name x";
  std::filesystem::copy_file("/bin/sleep", odd);
  ::chmod(odd.c_str(), 0755);
  ChildProcess child({odd, "600"});
  // Until the child has called exec, its stat line still shows the old name and would not exercise
  // the parsing.
  ASSERT_TRUE(testing_support::WaitForComm(child.pid, "odd) (name x"));
  errors::Result<PidType> parent = getParentPidFromProc(child.pid);
  ASSERT_TRUE(parent.ok()) << parent.error().text;
  EXPECT_EQ(parent.value(), getpid());
}

TEST(GetParentPidFromProc, MissingProcess) {
  errors::Result<PidType> parent = getParentPidFromProc(-5);
  ASSERT_FALSE(parent.ok());
  EXPECT_EQ(parent.error().text,
            "get parent pid of -5 failed: open /proc/-5/stat: no such file or directory");
}

TEST(GetChildPidFromProc, MissingProcess) {
  errors::Result<std::vector<PidType>> children = getChildPidFromProc(-5);
  ASSERT_FALSE(children.ok());
  EXPECT_EQ(children.error().text,
            "get children pid of -5 failed: open /proc/-5/task/-5/children: "
            "no such file or directory");
}

TEST(ParsePidFromPidFile, InstanceChildrenThenParent) {
  TempDir dir;
  SampleInstance instance(dir, 2);
  errors::Result<std::vector<PidType>> set = parsePidFromPidFile(instance.pid_file);
  ASSERT_TRUE(set.ok()) << set.error().text;
  ASSERT_EQ(instance.children.size(), 2u);
  EXPECT_EQ(set.value(), (std::vector<PidType>{instance.instance, instance.children[0],
                                               instance.children[1], instance.holder}));
}

TEST(ParsePidFromPidFile, OnlyTheFirstLineCounts) {
  TempDir dir;
  SampleInstance instance(dir, 1);
  const std::string file =
      dir.Write("more.pid", std::to_string(instance.instance) + "\nnot a pid\n12\n");
  errors::Result<std::vector<PidType>> set = parsePidFromPidFile(file);
  ASSERT_TRUE(set.ok()) << set.error().text;
  EXPECT_EQ(set.value(),
            (std::vector<PidType>{instance.instance, instance.children.at(0), instance.holder}));
}

TEST(ParsePidFromPidFile, ParentZeroIsLeftOut) {
  // Process 1's parent field reads 0; it has no parent to move.
  TempDir dir;
  errors::Result<std::vector<PidType>> set = parsePidFromPidFile(dir.Write("init.pid", "1\n"));
  ASSERT_TRUE(set.ok()) << set.error().text;
  // The children of process 1 differ from host to host, so only the front and the absence of 0 are
  // checked.
  EXPECT_EQ(set.value().front(), 1);
  EXPECT_EQ(std::count(set.value().begin(), set.value().end(), 0), 0);
}

TEST(ParsePidFromPidFile, ParentOneIsLeftOut) {
  // A process whose parent has gone is adopted by process 1, unless a
  // subreaper above this test adopts it instead.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    pid_t orphan = fork();
    if (orphan == 0) {
      // A sleeping orphan that kept the write end open would hold off end-of-file for the read
      // below if the pid were never sent.
      close(ready[0]);
      close(ready[1]);
      execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    (void)!write(ready[1], &orphan, sizeof orphan);
    _exit(0);
  }
  close(ready[1]);
  pid_t orphan = 0;
  ASSERT_EQ(read(ready[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  close(ready[0]);
  // Once the middle process has been reaped, the orphan already has its new parent; an earlier
  // look could still find the middle one.
  waitpid(middle, nullptr, 0);
  TempDir dir;
  const std::string file = dir.Write("orphan.pid", std::to_string(orphan) + "\n");
  errors::Result<PidType> parent = getParentPidFromProc(orphan);
  errors::Result<std::vector<PidType>> set = parsePidFromPidFile(file);
  // Both lookups are done by now, and killing before the first assertion leaves no sleeper behind
  // when one fails.
  kill(orphan, SIGKILL);
  ASSERT_TRUE(parent.ok());
  if (parent.value() != 1) GTEST_SKIP() << "orphans are adopted by " << parent.value() << " here";
  ASSERT_TRUE(set.ok()) << set.error().text;
  EXPECT_EQ(set.value(), std::vector<PidType>{orphan});
}

TEST(ParsePidFromPidFile, FailureMessages) {
  TempDir dir;
  for (const auto& [path, message] : testing_support::BadPidFiles(dir)) {
    errors::Result<std::vector<PidType>> set = parsePidFromPidFile(path);
    ASSERT_FALSE(set.ok()) << message.substr(0, 200);
    EXPECT_EQ(set.error().text, message);
  }
}

// An empty handler is needed: an ignored signal would not interrupt the read, and the default
// action would end the process.
void Interrupted(int /*sig*/) {}

// Waits until thread `tid` of this process sits in read(2).
bool BlockedInRead(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (int i = 0; i < 6000; ++i) {
    // The blank makes the whole call number match, not just its first digits. The loop gives up
    // after 6000 waits of 10 ms, about a minute.
    if (testing_support::ReadAll(path).starts_with(std::to_string(SYS_read) + " ")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ParsePidFromPidFile, ReadFromAFifoResumesAfterASignal) {
  // A handler without SA_RESTART: the blocked read returns EINTR.
  struct sigaction action {};
  action.sa_handler = Interrupted;
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);
  TempDir dir;
  const std::string fifo = dir.path() + "/pid.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto reader = static_cast<pid_t>(::syscall(SYS_gettid));
  std::thread writer([&] {
    // This open blocks until the parser opens the other end. Nothing is written before the signal,
    // so the read is still waiting when it arrives.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (BlockedInRead(reader)) ::syscall(SYS_tgkill, ::getpid(), reader, SIGUSR1);
    const std::string line = std::to_string(::getpid()) + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  });
  errors::Result<std::vector<PidType>> set = parsePidFromPidFile(fifo);
  // Joining comes before the old handler is restored, as the writer may still send the signal, and
  // before the assertions, as destroying a joinable thread terminates the program.
  writer.join();
  ::sigaction(SIGUSR1, &saved, nullptr);
  ASSERT_TRUE(set.ok()) << set.error().text;
  EXPECT_EQ(set.value().front(), ::getpid());
}

}  // namespace
}  // namespace orvane
