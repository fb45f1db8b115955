// The CPU group of a port on a unified (v2) host where systemd does not run
// and nothing else manages the tree: cpu.weight and cpu.max, with "cpu" in
// the root's cgroup.subtree_control.
#ifndef UTIL_CGROUP_UNIFIED_GROUP_OPERATE_H_
#define UTIL_CGROUP_UNIFIED_GROUP_OPERATE_H_

#include "util/cgroup/group_operate.h"

namespace cgroup {

extern const GroupKind kUnifiedGroup;

}  // namespace cgroup

#endif  // UTIL_CGROUP_UNIFIED_GROUP_OPERATE_H_
