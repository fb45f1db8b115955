// Everything that reaches a shell line here is the tool's own text, the port
// digits, numbers, and a unit name whose folder is its own service's.
#include "util/cgroup/service_cap.h"

#include <algorithm>
#include <cerrno>

#include "util/caps/lines.h"
#include "util/cgroup/control_files.h"
#include "util/cgroup/members.h"
#include "util/cgroup/texts.h"
#include "util/cgroup/unit_cgroup.h"
#include "util/cgroup/unit_name.h"
#include "util/host/changes.h"
#include "util/numtext/numtext.h"
#include "util/proc/proc_files.h"

namespace cgroup {
namespace {

using caps::Hole;
using host::IsMissing;
using numtext::AllDigits;
using proc::CPUHierarchyMount;
using proc::FolderUnderMount;
using proc::HierarchyMount;
using proc::Lines;
using proc::ProcPath;
using proc::SystemdHierarchyMount;
using proc::SystemdPathIn;
using proc::UnifiedPathIn;

// The property of `properties` named `name`; empty for none.
std::string PropertyNamed(const std::vector<std::string>& properties, std::string_view name) {
  for (const std::string& property : properties)
    if (caps::PropertyName(property) == name) return property;
  return "";
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

std::string ControlFolder(const char* root, const std::string& unit) {
  std::string folder(root);
  folder.append("/").append(unit).append(caps::kUnitFolderSuffix);
  return folder;
}

// "CPUQuota=<percent>%" in quota mode, then `weight`.
std::vector<std::string> CapProperties(const CPUSettings& settings, const std::string& weight) {
  std::vector<std::string> properties;
  if (QuotaMode(settings)) {
    properties.push_back(caps::QuotaProperty(QuotaPercent(settings)));
    // The quota's own period, only where it is not systemd's default.
    if (settings.PeriodUs != caps::kPeriodUs) {
      properties.push_back(caps::QuotaPeriodProperty(settings.PeriodUs));
    }
  }
  properties.push_back(weight);
  return properties;
}

// The text of a control file without its newline, or the text of the failed
// read in its place, to be shown in a line that says what was found.
std::string ControlFileText(const host::Queries& host, const std::string& path) {
  errors::Result<std::string> text = host.read_file(path);
  if (!text.ok()) return text.error().text;
  std::string value = text.value();
  if (value.ends_with('\n')) value.pop_back();
  return value;
}

// The values of the set-property and mark lines for `properties` of `unit`.
caps::Values PropertyValues(const std::string& unit, const std::vector<std::string>& properties) {
  caps::Values values = caps::PropertyValues(properties);
  values[Hole::kUnit] = unit;
  return values;
}

}  // namespace

std::string MarkText(const CapMark& mark) {
  std::string text = caps::MarkPortLine(mark.port.text()) + "\n";
  for (const std::string& property : mark.properties)
    text += property + "\n";
  if (mark.burst_us != 0) text += caps::MarkBurstLine(mark.burst_us) + "\n";
  return text;
}

std::optional<CapMark> ParseMark(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  const std::vector<std::string_view> lines = Lines(text);
  if (lines.empty() || !lines.front().starts_with(caps::kMarkPort)) return std::nullopt;
  const std::optional<port::Port> port =
      port::Port::Parse(lines.front().substr(caps::kMarkPort.size()));
  if (!port) return std::nullopt;
  CapMark mark{.port = *port, .properties = {}};
  size_t next = 0;
  std::span<const std::string_view> properties(lines.begin() + 1, lines.end());
  if (!properties.empty() && caps::PropertyName(properties.back()) == caps::kMarkBurst) {
    const std::string_view burst = properties.back().substr(caps::kMarkBurst.size() + 1);
    errors::Result<int64_t> burst_us = numtext::ParseDecimal(burst);
    if (!AllDigits(burst) || !burst_us.ok()) return std::nullopt;
    mark.burst_us = burst_us.value();
    properties = properties.first(properties.size() - 1);
  }
  for (const std::string_view property : properties) {
    const std::string_view name = caps::PropertyName(property);
    while (next < std::size(caps::kCPUProperties) && caps::kCPUProperties[next] != name)
      ++next;
    if (next == std::size(caps::kCPUProperties)) return std::nullopt;
    std::string_view value = property.substr(name.size() + 1);
    if (name == caps::kCPUQuota && value.ends_with('%')) value.remove_suffix(1);
    if (name == caps::kCPUQuotaPeriod && value.ends_with("us")) value.remove_suffix(2);
    if (!AllDigits(value)) return std::nullopt;
    mark.properties.emplace_back(property);
    ++next;
  }
  // Lines() passes over empty lines; a mark has none.
  if (MarkText(mark) != text) return std::nullopt;
  return mark;
}

caps::Values MarkValues(const std::string& unit, const CapMark& mark) {
  caps::Values values = PropertyValues(unit, mark.properties);
  values[Hole::kPort] = mark.port.text();
  if (mark.burst_us != 0) {
    // In steps: GCC's -O3 takes a " " + std::string for an overlapping copy.
    std::string& burst = values[Hole::kBurstMark];
    burst = " ";
    burst += caps::MarkBurstLine(mark.burst_us);
  }
  return values;
}

std::optional<CapMark> MarkOfValues(const caps::Values& values) {
  const std::optional<port::Port> port = port::Port::Parse(values[Hole::kPort]);
  if (!port) return std::nullopt;
  CapMark mark{.port = *port, .properties = caps::PropertiesOf(values)};
  const std::string_view burst = values[Hole::kBurstMark];
  const size_t equals = burst.find('=');
  if (equals == std::string_view::npos) return mark;
  errors::Result<int64_t> burst_us = numtext::ParseDecimal(burst.substr(equals + 1));
  if (burst_us.ok()) mark.burst_us = burst_us.value();
  return mark;
}

std::string BurstFile(const ServiceCapKind& kind, std::string_view cgroup_path) {
  std::string path(kind.burst_root);
  path.append(cgroup_path).append("/").append(kind.files.burst);
  return path;
}

std::vector<std::string> MarkFiles(const CapMark& mark) {
  std::vector<std::string> files;
  for (const std::string& property : mark.properties)
    files.push_back(caps::PropertyFileName(property));
  return files;
}

std::string UnitOfMarkName(std::string_view name) {
  std::string folder(name);
  folder += caps::kUnitFolderSuffix;
  return UnitOfDropInFolder(folder);
}

std::string UnitOfDropInFolder(std::string_view name) {
  if (!name.ends_with(caps::kUnitFolderSuffix)) return "";
  const std::string_view unit = name.substr(0, name.size() - caps::kUnitFolderSuffix.size());
  if (!SafeUnitName(unit) || !unit.ends_with(caps::kServiceSuffix) ||
      !SharedFolderReason(unit).empty()) {
    return "";
  }
  return std::string(unit);
}

const ServiceCapKind kUnifiedServiceCap = {
    .host = texts::kV2Host,
    .cgroup_line = "0::",
    .CgroupIn = UnifiedPathIn,
    .Properties =
        [](const CPUSettings& settings) {
          return CapProperties(
              settings, caps::Property(caps::kCPUWeight,
                                       std::to_string(WeightForShares(settings.ShareModeArg))));
        },
    .files = caps::kUnifiedFiles,
    .Folder = [](const host::Queries& /*host*/, const std::string& cgroup_path,
                 const std::string& /*unit*/) -> errors::Result<std::string> {
      return std::string(caps::kCgroupMount) + cgroup_path;
    },
    .burst_root = caps::kCgroupMount,
    .burst_line = caps::kUnifiedServiceBurst,
    .CheckBurst = CheckUnifiedBurst,
};

const ServiceCapKind kV1ServiceCap = {
    .host = texts::kSystemdHost,
    .cgroup_line = "name=systemd:",
    .CgroupIn = SystemdPathIn,
    .Properties =
        [](const CPUSettings& settings) {
          return CapProperties(
              settings, caps::Property(caps::kCPUShares, std::to_string(ServiceShares(settings))));
        },
    // In share mode the unit's own quota, if it has one, stays.
    .files = caps::kV1Files,
    // The CPU hierarchy may be mounted anywhere, and at a cgroup below its root.
    .Folder = [](const host::Queries& host, const std::string& cgroup_path,
                 const std::string& unit) -> errors::Result<std::string> {
      errors::Result<std::string> mountinfo = host.read_file("/proc/self/mountinfo");
      if (!mountinfo.ok()) return mountinfo.error();
      const std::optional<HierarchyMount> mount = CPUHierarchyMount(mountinfo.value());
      const std::string folder = mount ? FolderUnderMount(*mount, cgroup_path) : "";
      if (folder.empty()) return errors::Error{texts::NoCPUMountHolds(cgroup_path, unit)};
      return folder;
    },
    .burst_root = caps::kCPURoot,
    .burst_line = caps::kV1ServiceBurst,
    .CheckBurst = CheckV1Burst,
};

ServiceCap::ServiceCap(Host host, port::Port port, CPUSettings settings, const ServiceCapKind& kind)
    : host_(std::move(host)), port_(std::move(port)), settings_(settings), kind_(kind) {}

errors::Error ServiceCap::Refusal(const std::string& why) const {
  return errors::Error{texts::Refusal(kind_.host, why)};
}

errors::Status ServiceCap::CheckBurst() const {
  if (settings_.BurstUs == 0) return {};
  return kind_.CheckBurst(host_);
}

errors::Status ServiceCap::CheckPeriod() const {
  if (!SetsPeriod()) return {};
  // A version that cannot be learned is left to set-property, which names
  // what it does not take.
  const std::optional<int64_t> version = host_.systemd_version();
  if (!version || *version >= caps::kPeriodPropertySince) return {};
  return Refusal(texts::PeriodNeedsNewerSystemd(*version));
}

bool ServiceCap::SetsPeriod() const {
  const std::vector<std::string> properties = kind_.Properties(settings_);
  return std::ranges::any_of(properties, [](const std::string& property) {
    return caps::PropertyName(property) == caps::kCPUQuotaPeriod;
  });
}

bool ServiceCap::SystemdRuns() const { return host_.stat(caps::kRuntimeUnits).ok(); }

std::string ServiceCap::FileName() const { return caps::DropInFileName(port_.text()); }

std::string ServiceCap::DropInFolder(const std::string& unit) const {
  return ControlFolder(caps::kRuntimeUnits, unit);
}

errors::Result<std::optional<Service>> ServiceCap::Find(const std::vector<Member>& members) const {
  struct Found {
    Member member;
    std::string path;
  };
  std::vector<Found> found;
  for (const Member& member : members) {
    if (MemberIsGone(host_, member)) continue;
    errors::Result<std::string> text = host_.read_file(ProcPath(member.pid, "/cgroup"));
    // One that exits between the two reads is passed over like one gone before.
    if (!text.ok() && MemberIsGone(host_, member)) continue;
    if (!text.ok()) return text.error();
    found.push_back({member, kind_.CgroupIn(text.value())});
  }
  if (found.empty()) return std::optional<Service>();
  for (const Found& each : found) {
    if (UnitOfCgroup(each.path).empty()) {
      return errors::Error{texts::NotInOneService(each.member.pid, kind_.cgroup_line + each.path)};
    }
  }
  const Found& first = found.front();
  for (const Found& each : found) {
    if (each.path != first.path) {
      return errors::Error{texts::InTwoServices(first.member.pid, kind_.cgroup_line + first.path,
                                                each.member.pid, kind_.cgroup_line + each.path)};
    }
  }
  const std::string unit = UnitOfCgroup(first.path);
  if (errors::Status status = UnitReason(first.member, first.path, unit); !status.ok()) {
    return status.error();
  }
  return std::optional<Service>(Service{.cgroup_path = first.path, .unit = unit});
}

errors::Status ServiceCap::UnitReason(const Member& member, const std::string& path,
                                      const std::string& unit) const {
  if (!SafeUnitName(unit)) {
    const bool empty_part =
        unit.starts_with('.') || unit.ends_with('.') || unit.find("..") != std::string::npos;
    return errors::Error{texts::UnsafeUnitName(unit, empty_part)};
  }
  if (!unit.ends_with(caps::kServiceSuffix)) {
    return errors::Error{texts::SameCapForUnit(
        texts::NotInOneService(member.pid, kind_.cgroup_line + path),
        caps::RootCommand(caps::kSetProperty, PropertyValues(unit, kind_.Properties(settings_))))};
  }
  if (std::string why = SharedFolderReason(unit); !why.empty()) return errors::Error{why};
  return {};
}

errors::Status ServiceCap::Apply(const Service& service) const {
  if (errors::Status status = Set(service); !status.ok()) return status;
  return CheckApplied(service);
}

std::string ServiceCap::MarkPath(const std::string& unit) const {
  return host_.mark_folder + "/" + unit;
}

errors::Status ServiceCap::Set(const Service& service) const {
  if (QuotaMode(settings_) && QuotaPercent(settings_) > caps::kMaxQuotaPercent) {
    return Refusal(
        texts::QuotaTooLarge(settings_.cpus, QuotaPercent(settings_), caps::kMaxQuotaPercent));
  }
  if (errors::Status status = CheckPeriod(); !status.ok()) return status;
  // Runs for other ports may cap or release the same service at once; each
  // changes the service's mark and files only while it holds its lock.
  errors::Result<syserr::UniqueFd> unit_lock = LockFor(host_, service.unit);
  if (!unit_lock.ok()) return unit_lock.error();
  errors::Result<std::optional<CapMark>> prior = ReadMark(service.unit);
  if (!prior.ok()) return Refusal(prior.error().text);
  if (errors::Status status = RefuseOthers(service.unit, prior.value()); !status.ok()) {
    return status;
  }
  errors::Result<BurstWrite> burst = PlanBurst(service, prior.value());
  if (!burst.ok()) return burst.error();
  const CapMark mark{
      .port = port_, .properties = kind_.Properties(settings_), .burst_us = settings_.BurstUs};
  // Marked before anything is set, with every property this cap or the one
  // before may leave: a run that stops half way leaves nothing unmarked.
  CapMark marked{.port = port_, .properties = {}};
  for (std::string_view name : caps::kCPUProperties) {
    std::string property = PropertyNamed(mark.properties, name);
    if (property.empty() && prior.value())
      property = PropertyNamed(prior.value()->properties, name);
    if (!property.empty()) marked.properties.push_back(property);
  }
  marked.burst_us = mark.burst_us != 0 || !prior.value() ? mark.burst_us : prior.value()->burst_us;
  if (prior.value() != marked) {
    if (errors::Status status = WriteMark(service.unit, marked); !status.ok()) return status;
  }
  Progress done;
  const errors::Status changed = Change(service.unit, marked, mark, burst.value(), &done);
  // However the run ended, the mark then says what is in force.
  const CapMark in_force = InForce(service.unit, prior.value(), marked, mark, burst.value(), done);
  errors::Status narrowed;
  if (in_force != marked) {
    narrowed =
        in_force.properties.empty() ? Unmark(service.unit) : WriteMark(service.unit, in_force);
  }
  return changed.ok() ? narrowed : errors::WithLaterRelay(changed, narrowed);
}

errors::Result<ServiceCap::BurstWrite> ServiceCap::PlanBurst(
    const Service& service, const std::optional<CapMark>& prior) const {
  BurstWrite burst;
  if (settings_.BurstUs == 0 && (!prior || prior->burst_us == 0)) return burst;
  // systemd makes a service's cgroup in a v1 controller only once a property
  // of it is set: one not there yet holds the kernel's own burst.
  burst.held = HeldNumber(host_, BurstFile(kind_, service.cgroup_path), 0);
  if (burst.held == settings_.BurstUs) return burst;
  if (caps::SlicesOf(service.cgroup_path, service.unit).empty()) {
    return Refusal(
        texts::BurstFolderEscaped(service.unit, kind_.cgroup_line + service.cgroup_path));
  }
  burst.line = BurstLine(service.cgroup_path, service.unit, settings_.BurstUs);
  burst.before_quota = settings_.BurstUs < burst.held;
  return burst;
}

std::string ServiceCap::BurstLine(const std::string& cgroup_path, const std::string& unit,
                                  int64_t burst_us) const {
  return caps::SudoLine(kind_.burst_line, {{Hole::kBurst, std::to_string(burst_us)},
                                           {Hole::kSlices, caps::SlicesOf(cgroup_path, unit)},
                                           {Hole::kUnit, unit}});
}

// Removes what the cap before this one set and this one does not, sets this
// cap's properties, and reloads systemd when a file went; the burst goes
// before the quota when it falls, and last when it rises, so that the kernel
// never holds one above the quota.
errors::Status ServiceCap::Change(const std::string& unit, const CapMark& marked,
                                  const CapMark& mark, const BurstWrite& burst,
                                  Progress* done) const {
  if (errors::Status status = RemoveStale(unit, marked, mark, done); !status.ok()) return status;
  if (!burst.line.empty() && burst.before_quota) {
    if (errors::Status status = host_.step(burst.line); !status.ok()) return status;
    done->burst_written = true;
  }
  if (errors::Status status =
          host_.step(caps::SudoLine(caps::kSetProperty, PropertyValues(unit, mark.properties)));
      !status.ok()) {
    return status;
  }
  done->set = true;
  if (done->reload_pending) {
    if (errors::Status status = host_.step(caps::SudoLine(caps::kReload, {})); !status.ok()) {
      return status;
    }
    done->reload_pending = false;
  }
  if (burst.line.empty() || done->burst_written) return {};
  if (errors::Status status = host_.step(burst.line); !status.ok()) return status;
  done->burst_written = true;
  return {};
}

// The properties of `marked` that are in force once Change() stopped, with
// the values that hold: this cap's once set-property took them; else the
// cap's before, as long as its file is there or no reload has taken it out
// since it went; else one set-property made before it failed.
CapMark ServiceCap::InForce(const std::string& unit, const std::optional<CapMark>& prior,
                            const CapMark& marked, const CapMark& mark, const BurstWrite& burst,
                            const Progress& done) const {
  const std::string folder = ControlFolder(caps::kRuntimeControl, unit);
  CapMark in_force{.port = marked.port, .properties = {}};
  for (const std::string& property : marked.properties) {
    const std::string_view name = caps::PropertyName(property);
    const std::string file = caps::PropertyFileName(property);
    const bool set_now = done.set && !PropertyNamed(mark.properties, name).empty();
    const bool still_loaded = done.reload_pending && Contains(done.removed, file);
    if (!set_now && !still_loaded &&
        IsMissing(host_.stat(std::string(folder).append("/").append(file)))) {
      continue;
    }
    const std::string before = prior ? PropertyNamed(prior->properties, name) : "";
    in_force.properties.push_back(set_now || before.empty() ? property : before);
  }
  // A burst the cgroup holds is the tool's only where the mark lists one.
  if (marked.burst_us != 0) in_force.burst_us = done.burst_written ? mark.burst_us : burst.held;
  return in_force;
}

// Puts `mark` in place as `unit`'s, as root, in a folder that no other
// account can plant a link in.
errors::Status ServiceCap::WriteMark(const std::string& unit, const CapMark& mark) const {
  const std::string path = MarkPath(unit);
  if (errors::Status status = host_.check_mark_folder(path); !status.ok()) return status;
  return host_.step(caps::SudoLine(caps::kMarkWrite, MarkValues(unit, mark)));
}

errors::Status ServiceCap::Unmark(const std::string& unit) const {
  return host_.step(caps::SudoLine(caps::kMarkRm, {{Hole::kUnit, unit}}));
}

// A mark that root did not write is not believed (read_mark refuses it): any
// account of the group could write one before the folder was root's alone.
errors::Result<std::optional<CapMark>> ServiceCap::ReadMark(const std::string& unit) const {
  const std::string path = MarkPath(unit);
  errors::Result<std::string> text = host_.read_mark(path);
  if (!text.ok() && text.error().number == ENOENT) return std::optional<CapMark>();
  if (!text.ok()) return text.error();
  std::optional<CapMark> mark = ParseMark(text.value());
  if (!mark) return errors::Error{texts::MarkUnreadable(path)};
  return mark;
}

errors::Status ServiceCap::RefuseOthers(const std::string& unit,
                                        const std::optional<CapMark>& prior) const {
  if (prior && prior->port != port_) {
    return Refusal(texts::CappedForAnotherPort(unit, MarkPath(unit)));
  }
  const std::string folder = DropInFolder(unit);
  if (!IsMissing(host_.stat(folder))) {
    if (errors::Status status = RefuseAnotherPort(folder, unit); !status.ok()) return status;
  }
  return RefuseOthersProperties(unit, prior);
}

errors::Status ServiceCap::RefuseAnotherPort(const std::string& folder,
                                             const std::string& unit) const {
  errors::Result<std::vector<std::string>> names = host_.list_dir(folder);
  if (!names.ok()) return Refusal(names.error().text);
  for (const std::string& name : names.value()) {
    if (name.starts_with(caps::kDropInPrefix) && name.ends_with(caps::kDropInSuffix) &&
        name != FileName()) {
      return Refusal(
          texts::CappedForAnotherPort(unit, std::string(folder).append("/").append(name)));
    }
  }
  return {};
}

// A CPU property set for good, or at run time without this port's mark, is
// someone else's: setting it again would take it over, and "delete" would
// then remove it.
errors::Status ServiceCap::RefuseOthersProperties(const std::string& unit,
                                                  const std::optional<CapMark>& prior) const {
  for (const char* root : {caps::kPersistentControl, caps::kRuntimeControl}) {
    const std::string folder = ControlFolder(root, unit);
    for (std::string_view property : caps::kCPUProperties) {
      // A period set by someone else is taken over only by a cap that sets
      // one: one that does not leaves it as it is.
      if (property == caps::kCPUQuotaPeriod && !SetsPeriod()) continue;
      const std::string name = caps::PropertyFileName(property);
      const bool ours = root == caps::kRuntimeControl && prior && Contains(MarkFiles(*prior), name);
      const std::string path = std::string(folder).append("/").append(name);
      if (!ours && !IsMissing(host_.stat(path))) {
        return Refusal(texts::PropertySetByOthers(unit, path));
      }
    }
  }
  return {};
}

// Removes what the cap before this one set and this one does not: a property
// file left out of `mark`, and this port's drop-in of an earlier release. The
// unit's own value comes back only with a reload, which `done` then asks.
errors::Status ServiceCap::RemoveStale(const std::string& unit, const CapMark& marked,
                                       const CapMark& mark, Progress* done) const {
  const std::string folder = ControlFolder(caps::kRuntimeControl, unit);
  for (const std::string& file : MarkFiles(marked)) {
    const std::string path = std::string(folder).append("/").append(file);
    if (Contains(MarkFiles(mark), file) || IsMissing(host_.stat(path))) continue;
    if (errors::Status status = RemovePropertyFile(unit, file); !status.ok()) return status;
    done->removed.push_back(file);
    done->reload_pending = true;
  }
  const std::string drop_in_folder = DropInFolder(unit);
  if (IsMissing(host_.stat(drop_in_folder + "/" + FileName()))) return {};
  done->reload_pending = true;
  bool removed = false;
  return RemoveDropIn(unit, &removed);
}

errors::Status ServiceCap::CheckApplied(const Service& service) const {
  errors::Result<std::string> folder = kind_.Folder(host_, service.cgroup_path, service.unit);
  if (!folder.ok()) return folder.error();
  std::string found;
  std::string wanted;
  bool applied = true;
  const caps::Shown shown = caps::ShownBy(kind_.files, kind_.Properties(settings_));
  struct Check {
    const char* name;
    std::string path;
    std::optional<std::string> want;
  };
  std::vector<Check> checks = {
      {kind_.files.quota, folder.value() + "/" + kind_.files.quota, shown.quota},
      {kind_.files.weight, folder.value() + "/" + kind_.files.weight, shown.weight}};
  if (settings_.BurstUs != 0) {
    checks.push_back({kind_.files.burst, BurstFile(kind_, service.cgroup_path),
                      std::to_string(settings_.BurstUs)});
  }
  for (const auto& [name, path, want] : checks) {
    const std::string text = ControlFileText(host_, path);
    texts::AppendJoined(&found, texts::ControlFileHolds(name, text));
    if (!want) continue;
    texts::AppendJoined(&wanted, numtext::Quote(*want));
    applied = applied && text == *want;
  }
  if (applied) return {};
  return errors::Error{texts::NotAppliedLive(kind_.host, service.unit, found, wanted) +
                       texts::CapStays(MarkPath(service.unit), port_.text())};
}

errors::Status ServiceCap::Remove(PassedOver* passed_over) const {
  if (!SystemdRuns()) return {};
  errors::Result<std::vector<std::string>> marks = MarkedUnits(passed_over);
  if (!marks.ok()) return marks.error();
  bool found = false;
  errors::Status failed;
  for (const std::string& unit : marks.value()) {
    failed = RemoveMarked(unit, &found);
    if (!failed.ok()) break;
  }
  if (failed.ok()) failed = RemoveDropIns(&found);
  // One reload gives every unit its own values back, those released before a
  // failure included: a property file that is gone must not go on capping
  // its service.
  if (!found) return failed;
  errors::Status reloaded = host_.step(caps::SudoLine(caps::kReload, {}));
  if (!failed.ok()) return errors::WithLaterRelay(failed, reloaded);
  if (!reloaded.ok()) return reloaded;
  // Only now: a failed reload leaves the marks, so that "delete" again finds
  // the units to reload.
  for (const std::string& unit : marks.value()) {
    if (errors::Status status = Unmark(unit); !status.ok()) return status;
  }
  return {};
}

// The units marked for this port. A mark that cannot be read as the tool's is
// passed over, and noted: it names no port this run could release, and may
// hide a cap that root must release by hand.
errors::Result<std::vector<std::string>> ServiceCap::MarkedUnits(PassedOver* passed_over) const {
  std::vector<std::string> units;
  errors::Result<std::vector<std::string>> names = host_.list_dir(host_.mark_folder);
  if (!names.ok() && names.error().number == ENOENT) return units;
  if (!names.ok()) return names.error();
  for (const std::string& name : names.value()) {
    const std::string unit = UnitOfMarkName(name);
    if (unit.empty()) continue;
    errors::Result<std::optional<CapMark>> mark = ReadMark(unit);
    if (!mark.ok()) passed_over->push_back(mark.error().text);
    if (mark.ok() && mark.value() && mark.value()->port == port_) units.push_back(unit);
  }
  return units;
}

// Removes the property files that `unit`'s mark lists, and their folder when
// it is then empty; `found` tells that the unit needs a reload: a file went,
// or none was left to go (a reload after their removal failed).
errors::Status ServiceCap::RemoveMarked(const std::string& unit, bool* found) const {
  errors::Result<syserr::UniqueFd> unit_lock = LockFor(host_, unit);
  if (!unit_lock.ok()) return unit_lock.error();
  // Read again under the lock: it is this port's still, since runs for other
  // ports refuse a unit that carries it.
  errors::Result<std::optional<CapMark>> mark = ReadMark(unit);
  if (!mark.ok()) return mark.error();
  if (!mark.value()) return {};
  if (mark.value()->burst_us != 0) {
    if (errors::Status status = ResetBurst(unit); !status.ok()) return status;
  }
  const std::string folder = ControlFolder(caps::kRuntimeControl, unit);
  bool removed = false;
  for (const std::string& file : MarkFiles(*mark.value())) {
    const std::string path = std::string(folder).append("/").append(file);
    if (IsMissing(host_.stat(path))) continue;
    if (errors::Status status = RemovePropertyFile(unit, file); !status.ok()) return status;
    removed = true;
  }
  *found = true;
  if (!removed) return {};
  errors::Result<std::vector<std::string>> left = host_.list_dir(folder);
  if (left.ok() && left.value().empty()) {
    return host_.step(caps::SudoLine(caps::kPropertyRmdir, {{Hole::kUnit, unit}}));
  }
  return {};
}

// Sets the burst of `unit`'s cgroup back to 0, found through systemd's
// hierarchy: "delete" knows the unit from its mark alone.
errors::Status ServiceCap::ResetBurst(const std::string& unit) const {
  errors::Result<std::string> mountinfo = host_.read_file("/proc/self/mountinfo");
  if (!mountinfo.ok()) return mountinfo.error();
  const std::optional<HierarchyMount> mount = SystemdHierarchyMount(mountinfo.value());
  if (!mount) return {};
  const std::map<std::string, std::string> folders = UnitFolders(host_, *mount, {unit});
  if (folders.empty()) return {};
  const std::string cgroup_path = CgroupPathOf(*mount, folders.begin()->second);
  if (HeldNumber(host_, BurstFile(kind_, cgroup_path), 0) == 0) return {};
  return host_.step(BurstLine(cgroup_path, unit, 0));
}

// Removes this port's drop-ins of earlier releases, noting in `found` that
// there was one.
errors::Status ServiceCap::RemoveDropIns(bool* found) const {
  errors::Result<std::vector<std::string>> names = host_.list_dir(caps::kRuntimeUnits);
  if (!names.ok()) return names.error();
  for (const std::string& name : names.value()) {
    // Only a folder that an earlier release could have made is looked into.
    const std::string unit = UnitOfDropInFolder(name);
    if (unit.empty()) continue;
    if (!host_.stat(DropInFolder(unit) + "/" + FileName()).ok()) continue;
    errors::Result<syserr::UniqueFd> unit_lock = LockFor(host_, unit);
    if (!unit_lock.ok()) return unit_lock.error();
    if (errors::Status status = RemoveDropIn(unit, found); !status.ok()) return status;
  }
  return {};
}

// Removes this port's drop-in from `unit`'s folder, and the folder when it is
// then empty; `removed` tells that the drop-in is gone.
errors::Status ServiceCap::RemoveDropIn(const std::string& unit, bool* removed) const {
  if (errors::Status status = host_.step(
          caps::SudoLine(caps::kDropInRm, {{Hole::kUnit, unit}, {Hole::kPort, port_.text()}}));
      !status.ok()) {
    return status;
  }
  *removed = true;
  errors::Result<std::vector<std::string>> left = host_.list_dir(DropInFolder(unit));
  if (left.ok() && left.value().empty()) {
    return host_.step(caps::SudoLine(caps::kDropInRmdir, {{Hole::kUnit, unit}}));
  }
  return {};
}

errors::Status ServiceCap::RemovePropertyFile(const std::string& unit,
                                              const std::string& file) const {
  return host_.step(
      caps::SudoLine(caps::kPropertyRm, {{Hole::kUnit, unit}, {Hole::kPropertyFile, file}}));
}

}  // namespace cgroup
