// Every fixed text of the status program that is not a column of its
// outputs, and the builders of its messages: its help, why a command line
// is refused, and the lines it writes on standard error.
#ifndef CMD_CGROUP2ORVANE_STATUS_TEXTS_H_
#define CMD_CGROUP2ORVANE_STATUS_TEXTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "util/numtext/numtext.h"
#include "util/syserr/syserr.h"

namespace status::texts {

// What every line on standard error begins with.
inline constexpr char kProgram[] = "cgroup2orvane-status: ";

inline constexpr char kUsage[] =
    "Usage: cgroup2orvane-status [--port PORT]... [--pidFile [PORT=]FILE]...\n"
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

// --- a refused command line: one line each, without the program's name ---------

// The whole line, as the driver writes it for a refusal `why`.
inline std::string Refused(const std::string& why) { return kProgram + why + "; see --help\n"; }
// An argument that is no option, after the options.
inline std::string UnexpectedArgument(std::string_view arg) {
  return "unexpected argument " + numtext::Quote(arg);
}
// An argument that names no option, or a switch with a value.
inline std::string UnknownOption(std::string_view arg) {
  return "unknown option " + numtext::Quote(arg);
}
// `name`, an option that needs a value, as the last argument.
inline std::string NeedsValue(std::string_view name) {
  std::string text = "--";
  return text.append(name).append(" needs a value");
}
// A port of --port, or of --pidFile's PORT=FILE, that is not digits alone.
inline std::string NotAPort(std::string_view option, std::string_view value) {
  std::string text(option);
  return text.append(" ").append(numtext::Quote(value)).append(": a port is digits 0 to 9 only");
}
inline constexpr char kPidFileTwice[] = "--pidFile is given twice";
inline constexpr char kPidFileWithoutFile[] = "--pidFile needs a file";
inline std::string PidFileTwiceFor(std::string_view port) {
  return std::string(kPidFileTwice).append(" for port ").append(port);
}
inline std::string NoFileAfterEquals(std::string_view value) {
  return "--pidFile " + numtext::Quote(value) + " needs a file after \"=\"";
}
inline constexpr char kPidFileNeedsOnePort[] = "--pidFile needs exactly one --port";
inline constexpr char kWatchTwice[] = "--watch is given twice";
inline std::string NotAnInterval(std::string_view value) {
  return "--watch " + numtext::Quote(value) +
         ": an interval is a whole number of seconds from 1 to 3600";
}
inline constexpr char kFormatsExclude[] = "--json and --prometheus exclude each other";
// `option`, one that --watch cannot go with.
inline std::string ExcludedByWatch(std::string_view option) {
  return std::string("--watch and ").append(option).append(" exclude each other");
}

// --- standard error ------------------------------------------------------------

// A line of the program's own: its name, then `text`, then a newline.
inline std::string Said(std::string_view text) {
  return std::string(kProgram).append(text).append("\n");
}
// --check: a port shown that is not in force, and its state; a port asked
// for that has no cap.
inline std::string NotInForce(std::string_view port, std::string_view unit,
                              std::string_view state) {
  std::string line = std::string(kProgram).append("port ").append(port);
  if (!unit.empty()) line.append(" (").append(unit).append(")");
  return line.append(": ").append(state).append("\n");
}
inline std::string NoCapFound(std::string_view port) {
  return std::string(kProgram).append("port ").append(port).append(": no cap found\n");
}
// An output that could not be written.
inline std::string WriteFailed(int err) {
  return Said(syserr::PathErrorText("write", "standard output", err));
}
// --watch could not wait for the next interval.
inline std::string PollFailed(int err) { return Said("poll: " + syserr::ErrnoText(err)); }

// --- the view of --watch on a terminal ----------------------------------------------

// The title after the time of the sample: the interval, and the key that
// quits where keys are read.
inline std::string Interval(int64_t seconds, bool keys) {
  return std::string("every ")
      .append(std::to_string(seconds))
      .append(" s")
      .append(keys ? "  q quits" : "");
}

// --- a line under a row ---------------------------------------------------------

// What a service's cap was read from, as a line under its row names it: its
// mark, or the drop-in of an earlier release that stands for one.
inline std::string MarkNamed(std::string_view path, bool earlier_drop_in) {
  return std::string(earlier_drop_in ? "the drop-in " : "the mark ").append(path);
}

}  // namespace status::texts

#endif  // CMD_CGROUP2ORVANE_STATUS_TEXTS_H_
