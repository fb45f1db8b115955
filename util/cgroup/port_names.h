// The names the tool gives what it makes for a port: the port's group, and
// the drop-in that earlier releases wrote for it; written once, for the
// controllers, the status program and the advice after a refused line.
#ifndef UTIL_CGROUP_PORT_NAMES_H_
#define UTIL_CGROUP_PORT_NAMES_H_

#include <optional>
#include <string>
#include <string_view>

namespace cgroup {

// A port's group is this and the port ("orvane_8080").
inline constexpr std::string_view kGroupPrefix = "orvane_";
// A port's drop-in of an earlier release is these around the port
// ("orvane-8080.conf").
inline constexpr std::string_view kDropInPrefix = "orvane-";
inline constexpr std::string_view kDropInSuffix = ".conf";

// The port of a name "<prefix><digits><suffix>", the empty port included;
// none for any other name.
std::optional<std::string> PortInName(std::string_view name, std::string_view prefix,
                                      std::string_view suffix);

}  // namespace cgroup

#endif  // UTIL_CGROUP_PORT_NAMES_H_
