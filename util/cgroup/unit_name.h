// systemd unit names as the tool meets them in cgroup paths and writes them
// into drop-in folder names and root's shell lines.
#ifndef UTIL_CGROUP_UNIT_NAME_H_
#define UTIL_CGROUP_UNIT_NAME_H_

#include <string>
#include <string_view>

namespace cgroup {

// The unit a cgroup path such as "/system.slice/app.service" ends in: one or
// more slices, then the unit, with systemd's escape of a cgroup folder name
// (a leading "_") undone. Empty for any other path.
std::string UnitOfCgroup(std::string_view path);

// Whether a unit name holds only letters, digits and "_.@:-", in parts that
// dots separate and none of which is empty, so that it may stand in a shell
// line and in the sudoers patterns, and never names "." or "..".
bool SafeUnitName(std::string_view name);

// Why the drop-in folder "<name>.d" of service `name`, a safe name, would
// reach more than that one service: a name that begins or ends with "-" or
// "@" before ".service" is a prefix folder, a template's or every service's.
// Empty when the folder is the service's own.
std::string SharedFolderReason(std::string_view name);

}  // namespace cgroup

#endif  // UTIL_CGROUP_UNIT_NAME_H_
