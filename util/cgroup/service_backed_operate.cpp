// Only /proc and the service's control files are read here; the drop-in and
// the group change through their own command steps.
#include "util/cgroup/service_backed_operate.h"

#include <algorithm>
#include <sstream>

#include "util/numtext/numtext.h"

namespace cgroup {
namespace {

// The lines of `text`, without their newlines.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    // The min turns "not found" into the end of the text, so a last line without a newline is
    // kept. A final newline adds no empty line, but an empty line in the middle is returned.
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// A mountinfo field with its octal escapes ("\040" for a blank) undone.
std::string Unescaped(std::string_view field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    // Needs three octal digits after the backslash; anything shorter is copied as it stands.
    // "\134" gives 1*64 + 3*8 + 4 = 92, a backslash, and that result is not scanned again as the
    // start of another escape.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// Splits at blanks, so it must run before Unescaped: a mount point with a blank in it is one field
// only while the blank is still written as "\040".
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::istringstream in{std::string(line)};
  for (std::string field; in >> field;)
    fields.push_back(field);
  return fields;
}

// Compares whole options: in "rw,cpuset" there is no "cpu", while in "rw,cpu,cpuacct" there is.
bool HasOption(const std::string& options, std::string_view name) {
  std::istringstream in(options);
  for (std::string option; std::getline(in, option, ',');) {
    if (option == name) return true;
  }
  return false;
}

// The folder of `cgroup_path` under `mount`; empty when the mount does not
// reach it.
std::string FolderOf(const HierarchyMount& mount, const std::string& cgroup_path) {
  // The root "/" needs its own case, since adding "/" to it below would give "//", which no
  // ordinary cgroup path starts with.
  if (mount.root == "/") return mount.point + cgroup_path;
  if (cgroup_path == mount.root) return mount.point;
  // The added "/" keeps a mount of "/a" from claiming "/ab". For "/a/b" the root is cut off and
  // "/b" is put after the mount point.
  if (cgroup_path.starts_with(mount.root + "/")) {
    return mount.point + cgroup_path.substr(mount.root.size());
  }
  return "";
}

}  // namespace

std::optional<HierarchyMount> CPUHierarchyMount(std::string_view mountinfo) {
  for (std::string_view line : Lines(mountinfo)) {
    // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const std::vector<std::string> fields = Fields(line);
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // The optional fields vary in number, so the type and options are counted from the dash: at
    // least six fields before it, and exactly three after it. A line without a dash gives a
    // distance of 0 to the end and is skipped here, before dash[1] is read.
    if (dash - fields.begin() < 6 || fields.end() - dash != 4) continue;
    // The type must be exactly "cgroup", which leaves out the "cgroup2" mount of a hybrid layout.
    if (dash[1] != "cgroup" || !HasOption(dash[3], "cpu")) continue;
    return HierarchyMount{.point = Unescaped(fields[4]), .root = Unescaped(fields[3])};
  }
  return std::nullopt;
}

std::string SystemdPathIn(std::string_view text) {
  for (std::string_view line : Lines(text)) {
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && line.substr(colon + 1).starts_with("name=systemd:")) {
      // 14 is the colon plus the 13 characters of "name=systemd:". In
      // "1:name=systemd:/system.slice/app.service" the colon is at 1, so the path starts at 15.
      return std::string(line.substr(colon + 14));
    }
  }
  return UnifiedPathIn(text);
}

ServiceBackedCPUOps::ServiceBackedCPUOps(const Host& host, const CPUSettings& settings)
    : host_(host),
      settings_(settings),
      group_(host, settings),
      drop_in_(host, settings, ServiceHierarchy::kV1) {}

// The drop-in goes first, so that a refusal, a failed step or a failed check returns before the
// group is touched. Nothing done up to then is undone here. With no single service found, only the
// group's lines run.
errors::Status ServiceBackedCPUOps::AddHierarchy(const std::vector<PidType>& pids) {
  const std::string cgroup_path = ServiceCgroupOf(pids);
  if (!cgroup_path.empty()) {
    const std::string unit = UnitOfCgroup(cgroup_path);
    if (errors::Status status = drop_in_.Write(unit); !status.ok()) return status;
    if (errors::Status status = CheckApplied(cgroup_path, unit); !status.ok()) return status;
  }
  return group_.AddHierarchy(pids);
}

std::string ServiceBackedCPUOps::ServiceCgroupOf(const std::vector<PidType>& pids) const {
  // Anything short of a clear answer leaves the host's lines as they are.
  if (!host_.stat(kRuntimeUnits).ok()) return "";
  std::string shared;
  for (PidType pid : pids) {
    if (MemberHasExited(host_, pid)) continue;
    errors::Result<std::string> text = host_.read_file("/proc/" + std::to_string(pid) + "/cgroup");
    if (!text.ok()) return "";
    const std::string path = SystemdPathIn(text.value());
    // One member elsewhere is enough to give up, as a drop-in caps one service only. If every
    // member has exited, `shared` stays empty and the result is empty too.
    if (path.empty() || (!shared.empty() && path != shared)) return "";
    shared = path;
  }
  const std::string unit = UnitOfCgroup(shared);
  if (!SafeUnitName(unit) || !unit.ends_with(".service")) return "";
  return shared;
}

errors::Status ServiceBackedCPUOps::CheckApplied(const std::string& cgroup_path,
                                                 const std::string& unit) const {
  errors::Result<std::string> mountinfo = host_.read_file("/proc/self/mountinfo");
  if (!mountinfo.ok()) return mountinfo.error();
  const std::optional<HierarchyMount> mount = CPUHierarchyMount(mountinfo.value());
  const std::string dir = mount ? FolderOf(*mount, cgroup_path) : "";
  if (dir.empty()) {
    return errors::Error{"systemd host: no mount of the v1 CPU controller holds " + cgroup_path +
                         ", so the cap of " + unit + " cannot be checked"};
  }
  const bool quota_mode = settings_.Mode == ControlMode::TypeCPUQuotaMode;
  // In the v1 controller -1 means no quota, which is what share mode expects to find. The
  // comparison below is between texts, so the service must hold exactly these numbers, not merely
  // near ones.
  const std::string want_quota = quota_mode ? std::to_string(settings_.QuotaModeArg) : "-1";
  const std::string want_shares = std::to_string(drop_in_.Shares());
  const std::string found_quota = ControlFileText(host_, dir + "/cpu.cfs_quota_us");
  const std::string found_shares = ControlFileText(host_, dir + "/cpu.shares");
  if (found_quota == want_quota && found_shares == want_shares) return {};
  return errors::Error{"systemd host: after the reload " + unit + " has cpu.cfs_quota_us " +
                       numtext::Quote(found_quota) + " and cpu.shares " +
                       numtext::Quote(found_shares) + ", not " + numtext::Quote(want_quota) +
                       " and " + numtext::Quote(want_shares)};
}

// The group goes first: if its removal fails, the drop-in is left and the service keeps its cap.
errors::Status ServiceBackedCPUOps::RemoveHierarchy(const std::vector<PidType>& pids) {
  if (errors::Status status = group_.RemoveHierarchy(pids); !status.ok()) return status;
  // AddHierarchy writes a drop-in only where this same check succeeds, so without the folder there
  // is none to remove.
  if (!host_.stat(kRuntimeUnits).ok()) return {};
  return drop_in_.Remove();
}

}  // namespace cgroup
