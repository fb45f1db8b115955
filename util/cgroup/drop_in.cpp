// Everything that reaches a shell line here is the tool's own text, the port
// digits, numbers, and a unit name that SafeUnitName has passed.
#include "util/cgroup/drop_in.h"

#include <algorithm>
#include <cctype>

#include "util/cgroup/cgroup_operate.h"
#include "util/numtext/numtext.h"

namespace cgroup {
namespace {

// Write and Remove share this line: systemd does not act on a drop-in added or deleted on disk
// until it reloads.
const std::string kReload = RootShellLine("systemctl daemon-reload");

}  // namespace

// A failed read comes back as ordinary text. CheckApplied relies on that: an error text does not
// match the wanted numbers, so it ends up quoted in the message. One trailing newline is dropped,
// no more.
std::string ControlFileText(const Host& host, const std::string& path) {
  errors::Result<std::string> text = host.read_file(path);
  if (!text.ok()) return text.error().text;
  std::string value = text.value();
  if (value.ends_with('\n')) value.pop_back();
  return value;
}

errors::Error ServiceRefusal(const std::string& why) {
  return errors::Error{"cgroup v2 host: " + why + "; nothing was changed"};
}

bool SafeUnitName(std::string_view name) {
  const bool known_bytes = std::ranges::all_of(name, [](char c) {
    // std::isalnum is undefined for a negative char, hence the cast. No slash, space or quote
    // passes, so a name stays one path component.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '@' ||
           c == ':' || c == '-';
  });
  return known_bytes && !name.empty() && !name.starts_with('.') && !name.ends_with('.') &&
         name.find("..") == std::string_view::npos;
}

int64_t WeightForShares(int64_t shares) {
  // Multiplying first keeps small values from vanishing: 512 shares give 50, 1024 give 100. At the
  // ends, 2 shares give 200 / 1024 = 0, raised to 1, and 262144 give 25600, lowered to 10000.
  return std::clamp<int64_t>(shares * 100 / 1024, 1, 10000);
}

std::string UnitOfCgroup(std::string_view path) {
  if (!path.starts_with('/')) return "";
  path.remove_prefix(1);
  int slices = 0;
  // Each pass strips one leading folder, which must be a named slice; a bare ".slice" is six bytes
  // and fails. "/system.slice/app.service" leaves "app.service", while
  // "/system.slice/app.service/child" fails on its second folder.
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
    const std::string_view folder = path.substr(0, slash);
    if (folder.size() <= 6 || !folder.ends_with(".slice")) return "";
    ++slices;
    path.remove_prefix(slash + 1);
  }
  return slices > 0 ? std::string(path) : "";
}

std::string UnifiedPathIn(std::string_view text) {
  for (size_t start = 0; start < text.size();) {
    // A last line without a newline makes find return npos, which min turns into the end of the
    // text.
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (line.starts_with("0::")) return std::string(line.substr(3));
    start = end + 1;
  }
  return "";
}

// quota_mode_ reads the member settings_, because the parameter has been moved from by then. This
// needs settings_ to stay declared before quota_mode_ in the class, as members are initialised in
// declaration order.
ServiceDropIn::ServiceDropIn(Host host, CPUSettings settings, ServiceHierarchy hierarchy)
    : host_(std::move(host)),
      settings_(std::move(settings)),
      hierarchy_(hierarchy),
      quota_mode_(settings_.Mode == ControlMode::TypeCPUQuotaMode) {}

errors::Error ServiceDropIn::Refusal(const std::string& why) const {
  if (hierarchy_ == ServiceHierarchy::kUnified) return ServiceRefusal(why);
  return errors::Error{"systemd host: " + why + "; nothing was changed"};
}

int64_t ServiceDropIn::Shares() const {
  return std::clamp<int64_t>(settings_.ShareModeArg, 2, kMaxShares);
}

std::string ServiceDropIn::FileName() const { return "orvane-" + settings_.port + ".conf"; }

std::vector<std::string> ServiceDropIn::Properties() const {
  std::vector<std::string> properties;
  // From the CPU count: it stays far inside the 64-bit range.
  if (quota_mode_) properties.push_back("CPUQuota=" + std::to_string(settings_.cpus * 100) + "%");
  if (hierarchy_ == ServiceHierarchy::kV1) {
    properties.push_back("CPUShares=" + std::to_string(Shares()));
  } else {
    properties.push_back("CPUWeight=" + std::to_string(WeightForShares(settings_.ShareModeArg)));
  }
  return properties;
}

errors::Status ServiceDropIn::Write(const std::string& unit) const {
  // Checked before the lock and the first step, so a refusal changes nothing. 214748 CPUs give
  // 21474800 and pass; 214749 give 21474900 and are refused.
  if (quota_mode_ && settings_.cpus * 100 > kMaxQuotaPercent) {
    return Refusal("-cpu_nums " + std::to_string(settings_.cpus) + " asks for CPUQuota=" +
                   std::to_string(settings_.cpus * 100) + "%, more than systemd takes (at most " +
                   std::to_string(kMaxQuotaPercent) + "%)");
  }
  // Runs for other ports may cap or release the same service at once; each
  // changes the service's drop-in folder only while it holds its lock.
  const syserr::UniqueFd unit_lock = LockFor(host_, unit);
  const std::string folder = std::string(kRuntimeUnits) + "/" + unit + ".d";
  const bool folder_missing = IsMissing(host_.stat(folder));
  if (!folder_missing) {
    if (errors::Status status = RefuseAnotherPort(folder, unit); !status.ok()) return status;
  }
  // printf takes the lines as arguments, never as its format.
  std::string write = R"(printf "%s\n" "[Service]")";
  // printf repeats its format for each argument, so every property gets its own line. In quota
  // mode on a unified host, 2 CPUs and 1024 shares give [Service], CPUQuota=200% and
  // CPUWeight=100.
  for (const std::string& property : Properties())
    write += " \"" + property + "\"";
  write += " > " + folder + "/" + FileName();
  const std::string steps[] = {"sudo mkdir " + folder, RootShellLine(write), kReload};
  // This mkdir has no -p and would fail on an existing folder, so the loop then starts at 1. A
  // failed write returns before the reload.
  for (size_t i = folder_missing ? 0 : 1; i < std::size(steps); ++i) {
    if (errors::Status status = host_.step(steps[i]); !status.ok()) return status;
  }
  return {};
}

errors::Status ServiceDropIn::RefuseAnotherPort(const std::string& folder,
                                                const std::string& unit) const {
  errors::Result<std::vector<std::string>> names = host_.list_dir(folder);
  if (!names.ok()) return Refusal(names.error().text);
  for (const std::string& name : names.value()) {
    // This port's own file is let through, so that a repeated Write can overwrite it; drop-ins
    // with other names are ignored.
    if (name.starts_with("orvane-") && name.ends_with(".conf") && name != FileName()) {
      std::string why = unit + " is capped for another port already (";
      why += folder;
      why += "/" + name + "); delete that port first";
      return Refusal(why);
    }
  }
  return {};
}

errors::Status ServiceDropIn::CheckApplied(const std::string& cgroup_path,
                                           const std::string& unit) const {
  const std::string dir = std::string(kCgroupMount) + cgroup_path;
  const std::string found_max = ControlFileText(host_, dir + "/cpu.max");
  const std::string found_weight = ControlFileText(host_, dir + "/cpu.weight");
  const std::string want_max =
      std::to_string(settings_.QuotaModeArg) + " " + std::to_string(kPeriodUs);
  const std::string want_weight = std::to_string(WeightForShares(settings_.ShareModeArg));
  // cpu.max holds quota and period separated by a space and must match as a whole. Outside quota
  // mode it is not compared, since Properties then sets no CPUQuota.
  if ((!quota_mode_ || found_max == want_max) && found_weight == want_weight) return {};
  return errors::Error{
      "cgroup v2 host: after the reload " + unit + " has cpu.max " + numtext::Quote(found_max) +
      " and cpu.weight " + numtext::Quote(found_weight) + ", not " +
      (quota_mode_ ? numtext::Quote(want_max) + " and " : "") + numtext::Quote(want_weight)};
}

errors::Status ServiceDropIn::Remove() const {
  if (IsMissing(host_.stat(kRuntimeUnits))) return {};
  errors::Result<std::vector<std::string>> names = host_.list_dir(kRuntimeUnits);
  if (!names.ok()) return names.error();
  bool removed = false;
  for (const std::string& name : names.value()) {
    // Only a folder that Write could have made is looked into.
    if (!name.ends_with(".d") || !SafeUnitName(name)) continue;
    const std::string folder = std::string(kRuntimeUnits) + "/" + name;
    if (!host_.stat(folder + "/" + FileName()).ok()) continue;
    // Cutting ".d" turns app.service.d back into app.service, the name Write locks under. The lock
    // lasts for this pass of the loop.
    const syserr::UniqueFd unit_lock = LockFor(host_, name.substr(0, name.size() - 2));
    if (errors::Status status = RemoveFrom(folder); !status.ok()) return status;
    removed = true;
  }
  // One reload applies every removal.
  if (!removed) return {};
  return host_.step(kReload);
}

errors::Status ServiceDropIn::RemoveFrom(const std::string& folder) const {
  if (errors::Status status = host_.step(RootShellLine("rm -- " + folder + "/" + FileName()));
      !status.ok()) {
    return status;
  }
  // Other drop-ins may share the folder, so it is removed only when a listing taken after the rm
  // is empty. If that listing fails, the folder stays and the removal still counts as done.
  errors::Result<std::vector<std::string>> left = host_.list_dir(folder);
  if (left.ok() && left.value().empty()) return host_.step("sudo rmdir " + folder);
  return {};
}

}  // namespace cgroup
