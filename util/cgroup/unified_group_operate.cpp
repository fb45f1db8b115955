// On the unified hierarchy a group has the CPU controller only when its
// parent hands it down, so the root's own lists are read first.
#include "util/cgroup/unified_group_operate.h"

#include <sstream>

#include "util/caps/lines.h"
#include "util/cgroup/control_files.h"
#include "util/cgroup/texts.h"

namespace cgroup {
namespace {

using caps::Hole;

const std::string kSubtreeControl = std::string(caps::kCgroupMount) + "/" + caps::kSubtreeControl;
const std::string kControllers = std::string(caps::kCgroupMount) + "/" + caps::kControllers;

// Whether the blank-separated controller list `text` names the CPU controller.
bool NamesCPU(const std::string& text) {
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word == "cpu") return true;
  }
  return false;
}

// The root's own list says whether its children can have the controller at
// all: a tree delegated without it, as to some containers, cannot.
errors::Status RefuseWithoutCPU(const host::Queries& host) {
  errors::Result<std::string> controllers = host.read_file(kControllers);
  if (!controllers.ok())
    return errors::Error{texts::Refusal(texts::kV2Host, controllers.error().text)};
  if (NamesCPU(controllers.value())) return {};
  std::string shown = controllers.value();
  if (shown.ends_with('\n')) shown.pop_back();
  return errors::Error{texts::Refusal(texts::kV2Host, texts::NoCPUToDelegate(shown))};
}

// Hands the CPU controller to the root's children unless it has already.
errors::Status DelegateCPU(const Host& host) {
  errors::Result<std::string> delegated = host.read_file(kSubtreeControl);
  if (delegated.ok() && NamesCPU(delegated.value())) return {};
  return host.step(caps::SudoLine(caps::kUnifiedDelegate, {}));
}

}  // namespace

const GroupKind kUnifiedGroup = {
    .root = caps::kCgroupMount,
    .mkdir = caps::kUnifiedMkdir,
    .attach = caps::kUnifiedAttach,
    .empty = caps::kUnifiedEmpty,
    .rmdir = caps::kUnifiedRmdir,
    .Settings =
        [](const CPUSettings& settings) {
          const std::string quota =
              QuotaMode(settings) ? std::to_string(settings.QuotaModeArg) : caps::kNoMax;
          return std::vector<SettingWrite>{
              {&caps::kUnifiedWeight,
               {{Hole::kWeight, std::to_string(WeightForShares(settings.ShareModeArg))}}},
              {&caps::kUnifiedMax,
               {{Hole::kMax, quota}, {Hole::kPeriod, std::to_string(settings.PeriodUs)}}}};
        },
    .period = nullptr,
    .period_file = nullptr,
    .burst = caps::kUnifiedBurst,
    .burst_file = caps::kMaxBurst,
    .CheckBurst = CheckUnifiedBurst,
    .RefuseWithoutCPU = RefuseWithoutCPU,
    .DelegateCPU = DelegateCPU,
};

}  // namespace cgroup
