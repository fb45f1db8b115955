// Every argument is outside text, shown in the messages as it was given.
#include "cmd/cgroup2orvane-sudoers/options.h"

#include <algorithm>
#include <string_view>

#include "cmd/cgroup2orvane-sudoers/install.h"
#include "util/caps/patterns.h"
#include "util/port/port.h"

namespace sudoers {
namespace {

// A new option needs an entry here and a branch in Take, whose last branch takes any name it does
// not test for as "--sudo-version".
constexpr std::string_view kValued[] = {"--account", "--port", "--unit", "--layout",
                                        "--sudo-version"};
// An account name as Debian's useradd takes it by default, without the "$"
// of machine accounts: nothing in it is special to sudoers.
constexpr size_t kMaxAccount = 32;

bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// The emptiness test comes first because name[0] is read after it. "_web-1" passes, while "1web",
// "-web" and "Web" do not.
bool AccountName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxAccount && (Lower(name[0]) || name[0] == '_') &&
         std::ranges::all_of(name,
                             [](char c) { return Lower(c) || Digit(c) || c == '_' || c == '-'; });
}

// `option` and `value` in quotes, then `why`: a refusal of the value.
errors::Error Refused(std::string_view option, std::string_view value, std::string_view why) {
  std::string text(option);
  text.append(" \"").append(value).append("\": ").append(why);
  return errors::Error{text};
}

// Ports and units pile up in the order given, duplicates included; for the other options the last
// value given wins.
void Take(std::string_view name, std::string value, Options* options) {
  if (name == "--account") {
    options->account = std::move(value);
  } else if (name == "--port") {
    options->ports.push_back(std::move(value));
  } else if (name == "--unit") {
    options->units.push_back(std::move(value));
  } else if (name == "--layout") {
    options->layout = std::move(value);
  } else {
    options->sudo_version = std::move(value);
  }
}

}  // namespace

// Looks only at the shape of the command line; whether the values are acceptable is left to
// CheckValues.
errors::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  bool account_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Returns at once, so help needs no --account and later arguments go unread. A bad argument
    // before it has already been refused.
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return options;
    }
    if (arg == "--install") {
      options.install = true;
      continue;
    }
    const size_t equals = arg.find('=');
    // Without "=" `equals` is npos and the whole argument is the name. "--port=5432" gives
    // "--port" and "5432". "--install=yes" is refused as unknown, since "--install" is not among
    // kValued.
    const std::string name = arg.substr(0, equals);
    if (std::ranges::find(kValued, name) == std::end(kValued)) {
      std::string why = "unknown argument \"";
      return errors::Error{why.append(arg).append("\"")};
    }
    std::string value;
    if (equals != std::string::npos) {
      // Split at the first "=" only, so any later one stays in the value, and "--port=" gives the
      // empty string.
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like: in "--unit --install" the unit is
      // "--install" and nothing is installed. The increment keeps the loop from reading it again.
      value = args[++i];
    } else {
      return errors::Error{name + " needs a value"};
    }
    // Kept apart from the value, so that "--account=" counts as given and its empty name is
    // refused by CheckValues rather than reported here as missing.
    account_given = account_given || name == "--account";
    Take(name, std::move(value), &options);
  }
  if (!account_given) return errors::Error{"--account is required"};
  return options;
}

// Stops at the first bad value, in the order install, account, ports, units. `root` is passed in,
// so the check itself asks nothing of the host.
errors::Status CheckValues(const Options& options, bool root) {
  if (options.install && !root) {
    std::string why = "--install writes into ";
    return errors::Error{
        why.append(kSudoersFolder).append(", which only root may: run it as root")};
  }
  if (!AccountName(options.account)) {
    return Refused("--account", options.account,
                   "an account name here is a lower-case letter or \"_\", then lower-case "
                   "letters, digits, \"_\" or \"-\", at most 32 in all");
  }
  for (const std::string& text : options.ports) {
    if (!port::Port::Parse(text)) {
      return Refused("--port", text, "a port is digits only (the tool refuses any other)");
    }
  }
  // An empty list passes here, as it does for the ports; what an absent unit or port means depends
  // on the form of the patterns.
  for (const std::string& unit : options.units) {
    if (!caps::PassesUnitRule(unit)) {
      return Refused("--unit", unit,
                     "not one service's own name (NAME.service: letters, digits and \"_ @ : -\" "
                     "in parts joined by single dots, not beginning or ending with \"-\" or "
                     "\"@\")");
    }
  }
  return {};
}

// Run prints this to standard output for --help and to `err` after a malformed line. It repeats
// the option names of kValued, the 1.9.10 bound and the installed path by hand, so a change to any
// of them has to be made here too.
std::string Usage() {
  return R"(usage: cgroup2orvane-sudoers --account NAME [--port PORT]... [--unit UNIT]...
                             [--layout LAYOUT] [--sudo-version X.Y[.Z]] [--install]
Writes the sudoers drop-in for the account to standard output.
  --account NAME        the account that runs cgroup2orvane (required)
  --port PORT           a port it is run with (digits; '' is the empty port);
                        needed for sudo before 1.9.10
  --unit UNIT           a service it may cap through systemd, as NAME.service
  --layout LAYOUT       the cgroup layout the file is for (default: the host's):
                        v1               cgroup v1, no systemd: the tool's group
                        v1-systemd       cgroup v1 with systemd: the tool's
                                         group and the service's properties
                        unified          cgroup v2 alone, no systemd: the
                                         tool's group
                        unified-systemd  cgroup v2 alone, with systemd: the
                                         service's properties, no group
                        all              every one of them, for a host that
                                         boots into more than one
  --sudo-version X.Y.Z  the sudo the file is for (default: from "sudo -V")
  --install             as root: check it with visudo -c and put it in place
                        as /etc/sudoers.d/cgroup2orvane-NAME (an account name
                        holds no dot and no "~", so sudo reads the file)
)";
}

}  // namespace sudoers
