// The sudoers writer's command line: the account, repeatable --port and
// --unit, the layout, the sudo version, --install; "--name value" or
// "--name=value". Pure: the host is asked nothing here.
#ifndef CMD_CGROUP2ORVANE_SUDOERS_OPTIONS_H_
#define CMD_CGROUP2ORVANE_SUDOERS_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include "util/errors/errors.h"

namespace sudoers {

// The program's name, as every message begins.
inline constexpr char kProgram[] = "cgroup2orvane-sudoers";

struct Options {
  std::string account = {};
  std::vector<std::string> ports = {};  // as given, repeats and the empty port included
  std::vector<std::string> units = {};
  std::optional<std::string> layout = {};  // the host's when not given
  std::string sudo_version = {};           // from "sudo -V" when empty
  bool install = false;
  bool help = false;  // -h or --help came before anything malformed
};

// The options of the arguments after the program's name. Fails with the
// reason, one line without its newline, for a malformed command line: the
// usage follows it.
errors::Result<Options> ParseOptions(const std::vector<std::string>& args);

// The help text.
std::string Usage();

// Refuses, with the reason, an account name, port or unit the drop-in cannot
// hold, and --install for anyone but root; the first of them in that order.
errors::Status CheckValues(const Options& options, bool root);

}  // namespace sudoers

#endif  // CMD_CGROUP2ORVANE_SUDOERS_OPTIONS_H_
