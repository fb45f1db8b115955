/*
 * Drives the whole tool in-process through orvane::Run on a FakeHost and pins its exit status,
 * exact standard error text and the order of what it asks of the host. A test fills `world` with
 * the files, folders and processes the run is to find, calls RunWith, then compares `lines` (the
 * shell commands), Events() (lookups, locks and steps in one sequence) and err.text. Table tests
 * build a new fake for each case, so nothing recorded by one case reaches the next. Two tests swap
 * in the real file lock; they need root and a folder of their own.
 */
#include "cmd/cgroup2orvane/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "testing/fake_host.h"
#include "testing/subprocess.h"
#include "testing/tool_listing.h"
#include "util/cgroup/cgroup_operate.h"
#include "util/host/lock.h"

namespace orvane {
namespace {

using cgroup::PidType;
using testing_support::FakeHost;
using testing_support::Label;
using Lines = std::vector<std::string>;

// A command line with too few flags set prints this listing alone; help and a bad command line
// print it under the heading in kUsage.
const std::string& kListing = testing_support::kToolListing;
const std::string kUsage = "Usage of prog:\n" + kListing;

// `err` is compared whole, so a missing or extra newline fails the case.
struct DriverCase {
  std::vector<std::string> args;  // after argument zero
  int status;
  std::string err;
};

// Puts "prog" in front as argument zero, which is why kUsage names that program.
int RunWith(FakeHost* fake, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"prog"};
  argv.insert(argv.end(), args.begin(), args.end());
  return orvane::Run(argv, fake->Host());
}

// Command lines that end before anything is read or changed.
TEST(Run, CommandLineTable) {
  // The cases follow the order of Run's own checks. Parsing goes left to right, so "-help" ahead
  // of "-bogus" is help and "-bogus" ahead of "-h" is an error. Three different flags must be set:
  // -port given three times counts once, and "extra" ends the parsing, leaving only -port counted.
  // "Delete" is not exactly "delete", so that run takes the "add" path and fails on the pid file
  // before its controller kind is judged.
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
    // An "add" for a good port takes its lock before it reads the pid file.
    for (const std::string& event : fake.Events()) {
      // The path ends both the lock and the unlock event, so both pass. Any other event fails,
      // which also shows that a "delete" refused for its controller kind or port has not yet
      // queried the cgroup file system.
      EXPECT_TRUE(event.ends_with(" /run/lock/cgroup2orvane.test/80.lock")) << Label(c.args);
    }
  }
}

// Calls Run directly, since RunWith fixes the name. The "%s" must come out unchanged: the name is
// plain text, not a format. One flag is enough here because help is answered before the flags are
// counted.
TEST(Run, ProgramNameIsShownAsInvoked) {
  FakeHost fake;
  EXPECT_EQ(orvane::Run({"./odd %s name", "-help"}, fake.Host()), 0);
  EXPECT_EQ(fake.err.text, "Usage of ./odd %s name:\n" + kListing);
}

// The instance 812 with children 815 and 816, started by 800.
void Instance(FakeHost* fake) {
  // The arguments are the pid, its parent and its children. 800 has process 1 as its parent, and
  // the tool looks only one level up from 812, so 1 never joins the set.
  fake->AddProcess(812, 800, {815, 816});
  fake->AddProcess(815, 812);
  fake->AddProcess(816, 812);
  fake->AddProcess(800, 1);
}

// Whether any event starts with `prefix`.
bool AnyEvent(FakeHost* fake, const std::string& prefix) {
  const Lines& events = fake->Events();
  return std::any_of(events.begin(), events.end(),
                     [&](const std::string& event) { return event.starts_with(prefix); });
}

// The position of the first event that is `event`.
size_t At(FakeHost* fake, const std::string& event) {
  const Lines& events = fake->Events();
  const auto found = std::find(events.begin(), events.end(), event);
  // A missing event is recorded as a failure and the number of events is returned, so a caller's
  // comparison still runs without reading past the end.
  EXPECT_NE(found, events.end()) << event;
  return static_cast<size_t>(found - events.begin());
}

// Each case mends the fault that the one before it was refused for: first the controller kind,
// then the port, then the action. All use a good pid file, so the process lookup succeeds and
// these later checks are reached. "add " with its trailing blank is not "add", and a run without
// -action ends at the same message.
TEST(Run, ChecksAfterThePidFileInOrder) {
  testing_support::TempDir dir;
  const std::string good = dir.Write("app.pid", "812\n");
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
    Instance(&fake);
    EXPECT_EQ(RunWith(&fake, c.args), c.status) << Label(c.args);
    EXPECT_EQ(fake.err.text, c.err) << Label(c.args);
    // Nothing is run when nothing will change; only a good port is locked.
    EXPECT_EQ(AnyEvent(&fake, "lock "), std::ranges::find(c.args, "80") != c.args.end())
        << Label(c.args);
    EXPECT_FALSE(AnyEvent(&fake, "step ")) << Label(c.args);
  }
}

const std::string kGroup = "/sys/fs/cgroup/cpu/orvane_80";
const std::string kLockFile = "/run/lock/cgroup2orvane.test/80.lock";
const std::string kLock = "lock " + kLockFile;
const std::string kUnlock = "unlock " + kLockFile;
// In the order discovery builds the set: the process itself, its children, its parent. The
// expected steps depend on this order.
const std::vector<PidType> kMembers = {812, 815, 816, 800};

// The three steps for one member on 8 logical CPUs, one CPU asked for.
Lines MemberSteps(PidType pid, const std::string& quota) {
  // The pid is written last, after the shares and the quota, so a process enters a group whose
  // limits are already set. The values are written again for each member. Only the quota differs
  // between the modes: "100000" for one CPU in quota mode, "-1" for no cap in share mode.
  return {
      "sudo bash -c 'echo \"118\" > /sys/fs/cgroup/cpu/orvane_80/cpu.shares'",
      "sudo bash -c 'echo \"" + quota + "\" > /sys/fs/cgroup/cpu/orvane_80/cpu.cfs_quota_us'",
      "sudo bash -c 'echo \"" + std::to_string(pid) +
          "\" >> /sys/fs/cgroup/cpu/orvane_80/cgroup.procs'",
  };
}

// `gone` is a member to leave out. The default 0 matches no member and gives 4 x 3 = 12 lines;
// with 800 left out there are 9.
Lines AllSteps(const std::string& quota, PidType gone = 0) {
  Lines lines;
  for (PidType pid : kMembers) {
    if (pid == gone) continue;
    Lines member = MemberSteps(pid, quota);
    lines.insert(lines.end(), member.begin(), member.end());
  }
  return lines;
}

class Actions : public ::testing::Test {
 protected:
  // Fills only the fixture's own fake. A test that makes its own FakeHost in a loop must call
  // Instance on it too.
  void SetUp() override { Instance(&fake_); }
  [[nodiscard]] std::vector<std::string> Add(const std::string& mode) const {
    // The action's value stays at index 1, where NoLockNoRun overwrites it to turn the same
    // command line into a "delete".
    return {"-action",   "add", "-port",         "80", "-pidFile", pid_file_,
            "-cpu_nums", "1",   "-control_mode", mode};
  }
  testing_support::TempDir dir_;
  // Declared after dir_ because members are initialised in order of declaration and this one
  // writes into that folder.
  const std::string pid_file_ = dir_.Write("app.pid", "812\n");
  FakeHost fake_;
};

TEST_F(Actions, AddOfAPresentGroupInQuotaMode) {
  // With the group's folder present no mkdir is expected, just the twelve writes.
  fake_.world[kGroup] = FakeHost::Directory{};
  EXPECT_EQ(RunWith(&fake_, Add("quota")), 0);
  EXPECT_EQ(fake_.lines, AllSteps("100000"));
  EXPECT_EQ(fake_.err.text, "");
}

TEST_F(Actions, AddOfAMissingGroupInShareModeLocksBeforeItLooks) {
  EXPECT_EQ(RunWith(&fake_, Add("share")), 0);
  Lines expected;
  // mkdir is expected ahead of each member's steps and not once for the group: 4 x 4 = 16 lines.
  for (PidType pid : kMembers) {
    expected.push_back("sudo mkdir /sys/fs/cgroup/cpu/orvane_80/");
    Lines member = MemberSteps(pid, "-1");
    expected.insert(expected.end(), member.begin(), member.end());
  }
  EXPECT_EQ(fake_.lines, expected);
  // The lock comes before the processes are looked at.
  EXPECT_EQ(fake_.Events().front(), kLock);
  EXPECT_LT(At(&fake_, kLock), At(&fake_, "stat /proc/812"));
  // Held to the end of the run.
  EXPECT_EQ(fake_.Events().back(), kUnlock);
  // Events record a command with "step " in front, while `lines` holds it bare. The last step
  // standing just before the unlock shows that nothing runs once the lock is released.
  EXPECT_EQ(fake_.Events().end()[-2], "step " + expected.back());
}

TEST_F(Actions, AddStopsAtAFailedStep) {
  fake_.world[kGroup] = FakeHost::Directory{};
  // Any command containing this text fails. The failed command is still recorded, so all three
  // lines for 812 are expected and none for 815.
  fake_.fail_on = "cgroup.procs";
  EXPECT_EQ(RunWith(&fake_, Add("quota")), 1);
  EXPECT_EQ(fake_.lines, MemberSteps(812, "100000"));
  EXPECT_EQ(fake_.err.text, "exit status 1\n");
}

TEST_F(Actions, AddPassesOverAMemberThatIsGoneSinceDiscovery) {
  // Once the first line has run, 815 has exited and 816's pid names a new
  // process.
  fake_.world[kGroup] = FakeHost::Directory{};
  // The hook runs at every step, and repeating it does no harm. Discovery has by then recorded
  // each member's pid with its start time, which is what tells the new 816 from the old one. Both
  // are skipped without a message and the run still succeeds, going on from 812 to 800.
  fake_.on_step = [this](const std::string& /*line*/) {
    fake_.world.erase("/proc/815/stat");
    fake_.ReplaceProcess(816);
  };
  EXPECT_EQ(RunWith(&fake_, Add("quota")), 0);
  Lines expected = MemberSteps(812, "100000");
  Lines parent = MemberSteps(800, "100000");
  expected.insert(expected.end(), parent.begin(), parent.end());
  EXPECT_EQ(fake_.lines, expected);
  EXPECT_EQ(fake_.err.text, "");
}

// On a v1 host where systemd runs, an instance in no one service is capped
// by its group alone: the line that says why comes first, then what the
// group's lines end with, if they fail, as the driver writes both.
TEST_F(Actions, AGroupCapAloneIsToldBeforeTheGroupsOutcome) {
  const std::string told =
      "systemd host: pid 812 is not in one system service (name=systemd:/init.scope); only the "
      "group orvane_80 is capped, and systemd may move the processes out of it\n";
  const struct {
    std::string fail_on;
    Lines lines;
    int status;
    std::string err;
  } cases[] = {
      {"", AllSteps("100000"), 0, told},
      {"cgroup.procs", MemberSteps(812, "100000"), 1, told + "exit status 1\n"},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    Instance(&fake);
    fake.world[kGroup] = FakeHost::Directory{};
    // This folder is what marks a host as run by systemd.
    fake.world["/run/systemd/system"] = FakeHost::Directory{};
    fake.world["/proc/self/mountinfo"] =
        "31 25 0:28 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n";
    // Every member sits in a scope, not a service, so there is no one service to cap and the run
    // falls back to the group's steps alone.
    for (PidType pid : kMembers)
      fake.world["/proc/" + std::to_string(pid) + "/cgroup"] = "1:name=systemd:/init.scope\n";
    fake.fail_on = c.fail_on;
    EXPECT_EQ(RunWith(&fake, Add("quota")), c.status) << c.fail_on;
    EXPECT_EQ(fake.lines, c.lines) << c.fail_on;
    EXPECT_EQ(fake.err.text, c.err) << c.fail_on;
  }
}

TEST_F(Actions, NoLockNoRun) {
  const std::pair<int, std::string> cases[] = {
      {EACCES, "lock " + kLockFile + ": permission denied\n"},
      {EWOULDBLOCK,
       "lock " + kLockFile +
           ": resource temporarily unavailable; this run has waited 60 s for its locks; run "
           "again once that run has ended\n"},
  };
  for (const auto& [err, message] : cases) {
    for (const char* action : {"add", "delete"}) {
      FakeHost fake;
      Instance(&fake);
      fake.world[kGroup] = FakeHost::Directory{};
      // An errno stored in place of an entry makes the fake fail the request for that path with
      // it.
      fake.world[kLockFile] = err;
      std::vector<std::string> args = Add("quota");
      args[1] = action;
      EXPECT_EQ(RunWith(&fake, args), 1) << action;
      EXPECT_EQ(fake.err.text, message) << action;
      // Nothing looked at after it, let alone changed.
      EXPECT_EQ(fake.Events().back(), "lock " + kLockFile) << action;
      EXPECT_TRUE(fake.lines.empty()) << action;
    }
  }
}

TEST_F(Actions, AnInstanceWhoseParentIsProcessOneLeavesItOut) {
  fake_.world[kGroup] = FakeHost::Directory{};
  // Replaces the entry SetUp made for 812. Process 800 is still in the world, so its absence from
  // the steps comes from no longer being the parent.
  fake_.AddProcess(812, 1, {815, 816});
  EXPECT_EQ(RunWith(&fake_, Add("quota")), 0);
  EXPECT_EQ(fake_.lines, AllSteps("100000", 800));
}

// The steps on a unified host without systemd whose root hands cpu down
// already, the group missing: a group of the tool's own.
Lines UnifiedSteps() {
  Lines lines;
  for (PidType pid : kMembers) {
    // cpu.max takes the quota and the period in one write: 100000 us in each 100000 us is one CPU.
    // That makes four lines a member, mkdir included, as on v1 with a missing group.
    lines.insert(lines.end(),
                 {"sudo mkdir /sys/fs/cgroup/orvane_80/",
                  "sudo bash -c 'echo \"11\" > /sys/fs/cgroup/orvane_80/cpu.weight'",
                  "sudo bash -c 'echo \"100000 100000\" > /sys/fs/cgroup/orvane_80/cpu.max'",
                  "sudo bash -c 'echo \"" + std::to_string(pid) +
                      "\" >> /sys/fs/cgroup/orvane_80/cgroup.procs'"});
  }
  return lines;
}

struct LayoutCase {
  const char* name;
  int64_t fs_type;  // of /sys/fs/cgroup; 0: the query fails
  Lines lines;
};

TEST_F(Actions, WhichPathEachLayoutTakes) {
  const LayoutCase cases[] = {
      {"v1 and hybrid: a tmpfs", testing_support::kTmpfs, AllSteps("100000")},
      {"a v1 hierarchy mounted there", testing_support::kCgroupV1, AllSteps("100000")},
      {"the query failed", 0, AllSteps("100000")},
      // With a folder named cpu in the unified tree, and the group there:
      // nothing is made in it.
      {"unified, no systemd", testing_support::kCgroupV2, UnifiedSteps()},
  };
  for (const LayoutCase& c : cases) {
    FakeHost fake;
    Instance(&fake);
    fake.world[kGroup] = FakeHost::Directory{};
    fake.world["/sys/fs/cgroup"] = FakeHost::Directory{.fs_type = c.fs_type};
    // These two files are present for every layout, yet the first three cases still expect the v1
    // steps: the file system type picks the path, not the presence of unified files.
    fake.world["/sys/fs/cgroup/cgroup.controllers"] = "cpu memory\n";
    fake.world["/sys/fs/cgroup/cgroup.subtree_control"] = "cpu memory\n";
    // Must follow the assignment of the Directory, which it replaces. A failed query is not an
    // error of the run: it takes the v1 path and says nothing.
    if (c.fs_type == 0) fake.world["/sys/fs/cgroup"] = EACCES;
    EXPECT_EQ(RunWith(&fake, Add("quota")), 0) << c.name;
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    EXPECT_EQ(fake.err.text, "") << c.name;
  }
}

struct DeleteCase {
  const char* name;
  std::vector<std::string> args;
  bool group;  // the group is there
  std::string fail_on;
  std::string fail_advice;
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
  // The driver writes the error's relayed bytes, then its text and a newline, then any advice and
  // a newline. A failed emptying carries "exit status 1" both as relayed bytes and as text, with
  // no newline between, hence "exit status 1exit status 1". A failed removal relays nothing, so
  // its text shows once. After a failed emptying no rmdir is expected: the group still holds
  // processes.
  const DeleteCase cases[] = {
      {"absent group", del, false, "", "", {}, 0, ""},
      {"present group", del, true, "", "", {empty, rmdir}, 0, ""},
      {"the pid file is not read",
       {"--port=80", "-action=delete", "-pidFile", "/nonexistent"},
       true,
       "",
       "",
       {empty, rmdir},
       0,
       ""},
      {"failed emptying is reported twice",
       del,
       true,
       "xargs",
       "",
       {empty},
       1,
       "exit status 1exit status 1\n"},
      {"failed removal", del, true, "rmdir", "", {empty, rmdir}, 1, "exit status 1\n"},
      // A refusal's advice comes once, on a line of its own.
      {"failed emptying with advice",
       del,
       true,
       "xargs",
       "do this",
       {empty},
       1,
       "exit status 1exit status 1\ndo this\n"},
      {"failed removal with advice",
       del,
       true,
       "rmdir",
       "do this",
       {empty, rmdir},
       1,
       "exit status 1\ndo this\n"},
  };
  for (const DeleteCase& c : cases) {
    // No processes are added: a "delete" works from the port alone.
    FakeHost fake;
    if (c.group) fake.world[kGroup] = FakeHost::Directory{};
    fake.fail_on = c.fail_on;
    fake.fail_advice = c.fail_advice;
    EXPECT_EQ(RunWith(&fake, c.args), c.status) << c.name;
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    EXPECT_EQ(fake.err.text, c.err) << c.name;
    const Lines& events = fake.Events();
    // Guards the indexing below; as an ASSERT it ends the whole test, later cases included.
    ASSERT_GE(events.size(), 3u) << c.name;
    // The controller is made before the lock is taken, so this query precedes it. In an "add" the
    // lock comes first of all.
    EXPECT_EQ(events[0], "statfs /sys/fs/cgroup") << c.name;
    EXPECT_EQ(events[1], kLock) << c.name;
    EXPECT_EQ(events[2], "stat " + kGroup) << c.name;
    EXPECT_EQ(events.back(), kUnlock) << c.name;
  }
}

// At 100000 us a CPU, 92233720368547 CPUs give 9223372036854700000, which still fits in an
// int64_t; one CPU more passes the maximum of 9223372036854775807. The limit is checked before the
// action is chosen, so a "delete" with no group to remove is enough to test it.
TEST(Run, TheLargestCpuNumsIsTaken) {
  for (const char* mode : {"quota", "share"}) {
    FakeHost fake;
    EXPECT_EQ(RunWith(&fake, {"-port", "80", "-action", "delete", "-cpu_nums", "92233720368547",
                              "-control_mode", mode}),
              0)
        << mode;
    EXPECT_EQ(fake.err.text, "") << mode;
  }
}

TEST(Run, EveryDigitPassesThePortCheck) {
  FakeHost fake;
  // The number is far above 65535 and is still taken: this check is on the digits, not on a range.
  // -cpu_nums is given only to reach the three flags a run needs.
  EXPECT_EQ(RunWith(&fake, {"-port", "1234567890", "-action", "delete", "-cpu_nums", "1"}), 0);
  EXPECT_EQ(fake.err.text, "");
  EXPECT_EQ(fake.Events(),
            (Lines{"statfs /sys/fs/cgroup", "lock /run/lock/cgroup2orvane.test/1234567890.lock",
                   "stat /sys/fs/cgroup/cpu/orvane_1234567890", "stat /run/systemd/system",
                   "unlock /run/lock/cgroup2orvane.test/1234567890.lock"}));
}

TEST_F(Actions, EveryDescriptorTheRunHoldsIsCloseOnExec) {
  // With the real lock, held while the steps run.
  cgroup::Host host = fake_.Host();
  if (::geteuid() != 0) GTEST_SKIP() << "the lock folder must be root's: run as root";
  host.lock = host::LockExclusive;
  // Nobody else holds this lock; the short deadline keeps a fault in locking from hanging the
  // test.
  host.lock_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  host.lock_folder = dir_.path() + "/locks";
  ASSERT_EQ(::mkdir(host.lock_folder.c_str(), 0770), 0);
  // Taken before the run, so that descriptors the test program itself was started with do not
  // count against the tool.
  const std::vector<int> before = testing_support::InheritableDescriptors();
  std::vector<int> during;
  // Replaces the fake's step in this copy of the host. `during` keeps what the latest step saw, at
  // a time when the lock file is open; a descriptor in it that is not in `before` would be passed
  // on to a step's shell.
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

// A process that holds the lock on `path` until `until`; its pid.
pid_t HoldUntil(const std::string& path, std::chrono::steady_clock::time_point until) {
  // The pipe makes the caller wait until the child has tried for the lock; without it Run could
  // get there first and find the lock free.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  // A second process is needed because these record locks belong to a process: one taken here
  // would not stand in the way of Run in the same process.
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    // Zeroed start and length cover the whole file, however long it grows.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const char byte = fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    std::this_thread::sleep_until(until);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // With the write end closed on this side, a child that dies before reporting gives an end of
  // file here instead of a wait without end. A child that reports 'n' counts as a failure too.
  const bool held = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
  ::close(ready[0]);
  return held ? holder : -1;
}

// A "delete" that waits for its port's lock has only what is left of the
// run's one deadline for its unit's: the port's holder lets go half way,
// the unit's holder a quarter past the deadline. A deadline of each lock's
// own would have waited the unit's holder out.
TEST(Run, ThePortsLockAndTheUnitsShareOneDeadline) {
  if (::geteuid() != 0) GTEST_SKIP() << "the lock folder must be root's: run as root";
  testing_support::TempDir dir;
  FakeHost fake;
  fake.Unified();
  // This record ties port 80 to app.service, which gives the "delete" a second lock to take after
  // the port's own.
  fake.world["/run/cgroup2orvane/app.service"] = "port=80\nCPUWeight=46\n";
  cgroup::Host host = fake.Host();
  host.lock = host::LockExclusive;
  host.lock_folder = dir.path() + "/locks";
  // Made before the holders start, as each creates its lock file inside it.
  ASSERT_EQ(::mkdir(host.lock_folder.c_str(), 0770), 0);
  const auto wait = std::chrono::milliseconds(2000);
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Times from `start`: the port's lock is free at 1000 ms, the deadline is 2000 ms and the unit's
  // lock is free at 2500 ms. Sharing the deadline, the run gives up at 2000 ms. A fresh 2000 ms
  // for the unit's lock would last until 3000 ms, outlive its holder and let the run succeed.
  host.lock_deadline = start + wait;
  const pid_t port = HoldUntil(host.lock_folder + "/80.lock", start + wait / 2);
  const pid_t unit = HoldUntil(host.lock_folder + "/app.service.lock", start + wait * 5 / 4);
  ASSERT_GT(port, 0);
  ASSERT_GT(unit, 0);
  const int status =
      orvane::Run({"prog", "-port", "80", "-action", "delete", "-cpu_nums", "1"}, host);
  ::waitpid(port, nullptr, 0);
  ::waitpid(unit, nullptr, 0);
  EXPECT_EQ(status, 1);
  // Only the unit's lock is named, with its holder's pid, so the port's lock was gained. The "60
  // s" is fixed wording and appears here although the deadline is 2 s.
  EXPECT_EQ(fake.err.text, "lock " + host.lock_folder + "/app.service.lock: held by pid " +
                               std::to_string(unit) +
                               "; this run has waited 60 s for its locks; run again once that run "
                               "has ended\n");
  EXPECT_EQ(fake.lines, Lines{});
}

TEST(ParseControlMode, OnlyExactlyQuotaIsQuotaMode) {
  EXPECT_EQ(parseControlMode("quota"), cgroup::ControlMode::TypeCPUQuotaMode);
  // Other case, a trailing blank or a longer word is not refused but silently means share mode,
  // where no cap is set.
  for (const char* text : {"share", "Quota", "quota ", "", "QUOTA", "quotas"}) {
    EXPECT_EQ(parseControlMode(text), cgroup::ControlMode::TypeCPUShareMode) << text;
  }
}

}  // namespace
}  // namespace orvane
