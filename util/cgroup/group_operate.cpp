// The lines here are the tool's whole reach into the control-group tree, each
// rendered from the description. Only the group's name varies in them, and it
// is the fixed prefix followed by the port's digits.
#include "util/cgroup/group_operate.h"

#include "util/caps/lines.h"
#include "util/cgroup/control_files.h"
#include "util/cgroup/members.h"
#include "util/cgroup/texts.h"

namespace cgroup {
namespace {

using caps::Hole;

}  // namespace

std::string CGroupsCPUOps::GroupPath() const {
  return std::string(kind_.root) + "/" + caps::GroupName(port_.text());
}

std::string CGroupsCPUOps::Line(const caps::Line& line, caps::Values values) const {
  values[Hole::kPort] = port_.text();
  return caps::SudoLine(line, values);
}

errors::Status CGroupsCPUOps::AddHierarchy(const std::vector<Member>& pids,
                                           PassedOver* /*passed_over*/) {
  if (kind_.RefuseWithoutCPU) {
    if (errors::Status status = kind_.RefuseWithoutCPU(host_); !status.ok()) return status;
  }
  if (errors::Status status = RefuseWithoutBurst(); !status.ok()) return status;
  for (const Member& pid : pids) {
    if (errors::Status status = addSinglePidHierarchy(pid); !status.ok()) return status;
  }
  return {};
}

errors::Status CGroupsCPUOps::RefuseWithoutBurst() const {
  if (settings_.BurstUs == 0) return {};
  return kind_.CheckBurst(host_);
}

int64_t CGroupsCPUOps::Held(const char* name, int64_t fallback) const {
  return HeldNumber(host_, GroupPath() + "/" + name, fallback);
}

std::vector<SettingWrite> CGroupsCPUOps::Writes(bool made) const {
  std::vector<SettingWrite> writes = kind_.Settings(settings_);
  const SettingWrite quota = writes.back();
  writes.pop_back();
  const int64_t burst = made ? 0 : Held(kind_.burst_file, 0);
  const SettingWrite burst_write{&kind_.burst, {{Hole::kBurst, std::to_string(settings_.BurstUs)}}};
  if (settings_.BurstUs < burst) writes.push_back(burst_write);
  if (kind_.period &&
      settings_.PeriodUs != (made ? caps::kPeriodUs : Held(kind_.period_file, caps::kPeriodUs))) {
    writes.push_back({kind_.period, {{Hole::kPeriod, std::to_string(settings_.PeriodUs)}}});
  }
  writes.push_back(quota);
  if (settings_.BurstUs > burst) writes.push_back(burst_write);
  return writes;
}

errors::Status CGroupsCPUOps::addSinglePidHierarchy(const Member& pid) {
  // Only a path that is certainly missing is created; anything else is left
  // for the writes below to succeed on or report.
  const bool group_missing = host::IsMissing(host_.stat(GroupPath()));
  // Asked before the member's first step, and again right before its attach
  // step, so that only the moments of that one step are left for it to
  // vanish in, or for its pid to pass to another process.
  if (MemberIsGone(host_, pid)) return {};
  if (group_missing) {
    if (errors::Status status = host_.step(Line(kind_.mkdir, {})); !status.ok()) return status;
  }
  if (kind_.DelegateCPU) {
    if (errors::Status status = kind_.DelegateCPU(host_); !status.ok()) return status;
  }
  for (const SettingWrite& write : Writes(group_missing)) {
    if (errors::Status status = host_.step(Line(*write.line, write.values)); !status.ok()) {
      return status;
    }
  }
  if (MemberIsGone(host_, pid)) return {};
  return host_.step(Line(kind_.attach, {{Hole::kPid, std::to_string(pid.pid)}}));
}

errors::Status CGroupsCPUOps::RemoveHierarchy(const std::vector<Member>& /*pids*/,
                                              PassedOver* /*passed_over*/) {
  return rmdirHierarchy();
}

errors::Status CGroupsCPUOps::rmdirHierarchy() {
  if (host::IsMissing(host_.stat(GroupPath()))) return {};
  if (errors::Status status = host_.step(Line(kind_.empty, {})); !status.ok()) {
    errors::Error twice = status.error();
    twice.text = texts::FailedEmptying(twice.text);
    return twice;
  }
  return host_.step(Line(kind_.rmdir, {}));
}

}  // namespace cgroup
