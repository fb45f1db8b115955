// The driver alone writes and picks the exit status; the survey and the
// outputs below it only return values.
#include "cmd/cgroup2orvane-status/driver.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <set>

#include "cmd/cgroup2orvane-status/options.h"
#include "cmd/cgroup2orvane-status/report.h"
#include "cmd/cgroup2orvane-status/survey.h"
#include "cmd/cgroup2orvane-status/terminal.h"
#include "cmd/cgroup2orvane-status/texts.h"
#include "util/discovery/process_set.h"

namespace status {
namespace {

constexpr int kNotInForce = 1;
constexpr int kBadCommandLine = 2;

std::string Render(const Options& options, const std::vector<PortCap>& caps) {
  switch (options.format) {
    case Format::kJson: return Json(caps);
    case Format::kPrometheus: return Prometheus(caps);
    case Format::kTable: break;
  }
  return Table(caps);
}

// The lines --check writes: each port shown that is not in force, and each
// port asked for that has no cap at all.
std::string CheckLines(const Options& options, const std::vector<PortCap>& caps) {
  std::string lines;
  for (const PortCap& cap : caps) {
    if (cap.state == State::kInForce) continue;
    lines +=
        texts::NotInForce(cap.port, cap.service ? cap.service->unit : "", StateName(cap.state));
  }
  for (const std::string& port : options.ports) {
    if (std::ranges::none_of(caps, [&](const PortCap& cap) { return cap.port == port; })) {
      lines += texts::NoCapFound(port);
    }
  }
  return lines;
}

// Compares each instance's processes with its port's caps; fails with the
// line to report for the first pid file that cannot be used.
errors::Status JudgeInstances(const Options& options, const host::Queries& host,
                              std::vector<PortCap>* caps) {
  for (const PidFile& pid_file : options.pid_files) {
    errors::Result<std::vector<cgroup::Member>> members =
        discovery::InstanceTree(pid_file.file, host);
    if (!members.ok()) {
      std::string text = members.error().text;
      if (!text.ends_with('\n')) text += '\n';
      return errors::Error{texts::kProgram + text};
    }
    for (PortCap& cap : *caps) {
      if (cap.port == pid_file.port) JudgeInstance(host, members.value(), &cap);
    }
  }
  return {};
}

// The first line of the view on a terminal: the time of the sample, the
// interval, and the key that quits where keys are read.
std::string Title(int64_t seconds, bool keys) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  std::array<char, 64> when{};
  const size_t n = ::localtime_r(&now, &local) == nullptr
                       ? 0
                       : std::strftime(when.data(), when.size(), "%Y-%m-%d %H:%M:%S %Z", &local);
  std::string title(when.data(), n);
  return title.append(n == 0 ? "" : "  ").append(texts::Interval(seconds, keys)).append("\n\n");
}

// --watch: surveys every interval and writes a block for each sample, in
// place on a terminal, until "q" there, an end signal, or an output that
// cannot be written (a reader that has gone ends it as done). Returns the
// exit status; the terminal and the signals are put back on every way out.
int Watch(const Options& options, const host::Queries& host, syserr::Output& out,
          syserr::Output& err) {
  const EndSignals signals;
  if (signals.failure()) {
    err.Write(texts::Said(signals.failure()->text));
    return kNotInForce;
  }
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  // Keys only for a view in place: read from a pipe, standard input is
  // someone else's.
  Keys keys(terminal ? STDIN_FILENO : -1);
  const std::chrono::seconds interval(*options.watch_seconds);
  std::vector<PortCap> previous;
  std::chrono::steady_clock::time_point previous_at;
  // Each passed over once: the same line every interval would bury the view.
  std::set<std::string> said;
  for (;;) {
    const std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    cgroup::PassedOver passed_over;
    std::vector<PortCap> caps = Survey(host, options.ports, &passed_over);
    for (const std::string& line : passed_over) {
      if (said.insert(line).second) err.Write(texts::Said(line));
    }
    if (errors::Status judged = JudgeInstances(options, host, &caps); !judged.ok()) {
      err.Write(judged.error().text);
      return kNotInForce;
    }
    const double elapsed = std::chrono::duration<double>(at - previous_at).count();
    // Home and clear, then the title, on a terminal; an empty line after
    // each block elsewhere.
    std::string block = terminal ? "\x1b[H\x1b[2J" : "";
    block.append(terminal ? Title(interval.count(), keys.fd() >= 0) : "")
        .append(WatchBlock(previous, caps, elapsed))
        .append(terminal ? "" : "\n");
    out.Write(block);
    if (out.FirstError() == EPIPE) return 0;
    if (out.FirstError() != 0) {
      err.Write(texts::WriteFailed(out.FirstError()));
      return kNotInForce;
    }
    previous = std::move(caps);
    previous_at = at;
    while (std::chrono::steady_clock::now() < at + interval) {
      if (const int failed = WaitUntil(at + interval, keys.fd(), signals.fd()); failed != 0) {
        err.Write(texts::PollFailed(failed));
        return kNotInForce;
      }
      if (signals.Raised() || keys.Quit()) return 0;
    }
  }
}

}  // namespace

int Run(const std::vector<std::string>& args, const host::Queries& host, syserr::Output& out,
        syserr::Output& err) {
  errors::Result<Options> options =
      ParseOptions(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (!options.ok()) {
    err.Write(texts::Refused(options.error().text));
    return kBadCommandLine;
  }
  if (options.value().help) {
    out.Write(texts::kUsage);
    return 0;
  }
  if (options.value().watch_seconds) return Watch(options.value(), host, out, err);
  cgroup::PassedOver passed_over;
  std::vector<PortCap> caps = Survey(host, options.value().ports, &passed_over);
  // Said before the output, which goes on with the other ports.
  for (const std::string& line : passed_over)
    err.Write(texts::Said(line));
  if (errors::Status judged = JudgeInstances(options.value(), host, &caps); !judged.ok()) {
    err.Write(judged.error().text);
    return kNotInForce;
  }
  out.Write(Render(options.value(), caps));
  // Whatever takes the output (a metrics file renamed into place) must not
  // take a cut one for a whole one.
  if (out.FirstError() != 0) {
    err.Write(texts::WriteFailed(out.FirstError()));
    return kNotInForce;
  }
  if (!options.value().check) return 0;
  const std::string lines = CheckLines(options.value(), caps);
  err.Write(lines);
  return lines.empty() ? 0 : kNotInForce;
}

}  // namespace status
