// The controllers' fixed texts and the builders of their messages, in one
// place: the refusals of the settings, the controller kind and the port, and
// every line of the group's and the service's paths.
//
// EXACT BYTES: callers' scripts match these texts as they stand, so the
// spelling and grammar here belong to the tool's interface ("not support"
// included). Never correct them; a change here changes what the tool prints.
#ifndef UTIL_CGROUP_TEXTS_H_
#define UTIL_CGROUP_TEXTS_H_

#include <cstdint>
#include <string>

#include "util/caps/lines.h"
#include "util/host/texts.h"
#include "util/numtext/numtext.h"

namespace cgroup::texts {

using host::texts::kNothingChanged;

// The refusals of the command line's settings, kind and port, each written
// on a line of its own.
inline constexpr char kControllerNotSupported[] = "resource controller not support";
inline constexpr char kPortNotDigits[] = "-port may hold only the digits 0 to 9";
inline constexpr char kCPUNumsTooLarge[] = "-cpu_nums is too large: at most ";
inline std::string PeriodOutOfRange() {
  return "-cpu_period must be from " + std::to_string(caps::kMinPeriodUs) + " to " +
         std::to_string(caps::kMaxPeriodUs) + " microseconds";
}
inline std::string BurstOutOfRange(int64_t cpus) {
  return "-cpu_burst must be from 0 to " + std::to_string(cpus) + ", the CPUs of -cpu_nums";
}
inline constexpr char kBurstInShareMode[] =
    "-cpu_burst needs -control_mode quota: a burst spends quota left from earlier periods";

// A failed emptying of a group: the step's error twice, with nothing between.
inline std::string FailedEmptying(const std::string& step_error) { return step_error + step_error; }

// The systemd paths. Every line of theirs starts with the host's prefix.
inline constexpr char kV2Host[] = "cgroup v2 host: ";
inline constexpr char kSystemdHost[] = "systemd host: ";

// A refusal before any step.
inline std::string Refusal(const char* host, const std::string& why) {
  return host + why + kNothingChanged;
}
// `controllers` is the root's cgroup.controllers, without its newline.
inline std::string NoCPUToDelegate(const std::string& controllers) {
  return std::string("the root cgroup has no cpu controller to hand to a group of the tool's (") +
         caps::kCgroupMount + "/" + caps::kControllers + " holds " + numtext::Quote(controllers) +
         "), so the tool cannot cap the instance; set its CPU limit through whatever started it, "
         "such as its container";
}
inline std::string QuotaTooLarge(int64_t cpus, int64_t percent, int64_t most) {
  return "-cpu_nums " + std::to_string(cpus) + " asks for " + caps::QuotaProperty(percent) +
         ", more than systemd takes (at most " + std::to_string(most) + "%)";
}
inline std::string CappedForAnotherPort(const std::string& unit, const std::string& file) {
  return unit + " is capped for another port already (" + file + "); delete that port first";
}
// A process's line of /proc/<pid>/cgroup, shown escaped: any process may be
// moved into a cgroup whose name holds escape sequences.
inline std::string NotInOneService(int64_t pid, const std::string& line) {
  return "pid " + std::to_string(pid) + " is not in one system service (" + numtext::Escaped(line) +
         ")";
}
inline std::string InTwoServices(int64_t pid, const std::string& line, int64_t other_pid,
                                 const std::string& other_line) {
  return "pid " + std::to_string(pid) + " is in " + numtext::Escaped(line) + " but pid " +
         std::to_string(other_pid) + " in " + numtext::Escaped(other_line) +
         ", not in one system service";
}
inline std::string UnsafeUnitName(const std::string& unit, bool empty_part) {
  return "the unit name " + numtext::Quote(unit) +
         (empty_part ? " has an empty part between its dots"
                     : " holds more than letters, digits and _ . @ : -");
}
inline std::string SharedUnitFolder(const std::string& unit) {
  return "the unit name " + numtext::Quote(unit) +
         " begins or ends with \"-\" or \"@\" before \".service\", so its drop-in folder would "
         "cap other services too";
}
inline std::string SameCapForUnit(const std::string& not_in_service,
                                  const std::string& set_property) {
  return not_in_service + "; for the unit it is in, the same cap is: " + set_property;
}
inline std::string NoCPUMountHolds(const std::string& cgroup_path, const std::string& unit) {
  return std::string(kSystemdHost) + "no mount of the v1 CPU controller holds " +
         numtext::Escaped(cgroup_path) + ", so the cap of " + unit + " cannot be checked";
}
// A burst asked for a service whose cgroup folder systemd named otherwise
// than the unit: the drop-in's burst line names the unit's own folder.
inline std::string BurstFolderEscaped(const std::string& unit, const std::string& cgroup_line) {
  return "-cpu_burst cannot be taken for " + unit + ": its cgroup (" +
         numtext::Escaped(cgroup_line) + ") is not named after it";
}
// A burst asked of a kernel without one; `why` says how that shows.
inline std::string NoBurst(const std::string& why) {
  return "this kernel has no CPU burst (" + why + "), so -cpu_burst cannot be taken";
}
// A period asked of a systemd whose set-property has no property for it.
inline std::string PeriodNeedsNewerSystemd(int64_t version) {
  return "-cpu_period needs systemd " + std::to_string(caps::kPeriodPropertySince) +
         " or later, whose set-property takes " + std::string(caps::kCPUQuotaPeriod) +
         "=; this host runs systemd " + std::to_string(version);
}
inline std::string FileMissing(const std::string& path) { return path + " is missing"; }
inline std::string KernelTooOld(const std::string& release, const char* first) {
  return "Linux " + numtext::Escaped(release) + " is older than " + first;
}
// A v1 host where systemd runs, but the instance's service cannot be capped:
// the group's cap alone is set, and the operator is told why it may not last.
inline std::string GroupCapOnly(const std::string& why, const std::string& port) {
  return std::string(kSystemdHost) + why + "; only the group " + caps::GroupName(port) +
         " is capped, and systemd may move the processes out of it";
}
// A control file and what it holds, as a check shows it; the pieces of a
// check's line are joined with " and ".
inline std::string ControlFileHolds(const std::string& name, const std::string& text) {
  return name + " " + numtext::Quote(text);
}
inline void AppendJoined(std::string* joined, const std::string& piece) {
  if (!joined->empty()) joined->append(" and ");
  joined->append(piece);
}
// A check after set-property that found other values: `found` names each
// control file with its text, `wanted` the texts it should hold.
inline std::string NotAppliedLive(const char* host, const std::string& unit,
                                  const std::string& found, const std::string& wanted) {
  return host + std::string("after set-property ") + unit + " has " + found + ", not " + wanted;
}
// What stays after a failed check: the runtime properties and their mark.
inline std::string CapStays(const std::string& mark, const std::string& port) {
  return "; the cap and its mark " + mark + " stay in place: cgroup2orvane -action delete -port " +
         port + " -resource_type cpu removes them";
}
// A unit whose CPU properties someone else set at run time: the tool would
// take them over, and its "delete" would remove them.
inline std::string PropertySetByOthers(const std::string& unit, const std::string& file) {
  return unit + " has a CPU property set at run time by someone else (" + file +
         "), which the tool does not take over";
}
// A mark of the tool's that it cannot read as its own.
inline std::string MarkUnreadable(const std::string& path) {
  return "the mark " + path +
         " is not one the tool wrote; as root, remove it once the cap it "
         "names is known";
}

}  // namespace cgroup::texts

#endif  // UTIL_CGROUP_TEXTS_H_
