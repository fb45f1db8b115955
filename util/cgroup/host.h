// What the tool needs of the machine, gathered in one value: main builds it
// from the real system and hands it down; tests build it from fakes, so that
// every operation runs in-process without root or a CPU controller.
#ifndef UTIL_CGROUP_HOST_H_
#define UTIL_CGROUP_HOST_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/cgroup/command_step.h"
#include "util/errors/errors.h"
#include "util/syserr/syserr.h"

namespace cgroup {

struct Host {
  // Runs one privileged shell line; a failed one has relayed its capture to
  // `err` already.
  CommandStep step;
  // The error number of a status query of a path that follows symbolic
  // links, 0 when the path is there.
  std::function<int(const std::string& path)> stat;
  // The type of the file system that holds a path, -1 when it cannot be told.
  std::function<int64_t(const std::string& path)> fs_type;
  // The whole of a file, or the text of the failed open or read.
  std::function<errors::Result<std::string>(const std::string& path)> read_file;
  // The names in a directory in byte order, or the text of the failed open.
  std::function<errors::Result<std::vector<std::string>>(const std::string& path)> list_dir;
  // Waits for the exclusive lock at `path`; held while the descriptor lives,
  // none when the file cannot be used.
  std::function<syserr::UniqueFd(const std::string& path)> lock;
  // The CPUs the tool may run on, as its scheduler affinity mask says.
  std::function<int64_t()> logical_cpus;
  // Standard error.
  syserr::Output* err = nullptr;
};

// The lock file of `name` (a port, or a unit) in the host's lock folder.
std::string LockPath(const std::string& name);

// The machine the tool runs on.
Host RealHost();

// The CPUs in the process's scheduler affinity mask; 1 when it cannot be read.
int64_t LogicalCPUCount();

}  // namespace cgroup

#endif  // UTIL_CGROUP_HOST_H_
