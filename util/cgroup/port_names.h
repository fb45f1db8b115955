// The names the tool gives what it makes for a port: the port's group, and
// the drop-in that earlier releases wrote for it; written once, for the
// controllers, the status program and the advice after a refused line.
#ifndef UTIL_CGROUP_PORT_NAMES_H_
#define UTIL_CGROUP_PORT_NAMES_H_

#include <optional>
#include <string>
#include <string_view>

namespace cgroup {

// The port of a name "<prefix><digits><suffix>", the empty port included;
// none for any other name.
std::optional<std::string> PortInName(std::string_view name, std::string_view prefix,
                                      std::string_view suffix);

}  // namespace cgroup

#endif  // UTIL_CGROUP_PORT_NAMES_H_
