// What a cap is on each kind of host, written once, as data: every line the
// tool may run through sudo, as fixed words and typed holes, the control
// files that show a cap, the names of groups, units, marks and property
// files, and the bounds of every number the tool writes. The controllers
// render their lines from it, the sudoers writer turns each hole into a
// pattern, the status program reads the same files and names, and the fake
// host applies a line by matching it. Pure: no host, no I/O.
#ifndef UTIL_CAPS_LINES_H_
#define UTIL_CAPS_LINES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace caps {

// --- where things are -------------------------------------------------------

inline constexpr char kCgroupMount[] = "/sys/fs/cgroup";
// The v1 CPU controller, as the tool's groups find it.
inline constexpr char kCPURoot[] = "/sys/fs/cgroup/cpu";
// Where drop-ins for units live until the next boot. Earlier releases capped
// a service with a drop-in of their own here, which "delete" still removes.
inline constexpr char kRuntimeUnits[] = "/run/systemd/system";
// Where "systemctl set-property --runtime" keeps what it sets, one file per
// property in the unit's folder, until the next boot; and where it keeps what
// it sets for good.
inline constexpr char kRuntimeControl[] = "/run/systemd/system.control";
inline constexpr char kPersistentControl[] = "/etc/systemd/system.control";
// The host's mark folder: root's, written by root alone, readable by all.
// The package makes it at boot; one mark per unit that a port caps.
inline constexpr char kMarkFolder[] = "/run/cgroup2orvane";
// The only folders sudo finds a line's command in, and the root bash the
// commands of its line, whatever PATH the account has.
inline constexpr char kSecurePath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

// A port's group is this and the port ("orvane_8080").
inline constexpr std::string_view kGroupPrefix = "orvane_";
// A port's drop-in of an earlier release is these around the port
// ("orvane-8080.conf").
inline constexpr std::string_view kDropInPrefix = "orvane-";
inline constexpr std::string_view kDropInSuffix = ".conf";
// A unit's folder of drop-ins or of property files.
inline constexpr std::string_view kUnitFolderSuffix = ".d";
inline constexpr std::string_view kServiceSuffix = ".service";
inline constexpr std::string_view kSliceSuffix = ".slice";

// --- the control files ------------------------------------------------------

inline constexpr char kTasks[] = "tasks";
inline constexpr char kProcs[] = "cgroup.procs";
inline constexpr char kShares[] = "cpu.shares";
inline constexpr char kCFSQuota[] = "cpu.cfs_quota_us";
inline constexpr char kCFSPeriod[] = "cpu.cfs_period_us";
inline constexpr char kCFSBurst[] = "cpu.cfs_burst_us";
inline constexpr char kMaxBurst[] = "cpu.max.burst";
inline constexpr char kWeight[] = "cpu.weight";
inline constexpr char kMax[] = "cpu.max";
inline constexpr char kStat[] = "cpu.stat";
// The CPU time a v1 group's tasks have used, in nanoseconds: there only where
// the cpuacct controller shares the CPU controller's hierarchy.
inline constexpr char kCPUAcctUsage[] = "cpuacct.usage";
// How long a unified cgroup's tasks waited for a CPU: a "some" line and, on
// newer kernels, a "full" one.
inline constexpr char kPressure[] = "cpu.pressure";
inline constexpr char kSubtreeControl[] = "cgroup.subtree_control";
inline constexpr char kControllers[] = "cgroup.controllers";
// The texts of "no quota" in cpu.cfs_quota_us and in cpu.max.
inline constexpr char kNoQuota[] = "-1";
inline constexpr char kNoMax[] = "max";
// What the unified root's cgroup.subtree_control is given to hand the CPU
// controller to its children.
inline constexpr char kDelegateCPU[] = "+cpu";

// --- the CPU properties of a service, and their files -------------------------

inline constexpr std::string_view kCPUQuota = "CPUQuota";
inline constexpr std::string_view kCPUQuotaPeriod = "CPUQuotaPeriodSec";
inline constexpr std::string_view kCPUWeight = "CPUWeight";
inline constexpr std::string_view kCPUShares = "CPUShares";
// The first systemd whose set-property takes kCPUQuotaPeriod.
inline constexpr int64_t kPeriodPropertySince = 242;
// In the order the tool sets them.
inline constexpr std::string_view kCPUProperties[] = {kCPUQuota, kCPUQuotaPeriod, kCPUWeight,
                                                      kCPUShares};
// The file systemd keeps a property set at run time in, in the unit's folder
// under kRuntimeControl: these around the property's name.
inline constexpr std::string_view kPropertyFilePrefix = "50-";
inline constexpr std::string_view kPropertyFileSuffix = ".conf";
// A mark's first line is this and the port.
inline constexpr std::string_view kMarkPort = "port=";
// A mark's line of the burst the tool wrote into the service's cgroup, after
// the properties: systemd has no property for a burst, and forgets it when
// the service's cgroup goes with a restart.
inline constexpr std::string_view kMarkBurst = "burst_us";

// The control files of a hierarchy that show a cap.
struct ControlFiles {
  const char* quota;                 // the quota, and on the unified hierarchy the period after it
  const char* weight;                // the weight, or on the v1 hierarchy the shares
  std::string_view weight_property;  // the property that sets it
  bool period_in_quota;
  const char* burst;  // the burst, which no property sets
};
extern const ControlFiles kV1Files;
extern const ControlFiles kUnifiedFiles;
// What a service's `properties` make its cgroup's files hold, each only for
// a property that is given.
struct Shown {
  std::optional<std::string> quota;
  std::optional<std::string> weight;
};
Shown ShownBy(const ControlFiles& files, std::span<const std::string> properties);

// --- the bounds of the numbers ------------------------------------------------

// The microseconds of one CFS period unless asked otherwise, and the bounds
// the kernel takes; the quota of one CPU is one period.
inline constexpr int64_t kPeriodUs = 100000;
inline constexpr int64_t kMinPeriodUs = 1000;
inline constexpr int64_t kMaxPeriodUs = 1000000;
// The largest -cpu_nums: above it, the CPUs times the quota per CPU leave
// the 64-bit range.
inline constexpr int64_t kMaxCPUNums = 92233720368547;
// cpu.shares of a v1 group: cpus * 950 / logical CPUs, truncated.
inline constexpr int64_t kSharesPerCPU = 950;
// The largest CPUQuota= percent systemd takes: it counts in hundredths of a
// percent, in a signed 32-bit integer.
inline constexpr int64_t kMaxQuotaPercent = 21474836;
// The CPUShares= of a service, and a v1 group's cpu.shares as the kernel
// keeps them.
inline constexpr int64_t kMinShares = 2;
inline constexpr int64_t kMaxShares = 262144;
// CPUWeight= and cpu.weight.
inline constexpr int64_t kMinWeight = 1;
inline constexpr int64_t kMaxWeight = 10000;
// The kernel's PID_MAX_LIMIT: no pid is larger.
inline constexpr int64_t kMaxPid = 4194304;

// A number as the tool writes it, without a leading zero: a first digit of
// the class `first`, `fewest` to `more` further digits, then `suffix`. A
// number of one digit comes from `one_digit` when that is narrower than
// `first`.
struct Number {
  std::string_view first;
  int more;
  std::string_view suffix = {};
  std::string_view one_digit = {};
  int fewest = 0;
};

// A hole's value may take one of its forms: fixed text before, a property's
// name and "=" perhaps, a number perhaps, fixed text after.
struct Form {
  std::string_view before = {};
  std::string_view name = {};
  std::optional<Number> number = {};
  std::string_view after = {};
};

// --- the lines ---------------------------------------------------------------

// What varies in a line.
enum class Hole {
  kPort,            // the port digits, the empty port included
  kUnit,            // a service's own name, as the unit-name rule takes it
  kPid,             // a live process, never 1
  kShares,          // a v1 group's cpu.shares
  kQuota,           // a v1 group's cpu.cfs_quota_us
  kMax,             // the quota of a unified group's cpu.max
  kWeight,          // a unified group's cpu.weight
  kQuotaProperty,   // "CPUQuota=<percent>% ", or nothing in share mode
  kCPUProperty,     // CPUShares=<n> on the v1 hierarchy, else CPUWeight=<n>
  kPropertyFile,    // the file of one CPU property
  kPeriod,          // a group's CFS period
  kBurst,           // a group's CFS burst
  kPeriodProperty,  // "CPUQuotaPeriodSec=<period>us ", or nothing for the default period
  kSlices,          // the slices of a service's cgroup: "/<name>.slice", once or more
  kBurstMark,       // " burst_us=<burst>" after a mark's properties, or nothing
};
inline constexpr size_t kHoles = 15;

// How a hole's values look, for the sudoers writer and for matching.
struct HoleShape {
  std::string_view placeholder;  // as the drop-in's comments show it
  std::span<const Form> forms;   // none for the port, the unit and the slices: given apart
  bool optional;                 // the empty text passes too
  // Whether the wildcards of sudo before 1.9.10 list its forms, or only its
  // absence: an optional hole beside others multiplies their patterns.
  bool in_wildcards = true;
};
const HoleShape& ShapeOf(Hole hole);

// A line is fixed words and holes. A line of bash is run as "bash -c" with
// its pieces as the script, in single quotes; any other as the program with
// its pieces as the arguments, split at blanks.
using Piece = std::variant<std::string_view, Hole>;
struct Line {
  std::string_view kind;  // the drop-in's name for it ("GROUP_MKDIR")
  std::string_view program;
  std::span<const Piece> pieces;
};
inline constexpr std::string_view kBash = "bash";
// The command of a service's lines.
inline constexpr std::string_view kSystemctl = "systemctl";
// The arguments sudo is given before a script.
inline constexpr std::string_view kScriptOption = "-c ";

// The values of a line's holes; a hole left out is the empty text.
class Values {
 public:
  Values() = default;
  Values(std::initializer_list<std::pair<Hole, std::string>> values);
  const std::string& operator[](Hole hole) const { return texts_[static_cast<size_t>(hole)]; }
  std::string& operator[](Hole hole) { return texts_[static_cast<size_t>(hole)]; }
  bool operator==(const Values&) const = default;

 private:
  std::array<std::string, kHoles> texts_;
};

// The line as the tool runs it: "sudo", the program and its arguments.
std::string SudoLine(const Line& line, const Values& values);
// The same without "sudo", as root would type it.
std::string RootCommand(const Line& line, const Values& values);
// The arguments as sudo joins them for matching, after the program.
std::string Arguments(const Line& line, const Values& values);

// The kinds of host whose lines the drop-in may hold, in its order.
enum class Section { kGroup, kUnified, kService, kV1ServiceBurst, kUnifiedServiceBurst };
struct SectionLines {
  Section section;
  std::span<const Line* const> lines;
};
std::span<const SectionLines> Sections();

// The v1 CPU group of a port.
extern const Line kGroupMkdir, kGroupShares, kGroupPeriod, kGroupQuota, kGroupBurst, kGroupAttach,
    kGroupEmpty, kGroupRmdir;
// A group of the tool's own on the unified hierarchy.
extern const Line kUnifiedMkdir, kUnifiedDelegate, kUnifiedWeight, kUnifiedMax, kUnifiedBurst,
    kUnifiedAttach, kUnifiedEmpty, kUnifiedRmdir;
// A system service's properties, its mark, and the drop-ins of earlier
// releases.
extern const Line kSetProperty, kPropertyRm, kPropertyRmdir, kReload, kMarkWrite, kMarkRm,
    kDropInRm, kDropInRmdir;
// The burst of a system service, written into its cgroup: on the v1 CPU
// controller, and on the unified hierarchy.
extern const Line kV1ServiceBurst, kUnifiedServiceBurst;

// --- names -------------------------------------------------------------------

// "orvane_" and the port.
std::string GroupName(std::string_view port);
// "orvane-<port>.conf".
std::string DropInFileName(std::string_view port);
// "50-<name>.conf" for the property "<name>=<value>" or its bare name.
std::string PropertyFileName(std::string_view property);
// The name of "<name>=<value>".
std::string_view PropertyName(std::string_view property);
// "<name>=<value>", as a mark and set-property carry it.
std::string Property(std::string_view name, std::string_view value);
// "CPUQuota=<percent>%", and "CPUQuotaPeriodSec=<period>us".
std::string QuotaProperty(int64_t percent);
std::string QuotaPeriodProperty(int64_t period_us);
// The values of the set-property and mark lines' holes for `properties`, in
// the order the tool sets them; and the properties those values hold.
Values PropertyValues(std::span<const std::string> properties);
std::vector<std::string> PropertiesOf(const Values& values);
// The mark's line of its port.
std::string MarkPortLine(std::string_view port);
// The mark's line of a burst of `burst_us`, "burst_us=<burst>".
std::string MarkBurstLine(int64_t burst_us);
// What comes before a service's own folder in its cgroup path, the slices
// ("/system.slice" of "/system.slice/app.service"), when that folder is
// `unit` itself; empty for a folder that systemd escaped ("_cpu.service").
std::string SlicesOf(std::string_view cgroup_path, std::string_view unit);

}  // namespace caps

#endif  // UTIL_CAPS_LINES_H_
