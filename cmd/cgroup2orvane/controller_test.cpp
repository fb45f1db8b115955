// "add" and "delete" end to end on the host's real CPU controller, with the
// tool run as the ordinary test account through the real sudo. Every test
// uses a port of its own and removes its group, whatever the outcome.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include "testing/account.h"
#include "testing/instance.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"
#include "util/host/lock.h"

namespace {

using testing_support::Label;
using testing_support::Outcome;
using testing_support::ReadAll;
using testing_support::SampleInstance;
using testing_support::ScratchGroup;
using testing_support::TempDir;

constexpr char kPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Why this host cannot run these tests, or nothing.
std::optional<std::string> Unavailable() {
  if (auto why = testing_support::RealControllerUnavailable()) return why;
  return testing_support::TestAccountUnavailable();
}

std::string CpuGroupOf(pid_t pid) {
  std::string text = ReadAll("/proc/" + std::to_string(pid) + "/cgroup");
  const size_t at = text.find(":cpu:");
  if (at == std::string::npos) return "?";
  return text.substr(at + 5, text.find('\n', at) - at - 5);
}

class RealController : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_OR_FAIL_UNDER_CI(Unavailable());
    account_ = testing_support::TestAccount();
    // The account must reach the tool wherever the build tree lives.
    tool_ = dir_.path() + "/cgroup2orvane";
    std::filesystem::copy_file(CGROUP2ORVANE_BINARY, tool_);
    ::chmod(tool_.c_str(), 0755);
  }

  // The tool as the test account on one CPU, with `path_first` in front of
  // the usual search path and `env` added to the environment.
  testing_support::RunRequest Request(const std::vector<std::string>& args,
                                      const std::vector<std::string>& env = {},
                                      const std::string& path_first = "") {
    testing_support::RunRequest request;
    request.argv = {"/usr/bin/taskset", "-c", "0", tool_};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env =
        std::vector<std::string>{"PATH=" + path_first + (path_first.empty() ? "" : ":") + kPath};
    request.env->insert(request.env->end(), env.begin(), env.end());
    request.account = account_;
    return request;
  }
  Outcome Tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const std::string& path_first = "") {
    return testing_support::Run(Request(args, env, path_first));
  }

  static std::vector<std::string> AddArgs(int port, const std::string& pid_file,
                                          const std::string& cpus, const std::string& mode) {
    return {"-action", "add",       "-port", std::to_string(port), "-pidFile",
            pid_file,  "-cpu_nums", cpus,    "-control_mode",      mode};
  }
  static std::vector<std::string> DeleteArgs(int port) {
    return {"-action", "delete", "-port", std::to_string(port), "-resource_type", "cpu"};
  }
  Outcome Add(int port, const std::string& pid_file, const std::string& cpus,
              const std::string& mode) {
    return Tool(AddArgs(port, pid_file, cpus, mode));
  }
  Outcome Delete(int port) { return Tool(DeleteArgs(port)); }

  static std::vector<pid_t> Members(const SampleInstance& instance) {
    std::vector<pid_t> members = {instance.instance};
    members.insert(members.end(), instance.children.begin(), instance.children.end());
    members.push_back(instance.holder);
    return members;
  }

  TempDir dir_;
  testing_support::Account account_{};
  std::string tool_;
};

// `run` is evaluated once: a run is never repeated to check another field.
#define EXPECT_CLEAN_SUCCESS(run)            \
  do {                                       \
    const Outcome clean_outcome = (run);     \
    EXPECT_EQ(clean_outcome.exit_status, 0); \
    EXPECT_EQ(clean_outcome.err, "");        \
    EXPECT_EQ(clean_outcome.out, "");        \
  } while (0)

// The kernel takes the period and the burst in the order the tool writes
// them, from a group a run left with a burst larger than the quota asked
// now; "delete" leaves no file of theirs behind, as the group goes.
TEST_F(RealController, PeriodAndBurstFromAnEarlierRunsBurst) {
  ScratchGroup group(61060);
  SampleInstance instance(dir_, 1);
  std::vector<std::string> args = AddArgs(61060, instance.pid_file, "4", "quota");
  args.insert(args.end(), {"-cpu_period", "50000", "-cpu_burst", "4"});
  EXPECT_CLEAN_SUCCESS(Tool(args));
  EXPECT_EQ(ReadAll(group.path + "/cpu.cfs_period_us"), "50000\n");
  EXPECT_EQ(ReadAll(group.path + "/cpu.cfs_quota_us"), "200000\n");
  EXPECT_EQ(ReadAll(group.path + "/cpu.cfs_burst_us"), "200000\n");
  // One CPU and no burst: the burst left above the new quota goes first.
  EXPECT_CLEAN_SUCCESS(Add(61060, instance.pid_file, "1", "quota"));
  EXPECT_EQ(ReadAll(group.path + "/cpu.cfs_period_us"), "100000\n");
  EXPECT_EQ(ReadAll(group.path + "/cpu.cfs_quota_us"), "100000\n");
  EXPECT_EQ(ReadAll(group.path + "/cpu.cfs_burst_us"), "0\n");
  EXPECT_CLEAN_SUCCESS(Delete(61060));
  EXPECT_FALSE(std::filesystem::exists(group.path));
}

TEST_F(RealController, AddInQuotaModeThenDelete) {
  ScratchGroup group(61030);
  SampleInstance instance(dir_, 2);
  EXPECT_CLEAN_SUCCESS(Add(61030, instance.pid_file, "1", "quota"));
  EXPECT_EQ(ReadAll(group.path + "/cpu.shares"), "950\n");
  EXPECT_EQ(ReadAll(group.path + "/cpu.cfs_quota_us"), "100000\n");
  for (pid_t pid : Members(instance))
    EXPECT_EQ(CpuGroupOf(pid), "/orvane_61030") << pid;

  EXPECT_CLEAN_SUCCESS(Delete(61030));
  EXPECT_FALSE(std::filesystem::exists(group.path));
  for (pid_t pid : Members(instance))
    EXPECT_EQ(CpuGroupOf(pid), "/") << pid;
}

TEST_F(RealController, AddInShareModeThenAgainWithNewValues) {
  ScratchGroup group(61031);
  SampleInstance instance(dir_, 2);
  EXPECT_CLEAN_SUCCESS(Add(61031, instance.pid_file, "2", "share"));
  EXPECT_EQ(ReadAll(group.path + "/cpu.shares"), "1900\n");
  EXPECT_EQ(ReadAll(group.path + "/cpu.cfs_quota_us"), "-1\n");
  for (pid_t pid : Members(instance))
    EXPECT_EQ(CpuGroupOf(pid), "/orvane_61031") << pid;

  // The group is there now: the settings are written again and the members
  // appended again.
  EXPECT_CLEAN_SUCCESS(Add(61031, instance.pid_file, "3", "quota"));
  EXPECT_EQ(ReadAll(group.path + "/cpu.shares"), "2850\n");
  EXPECT_EQ(ReadAll(group.path + "/cpu.cfs_quota_us"), "300000\n");
  for (pid_t pid : Members(instance))
    EXPECT_EQ(CpuGroupOf(pid), "/orvane_61031") << pid;
}

TEST_F(RealController, DeleteOfAnAbsentGroupChangesNothing) {
  ScratchGroup group(61032);
  EXPECT_CLEAN_SUCCESS(Delete(61032));
  EXPECT_FALSE(std::filesystem::exists(group.path));
}

// The host's lock folder: the runs' locks are there, for the group's
// accounts alone. An account outside the group can neither open a lock nor
// plant a file in the folder.
TEST_F(RealController, NoOtherAccountCanReachTheLock) {
  ScratchGroup group(61039);
  EXPECT_CLEAN_SUCCESS(Delete(61039));
  const std::string lock = std::string(host::kLockFolder) + "/61039.lock";
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0) << lock;
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  for (const std::string& path : {lock, std::string(host::kLockFolder) + "/planted.lock"}) {
    testing_support::RunRequest other;
    other.argv = {"/bin/bash", "-c", "exec 9<>\"$0\"", path};
    other.env = std::vector<std::string>{"PATH=" + std::string(kPath)};
    other.account = testing_support::Account{65534, 65534, {}};
    const Outcome tried = testing_support::Run(other);
    EXPECT_NE(tried.exit_status, 0) << path;
    EXPECT_NE(tried.err.find("Permission denied"), std::string::npos) << tried.err;
  }
  EXPECT_FALSE(std::filesystem::exists(std::string(host::kLockFolder) + "/planted.lock"));
}

TEST_F(RealController, DeleteOfAGroupWithAChildGroupIsRefused) {
  ScratchGroup group(61033);
  SampleInstance instance(dir_, 1);
  EXPECT_CLEAN_SUCCESS(Add(61033, instance.pid_file, "1", "quota"));
  ASSERT_EQ(::mkdir((group.path + "/inner").c_str(), 0755), 0);

  Outcome outcome = Delete(61033);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err, "rmdir: failed to remove '" + group.path +
                             "': Device or resource busy\nexit status 1\n");
  EXPECT_TRUE(std::filesystem::is_directory(group.path));
  // The group's own tasks went back to the root group before the refusal.
  for (pid_t pid : Members(instance))
    EXPECT_EQ(CpuGroupOf(pid), "/") << pid;
}

// Polls, for up to 20 s, well within a test's time limit, until `ready`
// holds: a run that never gets there fails an assertion, not the suite.
template <typename Ready>
bool Eventually(Ready ready) {
  for (int i = 0; i < 2000; ++i) {
    if (ready()) return true;
    ::usleep(10000);
  }
  return false;
}

TEST_F(RealController, MemberThatExitsBeforeItsAttachIsAClearFailure) {
  ScratchGroup group(61034);
  SampleInstance instance(dir_, 2);
  const pid_t victim = instance.children.at(0);
  // In front of sudo: before the victim's own attach step, ask the test to
  // end it (the account may not) and wait until it is reaped, then go on.
  dir_.WriteProgram("sudo", R"(#!/bin/bash
case "$*" in
  *"echo \"$VICTIM\" >>"*)
    : >"$MARKS/end-victim"
    for i in $(seq 3000); do [ -e /proc/$VICTIM ] || break; sleep 0.01; done ;;
esac
exec /usr/bin/sudo "$@"
)");
  const std::string marks = dir_.path() + "/marks";
  ASSERT_EQ(::mkdir(marks.c_str(), 0777), 0);
  ::chmod(marks.c_str(), 0777);
  testing_support::Started run(
      Request({"-action", "add", "-port", "61034", "-pidFile", instance.pid_file},
              {"VICTIM=" + std::to_string(victim), "MARKS=" + marks}, dir_.path()));
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(marks + "/end-victim"); }));
  ::kill(victim, SIGKILL);
  Outcome outcome = run.Finish();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(outcome.err.ends_with(": No such process\nexit status 1\n")) << outcome.err;
  // Attached before the failure and left there; not attempted after it.
  EXPECT_EQ(CpuGroupOf(instance.instance), "/orvane_61034");
  EXPECT_EQ(CpuGroupOf(instance.children.at(1)), "/");
  EXPECT_EQ(CpuGroupOf(instance.holder), "/");
}

TEST_F(RealController, FailedEmptyingIsReportedTwice) {
  ScratchGroup group(61035);
  ASSERT_TRUE(group.Create());
  dir_.WriteProgram("sudo", R"(#!/bin/bash
case "$*" in
  *xargs*) printf 'xargs: stopped' >&2; exit 123 ;;
esac
exec /usr/bin/sudo "$@"
)");
  Outcome outcome =
      Tool({"-action", "delete", "-port", "61035", "-cpu_nums", "2"}, {}, dir_.path());
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err, "xargs: stoppedexit status 123exit status 123\n");
  EXPECT_TRUE(std::filesystem::is_directory(group.path));
}

// The account of the wildcard-form drop-in, for ports 8080, '' and 61991
// only (scripts/lib/setup.sh): sudo refuses the line of any other, and the
// run says after sudo's words what covers the port.
TEST_F(RealController, ARefusedPortIsNamedWithTheDropInThatCoversIt) {
  constexpr char kWildcardAccount[] = "orvanetest2";
  std::optional<testing_support::Account> wildcard =
      testing_support::AccountNamed(kWildcardAccount);
  SKIP_OR_FAIL_UNDER_CI(wildcard ? std::nullopt
                                 : std::optional<std::string>("the account orvanetest2 does not "
                                                              "exist (scripts/test makes it)"));
  account_ = *wildcard;
  ScratchGroup group(61040);
  SampleInstance instance(dir_, 1);
  const Outcome outcome = Add(61040, instance.pid_file, "1", "quota");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err,
            "sudo: a terminal is required to read the password; either use the -S option to read "
            "from standard input or configure an askpass helper\n"
            "sudo: a password is required\n"
            "exit status 1\n"
            "sudo refused the line for port 61040 without a password: the sudoers drop-in of "
            "orvanetest2 does not cover it; as root: cgroup2orvane-sudoers --account orvanetest2 "
            "--port 61040 <its present --port and --unit options> --install\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_FALSE(std::filesystem::exists(group.path));
}

// In front of the real sudo: the run that has HOLD set waits at its first
// step until the test lets it go on (HOLD.held says it is there; it gives up
// with status 99 after 30 s).
constexpr char kHoldingSudo[] = R"(#!/bin/bash
if [ -n "$HOLD" ] && [ ! -e "$HOLD.held" ]; then
  : >"$HOLD.held"
  for _ in $(seq 3000); do [ -e "$HOLD.go" ] && break; sleep 0.01; done
  [ -e "$HOLD.go" ] || exit 99
fi
exec /usr/bin/sudo "$@"
)";

// Whether process `pid` waits for a lock that another holds: it sleeps
// between its tries, and has taken none.
bool WaitsForALock(pid_t pid) {
  const std::string holder = " POSIX  ADVISORY  WRITE " + std::to_string(pid) + " ";
  return ReadAll("/proc/" + std::to_string(pid) + "/syscall").starts_with("230 ") &&
         ReadAll("/proc/locks").find(holder) == std::string::npos;
}

class TwoRuns : public RealController {
 protected:
  void SetUp() override {
    RealController::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_.WriteProgram("sudo", kHoldingSudo);
    // The account leaves its marks here.
    hold_ = dir_.path() + "/hold";
    ASSERT_EQ(::mkdir(hold_.c_str(), 0777), 0);
    ::chmod(hold_.c_str(), 0777);
  }
  // Starts `args` held at its first step, and waits until it is there.
  std::unique_ptr<testing_support::Started> StartHeld(const std::vector<std::string>& args) {
    auto started = std::make_unique<testing_support::Started>(
        Request(args, {"HOLD=" + hold_ + "/first"}, dir_.path()));
    EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(hold_ + "/first.held"); }));
    return started;
  }
  void Release() { std::ofstream(hold_ + "/first.go").flush(); }
  std::string hold_;
};

TEST_F(TwoRuns, OverlappingAddsAndDeletesOnOnePortTakeTurns) {
  ScratchGroup group(61036);
  SampleInstance instance(dir_, 2);
  for (const auto& args : {AddArgs(61036, instance.pid_file, "1", "quota"), DeleteArgs(61036)}) {
    std::filesystem::remove(hold_ + "/first.held");
    std::filesystem::remove(hold_ + "/first.go");
    auto first = StartHeld(args);
    testing_support::Started second(Request(args, {}, dir_.path()));
    EXPECT_TRUE(Eventually([&] { return WaitsForALock(second.pid); })) << Label(args);
    Release();
    Outcome first_outcome = first->Finish();
    Outcome second_outcome = second.Finish();
    EXPECT_CLEAN_SUCCESS(first_outcome);
    EXPECT_CLEAN_SUCCESS(second_outcome);
    const bool added = args[1] == "add";
    for (pid_t pid : Members(instance))
      EXPECT_EQ(CpuGroupOf(pid), added ? "/orvane_61036" : "/") << pid << Label(args);
    EXPECT_EQ(std::filesystem::exists(group.path), added);
  }
}

// The second account's drop-in (the wildcard form) is written for this port.
TEST_F(TwoRuns, TwoAccountsOnOnePortTakeTurns) {
  const std::optional<testing_support::Account> second_account =
      testing_support::AccountNamed("orvanetest2");
  SKIP_OR_FAIL_UNDER_CI(second_account ? std::nullopt
                                       : std::optional<std::string>("no account orvanetest2"));
  ScratchGroup group(61991);
  SampleInstance instance(dir_, 1);
  const std::vector<std::string> args = AddArgs(61991, instance.pid_file, "1", "quota");
  auto first = StartHeld(args);
  testing_support::RunRequest request = Request(args, {}, dir_.path());
  request.account = second_account;
  testing_support::Started second(request);
  EXPECT_TRUE(Eventually([&] { return WaitsForALock(second.pid); }));
  Release();
  Outcome first_outcome = first->Finish();
  Outcome second_outcome = second.Finish();
  EXPECT_CLEAN_SUCCESS(first_outcome);
  EXPECT_CLEAN_SUCCESS(second_outcome);
  for (pid_t pid : Members(instance))
    EXPECT_EQ(CpuGroupOf(pid), "/orvane_61991") << pid;
}

TEST_F(TwoRuns, ARunOnAnotherPortDoesNotWait) {
  ScratchGroup held_group(61037);
  ScratchGroup other_group(61038);
  SampleInstance instance(dir_, 1);
  auto first = StartHeld(AddArgs(61037, instance.pid_file, "1", "quota"));
  // Finishes while the first run still holds its port.
  EXPECT_CLEAN_SUCCESS(Tool(DeleteArgs(61038), {}, dir_.path()));
  Release();
  Outcome first_outcome = first->Finish();
  EXPECT_CLEAN_SUCCESS(first_outcome);
}

}  // namespace
