// cgroup2orvane-status: shows the CPU caps that cgroup2orvane left on this
// host, and whether each is in force, reading only: no sudo, no child
// process, no write but to standard output and error.
#include <unistd.h>

#include <string>
#include <vector>

#include "cmd/cgroup2orvane-status/driver.h"
#include "util/host/queries.h"
#include "util/syserr/syserr.h"

int main(int argc, char** argv) {
  // Started with a standard descriptor closed, the output would otherwise
  // go into whatever the run opened first.
  if (!syserr::ReserveStandardDescriptors()) return 1;
  // The queries alone: nothing here can run a line, take a lock or write a
  // file. Marks are read as the tool reads them.
  syserr::FdOutput out(STDOUT_FILENO);
  return status::Run(std::vector<std::string>(argv, argv + argc), host::RealQueries(1), out,
                     syserr::StandardError());
}
