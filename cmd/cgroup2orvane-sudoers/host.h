// The facts of this host that a drop-in may be for: its cgroup layout and
// its sudo, each asked only when the command line names none.
#ifndef CMD_CGROUP2ORVANE_SUDOERS_HOST_H_
#define CMD_CGROUP2ORVANE_SUDOERS_HOST_H_

#include "cmd/cgroup2orvane-sudoers/request.h"

namespace sudoers {

HostFacts ThisHost();

}  // namespace sudoers

#endif  // CMD_CGROUP2ORVANE_SUDOERS_HOST_H_
