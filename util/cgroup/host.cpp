// The real machine behind the host seam.
#include "util/cgroup/host.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>

#include "util/cgroup/texts.h"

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

bool IsMissing(const errors::Status& status) {
  return !status.ok() && status.error().number == ENOENT;
}

errors::Result<syserr::UniqueFd> LockFor(const Host& host, const std::string& name) {
  errors::Result<syserr::UniqueFd> lock = host.lock(host.lock_folder + "/" + name + ".lock");
  if (lock.ok() || lock.error().number != EWOULDBLOCK) return lock;
  return errors::Error{texts::LockWaitedOut(lock.error().text, kLockWaitSeconds), EWOULDBLOCK};
}

Host RealHost(int64_t logical_cpus) {
  syserr::Output& err = syserr::StandardError();
  return Host{
      .step = [&err](const std::string& line) { return RunCommandStep(line, err); },
      .stat = syserr::Stat,
      .fs_type = syserr::FileSystemType,
      .read_file = syserr::ReadFile,
      .list_dir = syserr::ListDirectory,
      .lock =
          [](const std::string& path) {
            return syserr::LockExclusive(path, std::chrono::seconds(kLockWaitSeconds));
          },
      // Each account has its own: no other account can create, hold or steer it.
      .lock_folder = "/run/lock/cgroup2orvane." + std::to_string(::geteuid()),
      .logical_cpus = logical_cpus,
      .err = &err,
  };
}

}  // namespace cgroup
