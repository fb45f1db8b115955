// On a host with only the unified (v2) hierarchy where systemd runs, systemd
// keeps one writer per cgroup. So there the instance's system service is
// capped through systemd instead of a group of the tool's own, and the tool
// refuses, saying why, wherever it cannot.
#ifndef UTIL_CGROUP_V2_SERVICE_OPERATE_H_
#define UTIL_CGROUP_V2_SERVICE_OPERATE_H_

#include <vector>

#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"
#include "util/cgroup/service_cap.h"
#include "util/errors/errors.h"

namespace cgroup {

class ServiceV2CPUOps : public ICGroupsOperate {
 public:
  ServiceV2CPUOps(Host host, const CPUSettings& settings)
      : host_(host), cap_(host, settings, kUnifiedServiceCap) {}

  // Caps the one system service that every member still there belongs to.
  // Returns why it refused, before any step, when the members are not in one
  // such service; or the cap's error.
  errors::Status AddHierarchy(const std::vector<Member>& pids) override;

  // Removes this port's drop-in, its folder when that is left empty, and
  // reloads systemd. No drop-in is success with nothing run.
  errors::Status RemoveHierarchy(const std::vector<Member>& pids, PassedOver* passed_over) override;

 private:
  Host host_;
  ServiceCap cap_;
};

}  // namespace cgroup

#endif  // UTIL_CGROUP_V2_SERVICE_OPERATE_H_
