// Everything that reaches a shell line here is the tool's own text, the port
// digits, numbers, and a unit name that holds only letters, digits and
// "_.@:-"; names that do not pass are never put in a line.
#include "util/cgroup/service_operate.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

#include "util/numtext/numtext.h"

namespace cgroup {
namespace {

// Where drop-ins for units live until the next boot.
constexpr char kRuntimeUnits[] = "/run/systemd/system";
constexpr int64_t kPeriodUs = 100000;

errors::Error Refusal(const std::string& why) {
  return errors::Error{"cgroup v2 host: " + why + "; nothing was changed"};
}

bool SafeUnitName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '@' ||
           c == ':' || c == '-';
  });
}

// The unit a cgroup path such as "/system.slice/app.service" ends in: one or
// more slices, then the unit. Empty for any other path.
std::string UnitOfCgroup(std::string_view path) {
  if (!path.starts_with('/')) return "";
  path.remove_prefix(1);
  int slices = 0;
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
    const std::string_view folder = path.substr(0, slash);
    if (folder.size() <= 6 || !folder.ends_with(".slice")) return "";
    ++slices;
    path.remove_prefix(slash + 1);
  }
  return slices > 0 ? std::string(path) : "";
}

// The path of the unified hierarchy's line ("0::<path>") of a
// /proc/<pid>/cgroup file; empty when there is none.
std::string UnifiedPathIn(std::string_view text) {
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (line.starts_with("0::")) return std::string(line.substr(3));
    start = end + 1;
  }
  return "";
}

struct Member {
  PidType pid;
  std::string path;  // its cgroup in the unified hierarchy
};

std::string WithoutNewline(std::string text) {
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

}  // namespace

bool UnifiedHierarchy(const Host& host) { return host.fs_type(kCgroupMount) == kCgroup2Magic; }

int64_t WeightForShares(int64_t shares) {
  return std::clamp<int64_t>(shares * 100 / 1024, 1, 10000);
}

ServiceCPUOps::ServiceCPUOps(Host host, const CGroupsCPUOps& cpu, std::string port)
    : host_(std::move(host)),
      quota_mode_(cpu.Mode == TypeCPUQuotaMode),
      quota_percent_(cpu.QuotaModeArg * 100 / kPeriodUs),
      quota_us_(cpu.QuotaModeArg),
      weight_(WeightForShares(cpu.ShareModeArg)),
      port_(std::move(port)) {}

std::string ServiceCPUOps::DropInName() const { return "orvane-" + port_ + ".conf"; }

std::vector<std::string> ServiceCPUOps::Properties() const {
  std::vector<std::string> properties;
  if (quota_mode_) properties.push_back("CPUQuota=" + std::to_string(quota_percent_) + "%");
  properties.push_back("CPUWeight=" + std::to_string(weight_));
  return properties;
}

errors::Status ServiceCPUOps::AddHierarchy(const std::vector<PidType>& pids) {
  if (host_.stat(kRuntimeUnits) == ENOENT) {
    return Refusal(std::string("systemd is not running here (no ") + kRuntimeUnits +
                   ") and there is no v1 CPU controller, so the tool cannot cap the instance; "
                   "set its CPU limit through whatever started it, such as its container");
  }
  errors::Result<std::string> cgroup_path = ServiceCgroupOf(pids);
  if (!cgroup_path.ok()) return cgroup_path.error();
  // Every member has exited since the set was read: nothing is left to cap.
  if (cgroup_path.value().empty()) return {};
  const std::string unit = UnitOfCgroup(cgroup_path.value());
  // Runs for other ports may cap or release the same service at once; each
  // changes the service's drop-in folder only while it holds its lock.
  const syserr::UniqueFd unit_lock = host_.lock(LockPath(unit));
  const std::string folder = std::string(kRuntimeUnits) + "/" + unit + ".d";
  const bool folder_missing = host_.stat(folder) == ENOENT;
  if (!folder_missing) {
    if (errors::Status status = RefuseAnotherPortsDropIn(folder, unit); !status.ok()) {
      return status;
    }
  }

  // printf takes the lines as arguments, never as its format.
  std::string write = R"(printf "%s\n" "[Service]")";
  for (const std::string& property : Properties())
    write += " \"" + property + "\"";
  write += " > " + folder + "/" + DropInName();
  const std::string steps[] = {
      "sudo mkdir " + folder,
      RootShellLine(write),
      RootShellLine("systemctl daemon-reload"),
  };
  for (size_t i = folder_missing ? 0 : 1; i < std::size(steps); ++i) {
    if (errors::Status status = host_.step(steps[i]); !status.ok()) return status;
  }
  return CheckApplied(cgroup_path.value(), unit);
}

errors::Result<std::string> ServiceCPUOps::ServiceCgroupOf(const std::vector<PidType>& pids) const {
  std::vector<Member> members;
  for (PidType pid : pids) {
    if (MemberHasExited(host_, pid)) continue;
    errors::Result<std::string> text = host_.read_file("/proc/" + std::to_string(pid) + "/cgroup");
    if (!text.ok()) return Refusal(text.error().text);
    members.push_back({pid, UnifiedPathIn(text.value())});
  }
  if (members.empty()) return std::string();
  for (const Member& member : members) {
    if (UnitOfCgroup(member.path).empty()) {
      return Refusal("pid " + std::to_string(member.pid) +
                     " is not in one system service (0::" + member.path + ")");
    }
  }
  const Member& first = members.front();
  for (const Member& member : members) {
    if (member.path != first.path) {
      return Refusal("pid " + std::to_string(first.pid) + " is in 0::" + first.path + " but pid " +
                     std::to_string(member.pid) + " in 0::" + member.path +
                     ", not in one system service");
    }
  }
  const std::string unit = UnitOfCgroup(first.path);
  if (!SafeUnitName(unit)) {
    return Refusal("the unit name " + numtext::Quote(unit) +
                   " holds more than letters, digits and _ . @ : -");
  }
  if (!unit.ends_with(".service")) {
    return Refusal("pid " + std::to_string(first.pid) +
                   " is not in one system service (0::" + first.path +
                   "); for the unit it is in, the same cap is: " + SetPropertyCommand(unit));
  }
  return first.path;
}

std::string ServiceCPUOps::SetPropertyCommand(const std::string& unit) const {
  std::string command = "systemctl set-property --runtime " + unit;
  for (const std::string& property : Properties())
    command += " " + property;
  return command;
}

errors::Status ServiceCPUOps::RefuseAnotherPortsDropIn(const std::string& folder,
                                                       const std::string& unit) const {
  errors::Result<std::vector<std::string>> names = host_.list_dir(folder);
  if (!names.ok()) return Refusal(names.error().text);
  for (const std::string& name : names.value()) {
    if (name.starts_with("orvane-") && name.ends_with(".conf") && name != DropInName()) {
      std::string why = unit + " is capped for another port already (";
      why += folder;
      why += "/" + name + "); delete that port first";
      return Refusal(why);
    }
  }
  return {};
}

errors::Status ServiceCPUOps::CheckApplied(const std::string& cgroup_path,
                                           const std::string& unit) const {
  const std::string dir = std::string(kCgroupMount) + cgroup_path;
  errors::Result<std::string> max = host_.read_file(dir + "/cpu.max");
  errors::Result<std::string> weight = host_.read_file(dir + "/cpu.weight");
  const std::string want_max = std::to_string(quota_us_) + " " + std::to_string(kPeriodUs);
  const std::string want_weight = std::to_string(weight_);
  const std::string found_max = max.ok() ? WithoutNewline(max.value()) : max.error().text;
  const std::string found_weight =
      weight.ok() ? WithoutNewline(weight.value()) : weight.error().text;
  if ((!quota_mode_ || found_max == want_max) && found_weight == want_weight) return {};
  return errors::Error{
      "cgroup v2 host: after the reload " + unit + " has cpu.max " + numtext::Quote(found_max) +
      " and cpu.weight " + numtext::Quote(found_weight) + ", not " +
      (quota_mode_ ? numtext::Quote(want_max) + " and " : "") + numtext::Quote(want_weight)};
}

errors::Status ServiceCPUOps::RemoveHierarchy(const std::vector<PidType>& /*pids*/) {
  if (host_.stat(kRuntimeUnits) == ENOENT) return {};
  errors::Result<std::vector<std::string>> names = host_.list_dir(kRuntimeUnits);
  if (!names.ok()) return names.error();
  bool removed = false;
  for (const std::string& name : names.value()) {
    // Only a folder that "add" could have made is looked into.
    if (!name.ends_with(".d") || !SafeUnitName(name)) continue;
    const std::string folder = std::string(kRuntimeUnits) + "/" + name;
    const std::string file = folder + "/" + DropInName();
    if (host_.stat(file) != 0) continue;
    const syserr::UniqueFd unit_lock = host_.lock(LockPath(name.substr(0, name.size() - 2)));
    if (errors::Status status = host_.step(RootShellLine("rm -- " + file)); !status.ok()) {
      return status;
    }
    removed = true;
    errors::Result<std::vector<std::string>> left = host_.list_dir(folder);
    if (left.ok() && left.value().empty()) {
      if (errors::Status status = host_.step("sudo rmdir " + folder); !status.ok()) return status;
    }
  }
  if (!removed) return {};
  return host_.step(RootShellLine("systemctl daemon-reload"));
}

std::unique_ptr<ICGroupsOperate> NewServiceCPUOps(const Host& host, const CGroupsCPUOps& cpu,
                                                  const std::string& port) {
  return std::make_unique<ServiceCPUOps>(host, cpu, port);
}

}  // namespace cgroup
