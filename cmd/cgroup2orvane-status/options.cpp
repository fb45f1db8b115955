// Every argument is outside text: it is quoted wherever a message shows it.
// The parser reads the options; what each value means, and what the whole
// line may not hold, is the program's, in its own words (texts.h).
#include "cmd/cgroup2orvane-status/options.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "cmd/cgroup2orvane-status/texts.h"
#include "util/flag/flag.h"
#include "util/numtext/numtext.h"

namespace status {
namespace {

constexpr int64_t kDefaultWatchSeconds = 2;
constexpr int64_t kMaxWatchSeconds = 3600;

// --watch, and its interval when one is given.
errors::Status TakeWatch(const std::optional<std::string>& value, Options* options) {
  if (options->watch_seconds) return errors::Error{texts::kWatchTwice};
  if (!value) {
    options->watch_seconds = kDefaultWatchSeconds;
    return {};
  }
  // At most four digits, so that the number cannot overflow.
  const int64_t seconds = numtext::AllDigits(*value) && value->size() <= 4 ? std::stoll(*value) : 0;
  if (seconds < 1 || seconds > kMaxWatchSeconds) return errors::Error{texts::NotAnInterval(*value)};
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
    if (*lone) return errors::Error{texts::kPidFileTwice};
    if (value.empty()) return errors::Error{texts::kPidFileWithoutFile};
    *lone = value;
    return {};
  }
  std::string port = value.substr(0, equals);
  if (!numtext::AllDigits(port)) return errors::Error{texts::NotAPort("--pidFile", value)};
  if (equals + 1 == value.size()) return errors::Error{texts::NoFileAfterEquals(value)};
  if (HasPidFile(*options, port)) return errors::Error{texts::PidFileTwiceFor(port)};
  options->pid_files.push_back({.port = std::move(port), .file = value.substr(equals + 1)});
  return {};
}

errors::Status TakePort(const std::string& value, Options* options) {
  if (!numtext::AllDigits(value)) return errors::Error{texts::NotAPort("--port", value)};
  options->ports.push_back(value);
  return {};
}

// The switches, until the whole line is read.
struct Switches {
  bool json = false;
  bool prometheus = false;
};

// The first option that --watch cannot go with: it shows a view of its own
// and never judges the caps.
const char* ExcludedByWatch(const Options& options, const Switches& switches) {
  if (switches.json) return "--json";
  if (switches.prometheus) return "--prometheus";
  if (options.check) return "--check";
  return nullptr;
}

// Checks the whole line, and gives the lone pid file the one --port; then
// adds each pid file's port that --port did not give.
errors::Status Complete(const Switches& switches, const std::optional<std::string>& lone,
                        Options* options) {
  if (switches.json && switches.prometheus) return errors::Error{texts::kFormatsExclude};
  if (const char* excluded = ExcludedByWatch(*options, switches);
      excluded != nullptr && options->watch_seconds) {
    return errors::Error{texts::ExcludedByWatch(excluded)};
  }
  if (lone) {
    if (options->ports.size() != 1) return errors::Error{texts::kPidFileNeedsOnePort};
    const std::string& port = options->ports.front();
    if (HasPidFile(*options, port)) return errors::Error{texts::PidFileTwiceFor(port)};
    options->pid_files.insert(options->pid_files.begin(), {.port = port, .file = *lone});
  }
  for (const PidFile& each : options->pid_files) {
    if (std::ranges::find(options->ports, each.port) == options->ports.end())
      options->ports.push_back(each.port);
  }
  return {};
}

// Why the parser refused the line, in the program's words: a name that is
// no option's, a name it cannot read and a switch given a value are all
// unknown options. Help is an option of the program's own, so the parser
// never stops for it.
std::string Refusal(const flag::ParseOutcome& parsed) {
  if (parsed.fault == flag::ParseOutcome::kNoValue) return texts::NeedsValue(parsed.name);
  if (parsed.fault == flag::ParseOutcome::kValueRefused) return parsed.message;
  return texts::UnknownOption(parsed.arg);
}

}  // namespace

errors::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  Switches switches;
  std::optional<std::string> lone_pid_file;
  // The help is the program's own (texts::kUsage): the parser's listing is
  // never shown, so no option carries a usage text of its own.
  flag::FlagSet flags;
  flags.Func("port", "", [&](const std::string& value) { return TakePort(value, &options); });
  flags.Func("pidFile", "", [&](const std::string& value) {
    return TakePidFile(value, &options, &lone_pid_file);
  });
  // No argument stands alone, so an interval is never taken from another.
  flags.OptionalFunc("watch", "", [&](const std::optional<std::string>& value) {
    return TakeWatch(value, &options);
  });
  flags.BoolVar(&switches.json, "json", "");
  flags.BoolVar(&switches.prometheus, "prometheus", "");
  flags.BoolVar(&options.check, "check", "");
  flags.BoolVar(&options.help, "h", "");
  flags.BoolVar(&options.help, "help", "");
  const flag::ParseOutcome parsed = flags.Parse(args);
  if (!parsed.ok()) return errors::Error{Refusal(parsed)};
  if (parsed.next < args.size()) return errors::Error{texts::UnexpectedArgument(args[parsed.next])};
  if (errors::Status completed = Complete(switches, lone_pid_file, &options); !completed.ok()) {
    return completed.error();
  }
  options.format = switches.json         ? Format::kJson
                   : switches.prometheus ? Format::kPrometheus
                                         : Format::kTable;
  return options;
}

}  // namespace status
