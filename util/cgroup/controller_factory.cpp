// The checks here guard every path and shell line that a controller builds
// from the settings.
#include "util/cgroup/controller_factory.h"

#include <algorithm>

#include "util/caps/lines.h"
#include "util/cgroup/service_cap.h"
#include "util/cgroup/texts.h"
#include "util/cgroup/v1_group_operate.h"
#include "util/cgroup/v1_systemd_operate.h"
#include "util/cgroup/v2_service_operate.h"

namespace cgroup {

bool UnifiedHierarchy(const Host& host) {
  errors::Result<int64_t> type = host.fs_type(caps::kCgroupMount);
  return type.ok() && type.value() == kCgroup2Magic;
}

bool ValidPort(const std::string& port) {
  return std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
}

errors::Result<std::unique_ptr<ICGroupsOperate>> NewCGroupOps(const std::string& input,
                                                              const CPUSettings& settings,
                                                              const Host& host) {
  if (input != "cpu") return errors::Error{texts::kControllerNotSupported};
  // The port goes into a path and into root's shell lines: digits only.
  if (!ValidPort(settings.port)) return errors::Error{texts::kPortNotDigits};
  // Where only the unified hierarchy is mounted and systemd runs, systemd
  // keeps one writer per cgroup: the instance's service is capped through
  // it instead. Where systemd does not run, nothing else manages the tree.
  if (UnifiedHierarchy(host)) {
    if (host.stat(caps::kRuntimeUnits).ok())
      return {std::make_unique<ServiceV2CPUOps>(host, settings)};
    return {std::make_unique<CGroupsCPUOps>(host, settings, kUnifiedGroup)};
  }
  // Elsewhere the group is made; where systemd runs, the service gets the
  // same cap, so that the cap outlasts systemd moving the service.
  return {std::make_unique<SystemdV1CPUOps>(host, settings,
                                            std::make_unique<CGroupsCPUOps>(host, settings))};
}

}  // namespace cgroup
