// The CPU group of a port, where the tool makes one of its own: created,
// filled, emptied and removed here, under the v1 CPU controller or on a
// unified (v2) host where systemd does not run; every change to the
// control-group tree is a command step run through sudo. What differs
// between the hierarchies is a GroupKind of data, each in a file of its own.
#ifndef UTIL_CGROUP_GROUP_OPERATE_H_
#define UTIL_CGROUP_GROUP_OPERATE_H_

#include <string>
#include <vector>

#include "util/caps/lines.h"
#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"
#include "util/errors/errors.h"
#include "util/port/port.h"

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
  errors::Status (*CheckBurst)(const host::Queries& host);
  // Where the root must hand the CPU controller to its children first: the
  // refusal, before any line, of a root that cannot, and the hand-down,
  // before each member's settings, unless the root has made it already.
  // None where the children have the controller of their own.
  errors::Status (*RefuseWithoutCPU)(const host::Queries& host);
  errors::Status (*DelegateCPU)(const Host& host);
};

// The CPU group orvane_<port> under the root of `kind`.
class CGroupsCPUOps : public ICGroupsOperate {
 public:
  // Every change and every query goes through `host`.
  CGroupsCPUOps(Host host, port::Port port, CPUSettings settings, const GroupKind& kind)
      : port_(std::move(port)), settings_(settings), host_(std::move(host)), kind_(kind) {}

  // Refuses, before any step, a root that cannot hand the CPU controller to
  // its children, and a burst the kernel does not have.
  errors::Status AddHierarchy(const std::vector<Member>& pids, PassedOver* passed_over) override;
  errors::Status RemoveHierarchy(const std::vector<Member>& pids, PassedOver* passed_over) override;

 private:
  errors::Status addSinglePidHierarchy(const Member& pid);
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

  const port::Port port_;
  const CPUSettings settings_;
  const Host host_;
  const GroupKind& kind_;
};

}  // namespace cgroup

#endif  // UTIL_CGROUP_GROUP_OPERATE_H_
