// The policy of a v1 host with systemd: the service's cap where there is a
// clear service to cap, and the group's lines in every case.
#include "util/cgroup/v1_systemd_operate.h"

#include "util/cgroup/texts.h"

namespace cgroup {

errors::Status SystemdV1CPUOps::AddHierarchy(const std::vector<Member>& pids,
                                             PassedOver* passed_over) {
  if (cap_.SystemdRuns()) {
    if (errors::Status status = cap_.CheckBurst(); !status.ok()) return status;
    errors::Result<std::optional<Service>> service = cap_.Find(pids);
    if (!service.ok()) {
      // The group's lines still cap the instance now; the operator learns
      // why the cap may not last.
      passed_over->push_back(texts::GroupCapOnly(service.error().text, port_.text()));
    } else if (service.value()) {
      if (errors::Status status = cap_.Apply(*service.value()); !status.ok()) return status;
    }
  }
  return group_->AddHierarchy(pids, passed_over);
}

errors::Status SystemdV1CPUOps::RemoveHierarchy(const std::vector<Member>& pids,
                                                PassedOver* passed_over) {
  if (errors::Status status = group_->RemoveHierarchy(pids, passed_over); !status.ok()) {
    return status;
  }
  return cap_.Remove(passed_over);
}

}  // namespace cgroup
