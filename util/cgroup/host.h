// What a controller works through, in one value handed down from main: the
// machine's queries and changes (util/host), and standard error, where a
// controller tells the operator what the run passed over. Tests build it from
// the fake host.
#ifndef UTIL_CGROUP_HOST_H_
#define UTIL_CGROUP_HOST_H_

#include <cstdint>

#include "util/host/changes.h"
#include "util/host/queries.h"
#include "util/syserr/syserr.h"

namespace cgroup {

struct Host : host::Queries, host::Changes {
  // Standard error.
  syserr::Output* err = nullptr;
};

// The machine the tool runs on, with `logical_cpus` CPUs: its queries, its
// changes, and the process's standard error.
Host RealHost(int64_t logical_cpus);

}  // namespace cgroup

#endif  // UTIL_CGROUP_HOST_H_
