// On a host with only the unified (v2) hierarchy there is no CPU controller
// of its own to make a group in, and systemd keeps one writer per cgroup. So
// there the instance's system service is capped through systemd instead: a
// drop-in for the service in /run/systemd/system, made through sudo like
// every other change, and a reload.
#ifndef UTIL_CGROUP_SERVICE_OPERATE_H_
#define UTIL_CGROUP_SERVICE_OPERATE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/host.h"
#include "util/errors/errors.h"

namespace cgroup {

// The file-system type of a cgroup v2 mount.
inline constexpr int64_t kCgroup2Magic = 0x63677270;

// Whether the host has only the unified hierarchy: the cgroup mount is a
// cgroup v2 file system itself. A tmpfs there (v1, hybrid) or a failed query
// says no.
bool UnifiedHierarchy(const Host& host);

// The service's CPUWeight for CPU shares: shares * 100 / 1024, kept within
// 1 to 10000.
int64_t WeightForShares(int64_t shares);

class ServiceCPUOps : public ICGroupsOperate {
 public:
  // Caps with the settings of `cpu`, which is initialised, for `port`.
  ServiceCPUOps(Host host, const CGroupsCPUOps& cpu, std::string port);

  // Writes the drop-in for the one system service that every process of
  // `pids` belongs to, reloads systemd and checks that the service's cgroup
  // took the settings. Returns why it refused, before any step, when the
  // processes are not in one system service; or the failed step's error.
  errors::Status AddHierarchy(const std::vector<PidType>& pids) override;

  // Removes this port's drop-in, its folder when that is left empty, and
  // reloads systemd. No drop-in is success with nothing run.
  errors::Status RemoveHierarchy(const std::vector<PidType>& pids) override;

 private:
  errors::Result<std::string> ServiceCgroupOf(const std::vector<PidType>& pids) const;
  errors::Status RefuseAnotherPortsDropIn(const std::string& folder, const std::string& unit) const;
  errors::Status CheckApplied(const std::string& cgroup_path, const std::string& unit) const;
  std::string DropInName() const;
  // The unit properties that make the cap, such as "CPUQuota=200%".
  std::vector<std::string> Properties() const;
  std::string SetPropertyCommand(const std::string& unit) const;

  Host host_;
  bool quota_mode_;
  int64_t quota_percent_;
  int64_t quota_us_;
  int64_t weight_;
  std::string port_;
};

// The controller for the unified hierarchy, from the initialised CPU controller.
std::unique_ptr<ICGroupsOperate> NewServiceCPUOps(const Host& host, const CGroupsCPUOps& cpu,
                                                  const std::string& port);

}  // namespace cgroup

#endif  // UTIL_CGROUP_SERVICE_OPERATE_H_
