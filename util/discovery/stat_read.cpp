/*
 * Turns a process's stat line into parsed fields, folding a failed read, an unparsable line and an
 * ended process into one empty result; the lower-level read still reports its error.
 */
#include "util/discovery/stat_read.h"

namespace discovery {

errors::Result<std::optional<std::string>> ReadStat(const host::Queries& host, proc::PidType pid) {
  return proc::StatUnlessGone(host.read_file(proc::ProcPath(pid, "/stat")));
}

std::optional<proc::StatFields> LiveStat(const host::Queries& host, proc::PidType pid) {
  errors::Result<std::optional<std::string>> stat = ReadStat(host, pid);
  if (!stat.ok() || !stat.value()) return std::nullopt;
  std::optional<proc::StatFields> fields = proc::ParseStat(*stat.value());
  if (!fields || proc::HasEnded(fields->state)) return std::nullopt;
  return fields;
}

}  // namespace discovery
