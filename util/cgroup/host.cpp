// The real machine behind the host seam.
#include "util/cgroup/host.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>

#include "util/caps/lines.h"
#include "util/cgroup/lock.h"
#include "util/cgroup/mark.h"

namespace cgroup {
namespace {

// Room for as many CPUs as the kernel can be built for.
constexpr int kMaskCPUs = 65536;

}  // namespace

int64_t LogicalCPUCount() {
  cpu_set_t* mask = CPU_ALLOC(kMaskCPUs);
  if (mask == nullptr) return 1;
  const size_t size = CPU_ALLOC_SIZE(kMaskCPUs);
  CPU_ZERO_S(size, mask);
  const int count = sched_getaffinity(0, size, mask) == 0 ? CPU_COUNT_S(size, mask) : 0;
  CPU_FREE(mask);
  return count > 0 ? count : 1;
}

int64_t ClockTicksPerSecond() {
  const long ticks = sysconf(_SC_CLK_TCK);
  return ticks > 0 ? ticks : kUserHz;
}

bool IsMissing(const errors::Status& status) {
  return !status.ok() && status.error().number == ENOENT;
}

Host RealHost(int64_t logical_cpus) {
  syserr::Output& err = syserr::StandardError();
  return Host{
      .step = RunCommandStep,
      .stat = syserr::Stat,
      .fs_type = syserr::FileSystemType,
      .read_file = syserr::ReadFile,
      .list_dir = syserr::ListDirectory,
      .lock = LockExclusive,
      .lock_folder = kLockFolder,
      .lock_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLockWaitSeconds),
      .read_mark = ReadMark,
      .check_mark_folder = CheckMarkFolder,
      .mark_folder = caps::kMarkFolder,
      .logical_cpus = logical_cpus,
      .clock_ticks = ClockTicksPerSecond(),
      .err = &err,
  };
}

}  // namespace cgroup
