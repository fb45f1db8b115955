// Where systemd keeps a unit's cgroup: found by walking its hierarchy's
// slices, for a run that knows the unit but none of its processes.
#ifndef UTIL_CGROUP_UNIT_CGROUP_H_
#define UTIL_CGROUP_UNIT_CGROUP_H_

#include <map>
#include <set>
#include <string>

#include "util/host/queries.h"
#include "util/proc/proc_files.h"

namespace cgroup {

// The folder of each of `units` that has a cgroup in systemd's hierarchy at
// `mount`, as a path below its mount point ("/system.slice/app.service"),
// searched through the slices only.
std::map<std::string, std::string> UnitFolders(const host::Queries& host,
                                               const proc::HierarchyMount& mount,
                                               const std::set<std::string>& units);

// The cgroup path (below the hierarchy's root) of a folder's path `below`
// the mount point of `mount`.
std::string CgroupPathOf(const proc::HierarchyMount& mount, const std::string& below);

}  // namespace cgroup

#endif  // UTIL_CGROUP_UNIT_CGROUP_H_
