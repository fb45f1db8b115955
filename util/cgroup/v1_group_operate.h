// The CPU group of a port, where the tool makes one of its own: under the v1
// CPU controller, or on a unified (v2) host where systemd does not run and
// nothing else manages the tree. Created, filled, emptied and removed here;
// every change to the control-group tree is a command step run through sudo.
#ifndef UTIL_CGROUP_V1_GROUP_OPERATE_H_
#define UTIL_CGROUP_V1_GROUP_OPERATE_H_

#include <string>
#include <vector>

#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"
#include "util/errors/errors.h"

namespace cgroup {

// A control file of the group and the text the tool writes into it.
struct ControlWrite {
  const char* file;
  std::string text;
};

// What differs between hierarchies for a group of the tool's own.
struct GroupKind {
  // The root group: groups are made below it and emptied into it.
  std::string (*Root)();
  // The file that lists a group's processes, read to empty the group and
  // written in the root to take them back.
  const char* members;
  // The settings written to a group, in order.
  std::vector<ControlWrite> (*Settings)(const CPUSettings& settings);
  // Whether the root must hand the CPU controller to its children first.
  bool root_delegates_cpu;
};

// The v1 CPU controller: cpu.shares and cpu.cfs_quota_us.
extern const GroupKind kV1Group;
// The unified hierarchy: cpu.weight and cpu.max, with "cpu" in the root's
// cgroup.subtree_control.
extern const GroupKind kUnifiedGroup;

// The CPU group orvane_<port> under the root of `kind`.
class CGroupsCPUOps : public ICGroupsOperate {
 public:
  // Every change and every query goes through `host`.
  CGroupsCPUOps(Host host, CPUSettings settings, const GroupKind& kind = kV1Group)
      : settings_(std::move(settings)), host_(std::move(host)), kind_(kind) {}

  // On the unified hierarchy, refuses before any step when the root cannot
  // hand the CPU controller to its children.
  errors::Status AddHierarchy(const std::vector<Member>& pids) override;
  errors::Status RemoveHierarchy(const std::vector<Member>& pids, PassedOver* passed_over) override;

 private:
  errors::Status addSinglePidHierarchy(const Member& pid);
  errors::Status RefuseWithoutCPU() const;
  errors::Status DelegateCPU() const;
  // On a failed emptying, the error's text is the step's error twice.
  errors::Status rmdirHierarchy();
  std::string GroupPath() const;

  const CPUSettings settings_;
  const Host host_;
  const GroupKind& kind_;
};

// Moves every task of the v1 CPU group `identifier` into the root CPU group,
// one write per task. Returns the step's error.
errors::Status detachProcFromSubCgroup(const std::string& identifier, const CommandStep& step);

}  // namespace cgroup

#endif  // UTIL_CGROUP_V1_GROUP_OPERATE_H_
