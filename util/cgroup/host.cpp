/*
 * Builds the real Host as an aggregate: both bases, then err.
 */
#include "util/cgroup/host.h"

namespace cgroup {

Host RealHost(int64_t logical_cpus) {
  return Host{host::RealQueries(logical_cpus), host::RealChanges(), &syserr::StandardError()};
}

}  // namespace cgroup
