/*
 * Runs the v1 group's add and delete against a fake host and compares the exact shell lines, their
 * order and the error text. A test fills the fake's file tree and processes, builds the operation
 * with Ops, runs it, and then reads back what the fake recorded. By default a recorded line
 * changes nothing in the fake, so a missing group is still missing for the next process. The burst
 * tests add the group's earlier period and burst files, because the lines to expect depend on what
 * the group held.
 */
#include "util/cgroup/v1_group_operate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "testing/fake_host.h"

namespace cgroup {
namespace {

using testing_support::FakeHost;
using Lines = std::vector<std::string>;

const port::Port kPort = testing_support::PortOf("80");

// The group for port 80 with one CPU asked for, on the fake's 8 CPUs.
CGroupsCPUOps Ops(FakeHost* fake, ControlMode mode) {
  // value() takes the settings as valid; a test of refused settings cannot go through this helper.
  return {fake->Host(), kPort, InitCGroupsCPUOps(1, mode, fake->logical_cpus).value(), kV1Group};
}

// The paths of the group for port 80, spelled out.
const std::string kGroup = "/sys/fs/cgroup/cpu/orvane_80";
const std::string kMkdir = "sudo mkdir /sys/fs/cgroup/cpu/orvane_80/";
// The share counts expected in these tests fit 950 * CPUs / logical CPUs, rounded down: one CPU of
// 8 gives 950 / 8 = 118.
const std::string kShares118 =
    "sudo bash -c 'echo \"118\" > /sys/fs/cgroup/cpu/orvane_80/cpu.shares'";
// Share mode writes -1 instead of leaving the file alone, so a quota from an earlier run in quota
// mode does not stay in force.
const std::string kNoQuota =
    "sudo bash -c 'echo \"-1\" > /sys/fs/cgroup/cpu/orvane_80/cpu.cfs_quota_us'";
// One CPU for the default period of 100000 microseconds.
const std::string kQuota100000 =
    "sudo bash -c 'echo \"100000\" > /sys/fs/cgroup/cpu/orvane_80/cpu.cfs_quota_us'";
std::string Attach(const std::string& pid) {
  return "sudo bash -c 'echo \"" + pid + "\" >> /sys/fs/cgroup/cpu/orvane_80/cgroup.procs'";
}
// The kernel takes one pid per write, so xargs starts an echo for each task instead of passing the
// whole list at once.
const std::string kEmpty =
    "sudo bash -c 'cat /sys/fs/cgroup/cpu/orvane_80/tasks | xargs -i echo {} >> "
    "/sys/fs/cgroup/cpu/tasks'";
// The kernel refuses to remove a group that still has tasks, which is why this line comes after
// the emptying one.
const std::string kRmdir = "sudo rmdir /sys/fs/cgroup/cpu/orvane_80";

constexpr ControlMode kShare = ControlMode::TypeCPUShareMode;
constexpr ControlMode kQuota = ControlMode::TypeCPUQuotaMode;

// What a status query of the group finds.
enum class Group { kPresent, kMissing, kRefused };

// `fake` with the group as `group` says and the processes of `pids`, less
// those of `exited`; the pids of `replaced` now name other processes.
void Populate(FakeHost* fake, Group group, const std::vector<PidType>& pids,
              const std::vector<PidType>& exited, const std::vector<PidType>& replaced = {}) {
  // A missing group needs no entry: a path that the fake's world lacks does not exist.
  if (group == Group::kPresent) fake->world[kGroup] = FakeHost::Directory{};
  // An errno in place of a file or folder makes the query fail with that error, which is not the
  // same as finding nothing.
  if (group == Group::kRefused) fake->world[kGroup] = EACCES;
  for (PidType pid : pids) {
    // An exited pid stays in the member list passed to the operation but gets no process here, as
    // if it ended after the list was made.
    if (std::find(exited.begin(), exited.end(), pid) == exited.end()) fake->AddProcess(pid, 1);
  }
  for (PidType pid : replaced)
    fake->ReplaceProcess(pid);
}

// One run of "add". `fail_on` is a piece of the line that shall fail, so "mkdir" or "\"22\" >>"
// picks out a single step; empty lets each step succeed. `lines` includes the failed line itself,
// since the fake records it.
struct AddCase {
  const char* name;
  ControlMode mode;
  Group group;
  std::vector<PidType> pids;
  std::vector<PidType> exited;    // members whose /proc entry is gone
  std::vector<PidType> replaced;  // members whose pid another process has now
  std::string fail_on;
  Lines lines;
  std::string error;  // empty on success
};

// Each process takes a full round of its own: the group's creation if it is missing, shares,
// quota, attach. That is why the settings lines repeat, and why the set {812, 812} gives two equal
// rounds.
TEST(AddHierarchy, Table) {
  const AddCase cases[] = {
      {"empty set", kShare, Group::kMissing, {}, {}, {}, "", {}, ""},
      {"missing group, share mode: the recorder creates nothing, so it stays missing",
       kShare,
       Group::kMissing,
       {812, 815, 816},
       {},
       {},
       "",
       {kMkdir, kShares118, kNoQuota, Attach("812"), kMkdir, kShares118, kNoQuota, Attach("815"),
        kMkdir, kShares118, kNoQuota, Attach("816")},
       ""},
      {"present group, quota mode, the set taken as it comes",
       kQuota,
       Group::kPresent,
       {812, 812},
       {},
       {},
       "",
       {kShares118, kQuota100000, Attach("812"), kShares118, kQuota100000, Attach("812")},
       ""},
      {"a group whose query is refused is not made",
       kShare,
       Group::kRefused,
       {812},
       {},
       {},
       "",
       {kShares118, kNoQuota, Attach("812")},
       ""},
      {"failing creation stops everything",
       kQuota,
       Group::kMissing,
       {812, 815},
       {},
       {},
       "mkdir",
       {kMkdir},
       "exit status 1"},
      {"failure at the second process stops there",
       kShare,
       Group::kPresent,
       {11, 22, 33},
       {},
       {},
       "\"22\" >>",
       {kShares118, kNoQuota, Attach("11"), kShares118, kNoQuota, Attach("22")},
       "exit status 1"},
      {"a member that has exited is passed over without a step",
       kShare,
       Group::kMissing,
       {812, 815, 816},
       {815},
       {},
       "",
       {kMkdir, kShares118, kNoQuota, Attach("812"), kMkdir, kShares118, kNoQuota, Attach("816")},
       ""},
      {"a member whose pid another process has taken is passed over",
       kShare,
       Group::kPresent,
       {812, 815, 816},
       {},
       {815},
       "",
       {kShares118, kNoQuota, Attach("812"), kShares118, kNoQuota, Attach("816")},
       ""},
  };
  for (const AddCase& c : cases) {
    FakeHost fake;
    // The processes must be in place before AddHierarchy runs, since it looks each member up in
    // /proc.
    Populate(&fake, c.group, c.pids, c.exited, c.replaced);
    fake.fail_on = c.fail_on;
    PassedOver passed_over;
    const errors::Status status =
        Ops(&fake, c.mode).AddHierarchy(FakeHost::Members(c.pids), &passed_over);
    // Comparing the whole list also proves that nothing ran after a failed step and that a skipped
    // member left no settings lines behind.
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    // A group of the tool's own does without nothing it would pass over.
    EXPECT_TRUE(passed_over.empty()) << c.name;
    EXPECT_EQ(status.ok() ? "" : status.error().text, c.error) << c.name;
    // A failed step has relayed its own capture; the operation adds nothing.
    EXPECT_EQ(fake.err.text, "") << c.name;
  }
}

// The first read keeps an exited member from causing any step. The second, after the settings
// steps, catches a pid that changed hands while they ran.
TEST(AddHierarchy, AMemberIsAskedForBeforeItsFirstStepAndRightBeforeItsAttach) {
  FakeHost fake;
  Populate(&fake, Group::kMissing, {812}, {});
  PassedOver passed_over;
  ASSERT_TRUE(Ops(&fake, kShare).AddHierarchy(FakeHost::Members({812}), &passed_over).ok());
  EXPECT_EQ(fake.Events(),
            (Lines{"stat " + kGroup, "read /proc/812/stat", "step " + kMkdir, "step " + kShares118,
                   "step " + kNoQuota, "read /proc/812/stat", "step " + Attach("812")}));
}

TEST(AddHierarchy, APidTakenDuringTheSettingsStepsIsNotAttached) {
  FakeHost fake;
  Populate(&fake, Group::kPresent, {812, 815}, {});
  fake.on_step = [&fake](const std::string& line) {
    // The same quota line is written for both members, so the count tells them apart: it is the
    // 2nd line for 812 and the 5th for 815. At the 5th, 815 has passed its first check but not yet
    // the one before its attach.
    if (line == kNoQuota && fake.lines.size() == 5) fake.ReplaceProcess(815);
  };
  PassedOver passed_over;
  ASSERT_TRUE(Ops(&fake, kShare).AddHierarchy(FakeHost::Members({812, 815}), &passed_over).ok());
  // The settings written for 815 stay, as they belong to the group and not to the process. The run
  // still succeeds.
  EXPECT_EQ(fake.lines, (Lines{kShares118, kNoQuota, Attach("812"), kShares118, kNoQuota}));
}

struct RemoveCase {
  const char* name;
  Group group;
  std::string fail_on;
  Lines lines;
  std::string error;
};

// A failed emptying ends the run before rmdir. A refused query still runs both lines: treating it
// as absent could leave a group behind unnoticed.
TEST(RemoveHierarchy, Table) {
  const RemoveCase cases[] = {
      {"absent group", Group::kMissing, "", {}, ""},
      {"present group", Group::kPresent, "", {kEmpty, kRmdir}, ""},
      {"a refused query counts as present", Group::kRefused, "", {kEmpty, kRmdir}, ""},
      {"failed emptying: the text twice",
       Group::kPresent,
       "xargs",
       {kEmpty},
       "exit status 1exit status 1"},
      {"failed removal", Group::kPresent, "rmdir", {kEmpty, kRmdir}, "exit status 1"},
  };
  for (const RemoveCase& c : cases) {
    FakeHost fake;
    Populate(&fake, c.group, {}, {});
    fake.fail_on = c.fail_on;
    // The list is never looked at.
    PassedOver passed_over;
    // None of these three pids exists on the fake, and the result is the same as with an empty
    // list: deletion works from the group alone.
    const errors::Status status =
        Ops(&fake, kShare).RemoveHierarchy(FakeHost::Members({1, 2, 3}), &passed_over);
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    EXPECT_EQ(status.ok() ? "" : status.error().text, c.error) << c.name;
    // Only the driver reports.
    EXPECT_EQ(fake.err.text, "") << c.name;
  }
}

// The period and the burst, written only where the group holds others, in an
// order the kernel takes from whatever it held: a burst is lowered before the
// quota and raised after it, so that it never stands above the quota.
struct BurstCase {
  const char* name;
  // The quota to expect is `cpus` * `period`, so 2 CPUs at 10000 give 20000.
  int64_t cpus;
  int64_t period;
  // The burst is counted in CPUs too and scaled by the same period: 1 at 10000 gives 10000.
  int64_t burst_cpus;
  std::optional<std::string> held_period;  // none: the group is missing
  // Used just where `held_period` has a value.
  std::string held_burst;
  Lines lines;
};

// The held burst decides the order. From 400000 down to 0 with a new quota of 100000, the burst
// goes first; from 0 up to 100000 with a quota of 200000, it goes last. A burst or period that
// already has the wanted value gets no line, while shares and quota are written each time.
TEST(AddHierarchy, PeriodAndBurstFromEveryEarlierState) {
  const auto write = [](const std::string& text, const std::string& file) {
    return "sudo bash -c 'echo \"" + text + "\" > /sys/fs/cgroup/cpu/orvane_80/" + file + "'";
  };
  // Two CPUs of 8: 1900 / 8 = 237.5, rounded down.
  const std::string shares = write("237", "cpu.shares");
  const std::string attach = Attach("812");
  const BurstCase cases[] = {
      {"defaults on a group that holds them: today's lines",
       2,
       100000,
       0,
       "100000\n",
       "0\n",
       {shares, write("200000", "cpu.cfs_quota_us"), attach}},
      {"defaults on a new group: no file is read, today's lines",
       2,
       100000,
       0,
       std::nullopt,
       "",
       {kMkdir, shares, write("200000", "cpu.cfs_quota_us"), attach}},
      {"a burst on a group without one: raised after the quota",
       2,
       100000,
       1,
       "100000\n",
       "0\n",
       {shares, write("200000", "cpu.cfs_quota_us"), write("100000", "cpu.cfs_burst_us"), attach}},
      {"a burst on a new group",
       2,
       100000,
       2,
       std::nullopt,
       "",
       {kMkdir, shares, write("200000", "cpu.cfs_quota_us"), write("200000", "cpu.cfs_burst_us"),
        attach}},
      {"the same burst again: not written",
       2,
       100000,
       1,
       "100000\n",
       "100000\n",
       {shares, write("200000", "cpu.cfs_quota_us"), attach}},
      {"a smaller quota than the burst an earlier run left: the burst goes first",
       1,
       100000,
       0,
       "100000\n",
       "400000\n",
       {write("118", "cpu.shares"), write("0", "cpu.cfs_burst_us"),
        write("100000", "cpu.cfs_quota_us"), attach}},
      {"a smaller burst, then a larger one from the same earlier state",
       2,
       100000,
       1,
       "100000\n",
       "200000\n",
       {shares, write("100000", "cpu.cfs_burst_us"), write("200000", "cpu.cfs_quota_us"), attach}},
      {"a shorter period: written before the quota it sizes",
       2,
       10000,
       1,
       "100000\n",
       "0\n",
       {shares, write("10000", "cpu.cfs_period_us"), write("20000", "cpu.cfs_quota_us"),
        write("10000", "cpu.cfs_burst_us"), attach}},
      {"the default period back on a group with another",
       2,
       100000,
       0,
       "10000\n",
       "10000\n",
       {shares, write("0", "cpu.cfs_burst_us"), write("100000", "cpu.cfs_period_us"),
        write("200000", "cpu.cfs_quota_us"), attach}},
  };
  for (const BurstCase& c : cases) {
    FakeHost fake;
    // The burst file at the root of the hierarchy is what shows that the kernel has the feature;
    // without it the cases that ask for a burst would be refused.
    fake.world[std::string(caps::kCPURoot) + "/cpu.cfs_burst_us"] = "0\n";
    fake.AddProcess(812, 1);
    // These files alone make the group count as present, so the cases that hold them expect no
    // mkdir line.
    if (c.held_period) {
      fake.world[kGroup + "/cpu.cfs_period_us"] = *c.held_period;
      fake.world[kGroup + "/cpu.cfs_burst_us"] = c.held_burst;
    }
    const CPUSettings settings =
        InitCGroupsCPUOps(c.cpus, kQuota, fake.logical_cpus, c.period, c.burst_cpus).value();
    CGroupsCPUOps ops(fake.Host(), kPort, settings, kV1Group);
    PassedOver passed_over;
    EXPECT_TRUE(ops.AddHierarchy(FakeHost::Members({812}), &passed_over).ok()) << c.name;
    EXPECT_EQ(fake.lines, c.lines) << c.name;
  }
}

// A burst asked of a kernel that has none is refused before any line.
TEST(AddHierarchy, NoBurstInTheKernelIsRefusedBeforeAnyLine) {
  // The settings are valid in themselves; the refusal comes from AddHierarchy, once it finds no
  // burst file at the root.
  const CPUSettings settings = InitCGroupsCPUOps(2, kQuota, 8, 100000, 1).value();
  FakeHost v1;
  v1.AddProcess(812, 1);
  PassedOver passed_over;
  EXPECT_EQ(CGroupsCPUOps(v1.Host(), kPort, settings, kV1Group)
                .AddHierarchy(FakeHost::Members({812}), &passed_over)
                .error()
                .text,
            "this kernel has no CPU burst (/sys/fs/cgroup/cpu/cpu.cfs_burst_us is missing), so "
            "-cpu_burst cannot be taken; nothing was changed");
  EXPECT_TRUE(v1.lines.empty());
}

// The port names the group: orvane_ and its digits, none for the empty port.
TEST(RemoveHierarchy, ThePortNamesTheGroup) {
  // The fake has neither group, so the deletion stops after its query, and the path in that query
  // shows the name built from the port.
  for (const auto& [port, group] :
       {std::pair<std::string, std::string>{"80", kGroup}, {"", "/sys/fs/cgroup/cpu/orvane_"}}) {
    FakeHost fake;
    PassedOver passed_over;
    const errors::Status status =
        CGroupsCPUOps(fake.Host(), testing_support::PortOf(port),
                      InitCGroupsCPUOps(1, kShare, fake.logical_cpus).value(), kV1Group)
            .RemoveHierarchy({}, &passed_over);
    EXPECT_TRUE(status.ok()) << port;
    // The single query is the whole run: an absent group is a success without any step.
    EXPECT_EQ(fake.Events(), Lines{"stat " + group}) << port;
  }
}

}  // namespace
}  // namespace cgroup
