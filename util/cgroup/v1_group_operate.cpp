// The shell lines here are the tool's whole reach into the control-group tree.
// Only the group's name varies in them, and it is the fixed prefix followed by
// the port digits that the controller factory has checked.
#include "util/cgroup/v1_group_operate.h"

#include "util/cgroup/proc_files.h"
#include "util/cgroup/texts.h"

namespace cgroup {
namespace {

// A line that writes `text` into `file` with root's rights.
std::string PrivilegedEcho(const std::string& text, const char* redirection,
                           const std::string& file) {
  return RootShellLine("echo \"" + text + "\" " + redirection + " " + file);
}

}  // namespace

std::string CGroupsCPUOps::GroupPath() const {
  return cpuControllerRootPath + "/" + settings_.Identifier;
}

errors::Status CGroupsCPUOps::AddHierarchy(const std::vector<Member>& pids) {
  for (const Member& pid : pids) {
    if (errors::Status status = addSinglePidHierarchy(pid); !status.ok()) return status;
  }
  return {};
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
    if (errors::Status status = host_.step("sudo mkdir " + groupPath + "/"); !status.ok()) {
      return status;
    }
  }
  const bool quota = settings_.Mode == ControlMode::TypeCPUQuotaMode;
  const std::string settings[] = {
      PrivilegedEcho(std::to_string(settings_.ShareModeArg), ">", groupPath + "/cpu.shares"),
      PrivilegedEcho(quota ? std::to_string(settings_.QuotaModeArg) : "-1", ">",
                     groupPath + "/cpu.cfs_quota_us"),
  };
  for (const std::string& line : settings) {
    if (errors::Status status = host_.step(line); !status.ok()) return status;
  }
  if (MemberIsGone(host_, pid)) return {};
  return host_.step(PrivilegedEcho(std::to_string(pid.pid), ">>", groupPath + "/cgroup.procs"));
}

errors::Status CGroupsCPUOps::RemoveHierarchy(const std::vector<Member>& /*pids*/) {
  return rmdirHierarchy();
}

errors::Status CGroupsCPUOps::rmdirHierarchy() {
  const std::string groupPath = GroupPath();
  if (IsMissing(host_.stat(groupPath))) return {};
  if (errors::Status status = detachProcFromSubCgroup(settings_.Identifier, host_.step);
      !status.ok()) {
    return errors::Error{texts::FailedEmptying(status.error().text), status.error().number};
  }
  return host_.step("sudo rmdir " + groupPath);
}

errors::Status detachProcFromSubCgroup(const std::string& identifier, const CommandStep& step) {
  const std::string publicPath = CPUControllerRoot() + "/tasks";
  const std::string subPath = CPUControllerRoot() + "/" + identifier + "/tasks";
  return step(RootShellLine("cat " + subPath + " | xargs -i echo {} >> " + publicPath));
}

}  // namespace cgroup
