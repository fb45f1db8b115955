// A runtime drop-in that caps one systemd service for one port: the file
// /run/systemd/system/<unit>.d/orvane-<port>.conf, written and removed
// through sudo like every other change, and the reload that applies it. Any
// controller that caps a service through systemd uses this one piece.
#ifndef UTIL_CGROUP_DROP_IN_H_
#define UTIL_CGROUP_DROP_IN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"
#include "util/errors/errors.h"

namespace cgroup {

// Where drop-ins for units live until the next boot.
inline constexpr char kRuntimeUnits[] = "/run/systemd/system";

// The largest CPUQuota= percent systemd takes: it counts in hundredths of a
// percent, in a signed 32-bit integer.
inline constexpr int64_t kMaxQuotaPercent = 21474836;

// "cgroup v2 host: <why>; nothing was changed".
errors::Error ServiceRefusal(const std::string& why);

// The text of a control file without its newline, or the text of the failed
// read in its place, to be shown in a line that says what was found.
std::string ControlFileText(const Host& host, const std::string& path);

// The path of the unified hierarchy's line ("0::<path>") of a
// /proc/<pid>/cgroup file; empty when there is none.
std::string UnifiedPathIn(std::string_view text);

// The unit a cgroup path such as "/system.slice/app.service" ends in: one or
// more slices, then the unit. Empty for any other path.
std::string UnitOfCgroup(std::string_view path);

// The largest value of CPUShares= and of a v1 group's cpu.shares; the
// smallest is 2.
inline constexpr int64_t kMaxShares = 262144;

// Which properties cap the service: those of the unified hierarchy, or those
// that every systemd with v1 CPU controller support knows.
enum class ServiceHierarchy { kUnified, kV1 };

// Whether a unit name holds only letters, digits and "_.@:-", in parts that
// dots separate and none of which is empty, so that it may stand in a shell
// line and in the sudoers patterns, and never names "." or "..".
bool SafeUnitName(std::string_view name);

// The service's CPUWeight for CPU shares: shares * 100 / 1024, kept within
// 1 to 10000.
int64_t WeightForShares(int64_t shares);

class ServiceDropIn {
 public:
  ServiceDropIn(Host host, CPUSettings settings,
                ServiceHierarchy hierarchy = ServiceHierarchy::kUnified);

  // The unit properties of the cap: "CPUQuota=<cpus * 100>%" in quota mode,
  // then "CPUWeight=<weight>" on the unified hierarchy, or "CPUShares=<the
  // group's cpu.shares>" on the v1 one.
  std::vector<std::string> Properties() const;

  // The CPU shares that the service and the group get: the settings' shares
  // kept within 2 to kMaxShares, as the kernel keeps a group's.
  int64_t Shares() const;

  // Writes this port's drop-in for `unit`, a safe unit name, making the
  // unit's folder when missing, and reloads systemd; the unit's folder
  // changes only under the unit's lock. Refuses, before any step, a quota
  // that systemd cannot take or a folder that holds another port's drop-in.
  // Otherwise returns the failed step's error.
  errors::Status Write(const std::string& unit) const;

  // Whether the cgroup at `cgroup_path` (below the mount) holds the cap after
  // the reload; else the line that says what it holds.
  errors::Status CheckApplied(const std::string& cgroup_path, const std::string& unit) const;

  // Removes this port's drop-in from every unit folder that has one, and the
  // folder when it is then empty; then reloads systemd once. Runs nothing when
  // there is no such drop-in. Returns the failed step's or listing's error.
  errors::Status Remove() const;

 private:
  std::string FileName() const;
  errors::Status RefuseAnotherPort(const std::string& folder, const std::string& unit) const;
  errors::Status RemoveFrom(const std::string& folder) const;

  errors::Error Refusal(const std::string& why) const;

  Host host_;
  CPUSettings settings_;
  ServiceHierarchy hierarchy_;
  bool quota_mode_;
};

}  // namespace cgroup

#endif  // UTIL_CGROUP_DROP_IN_H_
