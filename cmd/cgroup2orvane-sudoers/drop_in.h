// The drop-in's text: every Cmnd_Alias rendered from the description of the
// caps, in the form of the request's sudo; the settings, the rule and the
// comments that explain them are this program's own. Pure.
#ifndef CMD_CGROUP2ORVANE_SUDOERS_DROP_IN_H_
#define CMD_CGROUP2ORVANE_SUDOERS_DROP_IN_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cgroup2orvane-sudoers/request.h"
#include "util/caps/lines.h"
#include "util/caps/patterns.h"
#include "util/errors/errors.h"

namespace sudoers {

// sudo takes no regular expression longer than this, counted as the file
// holds it: a longer one passes "visudo -c", then matches nothing.
inline constexpr size_t kRegexLimit = 1024;

// The account as alias names hold it, so that drop-ins for two accounts
// never define one name twice: a lower-case letter or digit stays
// (upper-cased), any other byte, "_" included, becomes "_" and its two hex
// digits ("a-" gives A_2D, "a_2d" A_5F2D). The kind follows after "_" and a
// letter that is no hex digit, so no two accounts give one name.
std::string AliasAccount(std::string_view account);

// The alias `name` of every alias in `granted`, on lines kept within 90
// columns where a name allows.
std::string UmbrellaAlias(std::string_view name, std::span<const std::string> granted);

// The argument patterns of `line` as the file holds them. Regular
// expressions are anchored whole, with sudoers' "," escaped; one past
// kRegexLimit is made again with the ports and units split over twice as
// many entries, up to one each, and refused past that.
errors::Result<std::vector<std::string>> LinePatterns(const caps::Line& line,
                                                      const caps::Given& given, Form form);

// The whole drop-in, or why a line of it cannot be written.
errors::Result<std::string> DropIn(const Request& request);

}  // namespace sudoers

#endif  // CMD_CGROUP2ORVANE_SUDOERS_DROP_IN_H_
