// The cap of one systemd service for one port: finding the instance's
// service, setting its CPU properties at run time through systemd's own
// per-unit interface (no reload of the whole manager), marking the unit as
// this port's, checking that the service's cgroup took the cap, and giving
// the unit back its own values. One piece for every hierarchy: what differs
// between them is the data in a ServiceCapKind.
#ifndef UTIL_CGROUP_SERVICE_CAP_H_
#define UTIL_CGROUP_SERVICE_CAP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/caps/lines.h"
#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/cpu_settings.h"
#include "util/cgroup/host.h"
#include "util/errors/errors.h"
#include "util/host/queries.h"
#include "util/port/port.h"

namespace cgroup {

// What a unit's mark says: the port whose cap it carries, the CPU properties
// ("CPUQuota=200%") the tool set for it at run time, each kept by systemd in
// a file of the unit's folder under caps::kRuntimeControl, and the burst the
// tool wrote into the service's cgroup, which lasts only as long as that
// cgroup does (0 for none).
struct CapMark {
  port::Port port;
  std::vector<std::string> properties;
  int64_t burst_us = 0;
  bool operator==(const CapMark&) const = default;
};
// "port=<digits>\n", then each property on a line of its own, then the
// burst's line ("burst_us=<n>") when there is one.
std::string MarkText(const CapMark& mark);
// The mark in `text`; none unless it is a text MarkText gives, with the
// tool's CPU properties only, each once, in their order, and a burst above 0.
std::optional<CapMark> ParseMark(std::string_view text);
// The values of the mark line's holes that write `mark` as `unit`'s, and the
// mark that the values of such a line write (none for a port that is none).
caps::Values MarkValues(const std::string& unit, const CapMark& mark);
std::optional<CapMark> MarkOfValues(const caps::Values& values);
// The names of the files that hold the mark's properties.
std::vector<std::string> MarkFiles(const CapMark& mark);
// The service that a file of the mark folder named `name` marks, when it is
// one the tool could have made; empty for any other name.
std::string UnitOfMarkName(std::string_view name);
// The service whose runtime unit folder is `name` ("<unit>.d"), when it is a
// folder the tool could have made: a service's own, with a safe name. Empty
// for any other name.
std::string UnitOfDropInFolder(std::string_view name);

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
  // The control files that show the cap. Both are shown in a failed check;
  // only one that a property of the cap sets is judged.
  const caps::ControlFiles& files;
  // The folder of the service's cgroup (a path below the hierarchy's root),
  // or the error that says why it cannot be found.
  errors::Result<std::string> (*Folder)(const host::Queries& host, const std::string& cgroup_path,
                                        const std::string& unit);
  // Where the line that writes a burst into the service's cgroup finds it
  // (the tool's own groups are there too), the line, and whether the kernel
  // has a burst, asked before any line.
  const char* burst_root;
  const caps::Line& burst_line;
  errors::Status (*CheckBurst)(const host::Queries& host);
};

// The file of `kind` that holds the burst of the service whose cgroup is
// `cgroup_path`, where its burst line writes it.
std::string BurstFile(const ServiceCapKind& kind, std::string_view cgroup_path);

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
  ServiceCap(Host host, port::Port port, CPUSettings settings, const ServiceCapKind& kind);

  // Whether systemd's runtime unit folder is there to be queried.
  bool SystemdRuns() const;
  // Refuses, before any line, a burst of a kernel that has none.
  errors::Status CheckBurst() const;

  // The one system service that holds every member still there; none when
  // every member is gone. Fails with the reason, bare, when the members are
  // not in one such service whose drop-in folder is its own, or a cgroup
  // file cannot be read; Refusal() makes it a line.
  errors::Result<std::optional<Service>> Find(const std::vector<Member>& members) const;

  // Marks `service` as this port's, sets its CPU properties at run time and
  // checks that the service's cgroup took the cap. systemd has no property
  // for a burst: the tool writes it into the service's cgroup itself, after
  // the quota when it rises and before when it falls, and only when the
  // cgroup holds another; a burst someone else wrote stays unless this cap
  // or the one before has one. A property of an earlier
  // cap of this port that this one does not set (the quota, in share mode),
  // and this port's drop-in of an earlier release, are removed, and only
  // then is systemd reloaded, so that the unit's own value is back. However
  // the run ends, the mark then lists exactly the properties in force that
  // the tool set. Root writes the mark, and the unit's mark and files change
  // only under the unit's lock. Refuses, before any step, a quota or a period
  // that systemd cannot take, a mark that is not root's, a unit marked for
  // another port or holding another port's drop-in, and a unit whose CPU
  // properties someone else set at run time. Otherwise returns the failed
  // step's, mark folder's or check's error.
  errors::Status Apply(const Service& service) const;

  // Where systemd runs, removes for every unit marked for this port the
  // property files its mark lists, their folder when it is then empty, and
  // this port's drop-ins of earlier releases; then reloads systemd once, so
  // that the units' own values are back, also after a failure that came
  // after a removal; then, once reloaded, the marks. A burst a mark lists
  // is set back to 0 first, in the service's cgroup wherever it is now
  // (none when the service has stopped, and the burst with it). Runs nothing when no
  // unit carries this port's cap. A mark that cannot be read safely (one
  // that is not root's among them) is not believed: it is passed over, its
  // line noted in `passed_over`, and left as it is. Returns the first failed
  // step's, lock's, mark's or listing's error.
  errors::Status Remove(PassedOver* passed_over) const;

  // "<host>: <why>; nothing was changed".
  errors::Error Refusal(const std::string& why) const;

 private:
  std::string FileName() const;
  std::string DropInFolder(const std::string& unit) const;
  std::string MarkPath(const std::string& unit) const;
  errors::Status UnitReason(const Member& member, const std::string& path,
                            const std::string& unit) const;
  // What a run of Set() got done.
  struct Progress {
    // set-property took this cap's properties.
    bool set = false;
    // Something went that only a reload takes out of force.
    bool reload_pending = false;
    // The property files of the cap before that went.
    std::vector<std::string> removed;
    // The burst line ran.
    bool burst_written = false;
  };
  // What the service's cgroup holds of a burst, and the line that gives it
  // this cap's: none when it holds that already, or when the burst is not
  // the tool's to change.
  struct BurstWrite {
    int64_t held = 0;
    std::string line;
    bool before_quota = false;
  };

  errors::Status Set(const Service& service) const;
  errors::Result<BurstWrite> PlanBurst(const Service& service,
                                       const std::optional<CapMark>& prior) const;
  std::string BurstLine(const std::string& cgroup_path, const std::string& unit,
                        int64_t burst_us) const;
  errors::Status Change(const std::string& unit, const CapMark& marked, const CapMark& mark,
                        const BurstWrite& burst, Progress* done) const;
  CapMark InForce(const std::string& unit, const std::optional<CapMark>& prior,
                  const CapMark& marked, const CapMark& mark, const BurstWrite& burst,
                  const Progress& done) const;
  errors::Status ResetBurst(const std::string& unit) const;
  errors::Status WriteMark(const std::string& unit, const CapMark& mark) const;
  errors::Status Unmark(const std::string& unit) const;
  errors::Result<std::optional<CapMark>> ReadMark(const std::string& unit) const;
  errors::Status RefuseOthers(const std::string& unit, const std::optional<CapMark>& prior) const;
  errors::Status RefuseAnotherPort(const std::string& folder, const std::string& unit) const;
  errors::Status RefuseOthersProperties(const std::string& unit,
                                        const std::optional<CapMark>& prior) const;
  errors::Status RemoveStale(const std::string& unit, const CapMark& marked, const CapMark& mark,
                             Progress* done) const;
  errors::Status CheckApplied(const Service& service) const;
  errors::Result<std::vector<std::string>> MarkedUnits(PassedOver* passed_over) const;
  errors::Status RemoveMarked(const std::string& unit, bool* found) const;
  errors::Status RemoveDropIns(bool* found) const;
  errors::Status RemoveDropIn(const std::string& unit, bool* removed) const;
  // Whether the cap sets a period of its own.
  bool SetsPeriod() const;
  errors::Status CheckPeriod() const;
  errors::Status RemovePropertyFile(const std::string& unit, const std::string& file) const;

  Host host_;
  port::Port port_;
  CPUSettings settings_;
  const ServiceCapKind& kind_;
};

}  // namespace cgroup

#endif  // UTIL_CGROUP_SERVICE_CAP_H_
