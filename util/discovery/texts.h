// Process discovery's fixed texts and the builders of its messages: a pid
// file or /proc file that cannot be used, and the processes that are never
// an instance's.
//
// EXACT BYTES: callers' scripts match these texts as they stand, so the
// spelling here belongs to the tool's interface ("faild" included). Never
// correct them; a change here changes what the tool prints.
#ifndef UTIL_DISCOVERY_TEXTS_H_
#define UTIL_DISCOVERY_TEXTS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/host/texts.h"
#include "util/numtext/numtext.h"
#include "util/syserr/syserr.h"

namespace discovery::texts {

// Process discovery's failures. They are written bare: no newline follows.
inline constexpr char kOpenPidFileFailed[] = "open pid file faild: ";
inline constexpr char kReadPidFileFailed[] = "read pid file faild: ";
inline constexpr char kPidNotValid[] = "pid is not valid: ";
// A pid file's line that names no entry of /proc. The line is shown escaped:
// a pid file replaced by a link brings the first line of any file root reads.
inline std::string PidNotInProc(const std::string& pid_text, int err) {
  return kPidNotValid + syserr::PathErrorText("stat", "/proc/" + numtext::Escaped(pid_text), err);
}
inline constexpr char kEndOfFile[] = "EOF";
inline std::string FirstLineTooLong(size_t limit) {
  return "first line longer than " + std::to_string(limit) + " bytes";
}
inline std::string ChildrenFailed(const std::string& pid) {
  return "get children pid of " + pid + " failed: ";
}
inline std::string ParentFailed(const std::string& pid) {
  return "get parent pid of " + pid + " failed: ";
}
inline std::string ParentNotValid(const std::string& pid, const std::string& field) {
  return pid + " parent pid " + field + " is not valid: ";
}

// Process discovery's refusals of processes that are never an instance's,
// each a line of its own, newline included.
using host::texts::kNothingChanged;
inline constexpr char kContainerPid[] =
    " (a pid file written inside a container holds the container's own pid, which means another "
    "process here)";
inline std::string InitRefused(const std::string& pid_file) {
  return "pid file " + pid_file + " names process 1, the host's init: the tool never moves it" +
         kContainerPid + kNothingChanged + "\n";
}
inline std::string KernelThreadRefused(int64_t pid, const char* role) {
  return "pid " + std::to_string(pid) + ", the instance's " + role +
         ", is a kernel thread: the tool never moves one" + kContainerPid + kNothingChanged + "\n";
}
inline std::string StatUnreadable(int64_t pid, const std::string& stat_text) {
  return "pid " + std::to_string(pid) + " has a stat line the tool cannot read (" +
         numtext::Quote(stat_text) + ")" + kNothingChanged + "\n";
}

}  // namespace discovery::texts

#endif  // UTIL_DISCOVERY_TEXTS_H_
