/*
 * Checks the arithmetic of the CPU settings with tables and touches no host. InitCGroupsCPUOps is
 * tried at both ends of its ranges, for the values it computes and for the exact error texts.
 * ServiceShares and WeightForShares are then checked on their own, as they derive a service's
 * values from the group's shares. Numbers near the 64-bit limit appear throughout, because an
 * overflow there would turn a huge request into a wrong cap.
 */
#include "util/cgroup/cpu_settings.h"

#include "util/caps/lines.h"

#include <gtest/gtest.h>

namespace cgroup {
namespace {

struct SettingsCase {
  int64_t cpu_nums;
  int64_t logical;
  int64_t cpus;
  int64_t quota;
  int64_t shares;
};

TEST(InitCGroupsCPUOps, SharesAndQuotaTable) {
  // The shares are cpus * 95000 / (logical * 100): 3 of 64 gives 285000 / 6400 = 44. Asking for
  // more CPUs than the host has is accepted: 6 of 4 gives 1425, above the 950 of a whole host.
  const SettingsCase cases[] = {
      {1, 8, 1, 100000, 118},
      {2, 8, 2, 200000, 237},
      {4, 4, 4, 400000, 950},
      {1, 1, 1, 100000, 950},
      {3, 64, 3, 300000, 44},
      {0, 16, 4, 400000, 237},
      {-3, 16, 4, 400000, 237},
      {6, 4, 6, 600000, 1425},
      {1, 950, 1, 100000, 1},
      {1, 951, 1, 100000, 0},
      {1, 0, 1, 100000, 950},  // no count read: taken as one CPU
      {92233720368547, 1, 92233720368547, 9223372036854700000, 87622034350119650},
  };
  for (const SettingsCase& c : cases) {
    const errors::Result<CPUSettings> settings =
        InitCGroupsCPUOps(c.cpu_nums, ControlMode::TypeCPUQuotaMode, c.logical);
    ASSERT_TRUE(settings.ok()) << c.cpu_nums;
    EXPECT_EQ(settings.value().cpus, c.cpus) << c.cpu_nums << " of " << c.logical;
    EXPECT_EQ(settings.value().QuotaModeArg, c.quota) << c.cpu_nums << " of " << c.logical;
    EXPECT_EQ(settings.value().ShareModeArg, c.shares) << c.cpu_nums << " of " << c.logical;
  }
}

TEST(InitCGroupsCPUOps, OneAboveTheLimitIsRefused) {
  // 92233720368548 * 100000 is 9223372036854800000, just above INT64_MAX. The limit holds in share
  // mode as well, since the quota is computed whatever the mode.
  for (int64_t cpu_nums : {int64_t{92233720368548}, INT64_MAX}) {
    const errors::Result<CPUSettings> settings =
        InitCGroupsCPUOps(cpu_nums, ControlMode::TypeCPUShareMode, 8);
    ASSERT_FALSE(settings.ok()) << cpu_nums;
    EXPECT_EQ(settings.error().text, "-cpu_nums is too large: at most 92233720368547");
  }
}

// The period and the burst at their bounds: the kernel's periods, a burst of
// 0 to the CPUs asked for and only with a quota, and a quota that stays in
// the 64-bit range at the longest period.
TEST(InitCGroupsCPUOps, PeriodAndBurstBounds) {
  constexpr ControlMode kQuota = ControlMode::TypeCPUQuotaMode;
  constexpr ControlMode kShare = ControlMode::TypeCPUShareMode;
  struct Case {
    int64_t cpu_nums;
    ControlMode mode;
    int64_t period;
    int64_t burst_cpus;
    std::string error;  // empty when taken
    int64_t quota;
    int64_t burst;
  };
  const std::string period_error = "-cpu_period must be from 1000 to 1000000 microseconds";
  // At a period of 1000000 the limit is INT64_MAX / 1000000 = 9223372036854, so the next count is
  // refused. At 1000 that quotient would allow more, but the fixed maximum of 92233720368547 CPUs
  // still holds. A burst of 2 CPUs at a period of 1000 gives 2000.
  const Case cases[] = {
      {2, kQuota, 100000, 0, "", 200000, 0},
      {2, kQuota, 1000, 2, "", 2000, 2000},
      {2, kQuota, 1000000, 1, "", 2000000, 1000000},
      {2, kQuota, 999, 0, period_error, 0, 0},
      {2, kQuota, 1000001, 0, period_error, 0, 0},
      {2, kQuota, -100000, 0, period_error, 0, 0},
      {2, kQuota, 100000, 3, "-cpu_burst must be from 0 to 2, the CPUs of -cpu_nums", 0, 0},
      {2, kQuota, 100000, -1, "-cpu_burst must be from 0 to 2, the CPUs of -cpu_nums", 0, 0},
      // -cpu_nums 0 asks for 4 CPUs.
      {0, kQuota, 100000, 4, "", 400000, 400000},
      {2, kShare, 100000, 1,
       "-cpu_burst needs -control_mode quota: a burst spends quota left from earlier periods", 0,
       0},
      {2, kShare, 10000, 0, "", 20000, 0},
      {9223372036854, kQuota, 1000000, 0, "", 9223372036854000000, 0},
      {9223372036855, kQuota, 1000000, 0, "-cpu_nums is too large: at most 9223372036854", 0, 0},
      {92233720368547, kQuota, 1000, 0, "", 92233720368547000, 0},
  };
  for (const Case& c : cases) {
    const errors::Result<CPUSettings> settings =
        InitCGroupsCPUOps(c.cpu_nums, c.mode, 8, c.period, c.burst_cpus);
    const std::string what = std::to_string(c.cpu_nums) + " cpus, period " +
                             std::to_string(c.period) + ", burst " + std::to_string(c.burst_cpus);
    // Comparing the texts covers both directions: an unexpected error and a missing one.
    ASSERT_EQ(settings.ok() ? "" : settings.error().text, c.error) << what;
    // A refused row has no settings to read, so its zeros for quota and burst are fillers.
    if (!settings.ok()) continue;
    EXPECT_EQ(settings.value().PeriodUs, c.period) << what;
    EXPECT_EQ(settings.value().QuotaModeArg, c.quota) << what;
    EXPECT_EQ(settings.value().BurstUs, c.burst) << what;
  }
}

TEST(InitCGroupsCPUOps, ModeIsKept) {
  for (ControlMode mode : {ControlMode::TypeCPUShareMode, ControlMode::TypeCPUQuotaMode}) {
    EXPECT_EQ(InitCGroupsCPUOps(1, mode, 8).value().Mode, mode);
  }
}

}  // namespace
}  // namespace cgroup

namespace cgroup {
namespace {

TEST(WeightForShares, Table) {
  // The result is truncated and then clamped: 475 gives 47500 / 1024 = 46, 0 is raised to 1, and
  // 262144 gives 25600, cut to 10000. The last row is the largest share value the settings table
  // expects; times 100 it still fits in 64 bits.
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 1},      {2, 1},      {475, 46},       {950, 92},
      {1024, 100}, {1025, 100}, {262144, 10000}, {87622034350119650, 10000},
  };
  for (const auto& [shares, weight] : cases) {
    EXPECT_EQ(WeightForShares(shares), weight) << shares;
  }
}

TEST(ServiceShares, KeptWithinWhatTheKernelTakes) {
  // The pairs sit on both sides of each bound, 2 and 262144. The CPU maximum serves here only as a
  // very large share value.
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 2},
      {1, 2},
      {2, 2},
      {475, 475},
      {262144, 262144},
      {262145, 262144},
      {caps::kMaxCPUNums, 262144},
  };
  for (const auto& [shares, service] : cases) {
    CPUSettings settings = InitCGroupsCPUOps(1, ControlMode::TypeCPUShareMode, 1).value();
    // ServiceShares reads this field alone, so overwriting it reaches values that 1 CPU of 1, with
    // its 950 shares, would not give.
    settings.ShareModeArg = shares;
    EXPECT_EQ(ServiceShares(settings), service) << shares;
  }
}

}  // namespace
}  // namespace cgroup
