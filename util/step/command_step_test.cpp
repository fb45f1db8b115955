#include "util/step/command_step.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "testing/account.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"

namespace step {
namespace {

struct StepResult {
  errors::Status status;
  std::string relayed;
};

StepResult Step(const std::string& line) {
  errors::Status status = RunCommandStep(line);
  return {status, status.ok() ? "" : status.error().relayed};
}

TEST(RunCommandStep, SuccessDropsTheCapture) {
  StepResult r = Step("echo to-out; echo to-err >&2; exit 0");
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.relayed, "");
}

TEST(RunCommandStep, FailureRelaysBothStreamsInOrder) {
  StepResult r = Step("echo a; echo b >&2; echo c; echo d >&2; exit 3");
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text, "exit status 3");
  EXPECT_EQ(r.relayed, "a\nb\nc\nd\n");
}

TEST(RunCommandStep, CaptureIsRelayedByteForByte) {
  StepResult r = Step(R"(printf '100%%s \\ %%d\000\377 no newline'; exit 1)");
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text, "exit status 1");
  EXPECT_EQ(r.relayed, std::string("100%s \\ %d\0\xff no newline", 23));
}

TEST(RunCommandStep, ExitStatusTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"exit 1", "exit status 1"},
      {"exit 255", "exit status 255"},
      {"/nonexistent-command-cgroup2orvane", "exit status 127"},
  };
  for (const auto& [line, text] : cases) {
    StepResult r = Step(line);
    ASSERT_FALSE(r.status.ok()) << line;
    EXPECT_EQ(r.status.error().text, text) << line;
  }
}

TEST(SignalText, EveryNumberHasItsText) {
  // By the system's own names for the numbers, so that a text on the wrong
  // number shows.
  const std::pair<int, std::string> cases[] = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGQUIT, "quit"},
      {SIGILL, "illegal instruction"},
      {SIGTRAP, "trace/breakpoint trap"},
      {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},
      {SIGFPE, "floating point exception"},
      {SIGKILL, "killed"},
      {SIGUSR1, "user defined signal 1"},
      {SIGSEGV, "segmentation fault"},
      {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},
      {SIGALRM, "alarm clock"},
      {SIGTERM, "terminated"},
      {SIGSTKFLT, "stack fault"},
      {SIGCHLD, "child exited"},
      {SIGCONT, "continued"},
      {SIGSTOP, "stopped (signal)"},
      {SIGTSTP, "stopped"},
      {SIGTTIN, "stopped (tty input)"},
      {SIGTTOU, "stopped (tty output)"},
      {SIGURG, "urgent I/O condition"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "file size limit exceeded"},
      {SIGVTALRM, "virtual timer expired"},
      {SIGPROF, "profiling timer expired"},
      {SIGWINCH, "window changed"},
      {SIGIO, "I/O possible"},
      {SIGPWR, "power failure"},
      {SIGSYS, "bad system call"},
      {0, "signal 0"},
      {32, "signal 32"},
      {64, "signal 64"},
  };
  for (const auto& [sig, text] : cases) {
    EXPECT_EQ(SignalText(sig), text) << sig;
  }
}

TEST(RunCommandStep, EveryDeadlySignalIsNamedAfterTheOutputIsRelayed) {
  // A step inherits an ignored SIGINT or SIGQUIT when the suite runs in the
  // background; the shell cannot be ended by them then.
  const int inherited[] = {SIGINT, SIGQUIT};
  struct sigaction saved[2]{};
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  for (int i = 0; i < 2; ++i)
    ::sigaction(inherited[i], &deflt, &saved[i]);
  // Signals whose default action ends the process; no core is dumped. The
  // shell that sends them is not bash, which ignores SIGQUIT.
  for (int sig :
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 25, 26, 27, 29, 30, 31}) {
    StepResult r = Step("ulimit -c 0; printf 'before '; exec /bin/sh -c 'kill -" +
                        std::to_string(sig) + " $$'");
    ASSERT_FALSE(r.status.ok()) << sig;
    EXPECT_EQ(r.status.error().text, "signal: " + SignalText(sig)) << sig;
    EXPECT_EQ(r.relayed, "before ") << sig;
  }
  for (int i = 0; i < 2; ++i)
    ::sigaction(inherited[i], &saved[i], nullptr);
}

TEST(RunCommandStep, CoreDumpIsNamed) {
  // The core lands in the working directory, so the shell moves to a scratch one.
  testing_support::TempDir dir;
  StepResult r = Step("cd " + dir.path() + " && ulimit -c unlimited && kill -ABRT $$");
  ASSERT_FALSE(r.status.ok());
  if (testing_support::ReadAll("/proc/sys/kernel/core_pattern").starts_with("core")) {
    EXPECT_EQ(r.status.error().text, "signal: aborted (core dumped)");
  } else {
    EXPECT_TRUE(r.status.error().text.starts_with("signal: aborted")) << r.status.error().text;
  }
  StepResult no_core = Step("ulimit -c 0; kill -SEGV $$");
  ASSERT_FALSE(no_core.status.ok());
  EXPECT_EQ(no_core.status.error().text, "signal: segmentation fault");
}

// Makes this process's standard input, for the length of a test, a pipe that
// holds `text`: a step that inherited it would read the text.
class CallerInput {
 public:
  explicit CallerInput(const std::string& text) : saved_(::fcntl(0, F_DUPFD_CLOEXEC, 3)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    (void)!::write(ends[1], text.data(), text.size());
    ::close(ends[1]);
    ::dup2(ends[0], 0);
    ::close(ends[0]);
  }
  ~CallerInput() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  CallerInput(const CallerInput&) = delete;
  CallerInput& operator=(const CallerInput&) = delete;

 private:
  int saved_;
};

TEST(RunCommandStep, StandardInputIsAtEndOfData) {
  // Whatever the caller's standard input holds, the step reads none of it.
  const CallerInput input("from the caller\n");
  StepResult r = Step("cat; n=$(wc -c); echo \"read $n\"; exit 1");
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.relayed, "read 0\n");
}

TEST(RunCommandStep, OnlyTheStandardDescriptorsReachTheChild) {
  // A descriptor inherited without close-on-exec must not leak either.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  StepResult r = Step("ls /proc/self/fd; exit 1");
  ::close(leaked);
  ASSERT_FALSE(r.status.ok());
  // ls itself opens one directory descriptor while listing.
  EXPECT_TRUE(r.relayed == "0\n1\n2\n" || r.relayed == "0\n1\n2\n3\n") << r.relayed;
  StepResult links = Step("readlink /proc/$$/fd/0; exit 1");
  EXPECT_EQ(links.relayed, "/dev/null\n");
}

TEST(RunCommandStep, WaitsForDescendantsThatHoldTheOutput) {
  StepResult r = Step("(sleep 0.3; echo late) & echo early; exit 2");
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().text, "exit status 2");
  EXPECT_EQ(r.relayed, "early\nlate\n");
}

TEST(RunCommandStep, LargeOutputNeverStalls) {
  StepResult r = Step("head -c 5000000 /dev/zero; exit 1");
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.relayed.size(), 5000000u);
}

TEST(RunCommandStep, LineReachesTheShellUnchanged) {
  StepResult r = Step(R"(printf '%s|' "$0" "$#"; printf 'x  y' ; exit 1)");
  EXPECT_EQ(r.relayed, "/bin/bash|0|x  y");
}

TEST(RunCommandStep, TheToolsOwnDescriptorsAreCloseOnExec) {
  // While the step runs, this process holds its pipe's read end (and, for a
  // moment after the start, /dev/null and the write end, which it closes
  // then; those may be gone before the shell reads them): the shell lists
  // those of its parent's descriptors that an exec would keep.
  std::string before;
  for (int fd : testing_support::InheritableDescriptors())
    before += std::to_string(fd) + "\n";
  StepResult during = Step(
      "for f in /proc/$PPID/fdinfo/*; do "
      "flags=$(sed -n 's/^flags:[[:space:]]*//p' $f 2>/dev/null); [ -n \"$flags\" ] || continue; "
      "(( (8#$flags & 8#2000000) == 0 )) && echo ${f##*/}; done | sort -n; exit 1");
  EXPECT_EQ(during.relayed, before);
}

TEST(RunCommandStep, DuplicateEnvironmentNamesPassOnceWithTheLastValue) {
  char first[] = "ORVANE_DUP=first";
  char path[] = "PATH=/usr/bin:/bin";
  char last[] = "ORVANE_DUP=last";
  char bare[] = "ORVANE_BARE";
  char* doubled[] = {first, path, last, bare, nullptr};
  char** saved = environ;
  environ = doubled;
  // The shell's own start-up environment, exactly as it was handed over.
  StepResult r = Step("tr '\\0' '\\n' < /proc/$$/environ; exit 1");
  environ = saved;
  EXPECT_EQ(r.relayed, "ORVANE_DUP=last\nPATH=/usr/bin:/bin\nORVANE_BARE\n");
}

// sudo's own words as it refuses a line in a run without a terminal.
const std::string kNoTerminal =
    "sudo: a terminal is required to read the password; either use the -S option to read from "
    "standard input or configure an askpass helper\n";
const std::string kRefusal = "sudo: a password is required\n";

TEST(IsSudoRefusal, OnlySudosOwnLinesEndingInTheRefusal) {
  const std::pair<std::string, bool> cases[] = {
      {kNoTerminal + kRefusal, true},
      {kRefusal, true},
      {"", false},
      {"sudo: a password is required", false},
      {kRefusal + "\n", false},
      // A command that sudo ran wrote a line of its own.
      {"mkdir: cannot create directory: File exists\n" + kRefusal, false},
      {kRefusal + "mkdir: cannot create directory: File exists\n", false},
      {"echo sudo: a password is required\n", false},
      {" sudo: a password is required\n", false},
      {"xsudo: a password is required\n", false},
      {"sudo: 3 incorrect password attempts\n", false},
  };
  for (const auto& [capture, refused] : cases)
    EXPECT_EQ(IsSudoRefusal(capture), refused) << capture;
}

TEST(SudoRefusalAdvice, NamesWhatEachKindOfLineIsFor) {
  const std::string tail =
      " without a password: the sudoers drop-in of orvane does not cover it; "
      "as root: cgroup2orvane-sudoers --account orvane";
  const std::string end = " <its present --port and --unit options> --install";
  const std::pair<std::string, std::string> cases[] = {
      {"sudo mkdir /sys/fs/cgroup/cpu/orvane_8081/", " for port 8081" + tail + " --port 8081"},
      {"sudo bash -c 'echo \"950\" > /sys/fs/cgroup/cpu/orvane_8081/cpu.shares'",
       " for port 8081" + tail + " --port 8081"},
      {"sudo bash -c 'cat /sys/fs/cgroup/orvane_80/cgroup.procs | xargs -i echo {} >> "
       "/sys/fs/cgroup/cgroup.procs'",
       " for port 80" + tail + " --port 80"},
      {"sudo rmdir /sys/fs/cgroup/cpu/orvane_", " for port ''" + tail + " --port ''"},
      {"sudo systemctl set-property --runtime app-1_x:y@z.2.service CPUQuota=200% "
       "CPUShares=950",
       " for app-1_x:y@z.2.service" + tail + " --unit app-1_x:y@z.2.service"},
      {"sudo rm -- /run/systemd/system.control/app.service.d/50-CPUQuota.conf",
       " for app.service" + tail + " --unit app.service"},
      {"sudo rmdir /run/systemd/system.control/app.service.d",
       " for app.service" + tail + " --unit app.service"},
      {"sudo bash -c 'rm -- /run/systemd/system/app.service.d/orvane-8080.conf'",
       " for app.service and port 8080" + tail + " --unit app.service --port 8080"},
      // Lines for no port or unit of their own.
      {"sudo systemctl daemon-reload", tail},
      {"sudo bash -c 'echo \"+cpu\" > /sys/fs/cgroup/cgroup.subtree_control'", tail},
      // Near misses.
      {"sudo mkdir /sys/fs/cgroup/cpu/orvane_80a/", tail},
      {"sudo rm -- /x/.service.d/orvane-.conf", " for port ''" + tail + " --port ''"},
  };
  for (const auto& [line, advice] : cases)
    EXPECT_EQ(SudoRefusalAdvice(line, "orvane"), "sudo refused the line" + advice + end) << line;
}

TEST(AccountNameIn, TheNameOfTheLineWithTheUid) {
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      ":x:7:7::/:/bin/sh\n"
      "short:x\n"
      "orvane:x:995:993::/:/usr/sbin/nologin\n"
      "late:x:9950:1::/:/bin/sh\n"
      "last:x:42";
  const std::pair<uid_t, std::string> cases[] = {
      {0, "root"}, {995, "orvane"}, {9950, "late"}, {42, "last"}, {99, ""}, {7, ""}, {9, ""},
  };
  for (const auto& [uid, name] : cases)
    EXPECT_EQ(AccountNameIn(passwd, uid), name) << uid;
  EXPECT_EQ(AccountNameIn("", 0), "");
}

// A sudo that refuses, as a function of the step's own shell: the advice
// follows the error for the refusal alone, and the relayed output is sudo's.
TEST(RunCommandStep, SudosRefusalCarriesTheAdvice) {
  const std::string refusing = "sudo() { printf '" + kRefusal.substr(0, kRefusal.size() - 1) +
                               "\\n' >&2; return $STATUS; }; ";
  const std::string line = "sudo mkdir /sys/fs/cgroup/cpu/orvane_8081/";
  const std::string account = testing_support::RunningAccountName();
  StepResult refused = Step(refusing + "STATUS=1; " + line);
  ASSERT_FALSE(refused.status.ok());
  EXPECT_EQ(refused.status.error().text, "exit status 1");
  EXPECT_EQ(refused.relayed, kRefusal);
  EXPECT_EQ(refused.status.error().advice, SudoRefusalAdvice(line, account));
  // sudo's words with another status, or a command's own words before them,
  // are not its refusal.
  for (const std::string& other :
       {refusing + "STATUS=2; " + line, "echo mkdir: failed; " + refusing + "STATUS=1; " + line}) {
    StepResult r = Step(other);
    ASSERT_FALSE(r.status.ok()) << other;
    EXPECT_EQ(r.status.error().advice, "") << other;
  }
}

}  // namespace
}  // namespace step
