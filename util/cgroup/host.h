// What the tool needs of the machine, gathered in one value: main builds it
// from the real system and hands it down; tests build it from fakes, so that
// every operation runs in-process without root or a CPU controller.
#ifndef UTIL_CGROUP_HOST_H_
#define UTIL_CGROUP_HOST_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/cgroup/command_step.h"
#include "util/errors/errors.h"
#include "util/syserr/syserr.h"

namespace cgroup {

// The clock ticks per second of /proc's CPU times on every architecture
// Linux has.
inline constexpr int64_t kUserHz = 100;

// Every query fails the same way: an Error whose text is "<op> <path>:
// <description>" and whose number is the system's error number, as the
// functions of util/syserr give them.
struct Host {
  // Runs one privileged shell line; a failed one carries its capture as the
  // bytes it relayed.
  CommandStep step;
  // The status query of a path that follows symbolic links ("stat").
  std::function<errors::Status(const std::string& path)> stat;
  // The type of the file system that holds a path ("statfs").
  std::function<errors::Result<int64_t>(const std::string& path)> fs_type;
  // The whole of a file ("open", "read").
  std::function<errors::Result<std::string>(const std::string& path)> read_file;
  // The names in a directory in byte order ("open", "read").
  std::function<errors::Result<std::vector<std::string>>(const std::string& path)> list_dir;
  // Takes the exclusive lock at `path`, held while the descriptor lives; a
  // holder still there at `deadline` fails it with EWOULDBLOCK ("lock").
  std::function<errors::Result<syserr::UniqueFd>(const std::string& path,
                                                 std::chrono::steady_clock::time_point deadline)>
      lock;
  // The folder of the locks.
  std::string lock_folder;
  // When the run stops waiting for its locks: one deadline for all of them,
  // however many it takes one after the other.
  std::chrono::steady_clock::time_point lock_deadline{};
  // The text of a mark, read as a file of a shared folder is: refused with
  // the line to report unless it is a small regular file of root's, the one
  // account that writes marks ("mark").
  std::function<errors::Result<std::string>(const std::string& path)> read_mark;
  // Checks the folder of the mark at `path` before root writes in it
  // ("mark"); root's own lines write and remove the marks.
  std::function<errors::Status(const std::string& path)> check_mark_folder;
  // The folder of the marks.
  std::string mark_folder;
  // The CPUs the tool may run on, read once when the host is built.
  int64_t logical_cpus = 1;
  // The clock ticks per second that /proc counts a process's CPU time in,
  // read once when the host is built.
  int64_t clock_ticks = kUserHz;
  // Standard error.
  syserr::Output* err = nullptr;
};

// Whether a query failed because the path is not there.
bool IsMissing(const errors::Status& status);

// The machine the tool runs on, with `logical_cpus` CPUs.
Host RealHost(int64_t logical_cpus);

// The CPUs in the process's scheduler affinity mask; 1 when it cannot be read.
int64_t LogicalCPUCount();

// The clock ticks per second of /proc's CPU times (sysconf's _SC_CLK_TCK).
int64_t ClockTicksPerSecond();

}  // namespace cgroup

#endif  // UTIL_CGROUP_HOST_H_
