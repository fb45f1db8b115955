// On a host with the v1 CPU controller where systemd runs, systemd moves a
// service's processes back into the service's own cgroup whenever it applies
// the service's settings again (a property set on it or on a unit beside it,
// a unit with a CPU quota started, a restart), out of the instance's group
// and out of its cap. So there the instance's service gets the same cap
// through a runtime drop-in first; the group's lines follow as on any other
// v1 host.
#ifndef UTIL_CGROUP_SERVICE_BACKED_OPERATE_H_
#define UTIL_CGROUP_SERVICE_BACKED_OPERATE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/drop_in.h"
#include "util/cgroup/host.h"
#include "util/errors/errors.h"

namespace cgroup {

// Where a hierarchy is mounted: the mount point, and the cgroup at its root.
struct HierarchyMount {
  std::string point;
  std::string root;
};

// The mount of the v1 hierarchy that holds the cpu controller, from the text
// of /proc/self/mountinfo; none when there is no such line.
std::optional<HierarchyMount> CPUHierarchyMount(std::string_view mountinfo);

// The cgroup of the systemd hierarchy in the text of a /proc/<pid>/cgroup
// file: its name=systemd line (legacy and hybrid layouts), else its unified
// line; empty when it has neither.
std::string SystemdPathIn(std::string_view text);

class ServiceBackedCPUOps : public ICGroupsOperate {
 public:
  ServiceBackedCPUOps(const Host& host, const CPUSettings& settings);

  // Where systemd runs and every member still there sits in one system
  // service with a safe name, first writes the service's drop-in, reloads
  // systemd and checks that the service's own cgroup in the CPU hierarchy
  // took the cap. Then puts the members into the group, as CGroupsCPUOps
  // does. Returns why it refused, before any step, when the service carries
  // another port's cap; the failed check; or the failed step's error.
  errors::Status AddHierarchy(const std::vector<PidType>& pids) override;

  // Empties and removes the group, as CGroupsCPUOps does, then removes this
  // port's drop-in where systemd runs. Returns the first failed step's error;
  // the drop-in stays when the group's lines fail.
  errors::Status RemoveHierarchy(const std::vector<PidType>& pids) override;

 private:
  // The cgroup of the one safe system service that holds every member still
  // there, where systemd runs; empty in every other case.
  std::string ServiceCgroupOf(const std::vector<PidType>& pids) const;
  errors::Status CheckApplied(const std::string& cgroup_path, const std::string& unit) const;

  Host host_;
  CPUSettings settings_;
  CGroupsCPUOps group_;
  ServiceDropIn drop_in_;
};

}  // namespace cgroup

#endif  // UTIL_CGROUP_SERVICE_BACKED_OPERATE_H_
