// The real machine behind the queries.
#include "util/host/queries.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>

#include "util/caps/lines.h"
#include "util/host/mark.h"
#include "util/host/systemd_version.h"
#include "util/syserr/syserr.h"

namespace host {
namespace {

// Room for as many CPUs as the kernel can be built for.
constexpr int kMaskCPUs = 65536;

}  // namespace

int64_t LogicalCPUCount() {
  // A fixed cpu_set_t has room for 1024 CPUs, and sched_getaffinity fails with EINVAL when the
  // kernel's own mask is larger, so the set is allocated at a size of our choosing.
  cpu_set_t* mask = CPU_ALLOC(kMaskCPUs);
  if (mask == nullptr) return 1;
  const size_t size = CPU_ALLOC_SIZE(kMaskCPUs);
  CPU_ZERO_S(size, mask);
  // Pid 0 asks about the calling thread; a failed call counts as 0 CPUs, which the return below
  // turns into 1.
  const int count = sched_getaffinity(0, size, mask) == 0 ? CPU_COUNT_S(size, mask) : 0;
  CPU_FREE(mask);
  return count > 0 ? count : 1;
}

int64_t ClockTicksPerSecond() {
  const long ticks = sysconf(_SC_CLK_TCK);
  return ticks > 0 ? ticks : kUserHz;
}

// Only ENOENT counts: a path that fails with EACCES or ENOTDIR is not reported as missing.
bool IsMissing(const errors::Status& status) {
  return !status.ok() && status.error().number == ENOENT;
}

// The tick rate is read here, while systemd_version starts systemctl anew at each call.
Queries RealQueries(int64_t logical_cpus) {
  return Queries{
      .stat = syserr::Stat,
      .fs_type = syserr::FileSystemType,
      .read_file = syserr::ReadFile,
      .list_dir = syserr::ListDirectory,
      .read_mark = ReadMark,
      .mark_folder = caps::kMarkFolder,
      .systemd_version = [] { return SystemdVersionIn(caps::kSecurePath); },
      .logical_cpus = logical_cpus,
      .clock_ticks = ClockTicksPerSecond(),
  };
}

}  // namespace host
