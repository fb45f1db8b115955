// How the tool knows a process of the instance from /proc: what process
// discovery finds and the controllers move, named here so that neither has
// to stand on the other.
#ifndef UTIL_PROC_MEMBER_H_
#define UTIL_PROC_MEMBER_H_

#include <cstdint>

namespace proc {

using PidType = int64_t;

// A process of the instance as discovery found it. The start time (clock
// ticks after boot, from /proc/<pid>/stat) tells it apart from a later
// process that the kernel gives the same pid.
struct Member {
  PidType pid;
  uint64_t start_time;
  bool operator==(const Member&) const = default;
};

}  // namespace proc

#endif  // UTIL_PROC_MEMBER_H_
