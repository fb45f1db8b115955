/*
 * Decides whether a process found earlier is still the same one by reading its /proc stat line
 * afresh and comparing state and start time.
 */
#include "util/cgroup/members.h"

#include <optional>
#include <string>

#include "util/proc/proc_files.h"

namespace cgroup {

bool MemberIsGone(const host::Queries& host, const Member& member) {
  errors::Result<std::optional<std::string>> stat =
      proc::StatUnlessGone(host.read_file(proc::ProcPath(member.pid, "/stat")));
  if (!stat.ok()) return false;
  if (!stat.value()) return true;
  const std::optional<proc::StatFields> fields = proc::ParseStat(*stat.value());
  // A line that does not parse gives false, as a failed read does.
  return fields && (fields->start_time != member.start_time || proc::HasEnded(fields->state));
}

}  // namespace cgroup
