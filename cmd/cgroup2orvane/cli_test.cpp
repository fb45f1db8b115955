// The built tool run as a separate process: exact standard error, empty
// standard output, exit status, and the surroundings a caller may give it.
// Nothing here changes the host: the actions are neither "add" nor "delete",
// or sudo is a stand-in that changes nothing.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "testing/account.h"
#include "testing/instance.h"
#include "testing/pid_file_cases.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"
#include "testing/tool_listing.h"

namespace {

using testing_support::Label;
using testing_support::Outcome;
using testing_support::RunTool;
using testing_support::TempDir;

const std::string kTool = CGROUP2ORVANE_BINARY;
const std::string& kListing = testing_support::kToolListing;
const std::string kUsage = "Usage of " + kTool + ":\n" + kListing;
const std::string kNoAction = "-action need to be specified, add or delete\n";

void ExpectRun(const std::vector<std::string>& args, int status, const std::string& err) {
  Outcome outcome = RunTool(args);
  EXPECT_EQ(outcome.exit_status, status) << Label(args);
  EXPECT_EQ(outcome.err, err) << Label(args);
  EXPECT_EQ(outcome.out, "") << Label(args);
}

TEST(Cli, ExitStatusAndStandardErrorOnly) {
  ExpectRun({}, 1, kListing);
  ExpectRun({"-h"}, 0, kUsage);
  ExpectRun({"-bogus", "-h"}, 2, "flag provided but not defined: -bogus\n" + kUsage);
  ExpectRun({"-cpu_nums", "\x01\xff\"x"}, 2,
            "invalid value \"\\x01\\xff\\\"x\" for flag -cpu_nums: parse error\n" + kUsage);
  ExpectRun({"-port", "80", "-action", "check", "-pidFile", "", "-resource_type", "memory"}, 1,
            "open pid file faild: open : no such file or directory");
}

// Started with standard output and error closed, the run's message must not
// land in the first file it opens, its port's lock.
TEST(Cli, ClosedStandardErrorTakesInNothing) {
  const std::string lock = "/run/lock/cgroup2orvane/61993.lock";
  if (::access("/run/lock/cgroup2orvane", W_OK) != 0) {
    GTEST_SKIP() << "the lock folder is not there to write in (scripts/test makes it)";
  }
  testing_support::ScratchGroup port(61993);
  std::filesystem::remove(lock);
  testing_support::RunRequest request;
  request.argv = {"/bin/bash",
                  "-c",
                  R"(exec >&- 2>&-; exec "$0" "$@")",
                  kTool,
                  "-port",
                  "61993",
                  "-action",
                  "add",
                  "-pidFile",
                  "/nonexistent/app.pid"};
  const Outcome outcome = testing_support::Run(request);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(testing_support::ReadAll(lock), "");
  std::filesystem::remove(lock);
}

TEST(Cli, PidFileFailures) {
  TempDir dir;
  for (const auto& [path, message] : testing_support::BadPidFiles(dir)) {
    // A NUL cannot be passed in an argument.
    if (path.find('\0') != std::string::npos) continue;
    ExpectRun({"-port", "80", "-action", "check", "-pidFile", path}, 1, message);
  }
}

TEST(Cli, LiveInstances) {
  TempDir dir;
  testing_support::SampleInstance instance(dir, 2);
  ExpectRun({"-port", "80", "-action", "check", "-pidFile", instance.pid_file}, 1, kNoAction);
  // Process 1 is refused ahead of the action, as a bad pid file is.
  const std::string init = dir.Write("init.pid", "1\n");
  ExpectRun({"-port", "80", "-action", "check", "-pidFile", init}, 1,
            "pid file " + init +
                " names process 1, the host's init: the tool never moves it (a pid file written "
                "inside a container holds the container's own pid, which means another process "
                "here); nothing was changed\n");
}

// A directory holding a stand-in sudo, first on PATH for the tool.
class StandInSudo : public ::testing::Test {
 protected:
  // A stand-in that records every line it is given and succeeds.
  static constexpr char kRecorder[] = "printf '%s\\n' \"$*\" >> \"$ORVANE_LOG\"\n";

  void Install(const std::string& body) { dir_.WriteProgram("sudo", "#!/bin/bash\n" + body); }

  testing_support::RunRequest Request(const std::vector<std::string>& args,
                                      const std::vector<std::string>& env = {}) {
    testing_support::RunRequest request;
    request.argv = {kTool};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = std::vector<std::string>{"PATH=" + dir_.path() + ":/usr/bin:/bin",
                                           "ORVANE_LOG=" + dir_.path() + "/log"};
    request.env->insert(request.env->end(), env.begin(), env.end());
    return request;
  }
  Outcome Tool(const std::vector<std::string>& args) { return testing_support::Run(Request(args)); }

  std::vector<std::string> AddArgs(const std::string& pid_file) {
    return {"-port", "61020", "-action", "add", "-pidFile", pid_file, "-cpu_nums", "1"};
  }
  [[nodiscard]] std::string Log() const { return testing_support::ReadAll(dir_.path() + "/log"); }

  // The lines the recorder keeps for one member: it creates nothing, so the
  // group is missing every time.
  static std::string MemberLines(pid_t pid, const std::string& shares) {
    return "mkdir /sys/fs/cgroup/cpu/orvane_61020/\n"
           "bash -c echo \"" +
           shares +
           "\" > /sys/fs/cgroup/cpu/orvane_61020/cpu.shares\n"
           "bash -c echo \"100000\" > /sys/fs/cgroup/cpu/orvane_61020/cpu.cfs_quota_us\n"
           "bash -c echo \"" +
           std::to_string(pid) + "\" >> /sys/fs/cgroup/cpu/orvane_61020/cgroup.procs\n";
  }

  testing_support::ScratchGroup absent_{61020};
  TempDir dir_;
};

struct FailingSudoCase {
  const char* body;
  std::string err;
};

TEST_F(StandInSudo, AFailedStepRelaysItsOutputThenTheError) {
  const std::string account = testing_support::RunningAccountName();
  const std::string refusal = "sudo: a password is required\n";
  const FailingSudoCase cases[] = {
      {"printf 'to out %%s\\n'; printf 'to err \\\\ ' >&2; exit 3\n",
       "to out %s\nto err \\ exit status 3\n"},
      {"printf 'dying '; kill -TERM $$\n", "dying signal: terminated\n"},
      // sudo's refusal, then what covers the line.
      {"printf 'sudo: a password is required\\n' >&2; exit 1\n",
       refusal +
           "exit status 1\nsudo refused the line for port 61020 without a password: the "
           "sudoers drop-in of " +
           account + " does not cover it; as root: cgroup2orvane-sudoers --account " + account +
           " --port 61020 <its present --port and --unit options> --install\n"},
      // The same words from a line that ran, or with another status: no advice.
      {"echo 'mkdir: no'; printf 'sudo: a password is required\\n' >&2; exit 1\n",
       "mkdir: no\n" + refusal + "exit status 1\n"},
      {"printf 'sudo: a password is required\\n' >&2; exit 2\n", refusal + "exit status 2\n"},
  };
  testing_support::SampleInstance instance(dir_, 1);
  for (const FailingSudoCase& c : cases) {
    Install(c.body);
    Outcome outcome = Tool(AddArgs(instance.pid_file));
    EXPECT_EQ(outcome.exit_status, 1) << c.body;
    EXPECT_EQ(outcome.err, c.err) << c.body;
    EXPECT_EQ(outcome.out, "") << c.body;
  }
}

TEST_F(StandInSudo, NoSudoOnPath) {
  testing_support::SampleInstance instance(dir_, 1);
  testing_support::RunRequest request = Request(AddArgs(instance.pid_file));
  request.env->at(0) = "PATH=" + dir_.path();
  Outcome outcome = testing_support::Run(request);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(outcome.err.ends_with("sudo: command not found\nexit status 127\n")) << outcome.err;
}

TEST_F(StandInSudo, NoShellToStart) {
  // In a mount namespace of its own, an empty /usr/bin hides /bin/bash from
  // the tool alone; the tool is linked statically and needs nothing from it.
  if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "needs root and unshare to hide /bin/bash";
  }
  testing_support::SampleInstance instance(dir_, 1);
  std::string line = "mount -t tmpfs none /usr/bin && exec '" + kTool + "'";
  for (const auto& a : AddArgs(instance.pid_file))
    line += " '" + a + "'";
  testing_support::RunRequest request;
  request.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", line};
  Outcome outcome = testing_support::Run(request);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err, "fork/exec /bin/bash: no such file or directory\n");
  EXPECT_EQ(outcome.out, "");
}

TEST_F(StandInSudo, LogicalCPUsFollowTheAffinityMask) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs two CPUs";
  Install(kRecorder);
  testing_support::SampleInstance instance(dir_, 1);
  const std::pair<std::string, std::string> cases[] = {{"0", "950"}, {"0,1", "475"}};
  for (const auto& [cpus, shares] : cases) {
    ::unlink((dir_.path() + "/log").c_str());
    testing_support::RunRequest request = Request(AddArgs(instance.pid_file));
    request.argv.insert(request.argv.begin(), {"/usr/bin/taskset", "-c", cpus});
    Outcome outcome = testing_support::Run(request);
    ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(Log(), MemberLines(instance.instance, shares) +
                         MemberLines(instance.children.at(0), shares) +
                         MemberLines(instance.holder, shares))
        << cpus;
  }
}

// A caller that ignores SIGCHLD (as some supervisors do) gets the same run.
TEST_F(StandInSudo, CallerIgnoringChildSignals) {
  testing_support::SampleInstance instance(dir_, 2);
  Install(kRecorder);
  testing_support::RunRequest request = Request(AddArgs(instance.pid_file));
  request.ignored_signals = {SIGCHLD};
  request.argv.insert(request.argv.begin(), {"/usr/bin/taskset", "-c", "0"});
  Outcome outcome = testing_support::Run(request);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(Log(),
            MemberLines(instance.instance, "950") + MemberLines(instance.children.at(0), "950") +
                MemberLines(instance.children.at(1), "950") + MemberLines(instance.holder, "950"));

  Install("exit 3\n");
  outcome = testing_support::Run(request);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err, "exit status 3\n");
}

// With a stand-in sudo, so that a wrong run could never move the host's init.
TEST_F(StandInSudo, InitAndKernelThreadsAreRefusedWithNoLine) {
  Install(kRecorder);
  std::vector<std::pair<std::string, std::string>> cases = {{"1", "names process 1"}};
  if (testing_support::ReadAll("/proc/2/stat").starts_with("2 (kthreadd)")) {
    cases.emplace_back("2", "pid 2, the instance's own process, is a kernel thread");
    // Any other kernel thread: a child of kthreadd.
    const std::string threads = testing_support::ReadAll("/proc/2/task/2/children");
    const std::string thread = threads.substr(0, threads.find(' '));
    if (!thread.empty()) {
      cases.emplace_back(thread,
                         "pid " + thread + ", the instance's own process, is a kernel thread");
    }
  }
  for (const auto& [pid, says] : cases) {
    const Outcome outcome = Tool(AddArgs(dir_.Write("instance.pid", pid + "\n")));
    EXPECT_EQ(outcome.exit_status, 1) << pid;
    EXPECT_NE(outcome.err.find(says), std::string::npos) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with("; nothing was changed\n")) << outcome.err;
    EXPECT_EQ(Log(), "") << pid;
  }
}

TEST_F(StandInSudo, AMemberThatHasExitedBeforeItsTurnIsPassedOver) {
  testing_support::SampleInstance instance(dir_, 2);
  const pid_t before = instance.children.at(0);
  const pid_t victim = instance.children.at(1);
  // At the attach line of the member before it, the victim is ended and
  // reaped by the instance; only then does the run go on.
  Install(std::string(kRecorder) + R"(case "$*" in
  *"echo \"$BEFORE\" >>"*)
    kill -KILL "$VICTIM"
    for _ in $(seq 3000); do [ -e "/proc/$VICTIM" ] || break; sleep 0.01; done ;;
esac
)");
  Outcome outcome = testing_support::Run(
      Request(AddArgs(instance.pid_file),
              {"BEFORE=" + std::to_string(before), "VICTIM=" + std::to_string(victim)}));
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.err, "");
  const std::string log = Log();
  EXPECT_EQ(log.find(std::to_string(victim)), std::string::npos) << log;
  for (pid_t pid : {instance.instance, before, instance.holder}) {
    EXPECT_NE(log.find("echo \"" + std::to_string(pid) + "\" >> "), std::string::npos) << pid;
  }
}

}  // namespace
