// What the tool has left on this host, read without a change: the CPU
// groups orvane_<port> (of the v1 CPU hierarchy, or of the unified one where
// systemd does not run), the services that a mark of the tool's names for a
// port (or that carry a runtime drop-in orvane-<port>.conf of an earlier
// release), what their control files hold, and the state of each port's cap.
#ifndef CMD_CGROUP2ORVANE_STATUS_SURVEY_H_
#define CMD_CGROUP2ORVANE_STATUS_SURVEY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/cgroup/cgroup_operate.h"
#include "util/host/queries.h"

namespace status {

enum class State {
  kInForce,  // the cap holds processes, and a service holds what its mark says
  kEmpty,    // no process is left in the cap
  kDiffers,  // a service's control files do not hold what its mark says
  kLapsed,   // a process of the instance is outside the cap
  kShared,   // a process in the cap is not the instance's
};

// "in force", "empty", "differs", "lapsed" or "shared".
const char* StateName(State state);

// Where a cgroup's CPU usage was read.
enum class UsageSource {
  kCPUAcct,  // cpuacct.usage, where the cpuacct controller shares the v1 CPU hierarchy
  kCPUStat,  // usage_usec of a unified cgroup's cpu.stat
  kProc,     // the user and system time of its processes in /proc/<pid>/stat, added up
};

// "cpuacct", "cpu.stat" or "proc".
const char* UsageSourceName(UsageSource source);

// The CPU time a cgroup's processes used. Taken from /proc it is the time of
// those in it now: it drops when one of them ends.
struct CPUUsage {
  uint64_t usec = 0;
  UsageSource source = UsageSource::kProc;
  bool operator==(const CPUUsage&) const = default;
};

// A line of cpu.pressure: the shares of the last 10, 60 and 300 seconds in
// which some (or all) of the cgroup's tasks waited for a CPU, in hundredths
// of a percent, and the whole time they waited.
struct Stall {
  uint64_t avg10 = 0;
  uint64_t avg60 = 0;
  uint64_t avg300 = 0;
  uint64_t total_usec = 0;
  bool operator==(const Stall&) const = default;
};

// The CPU pressure of a unified cgroup; `full` is none on a kernel that
// keeps no such line for the CPU.
struct Pressure {
  Stall some{};
  std::optional<Stall> full{};
  bool operator==(const Pressure&) const = default;
};

// What a cgroup's CPU control files hold.
struct Reading {
  // The folder of the control files.
  std::string folder{};
  // The CFS quota and period in microseconds; no quota when none.
  std::optional<int64_t> quota_us{};
  int64_t period_us = 0;
  // cpu.shares (v1) or cpu.weight (unified); the other one is none.
  std::optional<int64_t> shares{};
  std::optional<int64_t> weight{};
  // The processes in the cgroup.
  int64_t processes = 0;
  // The throttling counters of cpu.stat.
  uint64_t periods = 0;
  uint64_t throttled_periods = 0;
  uint64_t throttled_usec = 0;
  // The CFS burst in microseconds, none where the kernel has no burst; the
  // periods in which quota saved from earlier ones was spent, and how much.
  std::optional<int64_t> burst_us{};
  uint64_t bursts = 0;
  uint64_t burst_usec = 0;
  // The CPU time its processes used; none when it cannot be known.
  std::optional<CPUUsage> usage{};
  // Its CPU pressure, on the unified hierarchy.
  std::optional<Pressure> pressure{};
};

// A CPU group orvane_<port> of the tool's own.
struct Group {
  std::string path{};
  Reading reading{};
};

// A control file of a service, what its mark makes it hold, and what it
// holds; `found` is the file's text without its newline, or why it could not
// be read.
struct ControlCheck {
  std::string file{};
  std::string want{};
  std::string found{};
  bool operator==(const ControlCheck&) const = default;
};

// A service that carries a port's mark. An earlier release's drop-in
// stands for a mark: it too names the properties the tool set.
struct CappedService {
  std::string unit{};
  // The path of its mark, or of the drop-in that stands for one.
  std::string mark{};
  bool earlier_drop_in = false;
  // The service's cgroup below the hierarchy's root; none while the service
  // has none (stopped).
  std::optional<std::string> cgroup{};
  // Its control files; its processes are counted in systemd's hierarchy,
  // where they stay when a v1 group holds them in the CPU hierarchy.
  Reading reading{};
  // Each control file that the mark sets, judged while there is a cgroup.
  std::vector<ControlCheck> checks{};
};

// A process of the instance outside the cap, as /proc shows it: the bytes
// of its command name and of its cgroup, unescaped.
struct Outside {
  cgroup::PidType pid{};
  std::string name{};
  std::string cgroup{};
  bool operator==(const Outside&) const = default;
};

// A process in the cap that is not the instance's, as /proc shows it: the
// bytes of its command name, unescaped.
struct Foreign {
  cgroup::PidType pid{};
  std::string name{};
  bool operator==(const Foreign&) const = default;
};

// One row: a port's cap in its group, its service, or both.
struct PortCap {
  std::string port{};
  std::optional<Group> group{};
  std::optional<CappedService> service{};
  std::vector<Outside> outside{};
  std::vector<Foreign> foreign{};
  State state = State::kEmpty;
};

// Whether a service's checks all hold.
bool HoldsMark(const CappedService& service);

// The reading that a row's table line and metrics show: the group's while it
// holds processes, else the service's where there is one.
const Reading& Shown(const PortCap& cap);

// "group", "service" or "both".
const char* Where(const PortCap& cap);

// Every cap on `host`, or those of `ports` when it is not empty, in the
// order of the ports' numbers; a port whose marks sit on several services
// has a row for each. What vanishes while it is read (a group, a mark, a
// service's cgroup) is passed over; so is a mark that cannot be read
// safely or is not root's (not believed), its line noted in `passed_over`.
// Reads only.
std::vector<PortCap> Survey(const host::Queries& host, const std::vector<std::string>& ports,
                            cgroup::PassedOver* passed_over);

// Notes in `cap` each of `members`, the instance's processes as discovery
// finds them, that is outside it, and each process in it (in its group's or
// its service's cgroup.procs) that is none of them; then judges its state
// again. A process that is gone or has ended is passed over.
void JudgeInstance(const host::Queries& host, const std::vector<cgroup::Member>& members,
                   PortCap* cap);

}  // namespace status

#endif  // CMD_CGROUP2ORVANE_STATUS_SURVEY_H_
