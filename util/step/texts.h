// The command step's fixed texts and the builders of its messages: how a
// step failed, and the advice after a line that sudo refused.
//
// EXACT BYTES: callers' scripts match these texts as they stand; a change
// here changes what the tool prints.
#ifndef UTIL_STEP_TEXTS_H_
#define UTIL_STEP_TEXTS_H_

#include <string>

#include "util/syserr/syserr.h"

namespace step::texts {

// How a command step failed.
inline std::string ExitStatus(int status) { return "exit status " + std::to_string(status); }
inline std::string Signaled(const std::string& description, bool core_dumped) {
  return "signal: " + description + (core_dumped ? " (core dumped)" : "");
}
// The calls a step names when it fails before its child's status is known.
inline constexpr char kOpenNullCall[] = "open /dev/null";
inline constexpr char kPipeCall[] = "pipe2";
inline constexpr char kStartCall[] = "fork/exec ";
inline constexpr char kWaitCall[] = "wait";
inline constexpr char kReadCall[] = "read";
inline std::string CallFailed(const std::string& call, int err) {
  return call + ": " + syserr::ErrnoText(err);
}
// sudo's refusal of a line for want of a password, as it ends the capture,
// and the beginning of each of sudo's own lines.
inline constexpr char kSudoRefusal[] = "sudo: a password is required\n";
inline constexpr char kSudoLine[] = "sudo: ";
// The account named in the advice when the running one has no name.
inline constexpr char kUnknownAccount[] = "<account>";
// A port as a shell takes it: the empty port is ''.
inline std::string ShellPort(const std::string& port) { return port.empty() ? "''" : port; }
inline std::string PortSubject(const std::string& port) { return "port " + ShellPort(port); }
inline std::string PortOption(const std::string& port) { return " --port " + ShellPort(port); }
inline std::string UnitOption(const std::string& unit) { return " --unit " + unit; }
inline constexpr char kSubjectsJoined[] = " and ";
// The advice after a line that sudo refused: `subject` names what the line
// is for (empty for neither a port nor a unit), `options` the options of
// cgroup2orvane-sudoers that add it to the account's drop-in.
inline std::string SudoRefused(const std::string& account, const std::string& subject,
                               const std::string& options) {
  return "sudo refused the line" + (subject.empty() ? "" : " for " + subject) +
         " without a password: the sudoers drop-in of " + account +
         " does not cover it; as root: cgroup2orvane-sudoers --account " + account + options +
         " <its present --port and --unit options> --install";
}
// The descriptions of signals 1 to 31, in order.
inline constexpr const char* kSignalNames[] = {
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};
inline std::string UnnamedSignal(int sig) { return "signal " + std::to_string(sig); }

}  // namespace step::texts

#endif  // UTIL_STEP_TEXTS_H_
