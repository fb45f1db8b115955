// The CPU group of a cgroup v1 host: created, filled, emptied and removed
// here. Every change to the control-group tree is a command step run through
// sudo.
#ifndef UTIL_CGROUP_V1_GROUP_OPERATE_H_
#define UTIL_CGROUP_V1_GROUP_OPERATE_H_

#include <string>
#include <vector>

#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"
#include "util/errors/errors.h"

namespace cgroup {

// The CPU group orvane_<port> under the v1 CPU controller.
class CGroupsCPUOps : public ICGroupsOperate {
 public:
  // Every change and every query goes through `host`.
  CGroupsCPUOps(Host host, CPUSettings settings)
      : settings_(std::move(settings)), host_(std::move(host)) {}

  errors::Status AddHierarchy(const std::vector<Member>& pids) override;
  errors::Status RemoveHierarchy(const std::vector<Member>& pids) override;

 private:
  errors::Status addSinglePidHierarchy(const Member& pid);
  // On a failed emptying, the error's text is the step's error twice.
  errors::Status rmdirHierarchy();
  std::string GroupPath() const;

  const std::string cpuControllerRootPath = CPUControllerRoot();
  const CPUSettings settings_;
  const Host host_;
};

// Moves every task of the group `identifier` into the root CPU group, one
// write per task. Returns the step's error.
errors::Status detachProcFromSubCgroup(const std::string& identifier, const CommandStep& step);

}  // namespace cgroup

#endif  // UTIL_CGROUP_V1_GROUP_OPERATE_H_
