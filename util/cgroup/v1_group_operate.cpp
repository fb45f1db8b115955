// The root of the v1 CPU hierarchy hands the controller to every group
// below it: there is nothing to delegate.
#include "util/cgroup/v1_group_operate.h"

#include "util/caps/lines.h"
#include "util/cgroup/control_files.h"

namespace cgroup {
namespace {

using caps::Hole;

}  // namespace

const GroupKind kV1Group = {
    .root = caps::kCPURoot,
    .mkdir = caps::kGroupMkdir,
    .attach = caps::kGroupAttach,
    .empty = caps::kGroupEmpty,
    .rmdir = caps::kGroupRmdir,
    .Settings =
        [](const CPUSettings& settings) {
          const std::string quota =
              QuotaMode(settings) ? std::to_string(settings.QuotaModeArg) : caps::kNoQuota;
          return std::vector<SettingWrite>{
              {&caps::kGroupShares, {{Hole::kShares, std::to_string(settings.ShareModeArg)}}},
              {&caps::kGroupQuota, {{Hole::kQuota, quota}}}};
        },
    .period = &caps::kGroupPeriod,
    .period_file = caps::kCFSPeriod,
    .burst = caps::kGroupBurst,
    .burst_file = caps::kCFSBurst,
    .CheckBurst = CheckV1Burst,
    .RefuseWithoutCPU = nullptr,
    .DelegateCPU = nullptr,
};

}  // namespace cgroup
