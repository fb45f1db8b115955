// Which systemd the host runs, as its systemctl tells it: asked only when a
// run needs what older ones lack, and never through sudo.
#ifndef UTIL_HOST_SYSTEMD_VERSION_H_
#define UTIL_HOST_SYSTEMD_VERSION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The version that `first_line` of "systemctl --version" tells ("systemd
// 252 (252.31-1~deb12u1)"); none for any other text.
std::optional<int64_t> ParseSystemdVersion(std::string_view first_line);

// The version told by the systemctl of the first folder of `folders` (a
// PATH-like list) that holds one, the one sudo would run; none when no
// folder does, or it fails, or it tells none.
std::optional<int64_t> SystemdVersionIn(std::string_view folders);

}  // namespace host

#endif  // UTIL_HOST_SYSTEMD_VERSION_H_
