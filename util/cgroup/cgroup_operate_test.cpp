/*
 * Tests the CPU settings, the choice of controller and the group's shell lines against a fake host
 * that records the lines instead of running them. SettingsForCPUs turns its arguments into numbers
 * and a group name; InitCGroupsCPUOps puts the like into a controller, and it has to run before
 * AddHierarchy or RemoveHierarchy, which build their lines from it. The fake keeps the shell lines
 * in lines, the queries and steps in their common order in events, and what an operation writes
 * itself in err. Lines are compared as whole strings, so a changed space or quote fails a test.
 */
#include "util/cgroup/cgroup_operate.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/fake_host.h"

namespace cgroup {
namespace {

using testing_support::FakeHost;
using Lines = std::vector<std::string>;

struct SettingsCase {
  int64_t cpu_nums;
  int64_t logical;
  int64_t quota;
  int64_t shares;
};

TEST(SettingsForCPUs, SharesAndQuotaTable) {
  // The shares are CPUs * 950 / logical CPUs, truncated: 3 of 64 gives 2850 / 64 = 44, and 1 of
  // 951 drops to 0. Counts of 0 and -3 stand for 4 CPUs, so both give 3800 / 16 = 237. In the last
  // row the quota is just below INT64_MAX; one more CPU at 100000 would overflow it.
  const SettingsCase cases[] = {
      {1, 8, 100000, 118},
      {2, 8, 200000, 237},
      {4, 4, 400000, 950},
      {1, 1, 100000, 950},
      {3, 64, 300000, 44},
      {0, 16, 400000, 237},
      {-3, 16, 400000, 237},
      {6, 4, 600000, 1425},
      {1, 950, 100000, 1},
      {1, 951, 100000, 0},
      {92233720368547, 1, 9223372036854700000, 87622034350119650},
  };
  for (const SettingsCase& c : cases) {
    const CPUGroupSettings settings =
        SettingsForCPUs(c.cpu_nums, TypeCPUQuotaMode, "80", c.logical);
    EXPECT_EQ(settings.quota, c.quota) << c.cpu_nums << " of " << c.logical;
    EXPECT_EQ(settings.shares, c.shares) << c.cpu_nums << " of " << c.logical;
  }
}

TEST(SettingsForCPUs, ModeIsKeptAndThePortNamesTheGroup) {
  // The mode is a plain number here, and one such as -7 is kept as it is, not refused or mapped to
  // another.
  for (long mode : {0L, 1L, 2L, 3L, -7L}) {
    EXPECT_EQ(SettingsForCPUs(1, mode, "80", 8).mode, mode);
  }
  EXPECT_EQ(SettingsForCPUs(1, 1, "80", 8).identifier, "orvane_80");
  EXPECT_EQ(SettingsForCPUs(1, 1, "", 8).identifier, "orvane_");
}

TEST(InitCGroupsCPUOps, UsesTheHostsLogicalCPUs) {
  FakeHost fake;
  fake.logical_cpus = 16;
  CGroupsCPUOps ops(fake.Host());
  // The -3 becomes 4 CPUs, so the quota is 400000 and the shares are 3800 / 16 = 237; the 16 can
  // only have come from the fake. Reading that count leaves no event.
  ops.InitCGroupsCPUOps(-3, 7, "8080");
  EXPECT_EQ(ops.Mode, 7);
  EXPECT_EQ(ops.QuotaModeArg, 400000);
  EXPECT_EQ(ops.ShareModeArg, 237);
  EXPECT_EQ(ops.Identifier, "orvane_8080");
  EXPECT_TRUE(fake.events.empty());
}

TEST(NewCGroupOps, OnlyExactlyCpuHasAController) {
  FakeHost fake;
  EXPECT_NE(dynamic_cast<CGroupsCPUOps*>(NewCGroupOps("cpu", fake.Host()).get()), nullptr);
  // Near misses in case, spacing and length: the kind is compared whole, without trimming or
  // folding. An unknown kind yields a null pointer, which a caller has to test before use.
  for (const char* kind : {"CPU", "Cpu", " cpu", "cpu ", "cpus", "cpuacct", "", "memory"}) {
    EXPECT_EQ(NewCGroupOps(kind, fake.Host()), nullptr) << kind;
  }
}

// The paths of the group for port 80, spelled out.
const std::string kGroup = "/sys/fs/cgroup/cpu/orvane_80";
// The path ends in a slash here but not in the rmdir line below; both spellings are part of what
// the tables compare.
const std::string kMkdir = "sudo mkdir /sys/fs/cgroup/cpu/orvane_80/";
// 118 is 950 / 8 truncated, so the tables that leave logical_cpus alone depend on the fake
// starting with 8 CPUs.
const std::string kShares118 =
    "sudo bash -c 'echo \"118\" > /sys/fs/cgroup/cpu/orvane_80/cpu.shares'";
// A quota of -1 means no limit to the kernel. Writing it in the modes without a cap clears a quota
// that an earlier run may have left in the group.
const std::string kNoQuota =
    "sudo bash -c 'echo \"-1\" > /sys/fs/cgroup/cpu/orvane_80/cpu.cfs_quota_us'";
const std::string kQuota100000 =
    "sudo bash -c 'echo \"100000\" > /sys/fs/cgroup/cpu/orvane_80/cpu.cfs_quota_us'";
// One id goes into cgroup.procs per write, and the kernel then moves the process with all its
// threads.
std::string Attach(const std::string& pid) {
  return "sudo bash -c 'echo \"" + pid + "\" >> /sys/fs/cgroup/cpu/orvane_80/cgroup.procs'";
}
// xargs runs one echo per id, because the kernel takes a single id per write. The members go to
// the parent first, since rmdir fails on a group that still has some.
const std::string kEmpty =
    "sudo bash -c 'cat /sys/fs/cgroup/cpu/orvane_80/tasks | xargs -i echo {} >> "
    "/sys/fs/cgroup/cpu/tasks'";
const std::string kRmdir = "sudo rmdir /sys/fs/cgroup/cpu/orvane_80";

struct AddCase {
  const char* name;
  long mode;
  bool group_missing;
  std::vector<PidType> pids;
  std::vector<PidType> exited;  // members whose /proc entry is gone
  // Text found in the shell line that is to fail; empty lets all of them succeed. The failing line
  // is still recorded, so it ends the expected lines.
  std::string fail_on;
  Lines lines;
  std::string error;  // empty on success
};

TEST(AddHierarchy, Table) {
  const AddCase cases[] = {
      {"empty set", TypeCPUShareMode, true, {}, {}, "", {}, ""},
      {"missing group, share mode: the recorder creates nothing, so it stays missing",
       TypeCPUShareMode,
       true,
       {812, 815, 816},
       {},
       "",
       {kMkdir, kShares118, kNoQuota, Attach("812"), kMkdir, kShares118, kNoQuota, Attach("815"),
        kMkdir, kShares118, kNoQuota, Attach("816")},
       ""},
      {"present group, quota mode, the set taken as it comes",
       TypeCPUQuotaMode,
       false,
       {812, 812},
       {},
       "",
       {kShares118, kQuota100000, Attach("812"), kShares118, kQuota100000, Attach("812")},
       ""},
      {"mode 0 lifts the quota",
       0,
       false,
       {812},
       {},
       "",
       {kShares118, kNoQuota, Attach("812")},
       ""},
      {"mode 3 lifts the quota",
       3,
       false,
       {812},
       {},
       "",
       {kShares118, kNoQuota, Attach("812")},
       ""},
      {"failing creation stops everything",
       TypeCPUQuotaMode,
       true,
       {812, 815},
       {},
       "mkdir",
       {kMkdir},
       "exit status 1"},
      {"failure at the second process stops there",
       TypeCPUShareMode,
       false,
       {11, 22, 33},
       {},
       "\"22\" >>",
       {kShares118, kNoQuota, Attach("11"), kShares118, kNoQuota, Attach("22")},
       "exit status 1"},
      {"a member that has exited is passed over without a step",
       TypeCPUShareMode,
       true,
       {812, 815, 816},
       {815},
       "",
       {kMkdir, kShares118, kNoQuota, Attach("812"), kMkdir, kShares118, kNoQuota, Attach("816")},
       ""},
  };
  for (const AddCase& c : cases) {
    FakeHost fake;
    // Only this makes the group look missing. The fake's answer does not change after a recorded
    // mkdir, hence the mkdir before each attached process in the first rows.
    if (c.group_missing) fake.stat_errors[kGroup] = ENOENT;
    for (PidType pid : c.exited)
      fake.stat_errors["/proc/" + std::to_string(pid)] = ENOENT;
    fake.fail_on = c.fail_on;
    CGroupsCPUOps ops(fake.Host());
    // One CPU: quota mode writes 100000, the other modes write -1, and the shares are 118 in
    // either case.
    ops.InitCGroupsCPUOps(1, c.mode, "80");
    const errors::Status status = ops.AddHierarchy(c.pids);
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    EXPECT_EQ(status.ok() ? "" : status.error().text, c.error) << c.name;
    // A failed step has relayed its own capture; the operation adds nothing.
    EXPECT_EQ(fake.err.text, "") << c.name;
  }
}

TEST(AddHierarchy, AMemberIsAskedForRightBeforeItsFirstStep) {
  FakeHost fake;
  fake.stat_errors[kGroup] = ENOENT;
  CGroupsCPUOps ops(fake.Host());
  ops.InitCGroupsCPUOps(1, TypeCPUShareMode, "80");
  ASSERT_TRUE(ops.AddHierarchy({812}).ok());
  // The indexing below needs these entries. Unlike lines, events shows queries between steps: the
  // group is asked for first, then the process, and only then does mkdir run, so an exited process
  // leaves no group behind.
  ASSERT_GE(fake.events.size(), 3u);
  EXPECT_EQ(fake.events[0], "stat " + kGroup);
  EXPECT_EQ(fake.events[1], "stat /proc/812");
  EXPECT_EQ(fake.events[2], "step " + kMkdir);
}

struct RemoveCase {
  const char* name;
  // The errno that a stat of the group reports; 0 stands for success. Only ENOENT counts as
  // absent, so EACCES still leads to both lines.
  int group_stat;
  std::string fail_on;
  Lines lines;
  std::string error;
  std::string relayed;  // written by the operation itself
};

TEST(RemoveHierarchy, Table) {
  const RemoveCase cases[] = {
      {"absent group", ENOENT, "", {}, "", ""},
      {"present group", 0, "", {kEmpty, kRmdir}, "", ""},
      {"a refused query counts as present", EACCES, "", {kEmpty, kRmdir}, "", ""},
      // Bare: the driver reports the same text again on a line of its own.
      {"failed emptying", 0, "xargs", {kEmpty}, "exit status 1", "exit status 1"},
      {"failed removal", 0, "rmdir", {kEmpty, kRmdir}, "exit status 1", ""},
  };
  for (const RemoveCase& c : cases) {
    FakeHost fake;
    fake.stat_errors[kGroup] = c.group_stat;
    fake.fail_on = c.fail_on;
    CGroupsCPUOps ops(fake.Host());
    ops.InitCGroupsCPUOps(1, TypeCPUShareMode, "80");
    // The list is never looked at.
    const errors::Status status = ops.RemoveHierarchy({1, 2, 3});
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    // A failed emptying ends the operation before rmdir, which could not succeed with members left
    // in the group.
    EXPECT_EQ(status.ok() ? "" : status.error().text, c.error) << c.name;
    EXPECT_EQ(fake.err.text, c.relayed) << c.name;
  }
}

// The free function needs only a group name and a step to run, so no controller is set up and the
// name is passed complete, prefix included.
TEST(DetachProcFromSubCgroup, LineUsesTheFixedControllerPaths) {
  FakeHost fake;
  ASSERT_TRUE(detachProcFromSubCgroup("orvane_80", fake.Host().step).ok());
  EXPECT_EQ(fake.lines, Lines{kEmpty});
}

}  // namespace
}  // namespace cgroup
