// The lines here are the tool's whole reach into the control-group tree, each
// rendered from the description. Only the group's name varies in them, and it
// is the fixed prefix followed by the port digits that the controller factory
// has checked.
#include "util/cgroup/v1_group_operate.h"

#include <sstream>

#include "util/caps/lines.h"
#include "util/cgroup/proc_files.h"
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
    .root_delegates_cpu = false,
};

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
              {&caps::kUnifiedMax, {{Hole::kMax, quota}}}};
        },
    .root_delegates_cpu = true,
};

std::string CGroupsCPUOps::GroupPath() const {
  return std::string(kind_.root) + "/" + caps::GroupName(settings_.port);
}

std::string CGroupsCPUOps::Line(const caps::Line& line, caps::Values values) const {
  values[Hole::kPort] = settings_.port;
  return caps::SudoLine(line, values);
}

errors::Status CGroupsCPUOps::AddHierarchy(const std::vector<Member>& pids) {
  if (errors::Status status = RefuseWithoutCPU(); !status.ok()) return status;
  for (const Member& pid : pids) {
    if (errors::Status status = addSinglePidHierarchy(pid); !status.ok()) return status;
  }
  return {};
}

// The root's own list says whether its children can have the controller at
// all: a tree delegated without it, as to some containers, cannot.
errors::Status CGroupsCPUOps::RefuseWithoutCPU() const {
  if (!kind_.root_delegates_cpu) return {};
  errors::Result<std::string> controllers = host_.read_file(kControllers);
  if (!controllers.ok())
    return errors::Error{texts::Refusal(texts::kV2Host, controllers.error().text)};
  if (NamesCPU(controllers.value())) return {};
  std::string shown = controllers.value();
  if (shown.ends_with('\n')) shown.pop_back();
  return errors::Error{texts::Refusal(texts::kV2Host, texts::NoCPUToDelegate(shown))};
}

// Hands the CPU controller to the root's children unless it has already.
errors::Status CGroupsCPUOps::DelegateCPU() const {
  if (!kind_.root_delegates_cpu) return {};
  errors::Result<std::string> delegated = host_.read_file(kSubtreeControl);
  if (delegated.ok() && NamesCPU(delegated.value())) return {};
  return host_.step(caps::SudoLine(caps::kUnifiedDelegate, {}));
}

errors::Status CGroupsCPUOps::addSinglePidHierarchy(const Member& pid) {
  // Only a path that is certainly missing is created; anything else is left
  // for the writes below to succeed on or report.
  const bool group_missing = IsMissing(host_.stat(GroupPath()));
  // Asked before the member's first step, and again right before its attach
  // step, so that only the moments of that one step are left for it to
  // vanish in, or for its pid to pass to another process.
  if (MemberIsGone(host_, pid)) return {};
  if (group_missing) {
    if (errors::Status status = host_.step(Line(kind_.mkdir, {})); !status.ok()) return status;
  }
  if (errors::Status status = DelegateCPU(); !status.ok()) return status;
  for (const SettingWrite& write : kind_.Settings(settings_)) {
    if (errors::Status status = host_.step(Line(*write.line, write.values)); !status.ok()) {
      return status;
    }
  }
  if (MemberIsGone(host_, pid)) return {};
  return host_.step(Line(kind_.attach, {{Hole::kPid, std::to_string(pid.pid)}}));
}

errors::Status CGroupsCPUOps::RemoveHierarchy(const std::vector<Member>& /*pids*/,
                                              PassedOver* /*passed_over*/) {
  return rmdirHierarchy();
}

errors::Status CGroupsCPUOps::rmdirHierarchy() {
  if (IsMissing(host_.stat(GroupPath()))) return {};
  if (errors::Status status = host_.step(Line(kind_.empty, {})); !status.ok()) {
    return errors::Error{texts::FailedEmptying(status.error().text), status.error().number,
                         status.error().advice};
  }
  return host_.step(Line(kind_.rmdir, {}));
}

}  // namespace cgroup
