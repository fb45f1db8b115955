// cgroup2orvane: puts a server instance's processes into a CPU control group
// named after its port ("add"), or empties and removes that group ("delete").
#include <csignal>
#include <string>
#include <vector>

#include "cmd/cgroup2orvane/driver.h"
#include "util/cgroup/host.h"
#include "util/host/queries.h"
#include "util/syserr/syserr.h"

int main(int argc, char** argv) {
  // A caller that ignores SIGCHLD would make the kernel reap every step's
  // shell before its status could be read. Nothing else the caller set is
  // touched: an ignored SIGHUP, say, is meant for the steps too.
  struct sigaction child_default {};
  child_default.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &child_default, nullptr);
  // Started with standard error closed, the run would otherwise write its
  // messages into whatever it opened first, such as a lock file. Where not
  // even /dev/null opens there is nowhere to say so.
  if (!syserr::ReserveStandardDescriptors()) return 1;
  // Arguments are kept as bytes: a NUL cannot occur in them, anything else can.
  std::vector<std::string> args(argv, argv + argc);
  // The CPU count is read once: every setting of the run comes from it.
  return orvane::Run(args, cgroup::RealHost(host::LogicalCPUCount()));
}
