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

#include "util/cgroup/host.h"
#include "util/errors/errors.h"

namespace cgroup {

using PidType = int64_t;

// Control modes. Any value other than TypeCPUQuotaMode acts as share mode.
constexpr long TypeCPUShareMode = 1;
constexpr long TypeCPUQuotaMode = 2;

// Where the control-group file systems are mounted.
inline constexpr char kCgroupMount[] = "/sys/fs/cgroup";

// The directory of the CPU controller under the mount.
std::string CPUControllerRoot();

// Everything an instance's CPU group is given, for `cpuNum` CPUs (4 when not
// positive) out of `totalCPUNums` logical CPUs, named after `identifier`.
struct CPUGroupSettings {
  long mode;
  int64_t quota;           // microseconds per period: 100000 for each CPU
  int64_t shares;          // cpuNum * 950 / totalCPUNums, truncated
  std::string identifier;  // "orvane_" and the port text
};
CPUGroupSettings SettingsForCPUs(int64_t cpuNum, long mode, const std::string& identifier,
                                 int64_t totalCPUNums);

// Whether process `pid` is gone from /proc: members come and go while a long
// run goes on, and one that has exited by its turn is passed over.
bool MemberHasExited(const Host& host, PidType pid);

class ICGroupsOperate {
 public:
  virtual ~ICGroupsOperate() = default;

  // Puts every process of `pids`, in order, into the controller's group,
  // creating and configuring the group where needed; a process that has
  // exited by its turn is passed over. Returns the first failed step's error;
  // what was done before it stays.
  virtual errors::Status AddHierarchy(const std::vector<PidType>& pids) = 0;

  // Hands the group's tasks back to the root group and removes the group.
  // Returns the failed step's error.
  virtual errors::Status RemoveHierarchy(const std::vector<PidType>& pids) = 0;
};

class CGroupsCPUOps : public ICGroupsOperate {
 public:
  // Every change and every query goes through `host`.
  explicit CGroupsCPUOps(Host host) : host_(std::move(host)) {}

  // Fills the settings for `cpuNum` CPUs out of the host's logical CPUs.
  // Touches no file.
  void InitCGroupsCPUOps(int64_t cpuNum, long mode, const std::string& identifier);

  errors::Status AddHierarchy(const std::vector<PidType>& pids) override;
  errors::Status RemoveHierarchy(const std::vector<PidType>& pids) override;

  long Mode = 0;
  int64_t QuotaModeArg = 0;
  int64_t ShareModeArg = 0;
  std::string Identifier;

 private:
  errors::Status addSinglePidHierarchy(PidType pid);
  errors::Status rmdirHierarchy();
  std::string GroupPath() const;

  std::string cpuControllerRootPath;
  Host host_;
};

// A new CPU controller with zero settings, working through `host`.
std::unique_ptr<CGroupsCPUOps> NewCGroupsCPUOps(const Host& host);

// The controller for `input`: the CPU controller for exactly "cpu", else none.
std::unique_ptr<ICGroupsOperate> NewCGroupOps(const std::string& input, const Host& host);

// Moves every task of the group `identifier` into the root CPU group, one
// write per task. Returns the step's error.
errors::Status detachProcFromSubCgroup(const std::string& identifier, const CommandStep& step);

}  // namespace cgroup

#endif  // UTIL_CGROUP_CGROUP_OPERATE_H_
