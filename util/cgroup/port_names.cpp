/*
 * Recovers the port digits from a name by taking off a fixed prefix and suffix.
 */
#include "util/cgroup/port_names.h"

#include <algorithm>

namespace cgroup {

std::optional<std::string> PortInName(std::string_view name, std::string_view prefix,
                                      std::string_view suffix) {
  // Prefix and suffix must not overlap: "a-b" starts with "a-" and ends with "-b", yet 3 - 2 - 2
  // would wrap around in the length below.
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  const std::string_view port =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::string(port);
}

}  // namespace cgroup
