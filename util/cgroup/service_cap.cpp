// Everything that reaches a shell line here is the tool's own text, the port
// digits, numbers, and a unit name whose folder is its own service's.
#include "util/cgroup/service_cap.h"

#include "util/cgroup/lock.h"
#include "util/cgroup/proc_files.h"
#include "util/cgroup/texts.h"
#include "util/cgroup/unit_name.h"

namespace cgroup {
namespace {

// Its own command, never a bash line: sudo joins arguments with blanks, so a
// "bash -c" line could be split into a bare systemctl.
const std::string kReload = "sudo systemctl daemon-reload";

bool QuotaMode(const CPUSettings& settings) {
  return settings.Mode == ControlMode::TypeCPUQuotaMode;
}

// "CPUQuota=<percent>%" in quota mode, then `weight`.
std::vector<std::string> CapProperties(const CPUSettings& settings, const std::string& weight) {
  std::vector<std::string> properties;
  if (QuotaMode(settings)) {
    properties.push_back("CPUQuota=" + std::to_string(QuotaPercent(settings)) + "%");
  }
  properties.push_back(weight);
  return properties;
}

// The text of a control file without its newline, or the text of the failed
// read in its place, to be shown in a line that says what was found.
std::string ControlFileText(const Host& host, const std::string& path) {
  errors::Result<std::string> text = host.read_file(path);
  if (!text.ok()) return text.error().text;
  std::string value = text.value();
  if (value.ends_with('\n')) value.pop_back();
  return value;
}

}  // namespace

std::string DropInFileName(const std::string& port) { return "orvane-" + port + ".conf"; }

std::string UnitOfDropInFolder(std::string_view name) {
  if (!name.ends_with(".d")) return "";
  const std::string_view unit = name.substr(0, name.size() - 2);
  if (!SafeUnitName(unit) || !unit.ends_with(".service") || !SharedFolderReason(unit).empty()) {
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
              settings, "CPUWeight=" + std::to_string(WeightForShares(settings.ShareModeArg)));
        },
    .ControlFiles =
        [](const CPUSettings& settings) {
          std::optional<std::string> max;
          if (QuotaMode(settings)) {
            max = std::to_string(settings.QuotaModeArg) + " " + std::to_string(kPeriodUs);
          }
          return std::vector<ControlFile>{
              {"cpu.max", max},
              {"cpu.weight", std::to_string(WeightForShares(settings.ShareModeArg))}};
        },
    .Folder = [](const Host& /*host*/, const std::string& cgroup_path, const std::string& /*unit*/)
        -> errors::Result<std::string> { return std::string(kCgroupMount) + cgroup_path; },
};

const ServiceCapKind kV1ServiceCap = {
    .host = texts::kSystemdHost,
    .cgroup_line = "name=systemd:",
    .CgroupIn = SystemdPathIn,
    .Properties =
        [](const CPUSettings& settings) {
          return CapProperties(settings, "CPUShares=" + std::to_string(ServiceShares(settings)));
        },
    .ControlFiles =
        [](const CPUSettings& settings) {
          return std::vector<ControlFile>{
              // In share mode the unit's own quota, if it has one, stays.
              {"cpu.cfs_quota_us", QuotaMode(settings)
                                       ? std::optional(std::to_string(settings.QuotaModeArg))
                                       : std::nullopt},
              {"cpu.shares", std::to_string(ServiceShares(settings))}};
        },
    // The CPU hierarchy may be mounted anywhere, and at a cgroup below its root.
    .Folder = [](const Host& host, const std::string& cgroup_path,
                 const std::string& unit) -> errors::Result<std::string> {
      errors::Result<std::string> mountinfo = host.read_file("/proc/self/mountinfo");
      if (!mountinfo.ok()) return mountinfo.error();
      const std::optional<HierarchyMount> mount = CPUHierarchyMount(mountinfo.value());
      const std::string folder = mount ? FolderUnderMount(*mount, cgroup_path) : "";
      if (folder.empty()) return errors::Error{texts::NoCPUMountHolds(cgroup_path, unit)};
      return folder;
    },
};

ServiceCap::ServiceCap(Host host, CPUSettings settings, const ServiceCapKind& kind)
    : host_(std::move(host)), settings_(std::move(settings)), kind_(kind) {}

errors::Error ServiceCap::Refusal(const std::string& why) const {
  return errors::Error{texts::Refusal(kind_.host, why)};
}

bool ServiceCap::SystemdRuns() const { return host_.stat(kRuntimeUnits).ok(); }

std::string ServiceCap::FileName() const { return DropInFileName(settings_.port); }

std::string ServiceCap::DropInFolder(const std::string& unit) const {
  return std::string(kRuntimeUnits) + "/" + unit + ".d";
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
  if (!unit.ends_with(".service")) {
    return errors::Error{
        texts::SameCapForUnit(texts::NotInOneService(member.pid, kind_.cgroup_line + path),
                              texts::SetPropertyLine(unit, kind_.Properties(settings_)))};
  }
  if (std::string why = SharedFolderReason(unit); !why.empty()) return errors::Error{why};
  return {};
}

errors::Status ServiceCap::Apply(const Service& service) const {
  if (errors::Status status = Write(service); !status.ok()) return status;
  return CheckApplied(service);
}

errors::Status ServiceCap::Write(const Service& service) const {
  if (QuotaMode(settings_) && QuotaPercent(settings_) > kMaxQuotaPercent) {
    return Refusal(texts::QuotaTooLarge(settings_.cpus, QuotaPercent(settings_), kMaxQuotaPercent));
  }
  // Runs for other ports may cap or release the same service at once; each
  // changes the service's drop-in folder only while it holds its lock.
  errors::Result<syserr::UniqueFd> unit_lock = LockFor(host_, service.unit);
  if (!unit_lock.ok()) return unit_lock.error();
  const std::string folder = DropInFolder(service.unit);
  const bool folder_missing = IsMissing(host_.stat(folder));
  if (!folder_missing) {
    if (errors::Status status = RefuseAnotherPort(folder, service.unit); !status.ok()) {
      return status;
    }
  }
  // printf takes the lines as arguments, never as its format.
  std::string write = R"(printf "%s\n" "[Service]")";
  for (const std::string& property : kind_.Properties(settings_))
    write += " \"" + property + "\"";
  write += " > " + folder + "/" + FileName();
  const std::string steps[] = {"sudo mkdir " + folder, RootShellLine(write), kReload};
  for (size_t i = folder_missing ? 0 : 1; i < std::size(steps); ++i) {
    if (errors::Status status = host_.step(steps[i]); !status.ok()) return status;
  }
  return {};
}

errors::Status ServiceCap::RefuseAnotherPort(const std::string& folder,
                                             const std::string& unit) const {
  errors::Result<std::vector<std::string>> names = host_.list_dir(folder);
  if (!names.ok()) return Refusal(names.error().text);
  for (const std::string& name : names.value()) {
    if (name.starts_with("orvane-") && name.ends_with(".conf") && name != FileName()) {
      return Refusal(
          texts::CappedForAnotherPort(unit, std::string(folder).append("/").append(name)));
    }
  }
  return {};
}

errors::Status ServiceCap::CheckApplied(const Service& service) const {
  errors::Result<std::string> folder = kind_.Folder(host_, service.cgroup_path, service.unit);
  if (!folder.ok()) return folder.error();
  std::string found;
  std::string wanted;
  bool applied = true;
  for (const ControlFile& file : kind_.ControlFiles(settings_)) {
    const std::string text = ControlFileText(host_, folder.value() + "/" + file.name);
    texts::AppendJoined(&found, texts::ControlFileHolds(file.name, text));
    if (!file.want) continue;
    texts::AppendJoined(&wanted, numtext::Quote(*file.want));
    applied = applied && text == *file.want;
  }
  if (applied) return {};
  return errors::Error{
      texts::NotApplied(kind_.host, service.unit, found, wanted) +
      texts::DropInStays(DropInFolder(service.unit) + "/" + FileName(), settings_.port)};
}

errors::Status ServiceCap::Remove() const {
  if (!SystemdRuns()) return {};
  errors::Result<std::vector<std::string>> names = host_.list_dir(kRuntimeUnits);
  if (!names.ok()) return names.error();
  bool removed = false;
  errors::Status failed;
  for (const std::string& name : names.value()) {
    // Only a folder that Apply could have made is looked into.
    const std::string unit = UnitOfDropInFolder(name);
    if (unit.empty()) continue;
    const std::string folder = std::string(kRuntimeUnits) + "/" + name;
    if (!host_.stat(folder + "/" + FileName()).ok()) continue;
    failed = RemoveFrom(folder, unit, &removed);
    if (!failed.ok()) break;
  }
  // One reload applies every removal, those before a failure included: a
  // drop-in that is gone must not go on capping its service.
  if (!removed) return failed;
  errors::Status reloaded = host_.step(kReload);
  return failed.ok() ? reloaded : failed;
}

errors::Status ServiceCap::RemoveFrom(const std::string& folder, const std::string& unit,
                                      bool* removed) const {
  errors::Result<syserr::UniqueFd> unit_lock = LockFor(host_, unit);
  if (!unit_lock.ok()) return unit_lock.error();
  if (errors::Status status = host_.step(RootShellLine("rm -- " + folder + "/" + FileName()));
      !status.ok()) {
    return status;
  }
  *removed = true;
  errors::Result<std::vector<std::string>> left = host_.list_dir(folder);
  if (left.ok() && left.value().empty()) return host_.step("sudo rmdir " + folder);
  return {};
}

}  // namespace cgroup
