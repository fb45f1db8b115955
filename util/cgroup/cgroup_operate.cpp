// The shell lines here are the tool's whole reach into the control-group tree.
// Only the group's name varies in them, and it is the fixed prefix followed by
// the port digits that the driver has checked.
#include "util/cgroup/cgroup_operate.h"

#include <sched.h>

#include <cerrno>

namespace cgroup {
namespace {

constexpr char kCgroupRoot[] = "/sys/fs/cgroup";
constexpr char kRootTasks[] = "/sys/fs/cgroup/cpu/tasks";
constexpr int64_t kQuotaPerCPU = 100000;
constexpr int kMaskCPUs = 65536;

// A line that writes `text` into `file` from a shell that sudo starts, so that
// the redirection opens the file with root's rights.
std::string PrivilegedEcho(const std::string& text, const char* redirection,
                           const std::string& file) {
  return "sudo bash -c 'echo \"" + text + "\" " + redirection + " " + file + "'";
}

}  // namespace

int64_t CGroupsCPUOps::LogicalCPUCount() {
  cpu_set_t* mask = CPU_ALLOC(kMaskCPUs);
  if (mask == nullptr) return 1;
  const size_t size = CPU_ALLOC_SIZE(kMaskCPUs);
  CPU_ZERO_S(size, mask);
  int count = sched_getaffinity(0, size, mask) == 0 ? CPU_COUNT_S(size, mask) : 0;
  CPU_FREE(mask);
  return count > 0 ? count : 1;
}

void CGroupsCPUOps::InitCGroupsCPUOps(int64_t cpuNum, long mode, const std::string& identifier,
                                      int64_t totalCPUNums) {
  if (cpuNum <= 0) cpuNum = 4;
  Mode = mode;
  QuotaModeArg = cpuNum * kQuotaPerCPU;
  ShareModeArg = (cpuNum * 95000) / (totalCPUNums * 100);
  cpuControllerRootPath = std::string(kCgroupRoot) + "/cpu";
  Identifier = "orvane_" + identifier;
}

std::string CGroupsCPUOps::groupPath() const { return cpuControllerRootPath + "/" + Identifier; }

syserr::Status CGroupsCPUOps::AddHierarchy(const std::vector<PidType>& pids) {
  for (PidType pid : pids) {
    if (syserr::Status err = addSinglePidHierarchy(pid)) return err;
  }
  return std::nullopt;
}

syserr::Status CGroupsCPUOps::addSinglePidHierarchy(PidType pid) {
  const std::string group = groupPath();
  // Only a path that is certainly missing is created; anything else is left
  // for the writes below to succeed on or report.
  if (syserr::StatErrno(group) == ENOENT) {
    if (syserr::Status err = step_("sudo mkdir " + group + "/")) return err;
  }
  const std::string quota = Mode == TypeCPUQuotaMode ? std::to_string(QuotaModeArg) : "-1";
  const std::string lines[] = {
      PrivilegedEcho(std::to_string(ShareModeArg), ">", group + "/cpu.shares"),
      PrivilegedEcho(quota, ">", group + "/cpu.cfs_quota_us"),
      PrivilegedEcho(std::to_string(pid), ">>", group + "/cgroup.procs"),
  };
  for (const std::string& line : lines) {
    if (syserr::Status err = step_(line)) return err;
  }
  return std::nullopt;
}

syserr::Status CGroupsCPUOps::RemoveHierarchy(const std::vector<PidType>& /*pids*/) {
  return rmdirHierarchy();
}

syserr::Status CGroupsCPUOps::rmdirHierarchy() {
  const std::string group = groupPath();
  if (syserr::StatErrno(group) == ENOENT) return std::nullopt;
  if (syserr::Status err = detachProcFromSubCgroup(Identifier, step_)) {
    out_->Write(err->text);
    return err;
  }
  return step_("sudo rmdir " + group);
}

syserr::Status detachProcFromSubCgroup(const std::string& identifier, const CommandStep& step) {
  const std::string publicPath = kRootTasks;
  const std::string subPath = "/sys/fs/cgroup/cpu/" + identifier + "/tasks";
  return step("sudo bash -c 'cat " + subPath + " | xargs -i echo {} >> " + publicPath + "'");
}

std::unique_ptr<CGroupsCPUOps> NewCGroupsCPUOps() {
  return std::make_unique<CGroupsCPUOps>(StandardCommandStep(), syserr::StandardError());
}

std::unique_ptr<ICGroupsOperate> NewCGroupOps(const std::string& input) {
  if (input == "cpu") return NewCGroupsCPUOps();
  return nullptr;
}

}  // namespace cgroup
