// The CPU settings of one run: computed once, from the command line and the
// host's CPU count, before any controller is built, and then only read. The
// port is no part of them: a port that is not one is refused after them, by
// the controller factory.
#ifndef UTIL_CGROUP_CPU_SETTINGS_H_
#define UTIL_CGROUP_CPU_SETTINGS_H_

#include <cstdint>

#include "util/caps/lines.h"
#include "util/errors/errors.h"

namespace cgroup {

enum class ControlMode {
  TypeCPUShareMode,  // weights the instance's CPU time only
  TypeCPUQuotaMode,  // also caps it at the CPUs asked for
};

struct CPUSettings {
  ControlMode Mode;
  int64_t cpus;          // the CPUs asked for; 4 when -cpu_nums is not positive
  int64_t PeriodUs;      // the CFS period, caps::kPeriodUs unless asked otherwise
  int64_t QuotaModeArg;  // cpu.cfs_quota_us in quota mode: a period per CPU
  int64_t BurstUs;       // the CFS burst: a period per CPU of burst; 0 for none
  int64_t ShareModeArg;  // cpu.shares: cpus * 950 / logical CPUs, truncated
};

// The settings for `cpu_nums` CPUs in `mode`, out of `logical_cpus` (taken
// as 1 when not positive), with a CFS period of `period_us` and `burst_cpus`
// CPUs of burst. Pure: it touches nothing.
// Fails, with the line to report, for a period out of the kernel's bounds,
// a `cpu_nums` whose quota leaves the 64-bit range (above caps::kMaxCPUNums
// at the default period), or a burst out of 0 to the CPUs, or in share mode.
errors::Result<CPUSettings> InitCGroupsCPUOps(int64_t cpu_nums, ControlMode mode,
                                              int64_t logical_cpus,
                                              int64_t period_us = caps::kPeriodUs,
                                              int64_t burst_cpus = 0);

// Whether the run caps the CPUs, not only weights them.
bool QuotaMode(const CPUSettings& settings);

// The CPUQuota= percent of a service: 100 for each CPU asked for. From the
// CPU count, so it stays far inside the 64-bit range.
int64_t QuotaPercent(const CPUSettings& settings);

// The CPUShares= of a service: the group's shares kept within 2 to
// caps::kMaxShares, as the kernel keeps a group's.
int64_t ServiceShares(const CPUSettings& settings);

// The service's CPUWeight for CPU shares: shares * 100 / 1024, kept within
// 1 to 10000.
int64_t WeightForShares(int64_t shares);

}  // namespace cgroup

#endif  // UTIL_CGROUP_CPU_SETTINGS_H_
