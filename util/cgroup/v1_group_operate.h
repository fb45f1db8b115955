// The CPU group of a port, where the tool makes one of its own: under the v1
// CPU controller, or on a unified (v2) host where systemd does not run and
// nothing else manages the tree. Created, filled, emptied and removed here;
// every change to the control-group tree is a command step run through sudo.
#ifndef UTIL_CGROUP_V1_GROUP_OPERATE_H_
#define UTIL_CGROUP_V1_GROUP_OPERATE_H_

#include <string>
#include <vector>

#include "util/caps/lines.h"
#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"
#include "util/errors/errors.h"

namespace cgroup {

// A line that writes one setting into the group, and its values.
struct SettingWrite {
  const caps::Line* line;
  caps::Values values;
};

// What differs between hierarchies for a group of the tool's own: the lines
// of the description that make, fill, empty and remove it.
struct GroupKind {
  // The root group: groups are made below it and emptied into it.
  const char* root;
  const caps::Line& mkdir;
  const caps::Line& attach;
  const caps::Line& empty;
  const caps::Line& rmdir;
  // The weight's and the quota's writes, in order; the port is filled in
  // after.
  std::vector<SettingWrite> (*Settings)(const CPUSettings& settings);
  // The period, where it has a file of its own, and the burst: each written
  // only when the group holds another value.
  const caps::Line* period;
  const char* period_file;
  const caps::Line& burst;
  const char* burst_file;
  // Whether the kernel has a burst, asked before any line; the error says
  // why not.
  errors::Status (*CheckBurst)(const Host& host);
  // Whether the root must hand the CPU controller to its children first.
  bool root_delegates_cpu;
};

// Whether the kernel has a CPU burst on the v1 CPU controller, and on the
// unified hierarchy; the error says why not, as a line of its own.
errors::Status CheckV1Burst(const Host& host);
errors::Status CheckUnifiedBurst(const Host& host);

// The number the control file at `path` holds; `fallback`, the kernel's own
// value, when it cannot be read.
int64_t HeldNumber(const Host& host, const std::string& path, int64_t fallback);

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
  errors::Status RefuseWithoutBurst() const;
  // The writes of the settings, with the period and the burst where the
  // group holds others, in an order the kernel takes from any values it
  // holds: a burst never above the quota.
  // A group this run made holds the kernel's own values.
  std::vector<SettingWrite> Writes(bool made) const;
  // The number the group's file `name` holds, or `fallback`.
  int64_t Held(const char* name, int64_t fallback) const;
  // On a failed emptying, the error's text is the step's error twice.
  errors::Status rmdirHierarchy();
  std::string GroupPath() const;
  // `line` with `values` and this group's port, as the tool runs it.
  std::string Line(const caps::Line& line, caps::Values values) const;

  const CPUSettings settings_;
  const Host host_;
  const GroupKind& kind_;
};

}  // namespace cgroup

#endif  // UTIL_CGROUP_V1_GROUP_OPERATE_H_
