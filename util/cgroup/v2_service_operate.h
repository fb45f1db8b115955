// On a host with only the unified (v2) hierarchy where systemd runs, systemd
// keeps one writer per cgroup. So there the instance's system service is
// capped through systemd instead of a group of the tool's own, and the tool
// refuses, saying why, wherever it cannot.
#ifndef UTIL_CGROUP_V2_SERVICE_OPERATE_H_
#define UTIL_CGROUP_V2_SERVICE_OPERATE_H_

#include <utility>
#include <vector>

#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"
#include "util/cgroup/service_cap.h"
#include "util/errors/errors.h"
#include "util/port/port.h"

namespace cgroup {

class ServiceV2CPUOps : public ICGroupsOperate {
 public:
  ServiceV2CPUOps(Host host, port::Port port, const CPUSettings& settings)
      : cap_(std::move(host), std::move(port), settings, kUnifiedServiceCap) {}

  // Caps the one system service that every member still there belongs to.
  // Returns why it refused, before any step, when the members are not in one
  // such service; or the cap's error.
  errors::Status AddHierarchy(const std::vector<Member>& pids, PassedOver* passed_over) override;

  // Removes the properties this port's cap set on its services, their marks
  // and this port's drop-ins of earlier releases, and reloads systemd. No
  // unit carrying this port's cap is success with nothing run.
  errors::Status RemoveHierarchy(const std::vector<Member>& pids, PassedOver* passed_over) override;

 private:
  ServiceCap cap_;
};

}  // namespace cgroup

#endif  // UTIL_CGROUP_V2_SERVICE_OPERATE_H_
