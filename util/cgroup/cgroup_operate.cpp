// The shell lines here are the tool's whole reach into the control-group tree.
// Only the group's name varies in them, and it is the fixed prefix followed by
// the port digits that the driver has checked.
#include "util/cgroup/cgroup_operate.h"

#include <cerrno>

namespace cgroup {
namespace {

constexpr int64_t kQuotaPerCPU = 100000;
constexpr int64_t kDefaultCPUs = 4;

// A line that writes `text` into `file` with root's rights.
std::string PrivilegedEcho(const std::string& text, const char* redirection,
                           const std::string& file) {
  return RootShellLine("echo \"" + text + "\" " + redirection + " " + file);
}

}  // namespace

bool MemberHasExited(const Host& host, PidType pid) {
  return host.stat("/proc/" + std::to_string(pid)) == ENOENT;
}

std::string CPUControllerRoot() { return std::string(kCgroupMount) + "/cpu"; }

CPUGroupSettings SettingsForCPUs(int64_t cpuNum, long mode, const std::string& identifier,
                                 int64_t totalCPUNums) {
  if (cpuNum <= 0) cpuNum = kDefaultCPUs;
  return CPUGroupSettings{
      .mode = mode,
      .quota = cpuNum * kQuotaPerCPU,
      .shares = (cpuNum * 95000) / (totalCPUNums * 100),
      .identifier = "orvane_" + identifier,
  };
}

void CGroupsCPUOps::InitCGroupsCPUOps(int64_t cpuNum, long mode, const std::string& identifier) {
  const CPUGroupSettings settings = SettingsForCPUs(cpuNum, mode, identifier, host_.logical_cpus());
  Mode = settings.mode;
  QuotaModeArg = settings.quota;
  ShareModeArg = settings.shares;
  cpuControllerRootPath = CPUControllerRoot();
  Identifier = settings.identifier;
}

std::string CGroupsCPUOps::GroupPath() const { return cpuControllerRootPath + "/" + Identifier; }

errors::Status CGroupsCPUOps::AddHierarchy(const std::vector<PidType>& pids) {
  for (PidType pid : pids) {
    if (errors::Status status = addSinglePidHierarchy(pid); !status.ok()) return status;
  }
  return {};
}

errors::Status CGroupsCPUOps::addSinglePidHierarchy(PidType pid) {
  const std::string groupPath = GroupPath();
  // Only a path that is certainly missing is created; anything else is left
  // for the writes below to succeed on or report.
  const bool group_missing = host_.stat(groupPath) == ENOENT;
  // Asked right before the member's first step, so that only the moments up
  // to its attach step are left for it to vanish in.
  if (MemberHasExited(host_, pid)) return {};
  if (group_missing) {
    if (errors::Status status = host_.step("sudo mkdir " + groupPath + "/"); !status.ok()) {
      return status;
    }
  }
  const std::string quota = Mode == TypeCPUQuotaMode ? std::to_string(QuotaModeArg) : "-1";
  const std::string lines[] = {
      PrivilegedEcho(std::to_string(ShareModeArg), ">", groupPath + "/cpu.shares"),
      PrivilegedEcho(quota, ">", groupPath + "/cpu.cfs_quota_us"),
      PrivilegedEcho(std::to_string(pid), ">>", groupPath + "/cgroup.procs"),
  };
  for (const std::string& line : lines) {
    if (errors::Status status = host_.step(line); !status.ok()) return status;
  }
  return {};
}

errors::Status CGroupsCPUOps::RemoveHierarchy(const std::vector<PidType>& /*pids*/) {
  return rmdirHierarchy();
}

errors::Status CGroupsCPUOps::rmdirHierarchy() {
  const std::string groupPath = GroupPath();
  if (host_.stat(groupPath) == ENOENT) return {};
  if (errors::Status status = detachProcFromSubCgroup(Identifier, host_.step); !status.ok()) {
    // Bare: the driver reports the same text again on a line of its own.
    host_.err->Write(status.error().text);
    return status;
  }
  return host_.step("sudo rmdir " + groupPath);
}

errors::Status detachProcFromSubCgroup(const std::string& identifier, const CommandStep& step) {
  const std::string publicPath = CPUControllerRoot() + "/tasks";
  const std::string subPath = CPUControllerRoot() + "/" + identifier + "/tasks";
  return step(RootShellLine("cat " + subPath + " | xargs -i echo {} >> " + publicPath));
}

std::unique_ptr<CGroupsCPUOps> NewCGroupsCPUOps(const Host& host) {
  return std::make_unique<CGroupsCPUOps>(host);
}

std::unique_ptr<ICGroupsOperate> NewCGroupOps(const std::string& input, const Host& host) {
  if (input == "cpu") return NewCGroupsCPUOps(host);
  return nullptr;
}

}  // namespace cgroup
