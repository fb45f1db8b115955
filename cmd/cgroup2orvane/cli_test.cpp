// The built tool run as a separate process: exact standard error, empty
// standard output, exit status. Nothing here changes the host: the actions are
// neither "add" nor "delete", or sudo is a stand-in that changes nothing.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "testing/instance.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"
#include "testing/tool_listing.h"

namespace {

using testing_support::Outcome;
using testing_support::RunTool;
using testing_support::TempDir;

const std::string kTool = CGROUP2ORVANE_BINARY;
const std::string& kListing = testing_support::kToolListing;
const std::string kUsage = "Usage of " + kTool + ":\n" + kListing;
const std::string kNoAction = "-action need to be specified, add or delete\n";

void ExpectRun(const std::vector<std::string>& args, int status, const std::string& err) {
  std::string shown;
  for (const auto& a : args)
    shown += "[" + a + "]";
  Outcome outcome = RunTool(args);
  EXPECT_EQ(outcome.exit_status, status) << shown;
  EXPECT_EQ(outcome.err, err) << shown;
  EXPECT_EQ(outcome.out, "") << shown;
}

TEST(Cli, CommandLine) {
  ExpectRun({}, 1, kListing);
  ExpectRun({"-port", "80", "-action", "check"}, 1, kListing);
  ExpectRun({"-h"}, 0, kUsage);
  ExpectRun({"-help", "-bogus"}, 0, kUsage);
  ExpectRun({"-bogus", "-h"}, 2, "flag provided but not defined: -bogus\n" + kUsage);
  ExpectRun({"---port", "80"}, 2, "bad flag syntax: ---port\n" + kUsage);
  ExpectRun({"-port"}, 2, "flag needs an argument: -port\n" + kUsage);
  ExpectRun({"-cpu_nums", "0x"}, 2,
            "invalid value \"0x\" for flag -cpu_nums: parse error\n" + kUsage);
  ExpectRun({"-cpu_nums", "\x01\xff\"x"}, 2,
            "invalid value \"\\x01\\xff\\\"x\" for flag -cpu_nums: parse error\n" + kUsage);
  ExpectRun(
      {"-cpu_nums", "9223372036854775808"}, 2,
      "invalid value \"9223372036854775808\" for flag -cpu_nums: value out of range\n" + kUsage);
  ExpectRun({"-cpu_nums", "100000000000000", "-port", "80", "-action", "check"}, 1,
            "-cpu_nums is too large: at most 92233720368547\n");
  ExpectRun({"-port", "80", "-action", "check", "-pidFile", "", "-resource_type", "memory"}, 1,
            "open pid file faild: open : no such file or directory");
}

TEST(Cli, PidFileFailures) {
  TempDir dir;
  const std::string& d = dir.path();
  const std::string pid = std::to_string(getpid());
  const std::pair<std::string, std::string> cases[] = {
      {d + "/missing", "open pid file faild: open " + d + "/missing: no such file or directory"},
      {d, "read pid file faild: read " + d + ": is a directory"},
      {dir.Write("empty", ""), "read pid file faild: EOF"},
      {dir.Write("noline", pid), "read pid file faild: EOF"},
      {dir.Write("blank", "\n"), "pid is not valid: ParseDecimal: parsing \"\": invalid syntax"},
      {dir.Write("self", "self\n"),
       "pid is not valid: ParseDecimal: parsing \"self\": invalid syntax"},
      {dir.Write("plus", "+" + pid + "\n"),
       "pid is not valid: stat /proc/+" + pid + ": no such file or directory"},
      {dir.Write("cr", pid + "\r\n"),
       "pid is not valid: stat /proc/" + pid + "\r: no such file or directory"},
      {dir.Write("nul", std::string("1\0\xff\n", 4)),
       R"(pid is not valid: ParseDecimal: parsing "1\x00\xff": invalid syntax)"},
      {dir.Write("gone", "2147483647\n"),
       "pid is not valid: stat /proc/2147483647: no such file or directory"},
  };
  for (const auto& [path, message] : cases) {
    ExpectRun({"-port", "80", "-action", "check", "-pidFile", path}, 1, message);
  }
}

TEST(Cli, LiveInstanceWithTwoChildren) {
  TempDir dir;
  testing_support::SampleInstance instance(dir, 2);
  ExpectRun({"-port", "80", "-action", "check", "-pidFile", instance.pid_file}, 1, kNoAction);
  ExpectRun({"-port", "80", "-action", "check", "-pidFile", instance.pid_file, "-resource_type",
             "memory"},
            1, "resource controller not support\n");
  ExpectRun({"-port", "8 0", "-action", "check", "-pidFile", instance.pid_file}, 1,
            "-port may hold only the digits 0 to 9\n");
}

TEST(Cli, CommandNameWithBlanksAndParenthesis) {
  TempDir dir;
  const std::string odd = dir.path() + "/a ) b (c";
  std::filesystem::copy_file("/bin/sleep", odd);
  ::chmod(odd.c_str(), 0755);
  testing_support::ChildProcess child({odd, "600"});
  ASSERT_TRUE(testing_support::WaitForComm(child.pid, "a ) b (c"));
  const std::string file = dir.Write("odd.pid", std::to_string(child.pid) + "\n");
  ExpectRun({"-port", "80", "-action", "check", "-pidFile", file}, 1, kNoAction);
}

TEST(Cli, ProcessOne) {
  TempDir dir;
  ExpectRun({"-port", "80", "-action", "check", "-pidFile", dir.Write("init.pid", "1\n")}, 1,
            kNoAction);
}

// A directory holding a stand-in sudo, first on PATH for the tool.
class StandInSudo : public ::testing::Test {
 protected:
  void Install(const std::string& body) {
    const std::string sudo = dir_.Write("sudo", "#!/bin/bash\n" + body);
    ::chmod(sudo.c_str(), 0755);
  }
  Outcome Tool(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {},
               const std::string& path_first = "") {
    testing_support::RunRequest request;
    request.argv = prefix;
    request.argv.push_back(kTool);
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = std::vector<std::string>{
        "PATH=" + (path_first.empty() ? dir_.path() : path_first) + ":/usr/bin:/bin",
        "ORVANE_LOG=" + dir_.path() + "/log"};
    return testing_support::Run(request);
  }
  std::vector<std::string> AddArgs(const std::string& pid_file) {
    return {"-port", "61020", "-action", "add", "-pidFile", pid_file, "-cpu_nums", "1"};
  }
  testing_support::ScratchGroup absent_{61020};
  TempDir dir_;
};

TEST_F(StandInSudo, FailureRelaysBothStreamsThenTheError) {
  Install("printf 'to out %%s\\n'; printf 'to err \\\\ ' >&2; exit 3\n");
  testing_support::SampleInstance instance(dir_, 1);
  Outcome outcome = Tool(AddArgs(instance.pid_file));
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err, "to out %s\nto err \\ exit status 3\n");
  EXPECT_EQ(outcome.out, "");
}

TEST_F(StandInSudo, DeathBySignal) {
  Install("kill -TERM $$\n");
  testing_support::SampleInstance instance(dir_, 1);
  Outcome outcome = Tool(AddArgs(instance.pid_file));
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err, "signal: terminated\n");
}

TEST_F(StandInSudo, NoSudoOnPath) {
  testing_support::SampleInstance instance(dir_, 1);
  testing_support::RunRequest request;
  request.argv = {kTool};
  for (const auto& a : AddArgs(instance.pid_file))
    request.argv.push_back(a);
  request.env = std::vector<std::string>{"PATH=" + dir_.path()};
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

TEST_F(StandInSudo, LinesOfASuccessfulAdd) {
  Install("printf '%s\\n' \"$*\" >> \"$ORVANE_LOG\"\n");
  testing_support::SampleInstance instance(dir_, 1);
  Outcome outcome = Tool(AddArgs(instance.pid_file));
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.err, "");
  // The tool inherits this test's CPUs; one of them is asked for.
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  const std::string shares = std::to_string(950 / CPU_COUNT(&mask));
  // The stand-in finds the group missing every time, as it creates nothing.
  const std::string g = testing_support::GroupPath(61020);
  const auto steps = [&](pid_t pid) {
    return "mkdir " + g + "/\n" + "bash -c echo \"" + shares + "\" > " + g + "/cpu.shares\n" +
           "bash -c echo \"100000\" > " + g + "/cpu.cfs_quota_us\n" + "bash -c echo \"" +
           std::to_string(pid) + "\" >> " + g + "/cgroup.procs\n";
  };
  const std::string expected =
      steps(instance.instance) + steps(instance.children.at(0)) + steps(instance.holder);
  EXPECT_EQ(testing_support::ReadAll(dir_.path() + "/log"), expected);
}

TEST_F(StandInSudo, LogicalCPUsFollowTheAffinityMask) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs two CPUs";
  Install("printf '%s\\n' \"$*\" >> \"$ORVANE_LOG\"\n");
  testing_support::SampleInstance instance(dir_, 1);
  const std::pair<std::string, std::string> cases[] = {{"0", "950"}, {"0,1", "475"}};
  for (const auto& [cpus, shares] : cases) {
    ::unlink((dir_.path() + "/log").c_str());
    Outcome outcome = Tool(AddArgs(instance.pid_file), {"/usr/bin/taskset", "-c", cpus});
    ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
    std::string log = testing_support::ReadAll(dir_.path() + "/log");
    EXPECT_NE(log.find("echo \"" + shares + "\" > "), std::string::npos) << cpus << "\n" << log;
  }
}

}  // namespace
