// The one place that decides which controller a run gets: the CPU group of a
// cgroup v1 host; on a host with only the unified hierarchy, the system
// service where systemd runs, else a group of the tool's own. All are built
// from the same settings value.
#ifndef UTIL_CGROUP_CONTROLLER_FACTORY_H_
#define UTIL_CGROUP_CONTROLLER_FACTORY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"
#include "util/errors/errors.h"
#include "util/host/queries.h"
#include "util/port/port.h"

namespace cgroup {

// The file-system type of a cgroup v2 mount.
inline constexpr int64_t kCgroup2Magic = 0x63677270;

// Whether the host has only the unified hierarchy: the cgroup mount is a
// cgroup v2 file system itself. A tmpfs there (v1, hybrid) or a failed query
// says no.
bool UnifiedHierarchy(const host::Queries& host);

// The controller for resource kind `input` capping `port` with `settings`,
// working through `host`. Fails, with the line to report and before any
// query, for a kind other than exactly "cpu" and then for no port: the
// command line's port text was not one (port::Port::Parse).
errors::Result<std::unique_ptr<ICGroupsOperate>> NewCGroupOps(const std::string& input,
                                                              const std::optional<port::Port>& port,
                                                              const CPUSettings& settings,
                                                              const Host& host);

}  // namespace cgroup

#endif  // UTIL_CGROUP_CONTROLLER_FACTORY_H_
