// Process discovery: from an instance's pid file and /proc to the ordered set
// of processes that go into its CPU group.
#ifndef UTIL_DISCOVERY_PROCESS_SET_H_
#define UTIL_DISCOVERY_PROCESS_SET_H_

#include <string>
#include <vector>

#include "util/errors/errors.h"
#include "util/host/queries.h"
#include "util/proc/member.h"

namespace discovery {

using proc::Member;
using proc::PidType;

// The instance's pid from the first line of `pidFile`, the children of its
// main thread, then its parent unless that is process 1 or 0, each with its
// start time; one that has exited by then is left out. Only the first 65536
// bytes of the file are searched for the first line's newline. The pid file
// is read directly, /proc through `host`. On failure the error is the
// message to print as it stands: with no newline for a pid file or /proc
// file that cannot be used, a line for the refusal of process 1 or of a
// kernel thread, which no instance is.
errors::Result<std::vector<Member>> parsePidFromPidFile(const std::string& pidFile,
                                                        const host::Queries& host);

// What parsePidFromPidFile finds, followed by every live descendant of the
// instance that is not in it already: what "add" moves, grown by what has
// been started below the instance since, or was below its children before.
// A descendant is found through the children files of every thread of each
// process; one whose entry is gone, that has ended, or whose pid passed to
// another parent while the tree was read is left out, as is a process whose
// children cannot be read. Fails as parsePidFromPidFile does.
errors::Result<std::vector<Member>> InstanceTree(const std::string& pidFile,
                                                 const host::Queries& host);

// The children of the main thread of `pPid`, in the order /proc lists them.
errors::Result<std::vector<PidType>> getChildPidFromProc(PidType pPid, const host::Queries& host);

// The parent of `pid`, from /proc/<pid>/stat.
errors::Result<PidType> getParentPidFromProc(PidType pid, const host::Queries& host);

}  // namespace discovery

#endif  // UTIL_DISCOVERY_PROCESS_SET_H_
