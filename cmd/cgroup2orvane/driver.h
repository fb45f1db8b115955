// The command-line driver: options, the choice of action, and the exit status
// of a run.
#ifndef CMD_CGROUP2ORVANE_DRIVER_H_
#define CMD_CGROUP2ORVANE_DRIVER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"

namespace orvane {

// The options of one run, as the command line gives them.
struct Options {
  std::string resource_type;  // controller kind; only "cpu" has a controller
  std::string port;           // the instance's port; names the group orvane_<port>
  std::string pidFile;        // the instance's pid file; not read for "delete"
  int64_t cpu_nums = 0;       // CPUs to reserve; 0 or less means 4
  int64_t cpu_period = 0;     // the CFS period in microseconds
  int64_t cpu_burst = 0;      // CPUs of burst
  std::string control_mode;   // "quota" caps CPU time; anything else only weights it
  std::string action;         // "add" or "delete"
};

// TypeCPUQuotaMode for exactly "quota", TypeCPUShareMode for any other text.
cgroup::ControlMode parseControlMode(const std::string& text);

// Runs the tool for `args` (argument zero first) on `host`, writing every
// message to the host's standard error. Returns the exit status: 0 done or
// help, 1 failure, 2 bad command line.
int Run(const std::vector<std::string>& args, const cgroup::Host& host);

}  // namespace orvane

#endif  // CMD_CGROUP2ORVANE_DRIVER_H_
