// Everything here goes through the host seam's queries, as any account may
// make them: no step, no lock, no write. The host moves while it is read, so
// a file that has gone is a part of the cap that has gone, never an error.
#include "cmd/cgroup2orvane-status/survey.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "util/caps/lines.h"
#include "util/cgroup/controller_factory.h"
#include "util/cgroup/members.h"
#include "util/cgroup/service_cap.h"
#include "util/cgroup/unit_cgroup.h"
#include "util/discovery/stat_read.h"
#include "util/numtext/numtext.h"
#include "util/port/port.h"
#include "util/proc/proc_files.h"

namespace status {
namespace {

using host::Queries;

// The port of a name "<prefix><digits><suffix>"; empty for any other name
// and for a name without digits.
std::string PortIn(std::string_view name, std::string_view prefix, std::string_view suffix) {
  return port::PortInName(name, prefix, suffix).value_or("");
}

bool Asked(const std::vector<std::string>& ports, const std::string& port) {
  return ports.empty() || std::ranges::find(ports, port) != ports.end();
}

std::optional<int64_t> Number(std::string_view text) {
  errors::Result<int64_t> value = numtext::ParseDecimal(text);
  if (!value.ok()) return std::nullopt;
  return value.value();
}

// A count the kernel writes: digits only.
std::optional<uint64_t> Count(std::string_view text) {
  if (!numtext::AllDigits(text)) return std::nullopt;
  const std::optional<int64_t> value = Number(text);
  if (!value) return std::nullopt;
  return static_cast<uint64_t>(*value);
}

std::string WithoutNewline(std::string text) {
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// Where systemd keeps the units' cgroups, and the layout of the host.
struct Hierarchies {
  bool unified = false;
  // Whether each group of the v1 CPU hierarchy counts its tasks' CPU time.
  bool cpuacct = false;
  std::optional<proc::HierarchyMount> systemd{};
};

// The throttling counters of a cpu.stat file, and on the unified hierarchy
// the CPU time used: v1 counts the throttled time in nanoseconds, the
// unified hierarchy in microseconds.
void ParseCPUStat(std::string_view text, Reading* reading) {
  for (std::string_view line : proc::Lines(text)) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::optional<int64_t> value = Number(line.substr(blank + 1));
    if (!value || *value < 0) continue;
    const std::string_view key = line.substr(0, blank);
    const auto count = static_cast<uint64_t>(*value);
    if (key == "nr_periods") reading->periods = count;
    if (key == "nr_throttled") reading->throttled_periods = count;
    if (key == "throttled_time") reading->throttled_usec = count / 1000;
    if (key == "throttled_usec") reading->throttled_usec = count;
    if (key == "nr_bursts") reading->bursts = count;
    if (key == "burst_time") reading->burst_usec = count / 1000;
    if (key == "burst_usec") reading->burst_usec = count;
    if (key == "usage_usec")
      reading->usage = CPUUsage{.usec = count, .source = UsageSource::kCPUStat};
  }
}

// A share of cpu.pressure, "<percent>.<two digits>", in hundredths of a
// percent.
std::optional<uint64_t> Hundredths(std::string_view text) {
  const size_t point = text.find('.');
  if (point == std::string_view::npos || text.size() - point != 3) return std::nullopt;
  const std::optional<uint64_t> whole = Count(text.substr(0, point));
  const std::optional<uint64_t> part = Count(text.substr(point + 1));
  if (!whole || !part) return std::nullopt;
  return *whole * 100 + *part;
}

// The fields of a line of cpu.pressure after its first word:
// "avg10=0.12 avg60=0.05 avg300=0.01 total=1234"; none without all four.
std::optional<Stall> ParseStall(std::string_view fields) {
  std::optional<uint64_t> avg10;
  std::optional<uint64_t> avg60;
  std::optional<uint64_t> avg300;
  std::optional<uint64_t> total;
  while (!fields.empty()) {
    const std::string_view field = fields.substr(0, fields.find(' '));
    fields.remove_prefix(std::min(fields.size(), field.size() + 1));
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    if (key == "avg10") avg10 = Hundredths(value);
    if (key == "avg60") avg60 = Hundredths(value);
    if (key == "avg300") avg300 = Hundredths(value);
    if (key == "total") total = Count(value);
  }
  if (!avg10 || !avg60 || !avg300 || !total) return std::nullopt;
  return Stall{.avg10 = *avg10, .avg60 = *avg60, .avg300 = *avg300, .total_usec = *total};
}

// A cpu.pressure file: its "some" line, and its "full" line where there is
// one; none without a "some" line.
std::optional<Pressure> ParsePressure(std::string_view text) {
  std::optional<Stall> some;
  std::optional<Stall> full;
  for (std::string_view line : proc::Lines(text)) {
    if (line.starts_with("some ")) some = ParseStall(line.substr(5));
    if (line.starts_with("full ")) full = ParseStall(line.substr(5));
  }
  if (!some) return std::nullopt;
  return Pressure{.some = *some, .full = full};
}

// cpu.max of the unified hierarchy: "max <period>" or "<quota> <period>".
void ParseCPUMax(std::string_view text, Reading* reading) {
  text = text.substr(0, text.find('\n'));
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return;
  reading->quota_us = Number(text.substr(0, blank));
  reading->period_us = Number(text.substr(blank + 1)).value_or(0);
}

// The CPU control files of the cgroup at `folder`, of a v1 CPU hierarchy or
// of the unified one; none when one of them cannot be read. The files of its
// usage and pressure count only where they can be read: a kernel without
// them, or with pressure turned off, is no fault of the cap's.
std::optional<Reading> ReadControlFiles(const Queries& host, const std::string& folder,
                                        const Hierarchies& hierarchies) {
  const bool unified = hierarchies.unified;
  const std::vector<std::string> names =
      unified
          ? std::vector<std::string>{caps::kMax, caps::kWeight, caps::kStat}
          : std::vector<std::string>{caps::kCFSQuota, caps::kCFSPeriod, caps::kShares, caps::kStat};
  std::map<std::string, std::string> texts;
  for (const std::string& name : names) {
    errors::Result<std::string> text = host.read_file(std::string(folder).append("/").append(name));
    if (!text.ok()) return std::nullopt;
    texts[name] = WithoutNewline(std::move(text.value()));
  }
  Reading reading{.folder = folder};
  ParseCPUStat(texts[caps::kStat], &reading);
  // A kernel before 5.14 has no burst file, and its groups are no less read.
  errors::Result<std::string> burst = host.read_file(
      std::string(folder).append("/").append(unified ? caps::kMaxBurst : caps::kCFSBurst));
  if (burst.ok()) reading.burst_us = Number(WithoutNewline(std::move(burst.value())));
  if (unified) {
    ParseCPUMax(texts[caps::kMax], &reading);
    reading.weight = Number(texts[caps::kWeight]);
    errors::Result<std::string> pressure =
        host.read_file(std::string(folder).append("/").append(caps::kPressure));
    if (pressure.ok()) reading.pressure = ParsePressure(pressure.value());
    return reading;
  }
  const std::optional<int64_t> quota = Number(texts[caps::kCFSQuota]);
  if (quota && *quota >= 0) reading.quota_us = quota;
  reading.period_us = Number(texts[caps::kCFSPeriod]).value_or(0);
  reading.shares = Number(texts[caps::kShares]);
  if (hierarchies.cpuacct) {
    errors::Result<std::string> usage =
        host.read_file(std::string(folder).append("/").append(caps::kCPUAcctUsage));
    const std::optional<uint64_t> nsec =
        usage.ok() ? Count(WithoutNewline(std::move(usage.value()))) : std::nullopt;
    if (nsec) reading.usage = CPUUsage{.usec = *nsec / 1000, .source = UsageSource::kCPUAcct};
  }
  return reading;
}

// The text of a cgroup.procs file; none when it cannot be read.
std::optional<std::string> ReadProcs(const Queries& host, const std::string& folder) {
  errors::Result<std::string> text = host.read_file(folder + "/" + caps::kProcs);
  if (!text.ok()) return std::nullopt;
  return std::move(text.value());
}

// Counts the processes that `procs`, a cgroup.procs text, lists; where the
// control files gave no usage, adds up theirs from /proc, when the stat line
// of one of them at least could be read (one that is gone since the listing
// is passed over).
void TakeProcesses(const Queries& host, std::string_view procs, Reading* reading) {
  const std::vector<std::string_view> pids = proc::Lines(procs);
  reading->processes = static_cast<int64_t>(pids.size());
  if (reading->usage || host.clock_ticks <= 0) return;
  std::optional<uint64_t> ticks;
  for (std::string_view line : pids) {
    const std::optional<int64_t> pid = Number(line);
    if (!pid) continue;
    errors::Result<std::optional<std::string>> stat = discovery::ReadStat(host, *pid);
    if (!stat.ok() || !stat.value()) continue;
    if (const std::optional<uint64_t> own = proc::CPUTicksOfStat(*stat.value())) {
      ticks = ticks.value_or(0) + *own;
    }
  }
  if (!ticks) return;
  constexpr uint64_t kUsecPerSecond = 1000000;
  reading->usage =
      CPUUsage{.usec = *ticks * kUsecPerSecond / static_cast<uint64_t>(host.clock_ticks),
               .source = UsageSource::kProc};
}

// The group at `path`; none when it is gone before every file is read.
std::optional<Group> ReadGroup(const Queries& host, const std::string& path,
                               const Hierarchies& hierarchies) {
  std::optional<Reading> reading = ReadControlFiles(host, path, hierarchies);
  if (!reading) return std::nullopt;
  // Read last: a group removed at any point before fails here.
  const std::optional<std::string> procs = ReadProcs(host, path);
  if (!procs) return std::nullopt;
  TakeProcesses(host, *procs, &*reading);
  return Group{.path = path, .reading = *reading};
}

// The control files that a mark's `lines` set and what they make them
// hold; for a property given twice, the last line counts, as systemd reads
// it.
std::vector<ControlCheck> Wanted(std::string_view lines, bool unified) {
  const caps::ControlFiles& files = unified ? caps::kUnifiedFiles : caps::kV1Files;
  std::optional<int64_t> percent;
  std::optional<int64_t> period;
  std::optional<int64_t> weight;
  std::optional<int64_t> burst;
  for (std::string_view line : proc::Lines(lines)) {
    const std::string_view name = caps::PropertyName(line);
    if (name.size() == line.size()) continue;
    const std::string_view value = line.substr(name.size() + 1);
    if (name == caps::kCPUQuota && value.ends_with('%')) {
      percent = Number(value.substr(0, value.size() - 1));
    } else if (name == caps::kCPUQuotaPeriod && value.ends_with("us")) {
      period = Number(value.substr(0, value.size() - 2));
    } else if (name == files.weight_property) {
      weight = Number(value);
    } else if (name == caps::kMarkBurst) {
      burst = Number(value);
    }
  }
  std::vector<std::string> properties;
  if (percent && *percent > 0 && *percent <= caps::kMaxQuotaPercent) {
    properties.push_back(caps::QuotaProperty(*percent));
  }
  if (period && *period >= caps::kMinPeriodUs && *period <= caps::kMaxPeriodUs) {
    properties.push_back(caps::QuotaPeriodProperty(*period));
  }
  if (weight) properties.push_back(caps::Property(files.weight_property, std::to_string(*weight)));
  const caps::Shown shown = caps::ShownBy(files, properties);
  std::vector<ControlCheck> checks;
  if (shown.quota) checks.push_back({.file = files.quota, .want = *shown.quota});
  if (shown.weight) checks.push_back({.file = files.weight, .want = *shown.weight});
  // A restart gives the service a new cgroup, without the burst.
  if (burst) checks.push_back({.file = files.burst, .want = std::to_string(*burst)});
  return checks;
}

// A cap found on a service: its mark, with the text it held when it was
// read, or an earlier release's drop-in, which stands for one.
struct FoundMark {
  std::string port{};
  std::string unit{};
  std::string path{};
  std::optional<std::string> text{};  // none for a drop-in, read with the service
};

// The drop-ins that earlier releases left in the services' runtime folders.
void ListOldDropIns(const Queries& host, const std::vector<std::string>& ports,
                    std::vector<FoundMark>* marks) {
  errors::Result<std::vector<std::string>> folders = host.list_dir(caps::kRuntimeUnits);
  if (!folders.ok()) return;
  for (const std::string& folder_name : folders.value()) {
    const std::string unit = cgroup::UnitOfDropInFolder(folder_name);
    if (unit.empty()) continue;
    const std::string folder = std::string(caps::kRuntimeUnits) + "/" + folder_name;
    errors::Result<std::vector<std::string>> names = host.list_dir(folder);
    if (!names.ok()) continue;
    for (const std::string& name : names.value()) {
      const std::string port = PortIn(name, caps::kDropInPrefix, caps::kDropInSuffix);
      if (port.empty() || !Asked(ports, port)) continue;
      const std::string path = std::string(folder).append("/").append(name);
      marks->push_back({.port = port, .unit = unit, .path = path});
    }
  }
}

// The units marked for a port's cap. Every mark is read, whichever ports are
// asked for: only its text names its port. One that cannot be read safely,
// or that is not root's, is passed over with its line in `passed_over`; one
// gone since the listing is no cap.
void ListMarks(const Queries& host, const std::vector<std::string>& ports,
               std::vector<FoundMark>* marks, cgroup::PassedOver* passed_over) {
  errors::Result<std::vector<std::string>> names = host.list_dir(host.mark_folder);
  if (!names.ok()) return;
  for (const std::string& name : names.value()) {
    const std::string unit = cgroup::UnitOfMarkName(name);
    if (unit.empty()) continue;
    const std::string path = std::string(host.mark_folder).append("/").append(name);
    errors::Result<std::string> text = host.read_mark(path);
    if (!text.ok() && text.error().number != ENOENT) passed_over->push_back(text.error().text);
    if (!text.ok()) continue;
    const std::optional<cgroup::CapMark> mark = cgroup::ParseMark(text.value());
    if (!mark || mark->port.text().empty() || !Asked(ports, mark->port.text())) continue;
    // The mark holds what the tool set: a property that someone else set
    // again since then shows as a difference.
    marks->push_back({.port = mark->port.text(), .unit = unit, .path = path, .text = text.value()});
  }
}

// The marks, then the drop-ins of earlier releases.
std::vector<FoundMark> FindMarks(const Queries& host, const std::vector<std::string>& ports,
                                 cgroup::PassedOver* passed_over) {
  std::vector<FoundMark> marks;
  ListMarks(host, ports, &marks, passed_over);
  ListOldDropIns(host, ports, &marks);
  return marks;
}

// The lines of a cap: its mark as it was read, or its drop-in's; none when
// the drop-in is gone.
std::optional<std::string> CapLines(const Queries& host, const FoundMark& mark) {
  if (mark.text) return mark.text;
  errors::Result<std::string> text = host.read_file(mark.path);
  if (!text.ok()) return std::nullopt;
  return WithoutNewline(text.value()) + "\n";
}

// The judged checks of `service`'s control files in `folder`.
std::vector<ControlCheck> Checked(const Queries& host, const std::string& folder,
                                  std::vector<ControlCheck> wanted) {
  for (ControlCheck& check : wanted) {
    errors::Result<std::string> text = host.read_file(folder + "/" + check.file);
    check.found = text.ok() ? WithoutNewline(text.value()) : text.error().text;
  }
  return wanted;
}

// The service that carries `mark`; none when the drop-in that stands for
// it is gone.
std::optional<CappedService> ReadService(const Queries& host, const Hierarchies& hierarchies,
                                         const FoundMark& mark,
                                         const std::map<std::string, std::string>& unit_folders) {
  const std::optional<std::string> text = CapLines(host, mark);
  if (!text) return std::nullopt;
  CappedService service{.unit = mark.unit, .mark = mark.path, .earlier_drop_in = !mark.text};
  const auto below = unit_folders.find(mark.unit);
  if (below == unit_folders.end()) return service;
  const proc::HierarchyMount& mount = *hierarchies.systemd;
  const std::string cgroup_path = cgroup::CgroupPathOf(mount, below->second);
  const cgroup::ServiceCapKind& kind =
      hierarchies.unified ? cgroup::kUnifiedServiceCap : cgroup::kV1ServiceCap;
  errors::Result<std::string> folder = kind.Folder(host, cgroup_path, mark.unit);
  if (!folder.ok()) return service;
  service.checks = Checked(host, folder.value(), Wanted(*text, hierarchies.unified));
  service.reading = ReadControlFiles(host, folder.value(), hierarchies)
                        .value_or(Reading{.folder = folder.value()});
  // Read last: a service that stopped at any point before has no cgroup.
  const std::optional<std::string> procs = ReadProcs(host, mount.point + below->second);
  if (!procs) {
    service.checks.clear();
    service.reading = Reading{};
    return service;
  }
  TakeProcesses(host, *procs, &service.reading);
  service.cgroup = cgroup_path;
  return service;
}

State Judge(const PortCap& cap) {
  if (cap.service && !HoldsMark(*cap.service)) return State::kDiffers;
  if (!cap.outside.empty()) return State::kLapsed;
  if (!cap.foreign.empty()) return State::kShared;
  const bool group_holds = cap.group && cap.group->reading.processes > 0;
  const bool service_holds = cap.service && cap.service->reading.processes > 0;
  return group_holds || service_holds ? State::kInForce : State::kEmpty;
}

// Ports in the order of their numbers, whatever their length.
bool PortBefore(const PortCap& a, const PortCap& b) {
  const std::string& unit_a = a.service ? a.service->unit : "";
  const std::string& unit_b = b.service ? b.service->unit : "";
  return std::tuple(a.port.size(), a.port, unit_a) < std::tuple(b.port.size(), b.port, unit_b);
}

// The groups of the tool's own: in the v1 CPU hierarchy, or, on a unified
// host, at the root of the unified one.
std::map<std::string, Group> ReadGroups(const Queries& host, const std::vector<std::string>& ports,
                                        const Hierarchies& hierarchies) {
  std::map<std::string, Group> groups;
  const std::string root = hierarchies.unified ? caps::kCgroupMount : std::string(caps::kCPURoot);
  errors::Result<std::vector<std::string>> names = host.list_dir(root);
  if (!names.ok()) return groups;
  for (const std::string& name : names.value()) {
    const std::string port = PortIn(name, caps::kGroupPrefix, "");
    if (port.empty() || !Asked(ports, port)) continue;
    if (std::optional<Group> group =
            ReadGroup(host, std::string(root).append("/").append(name), hierarchies)) {
      groups[port] = std::move(*group);
    }
  }
  return groups;
}

// The cgroup folders of the services that carry the marks, below the mount
// point of systemd's hierarchy.
std::map<std::string, std::string> UnitFolders(const Queries& host, const Hierarchies& hierarchies,
                                               const std::vector<FoundMark>& marks) {
  if (!hierarchies.systemd) return {};
  std::set<std::string> units;
  for (const FoundMark& mark : marks)
    units.insert(mark.unit);
  return cgroup::UnitFolders(host, *hierarchies.systemd, units);
}

// The command name of `member` while it lives; none once it is gone or has
// ended, before the read or since.
std::optional<std::string> NameWhileLive(const Queries& host, const cgroup::Member& member) {
  if (cgroup::MemberIsGone(host, member)) return std::nullopt;
  errors::Result<std::string> name = host.read_file(proc::ProcPath(member.pid, "/comm"));
  // Its pid may have passed to another process while it was read.
  if (!name.ok() || cgroup::MemberIsGone(host, member)) return std::nullopt;
  return WithoutNewline(name.value());
}

// The folders whose cgroup.procs list the cap's processes.
std::vector<std::string> CapFolders(const PortCap& cap) {
  std::vector<std::string> folders;
  if (cap.group) folders.push_back(cap.group->path);
  if (cap.service && cap.service->cgroup) folders.push_back(cap.service->reading.folder);
  return folders;
}

// The live processes in the cap that are none of `members`.
std::vector<Foreign> ForeignIn(const Queries& host, const std::vector<cgroup::Member>& members,
                               const PortCap& cap) {
  std::vector<Foreign> foreign;
  std::set<cgroup::PidType> seen;
  for (const cgroup::Member& member : members)
    seen.insert(member.pid);
  for (const std::string& folder : CapFolders(cap)) {
    errors::Result<std::string> procs = host.read_file(folder + "/" + caps::kProcs);
    if (!procs.ok()) continue;
    for (std::string_view line : proc::Lines(procs.value())) {
      const std::optional<int64_t> pid = Number(line);
      if (!pid || !seen.insert(*pid).second) continue;
      const std::optional<proc::StatFields> fields = discovery::LiveStat(host, *pid);
      if (!fields) continue;
      if (std::optional<std::string> name = NameWhileLive(host, {*pid, fields->start_time})) {
        foreign.push_back({.pid = *pid, .name = std::move(*name)});
      }
    }
  }
  return foreign;
}

Hierarchies ReadHierarchies(const Queries& host) {
  Hierarchies hierarchies{.unified = cgroup::UnifiedHierarchy(host)};
  errors::Result<std::string> mountinfo = host.read_file("/proc/self/mountinfo");
  if (!mountinfo.ok()) return hierarchies;
  hierarchies.systemd = proc::SystemdHierarchyMount(mountinfo.value());
  hierarchies.cpuacct = !hierarchies.unified && proc::CPUAccountingBesideCPU(mountinfo.value());
  return hierarchies;
}

}  // namespace

const char* UsageSourceName(UsageSource source) {
  switch (source) {
    case UsageSource::kCPUAcct: return "cpuacct";
    case UsageSource::kCPUStat: return caps::kStat;
    case UsageSource::kProc: return "proc";
  }
  return "";
}

const char* StateName(State state) {
  switch (state) {
    case State::kInForce: return "in force";
    case State::kEmpty: return "empty";
    case State::kDiffers: return "differs";
    case State::kLapsed: return "lapsed";
    case State::kShared: return "shared";
  }
  return "";
}

bool HoldsMark(const CappedService& service) {
  return std::ranges::all_of(service.checks,
                             [](const ControlCheck& check) { return check.want == check.found; });
}

const Reading& Shown(const PortCap& cap) {
  if (cap.group && (cap.group->reading.processes > 0 || !cap.service)) return cap.group->reading;
  return cap.service->reading;
}

const char* Where(const PortCap& cap) {
  if (cap.group && cap.service) return "both";
  return cap.group ? "group" : "service";
}

std::vector<PortCap> Survey(const Queries& host, const std::vector<std::string>& ports,
                            cgroup::PassedOver* passed_over) {
  const Hierarchies hierarchies = ReadHierarchies(host);
  std::map<std::string, Group> groups = ReadGroups(host, ports, hierarchies);
  const std::vector<FoundMark> marks = FindMarks(host, ports, passed_over);
  const std::map<std::string, std::string> unit_folders = UnitFolders(host, hierarchies, marks);

  std::vector<PortCap> caps;
  std::set<std::string> with_service;
  for (const FoundMark& mark : marks) {
    std::optional<CappedService> service = ReadService(host, hierarchies, mark, unit_folders);
    if (!service) continue;
    PortCap cap{.port = mark.port, .service = std::move(service)};
    if (auto group = groups.find(mark.port); group != groups.end()) cap.group = group->second;
    with_service.insert(mark.port);
    caps.push_back(std::move(cap));
  }
  for (auto& [port, group] : groups) {
    if (!with_service.contains(port)) caps.push_back({.port = port, .group = std::move(group)});
  }
  for (PortCap& cap : caps)
    cap.state = Judge(cap);
  std::ranges::sort(caps, PortBefore);
  return caps;
}

void JudgeInstance(const Queries& host, const std::vector<cgroup::Member>& members, PortCap* cap) {
  const bool unified = cgroup::UnifiedHierarchy(host);
  // Appended in steps: GCC 12 at -O3 takes "/" + std::string(...) for copies
  // that may overlap, and warns.
  std::string group_path = "/";
  group_path.append(caps::kGroupPrefix).append(cap->port);
  for (const cgroup::Member& member : members) {
    if (cgroup::MemberIsGone(host, member)) continue;
    errors::Result<std::string> text = host.read_file(proc::ProcPath(member.pid, "/cgroup"));
    if (!text.ok()) continue;
    const std::string path =
        unified ? proc::UnifiedPathIn(text.value()) : proc::CPUPathIn(text.value());
    const bool in_group = cap->group && path == group_path;
    const bool in_service = cap->service && cap->service->cgroup && path == *cap->service->cgroup;
    if (in_group || in_service) continue;
    if (std::optional<std::string> name = NameWhileLive(host, member)) {
      cap->outside.push_back({.pid = member.pid, .name = std::move(*name), .cgroup = path});
    }
  }
  cap->foreign = ForeignIn(host, members, *cap);
  cap->state = Judge(*cap);
}

}  // namespace status
