// The CPU group of a port under the v1 CPU controller: cpu.shares and
// cpu.cfs_quota_us, with the period and the burst in files of their own.
#ifndef UTIL_CGROUP_V1_GROUP_OPERATE_H_
#define UTIL_CGROUP_V1_GROUP_OPERATE_H_

#include "util/cgroup/group_operate.h"

namespace cgroup {

extern const GroupKind kV1Group;

}  // namespace cgroup

#endif  // UTIL_CGROUP_V1_GROUP_OPERATE_H_
