// The checks here guard every path and shell line that a controller builds
// from the settings.
#include "util/cgroup/controller_factory.h"

#include "util/caps/lines.h"
#include "util/cgroup/group_operate.h"
#include "util/cgroup/texts.h"
#include "util/cgroup/unified_group_operate.h"
#include "util/cgroup/v1_group_operate.h"
#include "util/cgroup/v1_systemd_operate.h"
#include "util/cgroup/v2_service_operate.h"

namespace cgroup {

bool UnifiedHierarchy(const host::Queries& host) {
  errors::Result<int64_t> type = host.fs_type(caps::kCgroupMount);
  return type.ok() && type.value() == kCgroup2Magic;
}

errors::Result<std::unique_ptr<ICGroupsOperate>> NewCGroupOps(const std::string& input,
                                                              const std::optional<port::Port>& port,
                                                              const CPUSettings& settings,
                                                              const Host& host) {
  if (input != "cpu") return errors::Error{texts::kControllerNotSupported};
  // The port goes into a path and into root's shell lines: digits only.
  if (!port) return errors::Error{texts::kPortNotDigits};
  // Where only the unified hierarchy is mounted and systemd runs, systemd
  // keeps one writer per cgroup: the instance's service is capped through
  // it instead. Where systemd does not run, nothing else manages the tree.
  if (UnifiedHierarchy(host)) {
    if (host.stat(caps::kRuntimeUnits).ok())
      return {std::make_unique<ServiceV2CPUOps>(host, *port, settings)};
    return {std::make_unique<CGroupsCPUOps>(host, *port, settings, kUnifiedGroup)};
  }
  // Elsewhere the group is made; where systemd runs, the service gets the
  // same cap, so that the cap outlasts systemd moving the service.
  return {std::make_unique<SystemdV1CPUOps>(
      host, *port, settings, std::make_unique<CGroupsCPUOps>(host, *port, settings, kV1Group))};
}

}  // namespace cgroup
