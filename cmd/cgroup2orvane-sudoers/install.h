// --install: the drop-in checked by the host's visudo and put in place
// whole, or nothing changed.
#ifndef CMD_CGROUP2ORVANE_SUDOERS_INSTALL_H_
#define CMD_CGROUP2ORVANE_SUDOERS_INSTALL_H_

#include <string>
#include <string_view>

#include "util/errors/errors.h"

namespace sudoers {

inline constexpr char kSudoersFolder[] = "/etc/sudoers.d";

// Where the drop-in of `account` is installed. An account name holds no dot
// and no "~", so sudo reads the file.
std::string InstalledPath(std::string_view account);

// Puts `text` in place as InstalledPath(account) once visudo has accepted
// it. Returns that path, or why it was not installed, with nothing left
// behind and any file installed before as it was.
errors::Result<std::string> Install(std::string_view account, std::string_view text);

}  // namespace sudoers

#endif  // CMD_CGROUP2ORVANE_SUDOERS_INSTALL_H_
