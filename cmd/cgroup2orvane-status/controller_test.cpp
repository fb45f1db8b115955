// The status program on the host's real CPU controller: a group that the
// tool made with "add", run as the ordinary test account through the real
// sudo, read by the same account without sudo. Each test uses a port of its
// own and removes its group, whatever the outcome.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/account.h"
#include "testing/instance.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"

namespace {

using testing_support::Outcome;
using testing_support::SampleInstance;
using testing_support::ScratchGroup;
using testing_support::TempDir;

constexpr char kPath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

class RealStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_OR_FAIL_UNDER_CI(testing_support::RealControllerUnavailable());
    SKIP_OR_FAIL_UNDER_CI(testing_support::TestAccountUnavailable());
    // The account must reach both programs wherever the build tree lives.
    for (const char* built : {CGROUP2ORVANE_BINARY, CGROUP2ORVANE_STATUS_BINARY}) {
      const std::string copy = dir_.path() + "/" + std::filesystem::path(built).filename().string();
      std::filesystem::copy_file(built, copy);
      ::chmod(copy.c_str(), 0755);
    }
  }

  Outcome AsAccount(const std::string& program, const std::vector<std::string>& args) {
    testing_support::RunRequest request;
    request.argv = {dir_.path() + "/" + program};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = std::vector<std::string>{kPath};
    request.account = testing_support::TestAccount();
    return testing_support::Run(request);
  }

  Outcome Add(int port, const std::string& pid_file) {
    return AsAccount("cgroup2orvane", {"-action", "add", "-port", std::to_string(port), "-pidFile",
                                       pid_file, "-cpu_nums", "1", "-control_mode", "quota"});
  }

  Outcome Status(const std::vector<std::string>& args) {
    return AsAccount("cgroup2orvane-status", args);
  }

  // The state column of the port's line in the table.
  std::string StateOf(int port, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--port", std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    const Outcome shown = Status(args);
    const size_t line = shown.out.find('\n' + std::to_string(port) + "  group");
    if (shown.exit_status != 0 || line == std::string::npos) return "? " + shown.out + shown.err;
    const std::string row = shown.out.substr(line + 1, shown.out.find('\n', line + 1) - line - 1);
    std::string state = row.substr(row.rfind(" s ") + 3);
    return state.erase(0, state.find_first_not_of(' '));
  }

  // Moves `pid` back to the root CPU group, as root.
  static void MoveToRoot(pid_t pid) {
    std::ofstream(std::string(testing_support::kCpuRoot) + "/cgroup.procs") << pid << '\n';
  }

  TempDir dir_;
};

TEST_F(RealStatus, InForceThenEmptyThenCheck) {
  ScratchGroup group(61050);
  SampleInstance instance(dir_, 2);
  const Outcome added = Add(61050, instance.pid_file);
  ASSERT_EQ(added.exit_status, 0) << added.err;

  EXPECT_EQ(StateOf(61050), "in force");
  const Outcome checked = Status({"--check", "--port", "61050"});
  EXPECT_EQ(checked.exit_status, 0) << checked.err;
  EXPECT_EQ(checked.err, "");

  std::vector<pid_t> members = {instance.instance, instance.holder};
  members.insert(members.end(), instance.children.begin(), instance.children.end());
  for (pid_t pid : members)
    MoveToRoot(pid);
  EXPECT_EQ(StateOf(61050), "empty");
  const Outcome failed = Status({"--check", "--port", "61050"});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err, "cgroup2orvane-status: port 61050: empty\n");
}

// The instance restarts outside the group: its new processes are named.
TEST_F(RealStatus, LapsedWithThePidFile) {
  ScratchGroup group(61051);
  SampleInstance first(dir_, 1);
  ASSERT_EQ(Add(61051, first.pid_file).exit_status, 0);
  TempDir restarted_dir;
  SampleInstance restarted(restarted_dir, 1);

  EXPECT_EQ(StateOf(61051, {"--pidFile", first.pid_file}), "in force");
  EXPECT_EQ(StateOf(61051, {"--pidFile", restarted.pid_file}), "lapsed");
  const Outcome checked = Status({"--check", "--port", "61051", "--pidFile", restarted.pid_file});
  EXPECT_EQ(checked.exit_status, 1);
  EXPECT_EQ(checked.err, "cgroup2orvane-status: port 61051: lapsed\n");
  for (pid_t pid : {restarted.instance, restarted.children.at(0), restarted.holder}) {
    EXPECT_NE(checked.out.find("  outside: pid " + std::to_string(pid) + " \""), std::string::npos)
        << pid << checked.out;
  }
}

// A program that is none of the instance's put into its group (as a
// supervisor's later program lands there): named as foreign, and the port
// is shared.
TEST_F(RealStatus, SharedWithAProgramThatIsNotTheInstances) {
  ScratchGroup group(61053);
  SampleInstance instance(dir_, 1);
  ASSERT_EQ(Add(61053, instance.pid_file).exit_status, 0);
  EXPECT_EQ(StateOf(61053, {"--pidFile", instance.pid_file}), "in force");
  testing_support::ChildProcess other({"/bin/sleep", "600"});
  ASSERT_TRUE(testing_support::WaitForComm(other.pid, "sleep"));
  std::ofstream(group.path + "/cgroup.procs") << other.pid << '\n';

  const Outcome checked = Status({"--check", "--port", "61053", "--pidFile", instance.pid_file});
  EXPECT_EQ(checked.exit_status, 1);
  EXPECT_EQ(checked.err, "cgroup2orvane-status: port 61053: shared\n");
  EXPECT_NE(checked.out.find("  foreign: pid " + std::to_string(other.pid) + " \"sleep\"\n"),
            std::string::npos)
      << checked.out;
  EXPECT_EQ(checked.out.find("  outside: "), std::string::npos) << checked.out;
}

// The CPU time of a group's processes, as the host keeps it: the group's
// cpuacct.usage where cpuacct shares the CPU hierarchy, else the user and
// system time of the processes it lists. They only sleep, so neither moves
// between this read and the program's.
std::pair<std::string, uint64_t> UsageOf(const ScratchGroup& group) {
  const std::string cpuacct = testing_support::ReadAll(group.path + "/cpuacct.usage");
  if (!cpuacct.empty()) return {"cpuacct", std::stoull(cpuacct) / 1000};
  uint64_t ticks = 0;
  std::istringstream pids(testing_support::ReadAll(group.path + "/cgroup.procs"));
  for (std::string pid; std::getline(pids, pid);) {
    const std::string stat = testing_support::ReadAll("/proc/" + pid + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Fields 3 to 13, then the user and the system time.
    for (int i = 3; i <= 13; ++i)
      fields >> field;
    uint64_t user = 0;
    uint64_t system = 0;
    fields >> user >> system;
    ticks += user + system;
  }
  return {"proc", ticks * 1000000 / static_cast<uint64_t>(::sysconf(_SC_CLK_TCK))};
}

// Two instances, each with its pid file on one command line, one of them
// restarted outside its group since: that port lapsed, the other is in
// force, and each row has its processes' CPU time.
TEST_F(RealStatus, APidFileForEachPortAndTheirCPUTime) {
  ScratchGroup first_group(61054);
  ScratchGroup second_group(61055);
  SampleInstance first(dir_, 1);
  TempDir second_dir;
  SampleInstance second(second_dir, 2);
  ASSERT_EQ(Add(61054, first.pid_file).exit_status, 0);
  ASSERT_EQ(Add(61055, second.pid_file).exit_status, 0);
  TempDir restarted_dir;
  SampleInstance restarted(restarted_dir, 1);

  const Outcome shown = Status({"--json", "--check", "--pidFile", "61054=" + first.pid_file,
                                "--pidFile", "61055=" + restarted.pid_file});
  EXPECT_EQ(shown.exit_status, 1);
  EXPECT_EQ(shown.err, "cgroup2orvane-status: port 61055: lapsed\n");
  const nlohmann::json rows = nlohmann::json::parse(shown.out, nullptr, false);
  ASSERT_TRUE(rows.is_array()) << shown.out;
  ASSERT_EQ(rows.size(), 2U) << shown.out;
  EXPECT_EQ(rows[0]["port"], "61054");
  EXPECT_EQ(rows[0]["state"], "in force");
  EXPECT_EQ(rows[1]["port"], "61055");
  EXPECT_EQ(rows[1]["state"], "lapsed");
  EXPECT_EQ(rows[1]["outside"].size(), 3U) << shown.out;
  for (size_t row = 0; row < 2; ++row) {
    const auto [source, usec] = UsageOf(row == 0 ? first_group : second_group);
    EXPECT_EQ(rows[row]["usage_source"], source) << shown.out;
    EXPECT_EQ(rows[row]["usage_usec"], usec) << shown.out;
  }
}

TEST_F(RealStatus, AnUnreadablePidFileIsOneLine) {
  ScratchGroup group(61052);
  const std::string secret = dir_.Write("secret.pid", "1\n");
  ::chmod(secret.c_str(), 0600);
  const Outcome refused = Status({"--port", "61052", "--pidFile", secret});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err,
            "cgroup2orvane-status: open pid file faild: open " + secret + ": permission denied\n");
  EXPECT_EQ(refused.out, "");
}

}  // namespace
