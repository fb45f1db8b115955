// A process's stat line read through the host's queries, as process
// discovery and the status program read it: a process that is gone is no
// error, since the host's processes come and go while it is read.
#ifndef UTIL_DISCOVERY_STAT_READ_H_
#define UTIL_DISCOVERY_STAT_READ_H_

#include <optional>
#include <string>

#include "util/errors/errors.h"
#include "util/host/queries.h"
#include "util/proc/member.h"
#include "util/proc/proc_files.h"

namespace discovery {

// The stat line of process `pid`; none when the process is gone (its entry
// is missing, or it is exiting). Fails with the read's error otherwise.
errors::Result<std::optional<std::string>> ReadStat(const host::Queries& host, proc::PidType pid);

// The stat fields of process `pid` while it lives; none when it is gone or
// has ended (see proc::HasEnded), or its stat line cannot be read.
std::optional<proc::StatFields> LiveStat(const host::Queries& host, proc::PidType pid);

}  // namespace discovery

#endif  // UTIL_DISCOVERY_STAT_READ_H_
