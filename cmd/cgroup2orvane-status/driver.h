// The status program's driver: the options, the survey, the instance's
// processes with --pidFile, the output or the view of --watch, and the exit
// status.
#ifndef CMD_CGROUP2ORVANE_STATUS_DRIVER_H_
#define CMD_CGROUP2ORVANE_STATUS_DRIVER_H_

#include <string>
#include <vector>

#include "util/host/queries.h"
#include "util/syserr/syserr.h"

namespace status {

// Runs the program for `args` (argument zero first) on `host`, reading only:
// the output goes to `out`, messages to `err`. Returns
// the exit status: 0 done, 1 a cap not in force under --check or a pid file
// that cannot be used, 2 a bad command line. With --watch it runs until "q",
// SIGINT, SIGTERM, SIGHUP or SIGQUIT (0), an output whose reader has gone
// (0), or one that cannot be written (1); it refreshes in place when
// standard output is a terminal, taking keys from standard input.
int Run(const std::vector<std::string>& args, const host::Queries& host, syserr::Output& out,
        syserr::Output& err);

}  // namespace status

#endif  // CMD_CGROUP2ORVANE_STATUS_DRIVER_H_
