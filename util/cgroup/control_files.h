// The kernel's CPU control files as every cap of the tool reads them, the
// group's and the service's alike: the number a file holds, and whether the
// kernel has a CPU burst on each hierarchy.
#ifndef UTIL_CGROUP_CONTROL_FILES_H_
#define UTIL_CGROUP_CONTROL_FILES_H_

#include <cstdint>
#include <string>

#include "util/errors/errors.h"
#include "util/host/queries.h"

namespace cgroup {

// Whether the kernel has a CPU burst on the v1 CPU controller, and on the
// unified hierarchy, asked before any line; the error says why not, as a
// line of its own.
errors::Status CheckV1Burst(const host::Queries& host);
errors::Status CheckUnifiedBurst(const host::Queries& host);

// The number the control file at `path` holds; `fallback`, the kernel's own
// value, when it cannot be read.
int64_t HeldNumber(const host::Queries& host, const std::string& path, int64_t fallback);

}  // namespace cgroup

#endif  // UTIL_CGROUP_CONTROL_FILES_H_
