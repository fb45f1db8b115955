// The sudoers writer's driver: the command line, the request, the drop-in,
// then standard output or --install, and the exit status.
#ifndef CMD_CGROUP2ORVANE_SUDOERS_DRIVER_H_
#define CMD_CGROUP2ORVANE_SUDOERS_DRIVER_H_

#include <string>
#include <vector>

#include "cmd/cgroup2orvane-sudoers/request.h"
#include "util/syserr/syserr.h"

namespace sudoers {

// Runs the program for `args`, the arguments after its name, on `host`: the
// drop-in or what --install did goes to `out`, every message to `err`.
// Returns the exit status: 0 done, 1 a value refused (nothing written), 2 a
// malformed command line.
int Run(const std::vector<std::string>& args, const HostFacts& host, syserr::Output& out,
        syserr::Output& err);

}  // namespace sudoers

#endif  // CMD_CGROUP2ORVANE_SUDOERS_DRIVER_H_
