// The members a controller is handed, asked after again right before their
// steps: a member that has gone since discovery found it is passed over.
#ifndef UTIL_CGROUP_MEMBERS_H_
#define UTIL_CGROUP_MEMBERS_H_

#include "util/cgroup/cgroup_operate.h"
#include "util/host/queries.h"

namespace cgroup {

// Whether `member` is gone: its /proc entry is missing, it has ended (a
// zombie, or one being reaped), or its pid now names a process that started
// at another time. A stat line that cannot be read for another reason says
// nothing: the member's lines go on, and fail where it is.
bool MemberIsGone(const host::Queries& host, const Member& member);

}  // namespace cgroup

#endif  // UTIL_CGROUP_MEMBERS_H_
