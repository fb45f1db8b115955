// On a host with only the unified (v2) hierarchy there is no CPU controller
// of its own to make a group in, and systemd keeps one writer per cgroup. So
// there the instance's system service is capped through systemd instead,
// with a runtime drop-in for the service.
#ifndef UTIL_CGROUP_SERVICE_OPERATE_H_
#define UTIL_CGROUP_SERVICE_OPERATE_H_

#include <string>
#include <vector>

#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/drop_in.h"
#include "util/cgroup/host.h"
#include "util/errors/errors.h"

namespace cgroup {

class ServiceCPUOps : public ICGroupsOperate {
 public:
  ServiceCPUOps(Host host, const CPUSettings& settings) : host_(host), drop_in_(host, settings) {}

  // Writes the drop-in for the one system service that every process of
  // `pids` belongs to, reloads systemd and checks that the service's cgroup
  // took the settings. Returns why it refused, before any step, when systemd
  // is not running or the processes are not in one system service; or the
  // failed step's error.
  errors::Status AddHierarchy(const std::vector<PidType>& pids) override;

  // Removes this port's drop-in, its folder when that is left empty, and
  // reloads systemd. No drop-in is success with nothing run.
  errors::Status RemoveHierarchy(const std::vector<PidType>& pids) override;

 private:
  // The cgroup path of the service that holds every member still there;
  // empty when none is.
  errors::Result<std::string> ServiceCgroupOf(const std::vector<PidType>& pids) const;
  errors::Status RefuseUnit(PidType pid, const std::string& path, const std::string& unit) const;

  Host host_;
  ServiceDropIn drop_in_;
};

}  // namespace cgroup

#endif  // UTIL_CGROUP_SERVICE_OPERATE_H_
