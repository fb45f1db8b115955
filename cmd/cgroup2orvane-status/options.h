// The status program's command line: repeatable --port, a --pidFile for
// each port (or one for the one --port), the output's form, --check, and
// --watch with its interval.
// One or two dashes, and "=" or the next argument for a value, read by the
// tool's own option parser.
#ifndef CMD_CGROUP2ORVANE_STATUS_OPTIONS_H_
#define CMD_CGROUP2ORVANE_STATUS_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/errors/errors.h"

namespace status {

enum class Format { kTable, kJson, kPrometheus };

// A pid file, and the port whose cap its instance is judged against.
struct PidFile {
  std::string port;
  std::string file;
  bool operator==(const PidFile&) const = default;
};

struct Options {
  // Digits only; every port when empty. The port of each pid file is one.
  std::vector<std::string> ports;
  std::vector<PidFile> pid_files;  // one per port at most
  Format format = Format::kTable;
  bool check = false;
  // The seconds between two samples of --watch; none without it.
  std::optional<int64_t> watch_seconds;
  bool help = false;
};

// The options of the arguments after the program's name; fails with the
// reason, one line without its newline, for a command line it cannot take.
errors::Result<Options> ParseOptions(const std::vector<std::string>& args);

}  // namespace status

#endif  // CMD_CGROUP2ORVANE_STATUS_OPTIONS_H_
