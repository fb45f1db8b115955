/*
 * Checks the CPU group that the tool makes for a port on a v2 host without systemd, by comparing
 * the exact commands and error texts. The fake host holds the files and folders the controller
 * reads and records each command without applying it, so the group or a handed-down controller
 * exists only where a test seeds it. A command can be made to fail, which shows where the sequence
 * stops.
 */
#include "util/cgroup/unified_group_operate.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "testing/fake_host.h"

namespace cgroup {
namespace {

using testing_support::FakeHost;
using Lines = std::vector<std::string>;

const port::Port kPort = testing_support::PortOf("80");
constexpr ControlMode kShare = ControlMode::TypeCPUShareMode;
constexpr ControlMode kQuota = ControlMode::TypeCPUQuotaMode;

// The group for port 80 on a unified host without systemd, one CPU asked
// for on the fake's 8 CPUs: shares 118, so weight 11.
CGroupsCPUOps UnifiedOps(FakeHost* fake, ControlMode mode) {
  // The settings are worked out here from the fake's CPU count, so a test that wants another count
  // must set it before this call.
  return {fake->Host(), kPort, InitCGroupsCPUOps(1, mode, fake->logical_cpus).value(),
          kUnifiedGroup};
}

const std::string kUnifiedGroupPath = "/sys/fs/cgroup/orvane_80";
const std::string kUnifiedMkdir = "sudo mkdir /sys/fs/cgroup/orvane_80/";
const std::string kDelegate =
    "sudo bash -c 'echo \"+cpu\" > /sys/fs/cgroup/cgroup.subtree_control'";
// Shares of 118 give 118 * 100 / 1024 = 11.5, and the fraction is dropped.
const std::string kWeight11 = "sudo bash -c 'echo \"11\" > /sys/fs/cgroup/orvane_80/cpu.weight'";
const std::string kMaxQuota =
    "sudo bash -c 'echo \"100000 100000\" > /sys/fs/cgroup/orvane_80/cpu.max'";
const std::string kMaxNone =
    "sudo bash -c 'echo \"max 100000\" > /sys/fs/cgroup/orvane_80/cpu.max'";
std::string UnifiedAttach(const std::string& pid) {
  return "sudo bash -c 'echo \"" + pid + "\" >> /sys/fs/cgroup/orvane_80/cgroup.procs'";
}
// cpuset stands before cpu so that a search for the bare text "cpu" would hit the wrong word
// first; the names have to be compared whole.
const std::string kAllControllers = "cpuset cpu io memory hugetlb pids rdma misc\n";

struct UnifiedAddCase {
  const char* name;
  ControlMode mode;
  bool group;             // the group is there
  std::string delegated;  // the root's cgroup.subtree_control
  std::string controllers;
  std::vector<PidType> pids;
  // A piece of the command that should fail, such as "+cpu" for the hand-down; when empty, no
  // command fails.
  std::string fail_on;
  Lines lines;
  std::string error;  // empty on success
};

// The order of the lines is part of the result. The hand-down precedes the weight and the quota
// because the kernel gives a child group its cpu files only once the parent hands the controller
// down, and the process is attached last, so that it enters a group whose limits are set. The
// root's controller list is read before all of this, which is why a root without cpu yields no
// line even when the group is absent.
TEST(AddHierarchy, UnifiedTable) {
  const std::string no_cpu =
      "cgroup v2 host: the root cgroup has no cpu controller to hand to a group of the tool's "
      "(/sys/fs/cgroup/cgroup.controllers holds ";
  const std::string no_cpu_end =
      "), so the tool cannot cap the instance; set its CPU limit through whatever started it, "
      "such as its container; nothing was changed";
  const UnifiedAddCase cases[] = {
      {"missing group, cpu not handed down yet, quota mode",
       kQuota,
       false,
       "",
       kAllControllers,
       {812},
       "",
       {kUnifiedMkdir, kDelegate, kWeight11, kMaxQuota, UnifiedAttach("812")},
       ""},
      {"group there and cpu handed down, share mode",
       kShare,
       true,
       "cpu memory pids\n",
       kAllControllers,
       {812},
       "",
       {kWeight11, kMaxNone, UnifiedAttach("812")},
       ""},
      {"two members: the recorder changes nothing, so the second asks again",
       kQuota,
       false,
       "memory\n",
       kAllControllers,
       {812, 815},
       "",
       {kUnifiedMkdir, kDelegate, kWeight11, kMaxQuota, UnifiedAttach("812"), kUnifiedMkdir,
        kDelegate, kWeight11, kMaxQuota, UnifiedAttach("815")},
       ""},
      {"cpuset handed down is not cpu",
       kShare,
       true,
       "cpuset\n",
       "cpuset cpu\n",
       {812},
       "",
       {kDelegate, kWeight11, kMaxNone, UnifiedAttach("812")},
       ""},
      {"a failed hand-down stops there",
       kQuota,
       true,
       "",
       kAllControllers,
       {812},
       "+cpu",
       {kDelegate},
       "exit status 1"},
      {"a root without cpu refuses before any line",
       kQuota,
       false,
       "",
       "cpuset io memory pids\n",
       {812},
       "",
       {},
       no_cpu + "\"cpuset io memory pids\"" + no_cpu_end},
      {"a root with no controller at all",
       kShare,
       true,
       "",
       "",
       {812},
       "",
       {},
       no_cpu + "\"\"" + no_cpu_end},
  };
  for (const UnifiedAddCase& c : cases) {
    FakeHost fake;
    fake.UnifiedWithoutSystemd(c.controllers, c.delegated);
    if (c.group) fake.world[kUnifiedGroupPath] = FakeHost::Directory{};
    for (PidType pid : c.pids)
      fake.AddProcess(pid, 1);
    fake.fail_on = c.fail_on;
    PassedOver passed_over;
    const errors::Status status =
        UnifiedOps(&fake, c.mode).AddHierarchy(FakeHost::Members(c.pids), &passed_over);
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    // A group of the tool's own does without nothing it would pass over.
    EXPECT_TRUE(passed_over.empty()) << c.name;
    EXPECT_EQ(status.ok() ? "" : status.error().text, c.error) << c.name;
    EXPECT_EQ(fake.err.text, "") << c.name;
  }
}

// The members move to the root group before the rmdir, since the kernel does not remove a cgroup
// that still holds processes. A failed move therefore stops the removal, and its error appears
// twice because the message builder joins the text to itself. The member list passed in is empty:
// the group is found by its port.
TEST(RemoveHierarchy, UnifiedTable) {
  const std::string empty =
      "sudo bash -c 'cat /sys/fs/cgroup/orvane_80/cgroup.procs | xargs -i echo {} >> "
      "/sys/fs/cgroup/cgroup.procs'";
  const std::string rmdir = "sudo rmdir /sys/fs/cgroup/orvane_80";
  struct RemoveCase {
    const char* name;
    bool group;  // the group is there
    std::string fail_on;
    Lines lines;
    std::string error;
  };
  const RemoveCase cases[] = {
      {"absent group", false, "", {}, ""},
      {"present group", true, "", {empty, rmdir}, ""},
      {"failed emptying: the text twice", true, "xargs", {empty}, "exit status 1exit status 1"},
      {"failed removal", true, "rmdir", {empty, rmdir}, "exit status 1"},
  };
  for (const RemoveCase& c : cases) {
    FakeHost fake;
    fake.UnifiedWithoutSystemd(kAllControllers, "cpu\n");
    if (c.group) fake.world[kUnifiedGroupPath] = FakeHost::Directory{};
    fake.fail_on = c.fail_on;
    PassedOver passed_over;
    const errors::Status status = UnifiedOps(&fake, kShare).RemoveHierarchy({}, &passed_over);
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    EXPECT_EQ(status.ok() ? "" : status.error().text, c.error) << c.name;
  }
}

// Quota and burst are both counted in periods: 2 CPUs * 20000 give the 40000 in cpu.max, and 1 CPU
// * 20000 gives the burst. The quota is written first, since the kernel takes a burst only up to
// the quota in force. Release 6.1 is past 5.14, so the burst is not refused.
TEST(AddHierarchy, UnifiedPeriodGoesIntoCpuMaxAndTheBurstBesideIt) {
  FakeHost fake;
  fake.UnifiedWithoutSystemd(kAllControllers, "cpu\n");
  fake.world["/proc/sys/kernel/osrelease"] = "6.1.0-28-amd64\n";
  fake.AddProcess(812, 1);
  const CPUSettings settings = InitCGroupsCPUOps(2, kQuota, 8, 20000, 1).value();
  PassedOver passed_over;
  ASSERT_TRUE(CGroupsCPUOps(fake.Host(), kPort, settings, kUnifiedGroup)
                  .AddHierarchy(FakeHost::Members({812}), &passed_over)
                  .ok());
  const std::string group = "/sys/fs/cgroup/orvane_80";
  EXPECT_EQ(fake.lines, (Lines{"sudo mkdir " + group + "/",
                               "sudo bash -c 'echo \"23\" > " + group + "/cpu.weight'",
                               "sudo bash -c 'echo \"40000 20000\" > " + group + "/cpu.max'",
                               "sudo bash -c 'echo \"20000\" > " + group + "/cpu.max.burst'",
                               "sudo bash -c 'echo \"812\" >> " + group + "/cgroup.procs'"}));
}

// A burst asked of a kernel that has none is refused before any line: the
// kernel's release tells, since a group without the CPU controller shows
// no burst file.
TEST(AddHierarchy, UnifiedNoBurstInTheKernelIsRefusedBeforeAnyLine) {
  // The release has to be compared by number: as text, 5.9 would sort after 5.14 and pass. A
  // release with no number in it counts as too old. The trailing newline is dropped from the
  // message and the escape byte is shown as \x1b, so that it cannot act on a terminal.
  const CPUSettings settings = InitCGroupsCPUOps(2, kQuota, 8, 100000, 1).value();
  for (const auto& [release, shown] :
       {std::pair<std::string, std::string>{"5.10.0-33-amd64\n", "5.10.0-33-amd64"},
        {"5.9\x1b\n", "5.9\\x1b"},
        {"x\n", "x"}}) {
    FakeHost unified;
    unified.UnifiedWithoutSystemd(kAllControllers, "cpu\n");
    unified.world["/proc/sys/kernel/osrelease"] = release;
    unified.AddProcess(812, 1);
    PassedOver passed_over;
    EXPECT_EQ(CGroupsCPUOps(unified.Host(), kPort, settings, kUnifiedGroup)
                  .AddHierarchy(FakeHost::Members({812}), &passed_over)
                  .error()
                  .text,
              "cgroup v2 host: this kernel has no CPU burst (Linux " + shown +
                  " is older than 5.14), so -cpu_burst cannot be taken; nothing was changed")
        << release;
    EXPECT_TRUE(unified.lines.empty());
  }
}

}  // namespace
}  // namespace cgroup
