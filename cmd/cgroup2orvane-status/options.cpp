// Every argument is outside text: it is quoted wherever a message shows it.
#include "cmd/cgroup2orvane-status/options.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "util/numtext/numtext.h"

namespace status {
namespace {

bool AllDigits(const std::string& text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Applies the switch `name`; false when there is no such switch.
bool TakeSwitch(const std::string& name, Options* options, std::optional<Format>* format) {
  if (name == "json")
    *format = Format::kJson;
  else if (name == "prometheus")
    *format = Format::kPrometheus;
  else if (name == "check")
    options->check = true;
  else if (name == "h" || name == "help")
    options->help = true;
  else
    return false;
  return true;
}

constexpr int64_t kDefaultWatchSeconds = 2;
constexpr int64_t kMaxWatchSeconds = 3600;

// --watch, and its interval when one is given.
errors::Status TakeWatch(const std::optional<std::string>& value, Options* options) {
  if (options->watch_seconds) return errors::Error{"--watch is given twice"};
  if (!value) {
    options->watch_seconds = kDefaultWatchSeconds;
    return {};
  }
  // At most four digits, so that the number cannot overflow.
  const int64_t seconds = AllDigits(*value) && value->size() <= 4 ? std::stoll(*value) : 0;
  if (seconds < 1 || seconds > kMaxWatchSeconds) {
    std::string text = "--watch ";
    text.append(numtext::Quote(*value))
        .append(": an interval is a whole number of seconds from 1 to 3600");
    return errors::Error{std::move(text)};
  }
  options->watch_seconds = seconds;
  return {};
}

bool HasPidFile(const Options& options, const std::string& port) {
  return std::ranges::any_of(options.pid_files,
                             [&](const PidFile& each) { return each.port == port; });
}

// --pidFile's value: "PORT=FILE" when no "/" comes before its first "=", so
// that a path keeps working as the file of the one --port, which `lone`
// takes.
errors::Status TakePidFile(const std::string& value, Options* options,
                           std::optional<std::string>* lone) {
  const size_t equals = value.find('=');
  if (equals == std::string::npos || value.find('/') < equals) {
    if (*lone) return errors::Error{"--pidFile is given twice"};
    if (value.empty()) return errors::Error{"--pidFile needs a file"};
    *lone = value;
    return {};
  }
  std::string port = value.substr(0, equals);
  if (!AllDigits(port)) {
    return errors::Error{"--pidFile " + numtext::Quote(value) + ": a port is digits 0 to 9 only"};
  }
  if (equals + 1 == value.size()) {
    return errors::Error{"--pidFile " + numtext::Quote(value) + " needs a file after \"=\""};
  }
  if (HasPidFile(*options, port)) return errors::Error{"--pidFile is given twice for port " + port};
  options->pid_files.push_back({.port = std::move(port), .file = value.substr(equals + 1)});
  return {};
}

errors::Status TakeValue(const std::string& name, const std::string& value, Options* options,
                         std::optional<std::string>* lone) {
  if (name == "pidFile") return TakePidFile(value, options, lone);
  if (!AllDigits(value)) {
    return errors::Error{"--port " + numtext::Quote(value) + ": a port is digits 0 to 9 only"};
  }
  options->ports.push_back(value);
  return {};
}

// The first option that --watch cannot go with: it shows a view of its own
// and never judges the caps.
const char* ExcludedByWatch(const Options& options, const std::optional<Format>& format) {
  if (format == Format::kJson) return "--json";
  if (format == Format::kPrometheus) return "--prometheus";
  if (options.check) return "--check";
  return nullptr;
}

// Checks the whole line, and gives the lone pid file the one --port; then
// adds each pid file's port that --port did not give.
errors::Status Complete(bool json_and_prometheus, const std::optional<Format>& format,
                        const std::optional<std::string>& lone, Options* options) {
  if (json_and_prometheus) return errors::Error{"--json and --prometheus exclude each other"};
  if (const char* excluded = ExcludedByWatch(*options, format);
      excluded != nullptr && options->watch_seconds) {
    return errors::Error{
        std::string("--watch and ").append(excluded).append(" exclude each other")};
  }
  if (lone) {
    if (options->ports.size() != 1) return errors::Error{"--pidFile needs exactly one --port"};
    const std::string& port = options->ports.front();
    if (HasPidFile(*options, port)) {
      return errors::Error{"--pidFile is given twice for port " + port};
    }
    options->pid_files.insert(options->pid_files.begin(), {.port = port, .file = *lone});
  }
  for (const PidFile& each : options->pid_files) {
    if (std::ranges::find(options->ports, each.port) == options->ports.end())
      options->ports.push_back(each.port);
  }
  return {};
}

}  // namespace

errors::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::optional<Format> format;
  bool json_and_prometheus = false;
  std::optional<std::string> lone_pid_file;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const size_t dashes = arg.starts_with("--") ? 2 : arg.starts_with('-') ? 1 : 0;
    if (dashes == 0 || arg.size() == dashes) {
      return errors::Error{"unexpected argument " + numtext::Quote(arg)};
    }
    std::string name = arg.substr(dashes);
    const size_t equals = name.find('=');
    const std::optional<std::string> inline_value =
        equals == std::string::npos ? std::nullopt : std::optional(name.substr(equals + 1));
    if (inline_value) name.resize(equals);
    if (name == "port" || name == "pidFile") {
      if (!inline_value && i + 1 == args.size())
        return errors::Error{"--" + name + " needs a value"};
      const std::string value = inline_value ? *inline_value : args[++i];
      if (errors::Status taken = TakeValue(name, value, &options, &lone_pid_file); !taken.ok())
        return taken.error();
      continue;
    }
    if (name == "watch") {
      // The interval is optional: the next argument is it unless it is an
      // option. No other argument stands alone, so none is taken from another.
      std::optional<std::string> value = inline_value;
      if (!value && i + 1 < args.size() && !args[i + 1].starts_with('-')) value = args[++i];
      if (errors::Status taken = TakeWatch(value, &options); !taken.ok()) return taken.error();
      continue;
    }
    const std::optional<Format> before = format;
    if (inline_value || !TakeSwitch(name, &options, &format)) {
      return errors::Error{"unknown option " + numtext::Quote(arg)};
    }
    json_and_prometheus = json_and_prometheus || (before && format && *before != *format);
  }
  if (errors::Status completed = Complete(json_and_prometheus, format, lone_pid_file, &options);
      !completed.ok()) {
    return completed.error();
  }
  options.format = format.value_or(Format::kTable);
  return options;
}

std::string Usage() {
  return "Usage: cgroup2orvane-status [--port PORT]... [--pidFile [PORT=]FILE]...\n"
         "                            [--json | --prometheus] [--check]\n"
         "       cgroup2orvane-status [--port PORT]... [--pidFile [PORT=]FILE]...\n"
         "                            --watch [SECONDS]\n"
         "Shows the CPU caps that cgroup2orvane left on this host, reading only.\n"
         "  --port PORT     only this port's cap (repeatable)\n"
         "  --pidFile [PORT=]FILE\n"
         "                  the pid file of PORT's instance, once per port, or FILE\n"
         "                  alone with one --port; a PORT not given with --port is added\n"
         "                  to the ports shown. Each of the instance's processes and\n"
         "                  their descendants outside the cap is named, and the port is\n"
         "                  \"lapsed\"; each other process in the cap is named too, and\n"
         "                  the port is \"shared\"\n"
         "  --json          one JSON array of objects\n"
         "  --prometheus    the Prometheus text exposition format\n"
         "  --check         status 1 when a port shown is not \"in force\", each named on\n"
         "                  standard error\n"
         "  --watch [SECONDS]\n"
         "                  survey again every SECONDS (1 to 3600, default 2) and show\n"
         "                  each port's CPU use, throttling and pressure over the last\n"
         "                  interval, in place on a terminal (q quits), else a block\n"
         "                  per interval; not with --json, --prometheus or --check\n"
         "  -h, --help      this text\n"
         "Status: 0 done, 1 a cap not in force under --check or a pid file that cannot be\n"
         "used, 2 a bad command line. See man cgroup2orvane-status.\n";
}

}  // namespace status
