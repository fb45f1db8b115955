// The controller operations: the controller interface, and the CPU group of
// a cgroup v1 host, which is created, filled, emptied and removed here. Every
// change to the control-group tree is a command step run through sudo.
#ifndef UTIL_CGROUP_CGROUP_OPERATE_H_
#define UTIL_CGROUP_CGROUP_OPERATE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"
#include "util/errors/errors.h"

namespace cgroup {

using PidType = int64_t;

// Where the control-group file systems are mounted.
inline constexpr char kCgroupMount[] = "/sys/fs/cgroup";

// The directory of the CPU controller under the mount.
std::string CPUControllerRoot();

// Whether process `pid` is gone from /proc: members come and go while a long
// run goes on, and one that has exited by its turn is passed over.
bool MemberHasExited(const Host& host, PidType pid);

class ICGroupsOperate {
 public:
  virtual ~ICGroupsOperate() = default;

  // Puts every process of `pids`, in order, under the controller's cap,
  // creating and configuring what is needed; a process that has exited by
  // its turn is passed over. Returns the first failed step's error, or why
  // nothing was done; what was done before a failure stays.
  virtual errors::Status AddHierarchy(const std::vector<PidType>& pids) = 0;

  // Lifts the cap and removes what AddHierarchy made. Returns the failed
  // step's error.
  virtual errors::Status RemoveHierarchy(const std::vector<PidType>& pids) = 0;
};

// The CPU group orvane_<port> under the v1 CPU controller.
class CGroupsCPUOps : public ICGroupsOperate {
 public:
  // Every change and every query goes through `host`.
  CGroupsCPUOps(Host host, CPUSettings settings)
      : settings_(std::move(settings)), host_(std::move(host)) {}

  errors::Status AddHierarchy(const std::vector<PidType>& pids) override;
  errors::Status RemoveHierarchy(const std::vector<PidType>& pids) override;

 private:
  errors::Status addSinglePidHierarchy(PidType pid);
  // On a failed emptying, the error's text is the step's error twice.
  errors::Status rmdirHierarchy();
  std::string GroupPath() const;

  const std::string cpuControllerRootPath = CPUControllerRoot();
  const CPUSettings settings_;
  const Host host_;
};

// Moves every task of the group `identifier` into the root CPU group, one
// write per task. Returns the step's error.
errors::Status detachProcFromSubCgroup(const std::string& identifier, const CommandStep& step);

}  // namespace cgroup

#endif  // UTIL_CGROUP_CGROUP_OPERATE_H_
