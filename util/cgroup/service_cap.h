// The cap of one systemd service for one port: finding the instance's
// service, writing its runtime drop-in
// /run/systemd/system/<unit>.d/orvane-<port>.conf through sudo, checking
// after the reload that the service's cgroup took the cap, and removing the
// drop-in. One piece for every hierarchy: what differs between them is the
// data in a ServiceCapKind.
#ifndef UTIL_CGROUP_SERVICE_CAP_H_
#define UTIL_CGROUP_SERVICE_CAP_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"
#include "util/errors/errors.h"

namespace cgroup {

// Where drop-ins for units live until the next boot.
inline constexpr char kRuntimeUnits[] = "/run/systemd/system";

// The name of the drop-in that caps a service for `port`.
std::string DropInFileName(const std::string& port);

// The service whose runtime unit folder is `name` ("<unit>.d"), when it is a
// folder the tool could have made: a service's own, with a safe name. Empty
// for any other name.
std::string UnitOfDropInFolder(std::string_view name);

// A control file of the service's cgroup and the text it must hold after the
// reload; one without a wanted text is shown in a failed check, not judged.
struct ControlFile {
  std::string name;
  std::optional<std::string> want;
};

// What differs between hierarchies for a service's cap.
struct ServiceCapKind {
  // The start of every message: which kind of host this is.
  const char* host;
  // How the service's line of /proc/<pid>/cgroup is shown in messages.
  const char* cgroup_line;
  // The service's cgroup in the text of /proc/<pid>/cgroup; empty for none.
  std::string (*CgroupIn)(std::string_view cgroup_file);
  // The unit properties of the cap.
  std::vector<std::string> (*Properties)(const CPUSettings& settings);
  // The control files that show the cap, and what they hold with it.
  std::vector<ControlFile> (*ControlFiles)(const CPUSettings& settings);
  // The folder of the service's cgroup (a path below the hierarchy's root),
  // or the error that says why it cannot be found.
  errors::Result<std::string> (*Folder)(const Host& host, const std::string& cgroup_path,
                                        const std::string& unit);
};

// A host with only the unified hierarchy: CPUQuota= and CPUWeight=, checked
// in cpu.max and cpu.weight.
extern const ServiceCapKind kUnifiedServiceCap;
// A host with the v1 CPU controller: CPUQuota= and CPUShares=, which every
// systemd with v1 support knows, checked in cpu.cfs_quota_us and cpu.shares
// of the service's cgroup in the CPU hierarchy.
extern const ServiceCapKind kV1ServiceCap;

// The instance's service: its cgroup and the unit, a service name whose
// drop-in folder is its own.
struct Service {
  std::string cgroup_path;
  std::string unit;
};

class ServiceCap {
 public:
  ServiceCap(Host host, CPUSettings settings, const ServiceCapKind& kind);

  // Whether systemd's runtime unit folder is there to be queried.
  bool SystemdRuns() const;

  // The one system service that holds every member still there; none when
  // every member is gone. Fails with the reason, bare, when the members are
  // not in one such service whose drop-in folder is its own, or a cgroup
  // file cannot be read; Refusal() makes it a line.
  errors::Result<std::optional<Service>> Find(const std::vector<Member>& members) const;

  // Writes this port's drop-in for `service`, making the unit's folder when
  // missing, reloads systemd and checks that the service's cgroup took the
  // cap. The folder changes only under the unit's lock. Refuses, before any
  // step, a quota that systemd cannot take or a folder that holds another
  // port's drop-in. Otherwise returns the failed step's or check's error.
  errors::Status Apply(const Service& service) const;

  // Where systemd runs, removes this port's drop-in from every service folder
  // that has one, and the folder when it is then empty; then reloads systemd
  // once, also after a failure that came after a removal. Runs nothing when
  // there is no such drop-in. Returns the first failed step's, lock's or
  // listing's error.
  errors::Status Remove() const;

  // "<host>: <why>; nothing was changed".
  errors::Error Refusal(const std::string& why) const;

 private:
  std::string FileName() const;
  std::string DropInFolder(const std::string& unit) const;
  errors::Status UnitReason(const Member& member, const std::string& path,
                            const std::string& unit) const;
  errors::Status Write(const Service& service) const;
  errors::Status RefuseAnotherPort(const std::string& folder, const std::string& unit) const;
  errors::Status CheckApplied(const Service& service) const;
  errors::Status RemoveFrom(const std::string& folder, const std::string& unit,
                            bool* removed) const;

  Host host_;
  CPUSettings settings_;
  const ServiceCapKind& kind_;
};

}  // namespace cgroup

#endif  // UTIL_CGROUP_SERVICE_CAP_H_
