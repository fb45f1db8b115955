#include "cmd/cgroup2orvane/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "testing/fake_host.h"
#include "testing/instance.h"
#include "testing/subprocess.h"
#include "testing/tool_listing.h"
#include "util/cgroup/cgroup_operate.h"

namespace orvane {
namespace {

using testing_support::FakeHost;
using testing_support::Label;
using Lines = std::vector<std::string>;

const std::string& kListing = testing_support::kToolListing;
const std::string kUsage = "Usage of prog:\n" + kListing;

struct DriverCase {
  std::vector<std::string> args;  // after argument zero
  int status;
  std::string err;
};

int RunWith(FakeHost* fake, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"prog"};
  argv.insert(argv.end(), args.begin(), args.end());
  return orvane::Run(argv, fake->Host());
}

// Command lines that end before anything is read or changed.
TEST(Run, CommandLineTable) {
  const DriverCase cases[] = {
      {{}, 1, kListing},
      {{"-port", "80", "-action", "delete"}, 1, kListing},
      {{"-port", "1", "-port", "2", "-port", "3"}, 1, kListing},
      {{"-port", "80", "extra", "-action", "add", "-cpu_nums", "2"}, 1, kListing},
      {{"-h"}, 0, kUsage},
      {{"-help", "-bogus", "-cpu_nums", "x"}, 0, kUsage},
      {{"--h=1"}, 0, kUsage},
      {{"-bogus", "-h"}, 2, "flag provided but not defined: -bogus\n" + kUsage},
      {{"-Port", "80"}, 2, "flag provided but not defined: -Port\n" + kUsage},
      {{"---port", "80"}, 2, "bad flag syntax: ---port\n" + kUsage},
      {{"-=80"}, 2, "bad flag syntax: -=80\n" + kUsage},
      {{"-port", "80", "-action"}, 2, "flag needs an argument: -action\n" + kUsage},
      {{"-cpu_nums="}, 2, "invalid value \"\" for flag -cpu_nums: parse error\n" + kUsage},
      {{"-cpu_nums", "1_"}, 2, "invalid value \"1_\" for flag -cpu_nums: parse error\n" + kUsage},
      {{"-cpu_nums", "99999999999999999999"},
       2,
       "invalid value \"99999999999999999999\" for flag -cpu_nums: value out of range\n" + kUsage},
      {{"-cpu_nums", "92233720368548", "-port", "80", "-action", "add"},
       1,
       "-cpu_nums is too large: at most 92233720368547\n"},
      {{"-port", "80", "-action", "delete", "-resource_type", "memory"},
       1,
       "resource controller not support\n"},
      {{"-port", "80a", "-action", "delete", "-resource_type", "cpu"},
       1,
       "-port may hold only the digits 0 to 9\n"},
      {{"-port", "8 0", "-action", "delete", "-resource_type", "memory"},
       1,
       "resource controller not support\n"},
      {{"-port", "80", "-action", "add", "-pidFile", ""},
       1,
       "open pid file faild: open : no such file or directory"},
      {{"-port", "80", "-action", "Delete", "-resource_type", "memory"},
       1,
       "open pid file faild: open : no such file or directory"},
  };
  for (const DriverCase& c : cases) {
    FakeHost fake;
    EXPECT_EQ(RunWith(&fake, c.args), c.status) << Label(c.args);
    EXPECT_EQ(fake.err.text, c.err) << Label(c.args);
    EXPECT_TRUE(fake.events.empty()) << Label(c.args);
  }
}

TEST(Run, ProgramNameIsShownAsInvoked) {
  FakeHost fake;
  EXPECT_EQ(orvane::Run({"./odd %s name", "-help"}, fake.Host()), 0);
  EXPECT_EQ(fake.err.text, "Usage of ./odd %s name:\n" + kListing);
}

TEST(Run, ChecksAfterThePidFileInOrder) {
  testing_support::TempDir dir;
  const std::string good = dir.Write("self.pid", std::to_string(getpid()) + "\n");
  const DriverCase cases[] = {
      {{"-pidFile", good, "-action", "ADD", "-resource_type", "memory", "-port", "x"},
       1,
       "resource controller not support\n"},
      {{"-pidFile", good, "-action", "ADD", "-port", "x"},
       1,
       "-port may hold only the digits 0 to 9\n"},
      {{"-pidFile", good, "-action", "add ", "-port", "80"},
       1,
       "-action need to be specified, add or delete\n"},
      {{"-pidFile", good, "-port", "80", "-cpu_nums", "3"},
       1,
       "-action need to be specified, add or delete\n"},
  };
  for (const DriverCase& c : cases) {
    FakeHost fake;
    EXPECT_EQ(RunWith(&fake, c.args), c.status) << Label(c.args);
    EXPECT_EQ(fake.err.text, c.err) << Label(c.args);
    // Nothing is locked, queried or run when nothing will change.
    EXPECT_TRUE(fake.events.empty()) << Label(c.args);
  }
}

const std::string kGroup = "/sys/fs/cgroup/cpu/orvane_80";
const std::string kLock = "lock /run/lock/cgroup2orvane.80.lock";

// The three steps for one member on 8 logical CPUs, one CPU asked for.
Lines MemberSteps(pid_t pid, const std::string& quota) {
  return {
      "sudo bash -c 'echo \"118\" > /sys/fs/cgroup/cpu/orvane_80/cpu.shares'",
      "sudo bash -c 'echo \"" + quota + "\" > /sys/fs/cgroup/cpu/orvane_80/cpu.cfs_quota_us'",
      "sudo bash -c 'echo \"" + std::to_string(pid) +
          "\" >> /sys/fs/cgroup/cpu/orvane_80/cgroup.procs'",
  };
}

class Actions : public ::testing::Test {
 protected:
  std::vector<std::string> Add(const std::string& mode) {
    return {"-action",   "add", "-port",         "80", "-pidFile", instance_.pid_file,
            "-cpu_nums", "1",   "-control_mode", mode};
  }
  // The instance, its children and its parent, the test, in that order.
  [[nodiscard]] std::vector<pid_t> Members() const {
    std::vector<pid_t> members = {instance_.instance};
    members.insert(members.end(), instance_.children.begin(), instance_.children.end());
    members.push_back(instance_.holder);
    return members;
  }
  [[nodiscard]] Lines AllSteps(const std::string& quota) const {
    Lines lines;
    for (pid_t pid : Members()) {
      Lines member = MemberSteps(pid, quota);
      lines.insert(lines.end(), member.begin(), member.end());
    }
    return lines;
  }
  testing_support::TempDir dir_;
  testing_support::SampleInstance instance_{dir_, 2};
};

TEST_F(Actions, AddOfAPresentGroupInQuotaMode) {
  FakeHost fake;
  EXPECT_EQ(RunWith(&fake, Add("quota")), 0);
  EXPECT_EQ(fake.lines, AllSteps("100000"));
  EXPECT_EQ(fake.err.text, "");
}

TEST_F(Actions, AddOfAMissingGroupInShareModeLocksBeforeItLooks) {
  FakeHost fake;
  fake.stat_errors[kGroup] = ENOENT;
  EXPECT_EQ(RunWith(&fake, Add("share")), 0);
  Lines expected;
  for (pid_t pid : Members()) {
    expected.push_back("sudo mkdir /sys/fs/cgroup/cpu/orvane_80/");
    Lines member = MemberSteps(pid, "-1");
    expected.insert(expected.end(), member.begin(), member.end());
  }
  EXPECT_EQ(fake.lines, expected);
  ASSERT_GE(fake.events.size(), 2u);
  EXPECT_EQ(fake.events[0], kLock);
  EXPECT_EQ(fake.events[1], "stat " + kGroup);
}

TEST_F(Actions, AddStopsAtAFailedStep) {
  FakeHost fake;
  fake.fail_on = "cgroup.procs";
  EXPECT_EQ(RunWith(&fake, Add("quota")), 1);
  EXPECT_EQ(fake.lines, MemberSteps(instance_.instance, "100000"));
  EXPECT_EQ(fake.err.text, "exit status 1\n");
}

TEST_F(Actions, AddPassesOverAMemberThatHasExited) {
  FakeHost fake;
  const pid_t gone = instance_.children.at(0);
  fake.stat_errors["/proc/" + std::to_string(gone)] = ENOENT;
  EXPECT_EQ(RunWith(&fake, Add("quota")), 0);
  Lines expected;
  for (pid_t pid : Members()) {
    if (pid == gone) continue;
    Lines member = MemberSteps(pid, "100000");
    expected.insert(expected.end(), member.begin(), member.end());
  }
  EXPECT_EQ(fake.lines, expected);
  EXPECT_EQ(fake.err.text, "");
}

struct LayoutCase {
  const char* name;
  int64_t fs_type;  // of /sys/fs/cgroup
  int status;
  bool v1_lines;
  std::string err;
};

TEST_F(Actions, WhichPathEachLayoutTakes) {
  const std::string refusal =
      "cgroup v2 host: systemd is not running here (no /run/systemd/system) and there is no v1 "
      "CPU controller, so the tool cannot cap the instance; set its CPU limit through whatever "
      "started it, such as its container; nothing was changed\n";
  const LayoutCase cases[] = {
      {"v1 and hybrid: a tmpfs", 0x01021994, 0, true, ""},
      {"a v1 hierarchy mounted there", 0x27e0eb, 0, true, ""},
      {"the query failed", -1, 0, true, ""},
      // Also with a folder named cpu in the unified tree: the fake finds every
      // group path present, and nothing is made there.
      {"unified, no systemd", 0x63677270, 1, false, refusal},
  };
  for (const LayoutCase& c : cases) {
    FakeHost fake;
    fake.fs_type = c.fs_type;
    fake.stat_errors["/run/systemd/system"] = ENOENT;
    EXPECT_EQ(RunWith(&fake, Add("quota")), c.status) << c.name;
    EXPECT_EQ(fake.lines, c.v1_lines ? AllSteps("100000") : Lines{}) << c.name;
    EXPECT_EQ(fake.err.text, c.err) << c.name;
  }
}

struct DeleteCase {
  const char* name;
  std::vector<std::string> args;
  int group_stat;
  std::string fail_on;
  Lines lines;
  int status;
  std::string err;
};

TEST(Run, DeleteTable) {
  const std::string empty =
      "sudo bash -c 'cat /sys/fs/cgroup/cpu/orvane_80/tasks | xargs -i echo {} >> "
      "/sys/fs/cgroup/cpu/tasks'";
  const std::string rmdir = "sudo rmdir /sys/fs/cgroup/cpu/orvane_80";
  const std::vector<std::string> del = {"-port",          "80", "-action", "delete",
                                        "-resource_type", "cpu"};
  const DeleteCase cases[] = {
      {"absent group", del, ENOENT, "", {}, 0, ""},
      {"present group", del, 0, "", {empty, rmdir}, 0, ""},
      {"the pid file is not read",
       {"--port=80", "-action=delete", "-pidFile", "/nonexistent"},
       0,
       "",
       {empty, rmdir},
       0,
       ""},
      {"failed emptying is reported twice",
       del,
       0,
       "xargs",
       {empty},
       1,
       "exit status 1exit status 1\n"},
      {"failed removal", del, 0, "rmdir", {empty, rmdir}, 1, "exit status 1\n"},
  };
  for (const DeleteCase& c : cases) {
    FakeHost fake;
    fake.stat_errors[kGroup] = c.group_stat;
    fake.fail_on = c.fail_on;
    EXPECT_EQ(RunWith(&fake, c.args), c.status) << c.name;
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    EXPECT_EQ(fake.err.text, c.err) << c.name;
    ASSERT_GE(fake.events.size(), 2u) << c.name;
    EXPECT_EQ(fake.events[0], kLock) << c.name;
    EXPECT_EQ(fake.events[1], "stat " + kGroup) << c.name;
  }
}

TEST(Run, EveryDigitPassesThePortCheck) {
  FakeHost fake;
  fake.stat_errors["/sys/fs/cgroup/cpu/orvane_1234567890"] = ENOENT;
  EXPECT_EQ(RunWith(&fake, {"-port", "1234567890", "-action", "delete", "-cpu_nums", "1"}), 0);
  EXPECT_EQ(fake.err.text, "");
  EXPECT_EQ(fake.events, (Lines{"lock /run/lock/cgroup2orvane.1234567890.lock",
                                "stat /sys/fs/cgroup/cpu/orvane_1234567890"}));
}

TEST_F(Actions, EveryDescriptorTheRunHoldsIsCloseOnExec) {
  // With the real lock, held while the steps run.
  FakeHost fake;
  cgroup::Host host = fake.Host();
  host.lock = syserr::LockExclusive;
  const std::vector<int> before = testing_support::InheritableDescriptors();
  std::vector<int> during;
  host.step = [&](const std::string&) -> errors::Status {
    during = testing_support::InheritableDescriptors();
    return {};
  };
  std::vector<std::string> argv = {"prog"};
  for (const std::string& arg : Add("quota"))
    argv.push_back(arg);
  EXPECT_EQ(orvane::Run(argv, host), 0);
  EXPECT_EQ(during, before);
}

TEST(ParseControlMode, OnlyExactlyQuotaIsQuotaMode) {
  EXPECT_EQ(parseControlMode("quota"), cgroup::TypeCPUQuotaMode);
  for (const char* text : {"share", "Quota", "quota ", "", "QUOTA", "quotas"}) {
    EXPECT_EQ(parseControlMode(text), cgroup::TypeCPUShareMode) << text;
  }
}

}  // namespace
}  // namespace orvane
