// On a host with the v1 CPU controller where systemd runs, systemd moves a
// service's processes back into the service's own cgroup whenever it applies
// the service's settings again (a property set on it or on a unit beside it,
// a unit with a CPU quota started, a restart), out of the instance's group
// and out of its cap. So there the instance's service gets the same cap
// first, as runtime properties set through systemd; the group's lines follow
// as on any other v1 host.
#ifndef UTIL_CGROUP_V1_SYSTEMD_OPERATE_H_
#define UTIL_CGROUP_V1_SYSTEMD_OPERATE_H_

#include <memory>
#include <vector>

#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"
#include "util/cgroup/service_cap.h"
#include "util/errors/errors.h"
#include "util/port/port.h"

namespace cgroup {

class SystemdV1CPUOps : public ICGroupsOperate {
 public:
  // `group` is the host's CPU group for the same settings.
  SystemdV1CPUOps(const Host& host, const port::Port& port, const CPUSettings& settings,
                  std::unique_ptr<ICGroupsOperate> group)
      : group_(std::move(group)), cap_(host, port, settings, kV1ServiceCap), port_(port) {}

  // Where systemd runs and every member still there sits in one system
  // service whose cgroup is its own, first caps the service; then
  // puts the members into the group. Where there is no such service, notes
  // why in `passed_over`, and the group's lines run alone.
  // Returns the cap's refusal or error, or the failed step's error.
  errors::Status AddHierarchy(const std::vector<Member>& pids, PassedOver* passed_over) override;

  // Empties and removes the group, then, where systemd runs, the properties
  // this port's cap set on its services (see ServiceCap::Remove). Returns the
  // first failed step's error; the service's cap stays when the group's
  // lines fail.
  errors::Status RemoveHierarchy(const std::vector<Member>& pids, PassedOver* passed_over) override;

 private:
  std::unique_ptr<ICGroupsOperate> group_;
  ServiceCap cap_;
  port::Port port_;
};

}  // namespace cgroup

#endif  // UTIL_CGROUP_V1_SYSTEMD_OPERATE_H_
