/*
 * Checks process discovery from both sides: against live processes, whose pids and parents the
 * kernel reports, and against a fake host, where an entry of /proc can be replaced by a chosen
 * text or errno. The pid file itself is a real file or fifo in both kinds, because discovery opens
 * it directly and sends just its /proc queries through the host. Live tests fork or start
 * processes, run discovery while these are in the wanted state, and then compare pids. The fake
 * ones compare start times and error texts as well. The fifo test adds a second thread that
 * interrupts the reading one, and the two are kept in step by a counter and a flag.
 */
#include "util/discovery/process_set.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "testing/fake_host.h"
#include "testing/instance.h"
#include "testing/pid_file_cases.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"
#include "util/proc/proc_files.h"

namespace discovery {
namespace {

using testing_support::ChildProcess;
using testing_support::FakeHost;
using testing_support::SampleInstance;
using testing_support::TempDir;

// The pids of a process set, in order.
std::vector<PidType> PidsOf(const std::vector<Member>& set) {
  // Start times are dropped here: a test with live processes knows which pids to expect, but not
  // when the kernel started them.
  std::vector<PidType> pids;
  pids.reserve(set.size());
  for (const Member& member : set)
    pids.push_back(member.pid);
  return pids;
}

// The machine itself, for the tests with live processes.
const host::Queries& Real() {
  // Built on the first call and shared by the later ones, so the returned reference stays valid
  // across tests.
  static const host::Queries queries = host::RealQueries(1);
  return queries;
}

TEST(GetParentPidFromProc, LiveProcesses) {
  errors::Result<PidType> self = getParentPidFromProc(getpid(), Real());
  ASSERT_TRUE(self.ok()) << self.error().text;
  EXPECT_EQ(self.value(), getppid());
}

TEST(GetParentPidFromProc, CommandNameWithBlanksAndParenthesis) {
  TempDir dir;
  // The name holds ") (" so that a parser stopping at the first ")" would take the wrong fields
  // for state and parent. At 12 characters it fits the 15 that the kernel keeps of a command name,
  // so the stat line shows it whole.
  const std::string odd = dir.path() + "/odd) (name x";
  std::filesystem::copy_file("/bin/sleep", odd);
  ::chmod(odd.c_str(), 0755);
  ChildProcess child({odd, "600"});
  // Until its exec the child still carries this test's own command name. Reading the parent before
  // then would give the right pid from an ordinary name and prove nothing about the odd one.
  ASSERT_TRUE(testing_support::WaitForComm(child.pid, "odd) (name x"));
  errors::Result<PidType> parent = getParentPidFromProc(child.pid, Real());
  ASSERT_TRUE(parent.ok()) << parent.error().text;
  EXPECT_EQ(parent.value(), getpid());
}

TEST(GetParentPidFromProc, MissingProcess) {
  // No process has a negative pid, so the file is certain to be missing. The pid goes straight
  // into the path, without the check that a pid file's text gets, and the failure comes from the
  // read.
  errors::Result<PidType> parent = getParentPidFromProc(-5, Real());
  ASSERT_FALSE(parent.ok());
  EXPECT_EQ(parent.error().text,
            "get parent pid of -5 failed: open /proc/-5/stat: no such file or directory");
}

TEST(GetChildPidFromProc, MissingProcess) {
  // The pid appears twice in the expected path because the main thread's id equals the process's
  // pid, and it is that thread's children file that is read.
  errors::Result<std::vector<PidType>> children = getChildPidFromProc(-5, Real());
  ASSERT_FALSE(children.ok());
  EXPECT_EQ(children.error().text,
            "get children pid of -5 failed: open /proc/-5/task/-5/children: "
            "no such file or directory");
}

TEST(ParsePidFromPidFile, InstanceChildrenThenParent) {
  TempDir dir;
  SampleInstance instance(dir, 2);
  errors::Result<std::vector<Member>> set = parsePidFromPidFile(instance.pid_file, Real());
  ASSERT_TRUE(set.ok()) << set.error().text;
  ASSERT_EQ(instance.children.size(), 2u);
  // The order is part of the contract: own process, children as /proc lists them, parent last. The
  // holder stands last because it is the instance's parent.
  EXPECT_EQ(PidsOf(set.value()), (std::vector<PidType>{instance.instance, instance.children[0],
                                                       instance.children[1], instance.holder}));
}

TEST(ParsePidFromPidFile, OnlyTheFirstLineCounts) {
  TempDir dir;
  SampleInstance instance(dir, 1);
  // Reading on past the first newline would show here: the second line does not convert to a
  // number, and the third would name another process.
  const std::string file =
      dir.Write("more.pid", std::to_string(instance.instance) + "\nnot a pid\n12\n");
  errors::Result<std::vector<Member>> set = parsePidFromPidFile(file, Real());
  ASSERT_TRUE(set.ok()) << set.error().text;
  EXPECT_EQ(PidsOf(set.value()),
            (std::vector<PidType>{instance.instance, instance.children.at(0), instance.holder}));
}

TEST(ParsePidFromPidFile, InitAndTheKernelsThreadsAreRefused) {
  // Only read here: discovery runs no line, whatever it finds.
  TempDir dir;
  const std::string init = dir.Write("init.pid", "1\n");
  errors::Result<std::vector<Member>> set = parsePidFromPidFile(init, Real());
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().text,
            "pid file " + init +
                " names process 1, the host's init: the tool never moves it (a pid file written "
                "inside a container holds the container's own pid, which means another process "
                "here); nothing was changed\n");
  // Inside a container, pid 2 may be absent or an ordinary process, so the refusal is checked just
  // where it is kthreadd. The instance's own entry is examined before its children, so the message
  // names pid 2 even though those are kernel threads too.
  if (std::filesystem::exists("/proc/2/stat") &&
      testing_support::ReadAll("/proc/2/stat").starts_with("2 (kthreadd)")) {
    set = parsePidFromPidFile(dir.Write("kthreadd.pid", "2\n"), Real());
    ASSERT_FALSE(set.ok());
    EXPECT_TRUE(
        set.error().text.starts_with("pid 2, the instance's own process, is a kernel "
                                     "thread"))
        << set.error().text;
  }
}

// This test's own process as the instance, with one child that has exited
// and is not yet reaped: a zombie, which no cap can hold.
TEST(ParsePidFromPidFile, AChildThatHasExitedIsLeftOut) {
  const pid_t zombie = fork();
  ASSERT_GE(zombie, 0);
  // Leaves by _exit so that the forked copy runs none of the test program's exit handlers and does
  // not flush its buffered output a second time.
  if (zombie == 0) _exit(0);
  const std::string stat = "/proc/" + std::to_string(zombie) + "/stat";
  bool ended = false;
  // Polls for up to 5 seconds, 500 tries of 10 ms, since the child may not have ended when fork
  // returns. The newline that getline removes is put back so that the parser sees the line as
  // /proc writes it.
  for (int tries = 0; tries < 500 && !ended; ++tries) {
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    const std::optional<proc::StatFields> fields = proc::ParseStat(line + "\n");
    ended = fields && fields->state == 'Z';
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TempDir dir;
  const std::string file = dir.Write("self.pid", std::to_string(getpid()) + "\n");
  errors::Result<std::vector<Member>> set = parsePidFromPidFile(file, Real());
  // Reaping must come after discovery: a reaped child has no entry left in /proc, and the test
  // would pass without meeting a zombie. It comes before the assertions so that a failed one
  // leaves no zombie to later tests.
  waitpid(zombie, nullptr, 0);
  ASSERT_TRUE(ended) << "the child never showed as a zombie";
  ASSERT_TRUE(set.ok()) << set.error().text;
  const std::vector<PidType> pids = PidsOf(set.value());
  // Single pids are counted instead of comparing the whole set, because the parent of the test
  // program depends on how it was started.
  EXPECT_EQ(std::count(pids.begin(), pids.end(), getpid()), 1);
  EXPECT_EQ(std::count(pids.begin(), pids.end(), zombie), 0);
}

TEST(ParsePidFromPidFile, ParentOneIsLeftOut) {
  // A process whose parent has gone is adopted by process 1, unless a
  // subreaper above this test adopts it instead.
  int ready[2];
  // The grandchild's pid is known just to the middle process that forks it, so it travels back
  // through this pipe.
  ASSERT_EQ(pipe(ready), 0);
  pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    pid_t orphan = fork();
    if (orphan == 0) {
      // The sleep must not keep the write end open: should the middle process end without writing,
      // the read in the test would otherwise wait for up to 600 seconds instead of seeing the end
      // of the pipe.
      close(ready[0]);
      close(ready[1]);
      execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    (void)!write(ready[1], &orphan, sizeof orphan);
    _exit(0);
  }
  // Closed before the read for the same reason: while this process holds a write end itself, the
  // read could never report that the writers are gone.
  close(ready[1]);
  pid_t orphan = 0;
  ASSERT_EQ(read(ready[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  close(ready[0]);
  // Once the middle process can be reaped, its child has already been given a new parent, so the
  // stat line read below no longer names the middle one.
  waitpid(middle, nullptr, 0);
  TempDir dir;
  const std::string file = dir.Write("orphan.pid", std::to_string(orphan) + "\n");
  errors::Result<PidType> parent = getParentPidFromProc(orphan, Real());
  errors::Result<std::vector<Member>> set = parsePidFromPidFile(file, Real());
  // Killed before the results are checked, so that neither a failure nor the skip leaves the sleep
  // running. Both results were read while it was alive.
  kill(orphan, SIGKILL);
  ASSERT_TRUE(parent.ok());
  if (parent.value() != 1) GTEST_SKIP() << "orphans are adopted by " << parent.value() << " here";
  ASSERT_TRUE(set.ok()) << set.error().text;
  EXPECT_EQ(PidsOf(set.value()), std::vector<PidType>{orphan});
}

TEST(ParsePidFromPidFile, FailureMessages) {
  TempDir dir;
  for (const auto& [path, message] : testing_support::BadPidFiles(dir)) {
    errors::Result<std::vector<Member>> set = parsePidFromPidFile(path, Real());
    ASSERT_FALSE(set.ok()) << message.substr(0, 200);
    // The whole text is compared, so a missing or an extra newline at its end fails as well.
    EXPECT_EQ(set.error().text, message);
  }
}

// Atomic because the handler raises it on the reading thread while the writer thread polls it.
std::atomic<int> interruptions{0};
void Interrupted(int /*sig*/) { interruptions.fetch_add(1); }

// Waits, for up to a minute, until thread `tid` of this process sits in
// system call `nr`; false when `done` is set first.
bool BlockedIn(pid_t tid, long nr, const std::atomic<bool>& done) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (int i = 0; i < 6000 && !done; ++i) {
    // The file begins with the number of the call that the thread is blocked in, and with
    // "running" while it is not blocked. The blank after the number keeps a shorter one from
    // matching a longer: "25" would also fit a line that begins with "257".
    if (testing_support::ReadAll(path).starts_with(std::to_string(nr) + " ")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Interrupts thread `tid` once it is blocked in `nr`, and returns once the
// handler has run and the thread is blocked in `nr` again: resumed, not given
// up. False when it gives up (`done` is set) first.
bool InterruptWhileBlocked(pid_t tid, long nr, const std::atomic<bool>& done) {
  // Taken before the signal is sent. If it were read afterwards, the handler might already have
  // run, and the loop below would wait for a second interruption that never comes.
  const int before = interruptions.load();
  if (!BlockedIn(tid, nr, done)) return false;
  ::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR1);
  // The signal goes to one thread, not to the process, since the kernel could otherwise deliver it
  // to the writer and leave the blocked call undisturbed. Until the count moves, a blocked state
  // may still be the one from before the signal.
  while (interruptions.load() == before) {
    if (done) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return BlockedIn(tid, nr, done);
}

// Sets a signal's action for the length of a test.
class ScopedAction {
 public:
  ScopedAction(int sig, void (*handler)(int)) : sig_(sig) {
    // The zeroed structure means no flags and an empty mask. Without SA_RESTART the kernel does
    // not resume the call by itself, so resuming is left to the code under test.
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigaction(sig, &action, &saved_);
  }
  ~ScopedAction() { ::sigaction(sig_, &saved_, nullptr); }
  // A copy would restore the saved action a second time, possibly over one set in between.
  ScopedAction(const ScopedAction&) = delete;
  ScopedAction& operator=(const ScopedAction&) = delete;

 private:
  int sig_;
  struct sigaction saved_ {};
};

TEST(ParsePidFromPidFile, AFifoResumesAfterASignal) {
  // A handler without SA_RESTART: the blocked call returns EINTR. The line
  // comes only once the reader has been interrupted and waits again, so a
  // call that is not resumed fails every time.
  const ScopedAction interrupt(SIGUSR1, Interrupted);
  // A reader that gave up leaves the writer a broken pipe.
  const ScopedAction no_broken_pipe(SIGPIPE, SIG_IGN);
  // One round for each call that can block on a fifo: open waits until a writer has opened it, and
  // read waits while a writer holds it open but has sent nothing.
  for (const auto& [name, nr] : {std::pair{"open", SYS_openat}, std::pair{"read", SYS_read}}) {
    TempDir dir;
    const std::string fifo = dir.path() + "/pid.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto reader = static_cast<pid_t>(::syscall(SYS_gettid));
    std::atomic<bool> done{false};
    std::thread writer([&, nr = nr] {
      syserr::UniqueFd fd;
      // For the read, the reader's open must have passed first.
      if (nr == SYS_read) fd.Reset(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
      if (!InterruptWhileBlocked(reader, nr, done)) return;
      // A reader waiting in open already counts as a reader, so this succeeds at once and wakes
      // it. If the reader has given up, the non-blocking open fails instead of waiting, and the
      // thread can still be joined.
      if (nr == SYS_openat) fd.Reset(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
      const std::string line = std::to_string(::getpid()) + "\n";
      (void)!::write(fd.get(), line.data(), line.size());
    });
    errors::Result<std::vector<Member>> set = parsePidFromPidFile(fifo, Real());
    // Set before the join: a reader that gave up early never blocks again, and this flag ends the
    // writer's waits. The join in turn precedes the assertions, because leaving the scope with a
    // thread still joinable would end the program.
    done = true;
    writer.join();
    ASSERT_TRUE(set.ok()) << name << ": " << set.error().text;
    EXPECT_EQ(set.value().front().pid, ::getpid()) << name;
  }
}

struct DiscoveryCase {
  const char* name;
  // Entries replace those of the same path; an errno in place of a text makes that query fail. A
  // case expects either a set or an error, and leaves the other empty.
  std::map<std::string, FakeHost::Entry> proc;  // beside the sample tree
  std::vector<PidType> set;
  std::string error;
};

// Discovery reads /proc only through the host: a tree of fakes is enough.
TEST(ParsePidFromPidFile, ThroughTheHost) {
  const std::string stat = "/proc/812/stat";
  const std::string children = "/proc/812/task/812/children";
  // The start time is derived from the pid, so a replaced stat line changes the parent or the
  // flags and the expected members still match.
  auto stat_of = [](PidType pid, PidType parent, uint64_t flags = 0) {
    return FakeHost::StatLine(pid, parent, flags, FakeHost::StartTimeOf(pid));
  };
  constexpr uint64_t kThread = FakeHost::kKernelThread;
  const std::string refused =
      " is a kernel thread: the tool never moves one (a pid file written "
      "inside a container holds the container's own pid, which means "
      "another process here); nothing was changed\n";
  // The failing cases stop at different steps. "812 (a) S 800 5" without a newline is refused when
  // the instance's stat is read, and "S x 5" when the parent is converted. With its newline, "812
  // (a) S 800 5" yields parent 800 and fails later, when the members are identified and the start
  // time is needed. An EACCES on /proc/812 does not stop discovery, since just a missing entry
  // counts as no such process.
  const DiscoveryCase cases[] = {
      {"instance, children, parent", {}, {812, 815, 816, 800}, ""},
      {"parent 1", {{stat, stat_of(812, 1)}}, {812, 815, 816}, ""},
      {"parent 0", {{stat, stat_of(812, 0)}}, {812, 815, 816}, ""},
      {"no children", {{children, ""}}, {812, 800}, ""},
      {"a child that has exited since it was listed is left out",
       {{"/proc/815/stat", ENOENT}},
       {812, 816, 800},
       ""},
      {"a child that has exited and is not yet reaped is left out",
       {{"/proc/815/stat", std::regex_replace(stat_of(815, 812), std::regex(R"(\) S )"), ") Z ")}},
       {812, 816, 800},
       ""},
      {"a child's pid that another parent's process has taken is left out",
       {{"/proc/815/stat", stat_of(815, 1)}},
       {812, 816, 800},
       ""},
      {"a refused query of the process still names it",
       {{"/proc/812", EACCES}},
       {812, 815, 816, 800},
       ""},
      {"no such process",
       {{"/proc/812", ENOENT}},
       {},
       "pid is not valid: stat /proc/812: no such file or directory"},
      {"children unreadable",
       {{children, EACCES}},
       {},
       "get children pid of 812 failed: open /proc/812/task/812/children: permission denied"},
      {"stat unreadable",
       {{stat, ENOENT}},
       {},
       "get parent pid of 812 failed: open /proc/812/stat: no such file or directory"},
      {"stat without a newline",
       {{stat, "812 (a) S 800 5"}},
       {},
       "get parent pid of 812 failed: EOF"},
      {"stat with a bad parent",
       {{stat, "812 (a) S x 5\n"}},
       {},
       "812 parent pid x is not valid: ParseDecimal: parsing \"x\": invalid syntax"},
      {"a stat line cut short",
       {{stat, "812 (a) S 800 5\n"}},
       {},
       "pid 812 has a stat line the tool cannot read (\"812 (a) S 800 5\\n\"); nothing was "
       "changed\n"},
      {"the instance a kernel thread",
       {{stat, stat_of(812, 2, kThread)}},
       {},
       "pid 812, the instance's own process," + refused},
      {"a child a kernel thread",
       {{"/proc/816/stat", stat_of(816, 812, kThread)}},
       {},
       "pid 816, the instance's child," + refused},
      {"the parent a kernel thread",
       {{"/proc/800/stat", stat_of(800, 2, kThread)}},
       {},
       "pid 800, the instance's parent," + refused},
  };
  TempDir dir;
  const std::string pid_file = dir.Write("app.pid", "812\n");
  for (const DiscoveryCase& c : cases) {
    FakeHost fake;
    fake.AddProcess(812, 800, {815, 816});
    // Process 800 gets 812 as its parent too, though it is itself the parent of 812. This does no
    // harm: the parent named in a stat line is compared for children alone.
    for (PidType pid : {815, 816, 800})
      fake.AddProcess(pid, 812);
    // Applied after the sample tree is built, so that a case's entries win over the sample's.
    for (const auto& [path, entry] : c.proc)
      fake.world[path] = entry;
    errors::Result<std::vector<Member>> set = parsePidFromPidFile(pid_file, fake.Queries());
    EXPECT_EQ(set.ok() ? "" : set.error().text, c.error) << c.name;
    EXPECT_EQ(set.ok() ? set.value() : std::vector<Member>{}, FakeHost::Members(c.set)) << c.name;
    EXPECT_TRUE(fake.lines.empty()) << c.name;
    // The instance's stat line is read once, for its parent and its start time.
    EXPECT_LE(std::count(fake.Events().begin(), fake.Events().end(), "read " + stat), 1) << c.name;
  }
}

// The instance 812 (parent 800, children 815 and 816) with descendants
// below 815: 817, a child of a second thread of 815, and 818 below 817.
// Left out: 819, whose pid passed to another parent; 820, a zombie; and
// what lies below 821, whose task folder cannot be read.
TEST(InstanceTree, TheSetGrownByEveryLiveDescendant) {
  FakeHost fake;
  fake.AddProcess(812, 800, {815, 816});
  // The walk goes down from 812, so 800 is in the result as the parent that discovery found and
  // not as a descendant.
  fake.AddProcess(800, 1, {812});
  fake.AddProcess(815, 812, {819, 820, 821});
  fake.AddProcess(816, 812);
  fake.world["/proc/815/task/830/children"] = "817 ";
  fake.AddProcess(817, 815, {818});
  fake.AddProcess(818, 817);
  fake.AddProcess(819, 1);
  fake.AddProcess(820, 815);
  fake.EndProcess(820);
  fake.AddProcess(821, 815, {822});
  fake.AddProcess(822, 821);
  // Just the task folder is refused: 821 can still be identified by its stat line and stays in the
  // tree, while 822 is never reached.
  fake.world["/proc/821/task"] = EACCES;
  TempDir dir;
  const std::string pid_file = dir.Write("app.pid", "812\n");
  errors::Result<std::vector<Member>> tree = InstanceTree(pid_file, fake.Queries());
  ASSERT_TRUE(tree.ok()) << tree.error().text;
  // The first four are the discovered set. The walk takes the last parent added first: 812 gives
  // 815 and 816, 816 gives nothing, 815 gives 821 and then 817 from its second thread, and 817
  // gives 818. 815 and 816 are in the set already and are not added twice.
  EXPECT_EQ(tree.value(), FakeHost::Members({812, 815, 816, 800, 821, 817, 818}));
  EXPECT_TRUE(fake.lines.empty());
}

TEST(ParsePidFromPidFile, InitThroughTheHost) {
  TempDir dir;
  FakeHost fake;
  // Process 1 has a child here, so listing its children would succeed and leave an event; the
  // order of the checks is what keeps that event away.
  fake.AddProcess(1, 0, {812});
  fake.AddProcess(812, 1);
  errors::Result<std::vector<Member>> set =
      parsePidFromPidFile(dir.Write("container.pid", "1\n"), fake.Queries());
  ASSERT_FALSE(set.ok());
  EXPECT_TRUE(set.error().text.find("names process 1, the host's init") != std::string::npos);
  // Refused before its children are even listed.
  for (const std::string& event : fake.Events())
    EXPECT_FALSE(event.starts_with("read /proc/1/task")) << event;
}

}  // namespace
}  // namespace discovery
