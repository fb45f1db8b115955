/*
 * Gathers what a request may need to know of the running host: whether the process is effectively
 * root, found at once, and three probes handed over as functions, so that each runs, and can fail,
 * only when it is called.
 */
#include "cmd/cgroup2orvane-sudoers/host.h"

#include <unistd.h>

#include <string>

#include "util/caps/lines.h"
#include "util/step/first_line.h"
#include "util/syserr/syserr.h"

namespace sudoers {
namespace {

// A sudo that cannot be started or fails says nothing.
std::string SudoFirstLine() {
  const errors::Result<step::Said> said =
      step::FirstLineOf({"sudo", "-V"}, step::Lookup::kInPath, step::ErrorsTo::kNull);
  return said.ok() && said.value().succeeded ? said.value().first_line : "";
}

}  // namespace

HostFacts ThisHost() {
  return {
      .root = ::geteuid() == 0,
      .cgroup_fs_type = [] { return syserr::FileSystemType(caps::kCgroupMount); },
      .systemd = [] { return syserr::Stat(caps::kRuntimeUnits).ok(); },
      .sudo_first_line = SudoFirstLine,
  };
}

}  // namespace sudoers
