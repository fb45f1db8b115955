// The files of /proc the tool reads, parsed in one place: a process's stat
// line, its children, its cgroup file, and the mount table. Parsing is kept
// apart from reading, so that each parser is a pure function over a string;
// the readers sit with those who read.
#ifndef UTIL_PROC_PROC_FILES_H_
#define UTIL_PROC_PROC_FILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors/errors.h"
#include "util/proc/member.h"

namespace proc {

// The lines of `text`, without their newlines; a last line without one counts.
std::vector<std::string_view> Lines(std::string_view text);

// "/proc/<pid>" followed by `tail`.
std::string ProcPath(PidType pid, const std::string& tail = "");

// The fields of a stat line the tool uses. They are counted from the last
// ")", since the command name before it may hold any byte.
struct StatFields {
  char state;           // field 3
  std::string parent;   // field 4, as written
  uint64_t flags;       // field 9
  uint64_t start_time;  // field 22
};

// The fields of stat line `stat`; none when the line is cut short or a
// number field is not a decimal number.
std::optional<StatFields> ParseStat(std::string_view stat);

// The user and system time of stat line `stat` (fields 14 and 15) added
// up, in clock ticks; none when the line is cut short or either field is not
// a decimal number.
std::optional<uint64_t> CPUTicksOfStat(std::string_view stat);

// The pids of a /proc/<pid>/task/<pid>/children file: each entry ends in a
// blank; entries that are not decimal numbers, and text after the last
// blank, are skipped.
std::vector<PidType> ParseChildren(std::string_view text);

// The parent field of a stat line; empty when there is none.
std::string ParentField(std::string_view stat);

// Whether the flags of a stat line mark a kernel thread.
bool IsKernelThread(uint64_t flags);

// Whether a process in `state` has ended: a zombie (Z) or one being reaped
// (X). Its /proc entry outlives it, and on cgroup v1 its cgroup file there
// already reads "/".
bool HasEnded(char state);

// The stat line that `read`, a read of a process's /proc/<pid>/stat, gave;
// none when it failed because the process is gone (its entry is missing,
// or it is exiting). Fails with the read's error otherwise.
errors::Result<std::optional<std::string>> StatUnlessGone(errors::Result<std::string> read);

// The path of the unified hierarchy's line ("0::<path>") of a
// /proc/<pid>/cgroup file; empty when there is none.
std::string UnifiedPathIn(std::string_view text);

// The cgroup of the systemd hierarchy in a /proc/<pid>/cgroup file: its
// name=systemd line (legacy and hybrid layouts), else its unified line;
// empty when it has neither.
std::string SystemdPathIn(std::string_view text);

// Where a hierarchy is mounted: the mount point, and the cgroup at its root.
struct HierarchyMount {
  std::string point;
  std::string root;
};

// The mount of the v1 hierarchy that holds the cpu controller, from the text
// of /proc/self/mountinfo; none when there is no such line.
std::optional<HierarchyMount> CPUHierarchyMount(std::string_view mountinfo);

// Whether the v1 hierarchy that holds the cpu controller holds the cpuacct
// controller too ("cpu,cpuacct"), from the text of /proc/self/mountinfo, so
// that each of its groups counts its tasks' CPU time.
bool CPUAccountingBesideCPU(std::string_view mountinfo);

// The mount of the hierarchy systemd keeps its units in, from the text of
// /proc/self/mountinfo: the v1 name=systemd hierarchy (legacy and hybrid
// layouts), else the unified one; none when there is neither.
std::optional<HierarchyMount> SystemdHierarchyMount(std::string_view mountinfo);

// The path of the line of the v1 hierarchy that holds the cpu controller
// ("<id>:cpu,cpuacct:<path>") in a /proc/<pid>/cgroup file; empty when there
// is none.
std::string CPUPathIn(std::string_view text);

// The folder of `cgroup_path` under `mount`; empty when the mount does not
// reach it.
std::string FolderUnderMount(const HierarchyMount& mount, const std::string& cgroup_path);

}  // namespace proc

#endif  // UTIL_PROC_PROC_FILES_H_
