// The controller interface, and the vocabulary every controller shares: a
// member of the instance, as discovery finds it, and what a run passed over.
// Each controller implements the interface in a file of its own.
#ifndef UTIL_CGROUP_CGROUP_OPERATE_H_
#define UTIL_CGROUP_CGROUP_OPERATE_H_

#include <string>
#include <vector>

#include "util/errors/errors.h"
#include "util/proc/member.h"

namespace cgroup {

using proc::Member;
using proc::PidType;

// What a run passed over, and why: one line each, for the driver to report.
using PassedOver = std::vector<std::string>;

class ICGroupsOperate {
 public:
  virtual ~ICGroupsOperate() = default;

  // Puts every member of `pids`, in order, under the controller's cap,
  // creating and configuring what is needed; a member that is gone by its
  // turn (exited, or its pid taken by another process) is passed over. A
  // part of the cap that it does without (a service it cannot cap), it
  // passes over with the line that says why in `passed_over`. Returns the
  // first failed step's error, or why nothing was done; what was done before
  // a failure stays.
  virtual errors::Status AddHierarchy(const std::vector<Member>& pids, PassedOver* passed_over) = 0;

  // Lifts the cap and removes what AddHierarchy made; what it could not read
  // as its own (a mark another account planted) it passes over, noting the
  // line in `passed_over`. Returns the failed step's error.
  virtual errors::Status RemoveHierarchy(const std::vector<Member>& pids,
                                         PassedOver* passed_over) = 0;
};

}  // namespace cgroup

#endif  // UTIL_CGROUP_CGROUP_OPERATE_H_
