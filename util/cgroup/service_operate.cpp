// Only the processes' own cgroup files are read here; every change goes
// through the service's drop-in.
#include "util/cgroup/service_operate.h"

#include <algorithm>
#include <string_view>

#include "util/numtext/numtext.h"

namespace cgroup {
namespace {

// Keeps the pid beside its path so that a refusal can name the process that caused it.
struct Member {
  PidType pid;
  std::string path;  // its cgroup in the unified hierarchy
};

}  // namespace

// Resolves the pids to one shared cgroup, derives the unit from it, writes the drop-in, then
// checks the result against that same cgroup path. The first failure ends the sequence, so nothing
// is written for a set that was refused.
errors::Status ServiceCPUOps::AddHierarchy(const std::vector<PidType>& pids) {
  if (IsMissing(host_.stat(kRuntimeUnits))) {
    return ServiceRefusal(std::string("systemd is not running here (no ") + kRuntimeUnits +
                          ") and there is no v1 CPU controller, so the tool cannot cap the "
                          "instance; set its CPU limit through whatever started it, such as its "
                          "container");
  }
  errors::Result<std::string> cgroup_path = ServiceCgroupOf(pids);
  if (!cgroup_path.ok()) return cgroup_path.error();
  // Every member has exited since the set was read: nothing is left to cap.
  if (cgroup_path.value().empty()) return {};
  const std::string unit = UnitOfCgroup(cgroup_path.value());
  if (errors::Status status = drop_in_.Write(unit); !status.ok()) return status;
  return drop_in_.CheckApplied(cgroup_path.value(), unit);
}

// Accepts the live pids as a whole or refuses them all. An empty string is a success meaning no
// live member was found, which the caller must test before deriving a unit.
errors::Result<std::string> ServiceCPUOps::ServiceCgroupOf(const std::vector<PidType>& pids) const {
  std::vector<Member> members;
  for (PidType pid : pids) {
    if (MemberHasExited(host_, pid)) continue;
    errors::Result<std::string> text = host_.read_file("/proc/" + std::to_string(pid) + "/cgroup");
    if (!text.ok()) return ServiceRefusal(text.error().text);
    members.push_back({pid, UnifiedPathIn(text.value())});
  }
  if (members.empty()) return std::string();
  // This pass finishes before paths are compared, so a process outside any unit is reported as
  // that, not as a mismatch with the first one.
  for (const Member& member : members) {
    if (UnitOfCgroup(member.path).empty()) {
      return ServiceRefusal("pid " + std::to_string(member.pid) +
                            " is not in one system service (0::" + member.path + ")");
    }
  }
  const Member& first = members.front();
  for (const Member& member : members) {
    // Full paths are compared, not unit names, so members in different sub-cgroups of one service
    // are refused too.
    if (member.path != first.path) {
      return ServiceRefusal("pid " + std::to_string(first.pid) + " is in 0::" + first.path +
                            " but pid " + std::to_string(member.pid) + " in 0::" + member.path +
                            ", not in one system service");
    }
  }
  if (errors::Status status = RefuseUnit(first.pid, first.path, UnitOfCgroup(first.path));
      !status.ok()) {
    return status.error();
  }
  return first.path;
}

errors::Status ServiceCPUOps::RefuseUnit(PidType pid, const std::string& path,
                                         const std::string& unit) const {
  // The name is vetted before its suffix because it is later spliced into a command line. Once
  // rejected, a..service gets the empty-part wording, since it contains two adjacent dots.
  if (!SafeUnitName(unit)) {
    const bool empty_part =
        unit.starts_with('.') || unit.ends_with('.') || unit.find("..") != std::string::npos;
    return ServiceRefusal("the unit name " + numtext::Quote(unit) +
                          (empty_part ? " has an empty part between its dots"
                                      : " holds more than letters, digits and _ . @ : -"));
  }
  // A well-formed name with another suffix, such as session-2.scope, is still refused, but the
  // message carries a command for capping it by hand.
  if (unit.ends_with(".service")) return {};
  std::string command = "systemctl set-property --runtime " + unit;
  for (const std::string& property : drop_in_.Properties())
    command += " " + property;
  return ServiceRefusal("pid " + std::to_string(pid) + " is not in one system service (0::" + path +
                        "); for the unit it is in, the same cap is: " + command);
}

// The pids are ignored because undoing depends only on the drop-in, so it does not need the
// members to be alive.
errors::Status ServiceCPUOps::RemoveHierarchy(const std::vector<PidType>& /*pids*/) {
  return drop_in_.Remove();
}

}  // namespace cgroup
