// What one drop-in is for, settled from the command line and, where it
// names nothing, from the host: the layout, the sudo and so the form of the
// patterns, the ports and units each once. Pure: the host's facts come in
// through HostFacts.
#ifndef CMD_CGROUP2ORVANE_SUDOERS_REQUEST_H_
#define CMD_CGROUP2ORVANE_SUDOERS_REQUEST_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cgroup2orvane-sudoers/options.h"
#include "util/caps/lines.h"
#include "util/caps/patterns.h"
#include "util/errors/errors.h"

namespace sudoers {

// A cgroup layout: the kinds of lines its hosts' runs need.
struct Layout {
  std::string_view name;
  std::span<const caps::Section> sections;
  std::string_view text;  // what the drop-in's top says of it
};
std::span<const Layout> Layouts();

// How the drop-in matches arguments: sudo 1.9.10 and later take regular
// expressions, older sudo wildcards only.
enum class Form { kRegex, kWildcard };

// The versions of sudo from which each form or setting holds, as
// VersionNumber counts them.
inline constexpr int64_t kRegexSudo = 1009010;
// sudo before this knows neither "runchroot" nor "runcwd", and rejects the
// whole file for a Defaults name it does not know.
inline constexpr int64_t kRunchrootSudo = 1009003;

// X.Y[.Z][pN] as X * 1000000 + Y * 1000 + Z, in 64-bit arithmetic that
// wraps; refused for any other text.
errors::Result<int64_t> VersionNumber(std::string_view version);

// X.Y[.Z] from the first line of "sudo -V" ("Sudo version 1.9.13p3" gives
// "1.9.13"); refused, with the line, when it holds none.
errors::Result<std::string> VersionOfSudo(std::string_view first_line);

// What the host tells, each asked only when the command line leaves it open.
struct HostFacts {
  bool root = false;
  // statfs's f_type of the cgroup mount.
  std::function<errors::Result<int64_t>()> cgroup_fs_type;
  std::function<bool()> systemd;
  // The first line of "sudo -V", without its newline; empty when it failed.
  std::function<std::string()> sudo_first_line;
};

struct Request {
  std::string account;
  caps::Given given = {};  // each once, in the order given
  const Layout* layout = nullptr;
  // The layout's, less the service lines where the wildcards have no unit.
  std::vector<caps::Section> sections = {};
  std::string sudo_version = {};  // as the drop-in's top shows it
  int64_t version_number = 0;
  Form form = Form::kRegex;
  bool install = false;

  [[nodiscard]] bool Has(caps::Section section) const;
};

// The request of `options`, or the reason it is refused.
errors::Result<Request> Settle(const Options& options, const HostFacts& host);

}  // namespace sudoers

#endif  // CMD_CGROUP2ORVANE_SUDOERS_REQUEST_H_
