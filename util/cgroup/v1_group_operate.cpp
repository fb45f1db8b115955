// The shell lines here are the tool's whole reach into the control-group tree.
// Only the group's name varies in them, and it is the fixed prefix followed by
// the port digits that the controller factory has checked.
#include "util/cgroup/v1_group_operate.h"

#include <sstream>

#include "util/cgroup/proc_files.h"
#include "util/cgroup/texts.h"

namespace cgroup {
namespace {

// A line that writes `text` into `file` with root's rights.
std::string PrivilegedEcho(const std::string& text, const char* redirection,
                           const std::string& file) {
  return RootShellLine("echo \"" + text + "\" " + redirection + " " + file);
}

std::string UnifiedRoot() { return kCgroupMount; }

const std::string kSubtreeControl = UnifiedRoot() + "/cgroup.subtree_control";
const std::string kControllers = UnifiedRoot() + "/cgroup.controllers";

// Whether the blank-separated controller list `text` names the CPU controller.
bool NamesCPU(const std::string& text) {
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word == "cpu") return true;
  }
  return false;
}

// The line that writes every process listed in the group `identifier` into
// the root's list, one write each.
std::string EmptyingLine(const GroupKind& kind, const std::string& identifier) {
  const std::string root = kind.Root();
  return RootShellLine("cat " + root + "/" + identifier + "/" + kind.members +
                       " | xargs -i echo {} >> " + root + "/" + kind.members);
}

}  // namespace

const GroupKind kV1Group = {
    .Root = CPUControllerRoot,
    .members = "tasks",
    .Settings =
        [](const CPUSettings& settings) {
          return std::vector<ControlWrite>{
              {"cpu.shares", std::to_string(settings.ShareModeArg)},
              {"cpu.cfs_quota_us",
               QuotaMode(settings) ? std::to_string(settings.QuotaModeArg) : "-1"}};
        },
    .root_delegates_cpu = false,
};

const GroupKind kUnifiedGroup = {
    .Root = UnifiedRoot,
    .members = "cgroup.procs",
    .Settings =
        [](const CPUSettings& settings) {
          const std::string quota =
              QuotaMode(settings) ? std::to_string(settings.QuotaModeArg) : "max";
          return std::vector<ControlWrite>{
              {"cpu.weight", std::to_string(WeightForShares(settings.ShareModeArg))},
              {"cpu.max", quota + " " + std::to_string(kPeriodUs)}};
        },
    .root_delegates_cpu = true,
};

std::string CGroupsCPUOps::GroupPath() const { return kind_.Root() + "/" + settings_.Identifier; }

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
  return host_.step(PrivilegedEcho("+cpu", ">", kSubtreeControl));
}

errors::Status CGroupsCPUOps::addSinglePidHierarchy(const Member& pid) {
  const std::string groupPath = GroupPath();
  // Only a path that is certainly missing is created; anything else is left
  // for the writes below to succeed on or report.
  const bool group_missing = IsMissing(host_.stat(groupPath));
  // Asked before the member's first step, and again right before its attach
  // step, so that only the moments of that one step are left for it to
  // vanish in, or for its pid to pass to another process.
  if (MemberIsGone(host_, pid)) return {};
  if (group_missing) {
    if (errors::Status status = host_.step(texts::SudoMkdirLine(groupPath)); !status.ok()) {
      return status;
    }
  }
  if (errors::Status status = DelegateCPU(); !status.ok()) return status;
  for (const ControlWrite& write : kind_.Settings(settings_)) {
    const std::string line = PrivilegedEcho(write.text, ">", groupPath + "/" + write.file);
    if (errors::Status status = host_.step(line); !status.ok()) return status;
  }
  if (MemberIsGone(host_, pid)) return {};
  return host_.step(PrivilegedEcho(std::to_string(pid.pid), ">>", groupPath + "/cgroup.procs"));
}

errors::Status CGroupsCPUOps::RemoveHierarchy(const std::vector<Member>& /*pids*/,
                                              PassedOver* /*passed_over*/) {
  return rmdirHierarchy();
}

errors::Status CGroupsCPUOps::rmdirHierarchy() {
  const std::string groupPath = GroupPath();
  if (IsMissing(host_.stat(groupPath))) return {};
  if (errors::Status status = host_.step(EmptyingLine(kind_, settings_.Identifier)); !status.ok()) {
    return errors::Error{texts::FailedEmptying(status.error().text), status.error().number,
                         status.error().advice};
  }
  return host_.step(texts::SudoRmdirLine(groupPath));
}

errors::Status detachProcFromSubCgroup(const std::string& identifier, const CommandStep& step) {
  return step(EmptyingLine(kV1Group, identifier));
}

}  // namespace cgroup
