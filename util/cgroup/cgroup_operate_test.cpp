#include "util/cgroup/cgroup_operate.h"

#include <gtest/gtest.h>

#include "testing/scratch_group.h"

namespace cgroup {
namespace {

using testing_support::ScratchGroup;

// Keeps every shell line instead of running it; fails the first line that
// holds `fail_on`.
struct Recorder {
  std::vector<std::string> lines;
  std::string fail_on;
  CommandStep Step() {
    return [this](const std::string& line) -> syserr::Status {
      lines.push_back(line);
      if (!fail_on.empty() && line.find(fail_on) != std::string::npos) {
        return syserr::Error{"exit status 1"};
      }
      return std::nullopt;
    };
  }
};

// A CPU controller whose steps go to a recorder, on 8 logical CPUs.
struct Harness {
  Harness(int64_t cpus, long mode, const std::string& port, std::string fail_on = "") {
    recorder.fail_on = std::move(fail_on);
    ops.InitCGroupsCPUOps(cpus, mode, port, 8);
  }
  Recorder recorder;
  syserr::StringOutput out;
  CGroupsCPUOps ops{recorder.Step(), out};
};

std::string Echo(const std::string& value, const std::string& redirect, const std::string& file) {
  return "sudo bash -c 'echo \"" + value + "\" " + redirect + " " + file + "'";
}

struct SettingsCase {
  int64_t cpu_nums;
  int64_t logical;
  int64_t quota;
  int64_t shares;
};

TEST(InitCGroupsCPUOps, SharesAndQuotaTable) {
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
  syserr::StringOutput out;
  for (const SettingsCase& c : cases) {
    CGroupsCPUOps ops(Recorder().Step(), out);
    ops.InitCGroupsCPUOps(c.cpu_nums, TypeCPUQuotaMode, "80", c.logical);
    EXPECT_EQ(ops.QuotaModeArg, c.quota) << c.cpu_nums << " of " << c.logical;
    EXPECT_EQ(ops.ShareModeArg, c.shares) << c.cpu_nums << " of " << c.logical;
  }
}

TEST(InitCGroupsCPUOps, StoresModeAndNamesTheGroup) {
  syserr::StringOutput out;
  for (long mode : {0L, 1L, 2L, 3L, -7L}) {
    CGroupsCPUOps ops(Recorder().Step(), out);
    ops.InitCGroupsCPUOps(1, mode, "80", 8);
    EXPECT_EQ(ops.Mode, mode);
    EXPECT_EQ(ops.Identifier, "orvane_80");
  }
  CGroupsCPUOps empty(Recorder().Step(), out);
  empty.InitCGroupsCPUOps(1, 1, "", 8);
  EXPECT_EQ(empty.Identifier, "orvane_");
  EXPECT_EQ(out.text, "");
}

TEST(LogicalCPUCount, MatchesTheAffinityMask) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_EQ(CGroupsCPUOps::LogicalCPUCount(), CPU_COUNT(&mask));
}

TEST(NewCGroupOps, OnlyExactlyCpuHasAController) {
  std::unique_ptr<ICGroupsOperate> a = NewCGroupOps("cpu");
  std::unique_ptr<ICGroupsOperate> b = NewCGroupOps("cpu");
  auto* cpu_a = dynamic_cast<CGroupsCPUOps*>(a.get());
  auto* cpu_b = dynamic_cast<CGroupsCPUOps*>(b.get());
  ASSERT_NE(cpu_a, nullptr);
  ASSERT_NE(cpu_b, nullptr);
  EXPECT_NE(cpu_a, cpu_b);
  EXPECT_EQ(cpu_a->Mode, 0);
  EXPECT_EQ(cpu_a->QuotaModeArg, 0);
  EXPECT_EQ(cpu_a->ShareModeArg, 0);
  EXPECT_EQ(cpu_a->Identifier, "");
  for (const char* kind : {"CPU", "Cpu", " cpu", "cpu ", "cpus", "cpuacct", "", "memory"}) {
    EXPECT_EQ(NewCGroupOps(kind), nullptr) << kind;
  }
}

// Ports of this file's own: the group for 61001 is never created.
constexpr char kMissingGroup[] = "/sys/fs/cgroup/cpu/orvane_61001";

TEST(AddHierarchy, EmptySetDoesNothing) {
  Harness h(1, TypeCPUShareMode, "61001");
  EXPECT_FALSE(h.ops.AddHierarchy({}));
  EXPECT_TRUE(h.recorder.lines.empty());
}

TEST(AddHierarchy, MissingGroupAndThreeProcessesInShareMode) {
  ScratchGroup group(61001);
  Harness h(1, TypeCPUShareMode, "61001");
  // The recorder creates nothing, so every process finds the group missing.
  EXPECT_FALSE(h.ops.AddHierarchy({812, 815, 816}));
  const std::string g = kMissingGroup;
  std::vector<std::string> expected;
  for (const char* pid : {"812", "815", "816"}) {
    expected.push_back("sudo mkdir " + g + "/");
    expected.push_back(Echo("118", ">", g + "/cpu.shares"));
    expected.push_back(Echo("-1", ">", g + "/cpu.cfs_quota_us"));
    expected.push_back(Echo(pid, ">>", g + "/cgroup.procs"));
  }
  EXPECT_EQ(h.recorder.lines, expected);
}

TEST(AddHierarchy, ModesOtherThanQuotaLiftTheQuota) {
  const std::pair<long, std::string> cases[] = {
      {TypeCPUQuotaMode, "100000"}, {TypeCPUShareMode, "-1"}, {0, "-1"}, {3, "-1"}};
  for (const auto& [mode, quota] : cases) {
    Harness h(1, mode, "61001");
    EXPECT_FALSE(h.ops.AddHierarchy({812}));
    ASSERT_EQ(h.recorder.lines.size(), 4u);
    EXPECT_EQ(h.recorder.lines[1], Echo("118", ">", std::string(kMissingGroup) + "/cpu.shares"));
    EXPECT_EQ(h.recorder.lines[2],
              Echo(quota, ">", std::string(kMissingGroup) + "/cpu.cfs_quota_us"));
  }
}

TEST(AddHierarchy, FailingCreationStopsEverything) {
  Harness h(1, TypeCPUQuotaMode, "61001", "mkdir");
  syserr::Status err = h.ops.AddHierarchy({812, 815});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "exit status 1");
  EXPECT_EQ(h.recorder.lines,
            std::vector<std::string>{"sudo mkdir " + std::string(kMissingGroup) + "/"});
  EXPECT_EQ(h.out.text, "");
}

// The cases below need a group that exists; they create it on the real
// controller and remove it again.
class ExistingGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing_support::RealControllerUnavailable()) GTEST_SKIP() << *why;
    ASSERT_TRUE(group_.Create());
  }
  ScratchGroup group_{61002};
};

TEST_F(ExistingGroup, NoCreationStepAndTheSetTakenAsItComes) {
  Harness h(2, TypeCPUQuotaMode, "61002");
  EXPECT_FALSE(h.ops.AddHierarchy({812, 812}));
  const std::string& g = group_.path;
  const std::vector<std::string> one = {
      Echo("237", ">", g + "/cpu.shares"),
      Echo("200000", ">", g + "/cpu.cfs_quota_us"),
      Echo("812", ">>", g + "/cgroup.procs"),
  };
  std::vector<std::string> expected = one;
  expected.insert(expected.end(), one.begin(), one.end());
  EXPECT_EQ(h.recorder.lines, expected);
}

TEST_F(ExistingGroup, FailureAtTheSecondProcessStopsThere) {
  Harness h(1, TypeCPUShareMode, "61002", "\"22\" >>");
  syserr::Status err = h.ops.AddHierarchy({11, 22, 33});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "exit status 1");
  ASSERT_EQ(h.recorder.lines.size(), 6u);
  EXPECT_EQ(h.recorder.lines.back(), Echo("22", ">>", group_.path + "/cgroup.procs"));
}

TEST_F(ExistingGroup, RemovalEmptiesThenRemoves) {
  Harness h(1, TypeCPUShareMode, "61002");
  // The list is never looked at.
  EXPECT_FALSE(h.ops.RemoveHierarchy({1, 2, 3}));
  EXPECT_EQ(h.recorder.lines, (std::vector<std::string>{
                                  "sudo bash -c 'cat " + group_.path +
                                      "/tasks | xargs -i echo {} >> /sys/fs/cgroup/cpu/tasks'",
                                  "sudo rmdir " + group_.path,
                              }));
  EXPECT_EQ(h.out.text, "");
}

TEST_F(ExistingGroup, FailedEmptyingIsReportedAndStopsTheRemoval) {
  Harness h(1, TypeCPUShareMode, "61002", "xargs");
  syserr::Status err = h.ops.RemoveHierarchy({});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "exit status 1");
  EXPECT_EQ(h.recorder.lines.size(), 1u);
  EXPECT_EQ(h.out.text, "exit status 1");  // bare: the driver adds its own line
}

TEST_F(ExistingGroup, FailedRemovalIsReturnedOnly) {
  Harness h(1, TypeCPUShareMode, "61002", "rmdir");
  syserr::Status err = h.ops.RemoveHierarchy({});
  ASSERT_TRUE(err);
  EXPECT_EQ(h.recorder.lines.size(), 2u);
  EXPECT_EQ(h.out.text, "");
}

TEST(RemoveHierarchy, AbsentGroupRunsNothing) {
  ScratchGroup absent(61001);
  Harness h(1, TypeCPUShareMode, "61001");
  EXPECT_FALSE(h.ops.RemoveHierarchy({}));
  EXPECT_TRUE(h.recorder.lines.empty());
}

TEST(DetachProcFromSubCgroup, LineUsesTheFixedControllerPaths) {
  Recorder recorder;
  EXPECT_FALSE(detachProcFromSubCgroup("orvane_80", recorder.Step()));
  EXPECT_EQ(recorder.lines,
            std::vector<std::string>{"sudo bash -c 'cat /sys/fs/cgroup/cpu/orvane_80/tasks | "
                                     "xargs -i echo {} >> /sys/fs/cgroup/cpu/tasks'"});
}

}  // namespace
}  // namespace cgroup
