// The tool's fixed texts, in one place.
//
// EXACT BYTES: callers' scripts match these texts as they stand, so the
// spelling and grammar here belong to the tool's interface ("faild", "not
// support", "need to be specified" included). Never correct them; a change
// here changes what the tool prints.
#ifndef UTIL_CGROUP_TEXTS_H_
#define UTIL_CGROUP_TEXTS_H_

#include <string>

namespace cgroup::texts {

// The driver's refusals, each written on a line of its own.
inline constexpr char kControllerNotSupported[] = "resource controller not support";
inline constexpr char kPortNotDigits[] = "-port may hold only the digits 0 to 9";
inline constexpr char kActionNeeded[] = "-action need to be specified, add or delete";
inline constexpr char kCPUNumsTooLarge[] = "-cpu_nums is too large: at most ";

// Process discovery's failures. They are written bare: no newline follows.
inline constexpr char kOpenPidFileFailed[] = "open pid file faild: ";
inline constexpr char kReadPidFileFailed[] = "read pid file faild: ";
inline constexpr char kPidNotValid[] = "pid is not valid: ";
inline constexpr char kEndOfFile[] = "EOF";
inline std::string ChildrenFailed(const std::string& pid) {
  return "get children pid of " + pid + " failed: ";
}
inline std::string ParentFailed(const std::string& pid) {
  return "get parent pid of " + pid + " failed: ";
}
inline std::string ParentNotValid(const std::string& pid, const std::string& field) {
  return pid + " parent pid " + field + " is not valid: ";
}

// A failed emptying of a group: the step's error twice, with nothing between.
inline std::string FailedEmptying(const std::string& step_error) { return step_error + step_error; }

}  // namespace cgroup::texts

#endif  // UTIL_CGROUP_TEXTS_H_
