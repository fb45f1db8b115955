// The controller interface, and the vocabulary every controller and process
// discovery share: a member of the instance, and where the control groups
// are mounted. Each controller implements the interface in a file of its own.
#ifndef UTIL_CGROUP_CGROUP_OPERATE_H_
#define UTIL_CGROUP_CGROUP_OPERATE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "util/errors/errors.h"

namespace cgroup {

using PidType = int64_t;

// A process of the instance as discovery found it. The start time (clock
// ticks after boot, from /proc/<pid>/stat) tells it apart from a later
// process that the kernel gives the same pid.
struct Member {
  PidType pid;
  uint64_t start_time;
  bool operator==(const Member&) const = default;
};

// What a run passed over, and why: one line each, for the driver to report.
using PassedOver = std::vector<std::string>;

class ICGroupsOperate {
 public:
  virtual ~ICGroupsOperate() = default;

  // Puts every member of `pids`, in order, under the controller's cap,
  // creating and configuring what is needed; a member that is gone by its
  // turn (exited, or its pid taken by another process) is passed over.
  // Returns the first failed step's error, or why nothing was done; what was
  // done before a failure stays.
  virtual errors::Status AddHierarchy(const std::vector<Member>& pids) = 0;

  // Lifts the cap and removes what AddHierarchy made; what it could not read
  // as its own (a mark another account planted) it passes over, noting the
  // line in `passed_over`. Returns the failed step's error.
  virtual errors::Status RemoveHierarchy(const std::vector<Member>& pids,
                                         PassedOver* passed_over) = 0;
};

}  // namespace cgroup

#endif  // UTIL_CGROUP_CGROUP_OPERATE_H_
