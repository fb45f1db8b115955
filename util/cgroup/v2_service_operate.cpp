// Only the processes' own cgroup files are read here; every change goes
// through the service's runtime properties (ServiceCap).
#include "util/cgroup/v2_service_operate.h"

namespace cgroup {

errors::Status ServiceV2CPUOps::AddHierarchy(const std::vector<Member>& pids,
                                             PassedOver* /*passed_over*/) {
  if (errors::Status status = cap_.CheckBurst(); !status.ok()) return status;
  errors::Result<std::optional<Service>> service = cap_.Find(pids);
  if (!service.ok()) return cap_.Refusal(service.error().text);
  // Every member is gone since the set was read: nothing is left to cap.
  if (!service.value()) return {};
  return cap_.Apply(*service.value());
}

errors::Status ServiceV2CPUOps::RemoveHierarchy(const std::vector<Member>& /*pids*/,
                                                PassedOver* passed_over) {
  return cap_.Remove(passed_over);
}

}  // namespace cgroup
