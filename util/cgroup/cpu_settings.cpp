// The arithmetic of the CPU settings, kept apart so that a table covers it.
#include "util/cgroup/cpu_settings.h"

#include <algorithm>

#include "util/caps/lines.h"
#include "util/cgroup/texts.h"

namespace cgroup {
namespace {

constexpr int64_t kDefaultCPUs = 4;

}  // namespace

errors::Result<CPUSettings> InitCGroupsCPUOps(int64_t cpu_nums, ControlMode mode,
                                              int64_t logical_cpus, int64_t period_us,
                                              int64_t burst_cpus) {
  // This has to come first: the next step divides by the period, so 0 must be gone by then, and a
  // negative one would make the limit negative.
  if (period_us < caps::kMinPeriodUs || period_us > caps::kMaxPeriodUs) {
    return errors::Error{texts::PeriodOutOfRange()};
  }
  // The shares' arithmetic bounds the CPUs too, whatever the period.
  const int64_t most = std::min(caps::kMaxCPUNums, INT64_MAX / period_us);
  // At a period of 1000000 the limit is 9223372036854; at 1000 the quotient is larger and
  // kMaxCPUNums decides. Within it neither cpus * period_us nor cpus * 95000 overflows.
  if (cpu_nums > most) return errors::Error{texts::kCPUNumsTooLarge + std::to_string(most)};
  const int64_t cpus = cpu_nums > 0 ? cpu_nums : kDefaultCPUs;
  // Measured against the count after the default, so 0 CPUs allow a burst of up to 4. As the burst
  // never exceeds the CPUs, its product with the period fits too.
  if (burst_cpus < 0 || burst_cpus > cpus) return errors::Error{texts::BurstOutOfRange(cpus)};
  if (burst_cpus > 0 && mode != ControlMode::TypeCPUQuotaMode) {
    return errors::Error{texts::kBurstInShareMode};
  }
  return CPUSettings{
      .Mode = mode,
      .cpus = cpus,
      .PeriodUs = period_us,
      .QuotaModeArg = cpus * period_us,
      .BurstUs = burst_cpus * period_us,
      .ShareModeArg = (cpus * 95000) / (std::max<int64_t>(logical_cpus, 1) * 100),
  };
}

bool QuotaMode(const CPUSettings& settings) {
  return settings.Mode == ControlMode::TypeCPUQuotaMode;
}

int64_t QuotaPercent(const CPUSettings& settings) { return settings.cpus * 100; }

int64_t ServiceShares(const CPUSettings& settings) {
  return std::clamp<int64_t>(settings.ShareModeArg, 2, caps::kMaxShares);
}

// Multiplies first, since 950 / 1024 alone would be 0; 95000 / 1024 gives 92.
int64_t WeightForShares(int64_t shares) {
  return std::clamp<int64_t>(shares * 100 / 1024, 1, 10000);
}

}  // namespace cgroup
