// cgroup2orvane-status: shows the CPU caps that cgroup2orvane left on this
// host, and whether each is in force, reading only: no sudo, no child
// process, no write but to standard output and error.
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmd/cgroup2orvane-status/driver.h"
#include "util/caps/lines.h"
#include "util/cgroup/host.h"
#include "util/cgroup/mark.h"
#include "util/syserr/syserr.h"

int main(int argc, char** argv) {
  // Started with a standard descriptor closed, the output would otherwise
  // go into whatever the run opened first.
  if (!syserr::ReserveStandardDescriptors()) return 1;
  syserr::Output& err = syserr::StandardError();
  // The queries alone: the step, the lock and the mark folder's check of
  // the tool's seam refuse, so nothing here can run a line, take a lock or
  // write a file. Marks are read as the tool reads them.
  const cgroup::Host host{
      .step =
          [](const std::string& line) { return errors::Status(errors::Error{"no step: " + line}); },
      .stat = syserr::Stat,
      .fs_type = syserr::FileSystemType,
      .read_file = syserr::ReadFile,
      .list_dir = syserr::ListDirectory,
      .lock = [](const std::string& path, std::chrono::steady_clock::time_point /*deadline*/)
          -> errors::Result<syserr::UniqueFd> { return errors::Error{"no lock: " + path}; },
      .lock_folder = "",
      .read_mark = cgroup::ReadMark,
      .check_mark_folder = [](const std::string& path) -> errors::Status {
        return errors::Error{"no mark: " + path};
      },
      .mark_folder = caps::kMarkFolder,
      .logical_cpus = 1,
      .clock_ticks = cgroup::ClockTicksPerSecond(),
      .err = &err,
  };
  syserr::FdOutput out(STDOUT_FILENO);
  return status::Run(std::vector<std::string>(argv, argv + argc), host, out);
}
