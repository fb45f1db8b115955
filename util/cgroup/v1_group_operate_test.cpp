#include "util/cgroup/v1_group_operate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "testing/fake_host.h"

namespace cgroup {
namespace {

using testing_support::FakeHost;
using Lines = std::vector<std::string>;

// The group for port 80 with one CPU asked for, on the fake's 8 CPUs.
CGroupsCPUOps Ops(FakeHost* fake, ControlMode mode) {
  return {fake->Host(), InitCGroupsCPUOps(1, mode, "80", fake->logical_cpus).value()};
}

// The paths of the group for port 80, spelled out.
const std::string kGroup = "/sys/fs/cgroup/cpu/orvane_80";
const std::string kMkdir = "sudo mkdir /sys/fs/cgroup/cpu/orvane_80/";
const std::string kShares118 =
    "sudo bash -c 'echo \"118\" > /sys/fs/cgroup/cpu/orvane_80/cpu.shares'";
const std::string kNoQuota =
    "sudo bash -c 'echo \"-1\" > /sys/fs/cgroup/cpu/orvane_80/cpu.cfs_quota_us'";
const std::string kQuota100000 =
    "sudo bash -c 'echo \"100000\" > /sys/fs/cgroup/cpu/orvane_80/cpu.cfs_quota_us'";
std::string Attach(const std::string& pid) {
  return "sudo bash -c 'echo \"" + pid + "\" >> /sys/fs/cgroup/cpu/orvane_80/cgroup.procs'";
}
const std::string kEmpty =
    "sudo bash -c 'cat /sys/fs/cgroup/cpu/orvane_80/tasks | xargs -i echo {} >> "
    "/sys/fs/cgroup/cpu/tasks'";
const std::string kRmdir = "sudo rmdir /sys/fs/cgroup/cpu/orvane_80";

constexpr ControlMode kShare = ControlMode::TypeCPUShareMode;
constexpr ControlMode kQuota = ControlMode::TypeCPUQuotaMode;

// What a status query of the group finds.
enum class Group { kPresent, kMissing, kRefused };

// `fake` with the group as `group` says and the processes of `pids`, less
// those of `exited`; the pids of `replaced` now name other processes.
void Populate(FakeHost* fake, Group group, const std::vector<PidType>& pids,
              const std::vector<PidType>& exited, const std::vector<PidType>& replaced = {}) {
  if (group == Group::kPresent) fake->world[kGroup] = FakeHost::Directory{};
  if (group == Group::kRefused) fake->world[kGroup] = EACCES;
  for (PidType pid : pids) {
    if (std::find(exited.begin(), exited.end(), pid) == exited.end()) fake->AddProcess(pid, 1);
  }
  for (PidType pid : replaced)
    fake->ReplaceProcess(pid);
}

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
    Populate(&fake, c.group, c.pids, c.exited, c.replaced);
    fake.fail_on = c.fail_on;
    const errors::Status status = Ops(&fake, c.mode).AddHierarchy(FakeHost::Members(c.pids));
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    EXPECT_EQ(status.ok() ? "" : status.error().text, c.error) << c.name;
    // A failed step has relayed its own capture; the operation adds nothing.
    EXPECT_EQ(fake.err.text, "") << c.name;
  }
}

TEST(AddHierarchy, AMemberIsAskedForBeforeItsFirstStepAndRightBeforeItsAttach) {
  FakeHost fake;
  Populate(&fake, Group::kMissing, {812}, {});
  ASSERT_TRUE(Ops(&fake, kShare).AddHierarchy(FakeHost::Members({812})).ok());
  EXPECT_EQ(fake.Events(),
            (Lines{"stat " + kGroup, "read /proc/812/stat", "step " + kMkdir, "step " + kShares118,
                   "step " + kNoQuota, "read /proc/812/stat", "step " + Attach("812")}));
}

TEST(AddHierarchy, APidTakenDuringTheSettingsStepsIsNotAttached) {
  FakeHost fake;
  Populate(&fake, Group::kPresent, {812, 815}, {});
  fake.on_step = [&fake](const std::string& line) {
    if (line == kNoQuota && fake.lines.size() == 5) fake.ReplaceProcess(815);
  };
  ASSERT_TRUE(Ops(&fake, kShare).AddHierarchy(FakeHost::Members({812, 815})).ok());
  EXPECT_EQ(fake.lines, (Lines{kShares118, kNoQuota, Attach("812"), kShares118, kNoQuota}));
}

struct RemoveCase {
  const char* name;
  Group group;
  std::string fail_on;
  Lines lines;
  std::string error;
};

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
    const errors::Status status = Ops(&fake, kShare).RemoveHierarchy(FakeHost::Members({1, 2, 3}));
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    EXPECT_EQ(status.ok() ? "" : status.error().text, c.error) << c.name;
    // Only the driver reports.
    EXPECT_EQ(fake.err.text, "") << c.name;
  }
}

TEST(DetachProcFromSubCgroup, LineUsesTheFixedControllerPaths) {
  FakeHost fake;
  ASSERT_TRUE(detachProcFromSubCgroup("orvane_80", fake.Host().step).ok());
  EXPECT_EQ(fake.lines, Lines{kEmpty});
}

}  // namespace
}  // namespace cgroup
