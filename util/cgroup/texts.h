// The tool's fixed texts and the builders of its messages, in one place, for
// the controllers and for process discovery.
//
// EXACT BYTES: callers' scripts match these texts as they stand, so the
// spelling and grammar here belong to the tool's interface ("faild", "not
// support", "need to be specified" included). Never correct them; a change
// here changes what the tool prints.
#ifndef UTIL_CGROUP_TEXTS_H_
#define UTIL_CGROUP_TEXTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "util/caps/lines.h"
#include "util/numtext/numtext.h"
#include "util/syserr/syserr.h"

namespace cgroup::texts {

// The driver's refusals, each written on a line of its own.
inline constexpr char kControllerNotSupported[] = "resource controller not support";
inline constexpr char kPortNotDigits[] = "-port may hold only the digits 0 to 9";
inline constexpr char kActionNeeded[] = "-action need to be specified, add or delete";
inline constexpr char kCPUNumsTooLarge[] = "-cpu_nums is too large: at most ";
inline std::string PeriodOutOfRange() {
  return "-cpu_period must be from " + std::to_string(caps::kMinPeriodUs) + " to " +
         std::to_string(caps::kMaxPeriodUs) + " microseconds";
}
inline std::string BurstOutOfRange(int64_t cpus) {
  return "-cpu_burst must be from 0 to " + std::to_string(cpus) + ", the CPUs of -cpu_nums";
}
inline constexpr char kBurstInShareMode[] =
    "-cpu_burst needs -control_mode quota: a burst spends quota left from earlier periods";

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
inline constexpr char kNothingChanged[] = "; nothing was changed";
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

// A failed emptying of a group: the step's error twice, with nothing between.
inline std::string FailedEmptying(const std::string& step_error) { return step_error + step_error; }

// The locks. A lock that another run kept past the run's wait; `held` names
// the lock and its holder.
inline std::string LockHeld(const std::string& path, int64_t holder) {
  return "lock " + path + ": held by " +
         (holder > 0 ? "pid " + std::to_string(holder) : std::string("another process"));
}
inline std::string LockWaitedOut(const std::string& held, int seconds) {
  return held + "; this run has waited " + std::to_string(seconds) +
         " s for its locks; run again once that run has ended";
}
// A shared folder (the lock folder, the mark folder) the tool will not use:
// what is wrong with it, and what root does to make it right.
inline std::string ToolFolderRefused(const char* noun, const std::string& path,
                                     const std::string& folder, const std::string& fault,
                                     const std::string& remedy) {
  return noun + (" " + path) + ": its folder " + folder + " " + fault + "; as root, " + remedy;
}
inline constexpr char kToolFolderMissing[] = "is missing";
inline constexpr char kToolFolderLink[] = "is a symbolic link";
inline constexpr char kToolFolderNotDirectory[] = "is not a directory";
inline constexpr char kToolFolderClosed[] = "is closed to this account";
inline constexpr char kLockFolderOpen[] = "is open to other accounts";
inline constexpr char kMarkFolderWritable[] = "is writable by accounts other than root";
inline std::string JoinToolGroup(int64_t uid) {
  return "add this account (uid " + std::to_string(uid) +
         ") to its group: usermod --append --groups cgroup2orvane <account>";
}
inline std::string ToolFolderOwner(int64_t uid) {
  return "belongs to uid " + std::to_string(uid) + ", not to root";
}
inline std::string MakeToolFolder(const std::string& folder, const char* group, const char* mode) {
  return "make it as the package does: install -d -o root -g " + std::string(group) + " -m " +
         mode + " " + folder;
}
inline std::string ReplaceToolFolder(const std::string& folder, const char* group,
                                     const char* mode) {
  return "remove it (rm -rf " + folder + "), then " + MakeToolFolder(folder, group, mode);
}
inline std::string CloseLockFolder(const std::string& folder) {
  return "close it to other accounts: chmod o= " + folder;
}
inline std::string CloseMarkFolder(const std::string& folder) {
  return "close it to other accounts' writes: chmod go-w " + folder;
}
// A file of a shared folder (a lock, a mark) the tool will not use: what is
// wrong with it, and what root does about it. Every account of the group may
// have made it, so only root can be asked to remove it.
inline std::string ToolFileRefused(const char* noun, const std::string& path,
                                   const std::string& fault) {
  return noun + (" " + path) + ": the file " + fault + "; as root, remove it: rm -- " + path;
}
inline constexpr char kToolFileLink[] = "is a symbolic link";
inline constexpr char kToolFileNotRegular[] = "is not a regular file";
inline std::string ToolFileGroup(int64_t gid, int64_t folder_gid) {
  return "has group gid " + std::to_string(gid) + ", not the folder's (gid " +
         std::to_string(folder_gid) + ")";
}
inline std::string ToolFileTooLarge(size_t bound) {
  return "holds more than " + std::to_string(bound) + " bytes";
}

// The systemd paths. Every line of theirs starts with the host's prefix.
inline constexpr char kV2Host[] = "cgroup v2 host: ";
inline constexpr char kSystemdHost[] = "systemd host: ";

// A refusal before any step.
inline std::string Refusal(const char* host, const std::string& why) {
  return host + why + kNothingChanged;
}
// `controllers` is the root's cgroup.controllers, without its newline.
inline std::string NoCPUToDelegate(const std::string& controllers) {
  return std::string("the root cgroup has no cpu controller to hand to a group of the tool's (") +
         caps::kCgroupMount + "/" + caps::kControllers + " holds " + numtext::Quote(controllers) +
         "), so the tool cannot cap the instance; set its CPU limit through whatever started it, "
         "such as its container";
}
inline std::string QuotaTooLarge(int64_t cpus, int64_t percent, int64_t most) {
  return "-cpu_nums " + std::to_string(cpus) + " asks for " + caps::QuotaProperty(percent) +
         ", more than systemd takes (at most " + std::to_string(most) + "%)";
}
inline std::string CappedForAnotherPort(const std::string& unit, const std::string& file) {
  return unit + " is capped for another port already (" + file + "); delete that port first";
}
// A process's line of /proc/<pid>/cgroup, shown escaped: any process may be
// moved into a cgroup whose name holds escape sequences.
inline std::string NotInOneService(int64_t pid, const std::string& line) {
  return "pid " + std::to_string(pid) + " is not in one system service (" + numtext::Escaped(line) +
         ")";
}
inline std::string InTwoServices(int64_t pid, const std::string& line, int64_t other_pid,
                                 const std::string& other_line) {
  return "pid " + std::to_string(pid) + " is in " + numtext::Escaped(line) + " but pid " +
         std::to_string(other_pid) + " in " + numtext::Escaped(other_line) +
         ", not in one system service";
}
inline std::string UnsafeUnitName(const std::string& unit, bool empty_part) {
  return "the unit name " + numtext::Quote(unit) +
         (empty_part ? " has an empty part between its dots"
                     : " holds more than letters, digits and _ . @ : -");
}
inline std::string SharedUnitFolder(const std::string& unit) {
  return "the unit name " + numtext::Quote(unit) +
         " begins or ends with \"-\" or \"@\" before \".service\", so its drop-in folder would "
         "cap other services too";
}
inline std::string SameCapForUnit(const std::string& not_in_service,
                                  const std::string& set_property) {
  return not_in_service + "; for the unit it is in, the same cap is: " + set_property;
}
inline std::string NoCPUMountHolds(const std::string& cgroup_path, const std::string& unit) {
  return std::string(kSystemdHost) + "no mount of the v1 CPU controller holds " +
         numtext::Escaped(cgroup_path) + ", so the cap of " + unit + " cannot be checked";
}
// A burst asked for a service whose cgroup folder systemd named otherwise
// than the unit: the drop-in's burst line names the unit's own folder.
inline std::string BurstFolderEscaped(const std::string& unit, const std::string& cgroup_line) {
  return "-cpu_burst cannot be taken for " + unit + ": its cgroup (" +
         numtext::Escaped(cgroup_line) + ") is not named after it";
}
// A burst asked of a kernel without one; `why` says how that shows.
inline std::string NoBurst(const std::string& why) {
  return "this kernel has no CPU burst (" + why + "), so -cpu_burst cannot be taken";
}
inline std::string FileMissing(const std::string& path) { return path + " is missing"; }
inline std::string KernelTooOld(const std::string& release, const char* first) {
  return "Linux " + numtext::Escaped(release) + " is older than " + first;
}
// A v1 host where systemd runs, but the instance's service cannot be capped:
// the group's cap alone is set, and the operator is told why it may not last.
inline std::string GroupCapOnly(const std::string& why, const std::string& port) {
  return std::string(kSystemdHost) + why + "; only the group " + caps::GroupName(port) +
         " is capped, and systemd may move the processes out of it\n";
}
// A control file and what it holds, as a check shows it; the pieces of a
// check's line are joined with " and ".
inline std::string ControlFileHolds(const std::string& name, const std::string& text) {
  return name + " " + numtext::Quote(text);
}
inline void AppendJoined(std::string* joined, const std::string& piece) {
  if (!joined->empty()) joined->append(" and ");
  joined->append(piece);
}
// A check after set-property that found other values: `found` names each
// control file with its text, `wanted` the texts it should hold.
inline std::string NotAppliedLive(const char* host, const std::string& unit,
                                  const std::string& found, const std::string& wanted) {
  return host + std::string("after set-property ") + unit + " has " + found + ", not " + wanted;
}
// What stays after a failed check: the runtime properties and their mark.
inline std::string CapStays(const std::string& mark, const std::string& port) {
  return "; the cap and its mark " + mark + " stay in place: cgroup2orvane -action delete -port " +
         port + " -resource_type cpu removes them";
}
// A unit whose CPU properties someone else set at run time: the tool would
// take them over, and its "delete" would remove them.
inline std::string PropertySetByOthers(const std::string& unit, const std::string& file) {
  return unit + " has a CPU property set at run time by someone else (" + file +
         "), which the tool does not take over";
}
// A mark of the tool's that it cannot read as its own.
inline std::string MarkUnreadable(const std::string& path) {
  return "the mark " + path +
         " is not one the tool wrote; as root, remove it once the cap it "
         "names is known";
}

}  // namespace cgroup::texts

#endif  // UTIL_CGROUP_TEXTS_H_
