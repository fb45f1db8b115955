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
        InitCGroupsCPUOps(c.cpu_nums, ControlMode::TypeCPUQuotaMode, "80", c.logical);
    ASSERT_TRUE(settings.ok()) << c.cpu_nums;
    EXPECT_EQ(settings.value().cpus, c.cpus) << c.cpu_nums << " of " << c.logical;
    EXPECT_EQ(settings.value().QuotaModeArg, c.quota) << c.cpu_nums << " of " << c.logical;
    EXPECT_EQ(settings.value().ShareModeArg, c.shares) << c.cpu_nums << " of " << c.logical;
  }
}

TEST(InitCGroupsCPUOps, OneAboveTheLimitIsRefused) {
  for (int64_t cpu_nums : {int64_t{92233720368548}, INT64_MAX}) {
    const errors::Result<CPUSettings> settings =
        InitCGroupsCPUOps(cpu_nums, ControlMode::TypeCPUShareMode, "80", 8);
    ASSERT_FALSE(settings.ok()) << cpu_nums;
    EXPECT_EQ(settings.error().text, "-cpu_nums is too large: at most 92233720368547");
  }
}

TEST(InitCGroupsCPUOps, ModeIsKeptAndThePortNamesTheGroup) {
  for (ControlMode mode : {ControlMode::TypeCPUShareMode, ControlMode::TypeCPUQuotaMode}) {
    EXPECT_EQ(InitCGroupsCPUOps(1, mode, "80", 8).value().Mode, mode);
  }
  const CPUSettings settings = InitCGroupsCPUOps(1, ControlMode::TypeCPUShareMode, "80", 8).value();
  EXPECT_EQ(settings.Identifier, "orvane_80");
  EXPECT_EQ(settings.port, "80");
  EXPECT_EQ(InitCGroupsCPUOps(1, ControlMode::TypeCPUShareMode, "", 8).value().Identifier,
            "orvane_");
}

}  // namespace
}  // namespace cgroup

namespace cgroup {
namespace {

TEST(WeightForShares, Table) {
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 1},      {2, 1},      {475, 46},       {950, 92},
      {1024, 100}, {1025, 100}, {262144, 10000}, {87622034350119650, 10000},
  };
  for (const auto& [shares, weight] : cases) {
    EXPECT_EQ(WeightForShares(shares), weight) << shares;
  }
}

TEST(ServiceShares, KeptWithinWhatTheKernelTakes) {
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
    CPUSettings settings = InitCGroupsCPUOps(1, ControlMode::TypeCPUShareMode, "80", 1).value();
    settings.ShareModeArg = shares;
    EXPECT_EQ(ServiceShares(settings), service) << shares;
  }
}

}  // namespace
}  // namespace cgroup
