// What the tool asks of the machine without changing it, gathered in one
// value: main builds it from the real system and hands it down; tests build
// it from fakes. Process discovery and the status program take it alone, so
// that nothing they are handed can change the machine.
#ifndef UTIL_HOST_QUERIES_H_
#define UTIL_HOST_QUERIES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/errors/errors.h"

namespace host {

// The clock ticks per second of /proc's CPU times on every architecture
// Linux has.
inline constexpr int64_t kUserHz = 100;

// Every query fails the same way: an Error whose text is "<op> <path>:
// <description>" and whose number is the system's error number, as the
// functions of util/syserr give them.
struct Queries {
  // The status query of a path that follows symbolic links ("stat").
  std::function<errors::Status(const std::string& path)> stat;
  // The type of the file system that holds a path ("statfs").
  std::function<errors::Result<int64_t>(const std::string& path)> fs_type;
  // The whole of a file ("open", "read").
  std::function<errors::Result<std::string>(const std::string& path)> read_file;
  // The names in a directory in byte order ("open", "read").
  std::function<errors::Result<std::vector<std::string>>(const std::string& path)> list_dir;
  // The text of a mark, read as a file of a shared folder is: refused with
  // the line to report unless it is a small regular file of root's, the one
  // account that writes marks ("mark").
  std::function<errors::Result<std::string>(const std::string& path)> read_mark;
  // The folder of the marks.
  std::string mark_folder;
  // The version of the systemd whose systemctl sudo runs, as that systemctl
  // tells the account; none when it cannot be learned.
  std::function<std::optional<int64_t>()> systemd_version;
  // The CPUs the tool may run on, read once when the queries are built.
  int64_t logical_cpus = 1;
  // The clock ticks per second that /proc counts a process's CPU time in,
  // read once when the queries are built.
  int64_t clock_ticks = kUserHz;
};

// Whether a query failed because the path is not there.
bool IsMissing(const errors::Status& status);

// The queries of the machine the tool runs on, with `logical_cpus` CPUs.
Queries RealQueries(int64_t logical_cpus);

// The CPUs in the process's scheduler affinity mask; 1 when it cannot be read.
int64_t LogicalCPUCount();

// The clock ticks per second of /proc's CPU times (sysconf's _SC_CLK_TCK).
int64_t ClockTicksPerSecond();

}  // namespace host

#endif  // UTIL_HOST_QUERIES_H_
