// The status program's driver: the options, the survey, the instance's
// processes with --pidFile, the output, and the exit status.
#ifndef CMD_CGROUP2ORVANE_STATUS_DRIVER_H_
#define CMD_CGROUP2ORVANE_STATUS_DRIVER_H_

#include <string>
#include <vector>

#include "util/cgroup/host.h"
#include "util/syserr/syserr.h"

namespace status {

// Runs the program for `args` (argument zero first) on `host`, reading only:
// the output goes to `out`, messages to the host's standard error. Returns
// the exit status: 0 done, 1 a cap not in force under --check or a pid file
// that cannot be used, 2 a bad command line.
int Run(const std::vector<std::string>& args, const cgroup::Host& host, syserr::Output& out);

}  // namespace status

#endif  // CMD_CGROUP2ORVANE_STATUS_DRIVER_H_
