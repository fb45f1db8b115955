// The controller operations: the controller interface, the CPU controller
// with its group settings, and the operations that create, fill, empty and
// remove an instance's CPU group. Every change to the control-group tree is a
// command step run through sudo.
#ifndef UTIL_CGROUP_CGROUP_OPERATE_H_
#define UTIL_CGROUP_CGROUP_OPERATE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/cgroup/command_step.h"
#include "util/syserr/syserr.h"

namespace cgroup {

using PidType = int64_t;

// Control modes. Any value other than TypeCPUQuotaMode acts as share mode.
constexpr long TypeCPUShareMode = 1;
constexpr long TypeCPUQuotaMode = 2;

class ICGroupsOperate {
 public:
  virtual ~ICGroupsOperate() = default;

  // Puts every process of `pids`, in order, into the controller's group,
  // creating and configuring the group where needed. Returns the first failed
  // step's error; what was done before it stays.
  virtual syserr::Status AddHierarchy(const std::vector<PidType>& pids) = 0;

  // Hands the group's tasks back to the root group and removes the group.
  // Returns the failed step's error.
  virtual syserr::Status RemoveHierarchy(const std::vector<PidType>& pids) = 0;
};

class CGroupsCPUOps : public ICGroupsOperate {
 public:
  // `step` runs every change; `out` receives what a failed removal relays.
  CGroupsCPUOps(CommandStep step, syserr::Output& out) : step_(std::move(step)), out_(&out) {}

  // Sets the group's name, path, shares and quota for `cpuNum` CPUs (4 when
  // not positive) out of `totalCPUNums` logical CPUs. Touches no file.
  void InitCGroupsCPUOps(int64_t cpuNum, long mode, const std::string& identifier,
                         int64_t totalCPUNums = LogicalCPUCount());

  syserr::Status AddHierarchy(const std::vector<PidType>& pids) override;
  syserr::Status RemoveHierarchy(const std::vector<PidType>& pids) override;

  // The CPUs in the process's scheduler affinity mask; 1 when it cannot be read.
  static int64_t LogicalCPUCount();

  long Mode = 0;
  int64_t QuotaModeArg = 0;
  int64_t ShareModeArg = 0;
  std::string Identifier;

 private:
  syserr::Status addSinglePidHierarchy(PidType pid);
  syserr::Status rmdirHierarchy();
  std::string groupPath() const;

  std::string cpuControllerRootPath;
  CommandStep step_;
  syserr::Output* out_;
};

// A new CPU controller with zero settings, using the real command step.
std::unique_ptr<CGroupsCPUOps> NewCGroupsCPUOps();

// The controller for `input`: the CPU controller for exactly "cpu", else none.
std::unique_ptr<ICGroupsOperate> NewCGroupOps(const std::string& input);

// Moves every task of the group `identifier` into the root CPU group, one
// write per task. Returns the step's error.
syserr::Status detachProcFromSubCgroup(const std::string& identifier, const CommandStep& step);

}  // namespace cgroup

#endif  // UTIL_CGROUP_CGROUP_OPERATE_H_
