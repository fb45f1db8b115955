// The lines here are the tool's whole reach into the control-group tree, each
// rendered from the description. Only the group's name varies in them, and it
// is the fixed prefix followed by the port digits that the controller factory
// has checked.
#include "util/cgroup/v1_group_operate.h"

#include <charconv>
#include <sstream>

#include "util/caps/lines.h"
#include "util/cgroup/proc_files.h"
#include "util/cgroup/texts.h"
#include "util/numtext/numtext.h"

namespace cgroup {
namespace {

using caps::Hole;

const std::string kSubtreeControl = std::string(caps::kCgroupMount) + "/" + caps::kSubtreeControl;
const std::string kControllers = std::string(caps::kCgroupMount) + "/" + caps::kControllers;

// The kernel release that brought the CFS burst.
constexpr int kBurstMajor = 5;
constexpr int kBurstMinor = 14;
constexpr char kBurstRelease[] = "5.14";

// Whether the blank-separated controller list `text` names the CPU controller.
bool NamesCPU(const std::string& text) {
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word == "cpu") return true;
  }
  return false;
}

}  // namespace

errors::Status CheckV1Burst(const Host& host) {
  const std::string file = std::string(caps::kCPURoot) + "/" + caps::kCFSBurst;
  if (host.stat(file).ok()) return {};
  return errors::Error{texts::NoBurst(texts::FileMissing(file)) + texts::kNothingChanged};
}

// The unified hierarchy shows the burst only in groups that have the CPU
// controller, which this one may not have before its first line: the
// kernel's release tells.
errors::Status CheckUnifiedBurst(const Host& host) {
  errors::Result<std::string> release = host.read_file("/proc/sys/kernel/osrelease");
  if (!release.ok()) return errors::Error{texts::Refusal(texts::kV2Host, release.error().text)};
  std::string text = release.value();
  if (text.ends_with('\n')) text.pop_back();
  int major = 0;
  int minor = 0;
  const char* end = text.data() + text.size();
  const auto [dot, major_err] = std::from_chars(text.data(), end, major);
  if (major_err == std::errc() && dot != end && *dot == '.' &&
      std::from_chars(dot + 1, end, minor).ec == std::errc() &&
      std::pair(major, minor) >= std::pair(kBurstMajor, kBurstMinor)) {
    return {};
  }
  return errors::Error{
      texts::Refusal(texts::kV2Host, texts::NoBurst(texts::KernelTooOld(text, kBurstRelease)))};
}

int64_t HeldNumber(const Host& host, const std::string& path, int64_t fallback) {
  errors::Result<std::string> text = host.read_file(path);
  if (!text.ok()) return fallback;
  std::string_view number = text.value();
  if (number.ends_with('\n')) number.remove_suffix(1);
  errors::Result<int64_t> value = numtext::ParseDecimal(number);
  return value.ok() ? value.value() : fallback;
}

const GroupKind kV1Group = {
    .root = caps::kCPURoot,
    .mkdir = caps::kGroupMkdir,
    .attach = caps::kGroupAttach,
    .empty = caps::kGroupEmpty,
    .rmdir = caps::kGroupRmdir,
    .Settings =
        [](const CPUSettings& settings) {
          const std::string quota =
              QuotaMode(settings) ? std::to_string(settings.QuotaModeArg) : caps::kNoQuota;
          return std::vector<SettingWrite>{
              {&caps::kGroupShares, {{Hole::kShares, std::to_string(settings.ShareModeArg)}}},
              {&caps::kGroupQuota, {{Hole::kQuota, quota}}}};
        },
    .period = &caps::kGroupPeriod,
    .period_file = caps::kCFSPeriod,
    .burst = caps::kGroupBurst,
    .burst_file = caps::kCFSBurst,
    .CheckBurst = CheckV1Burst,
    .root_delegates_cpu = false,
};

const GroupKind kUnifiedGroup = {
    .root = caps::kCgroupMount,
    .mkdir = caps::kUnifiedMkdir,
    .attach = caps::kUnifiedAttach,
    .empty = caps::kUnifiedEmpty,
    .rmdir = caps::kUnifiedRmdir,
    .Settings =
        [](const CPUSettings& settings) {
          const std::string quota =
              QuotaMode(settings) ? std::to_string(settings.QuotaModeArg) : caps::kNoMax;
          return std::vector<SettingWrite>{
              {&caps::kUnifiedWeight,
               {{Hole::kWeight, std::to_string(WeightForShares(settings.ShareModeArg))}}},
              {&caps::kUnifiedMax,
               {{Hole::kMax, quota}, {Hole::kPeriod, std::to_string(settings.PeriodUs)}}}};
        },
    .period = nullptr,
    .period_file = nullptr,
    .burst = caps::kUnifiedBurst,
    .burst_file = caps::kMaxBurst,
    .CheckBurst = CheckUnifiedBurst,
    .root_delegates_cpu = true,
};

std::string CGroupsCPUOps::GroupPath() const {
  return std::string(kind_.root) + "/" + caps::GroupName(settings_.port);
}

std::string CGroupsCPUOps::Line(const caps::Line& line, caps::Values values) const {
  values[Hole::kPort] = settings_.port;
  return caps::SudoLine(line, values);
}

errors::Status CGroupsCPUOps::AddHierarchy(const std::vector<Member>& pids) {
  if (errors::Status status = RefuseWithoutCPU(); !status.ok()) return status;
  if (errors::Status status = RefuseWithoutBurst(); !status.ok()) return status;
  for (const Member& pid : pids) {
    if (errors::Status status = addSinglePidHierarchy(pid); !status.ok()) return status;
  }
  return {};
}

// The root's own list says whether its children can have the controller at
// all: a tree delegated without it, as to some containers, cannot.
errors::Status CGroupsCPUOps::RefuseWithoutCPU() const {
  if (!kind_.root_delegates_cpu) return {};
  errors::Result<std::string> controllers = host_.read_file(kControllers);
  if (!controllers.ok())
    return errors::Error{texts::Refusal(texts::kV2Host, controllers.error().text)};
  if (NamesCPU(controllers.value())) return {};
  std::string shown = controllers.value();
  if (shown.ends_with('\n')) shown.pop_back();
  return errors::Error{texts::Refusal(texts::kV2Host, texts::NoCPUToDelegate(shown))};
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

// Hands the CPU controller to the root's children unless it has already.
errors::Status CGroupsCPUOps::DelegateCPU() const {
  if (!kind_.root_delegates_cpu) return {};
  errors::Result<std::string> delegated = host_.read_file(kSubtreeControl);
  if (delegated.ok() && NamesCPU(delegated.value())) return {};
  return host_.step(caps::SudoLine(caps::kUnifiedDelegate, {}));
}

errors::Status CGroupsCPUOps::addSinglePidHierarchy(const Member& pid) {
  // Only a path that is certainly missing is created; anything else is left
  // for the writes below to succeed on or report.
  const bool group_missing = IsMissing(host_.stat(GroupPath()));
  // Asked before the member's first step, and again right before its attach
  // step, so that only the moments of that one step are left for it to
  // vanish in, or for its pid to pass to another process.
  if (MemberIsGone(host_, pid)) return {};
  if (group_missing) {
    if (errors::Status status = host_.step(Line(kind_.mkdir, {})); !status.ok()) return status;
  }
  if (errors::Status status = DelegateCPU(); !status.ok()) return status;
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
  if (IsMissing(host_.stat(GroupPath()))) return {};
  if (errors::Status status = host_.step(Line(kind_.empty, {})); !status.ok()) {
    errors::Error twice = status.error();
    twice.text = texts::FailedEmptying(twice.text);
    return twice;
  }
  return host_.step(Line(kind_.rmdir, {}));
}

}  // namespace cgroup
