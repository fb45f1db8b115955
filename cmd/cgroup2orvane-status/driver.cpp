// The driver alone writes and picks the exit status; the survey and the
// outputs below it only return values.
#include "cmd/cgroup2orvane-status/driver.h"

#include <algorithm>

#include "cmd/cgroup2orvane-status/options.h"
#include "cmd/cgroup2orvane-status/report.h"
#include "cmd/cgroup2orvane-status/survey.h"
#include "util/discovery/process_set.h"

namespace status {
namespace {

constexpr int kNotInForce = 1;
constexpr int kBadCommandLine = 2;
constexpr char kProgram[] = "cgroup2orvane-status: ";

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
    lines += std::string(kProgram) + "port " + cap.port +
             (cap.service ? " (" + cap.service->unit + ")" : "") + ": " + StateName(cap.state) +
             "\n";
  }
  for (const std::string& port : options.ports) {
    if (std::ranges::none_of(caps, [&](const PortCap& cap) { return cap.port == port; })) {
      lines += std::string(kProgram) + "port " + port + ": no cap found\n";
    }
  }
  return lines;
}

// Compares each instance's processes with its port's caps; fails with the
// line to report for the first pid file that cannot be used.
errors::Status JudgeInstances(const Options& options, const cgroup::Host& host,
                              std::vector<PortCap>* caps) {
  for (const PidFile& pid_file : options.pid_files) {
    errors::Result<std::vector<cgroup::Member>> members =
        discovery::InstanceTree(pid_file.file, host);
    if (!members.ok()) {
      std::string text = members.error().text;
      if (!text.ends_with('\n')) text += '\n';
      return errors::Error{kProgram + text};
    }
    for (PortCap& cap : *caps) {
      if (cap.port == pid_file.port) JudgeInstance(host, members.value(), &cap);
    }
  }
  return {};
}

}  // namespace

int Run(const std::vector<std::string>& args, const cgroup::Host& host, syserr::Output& out) {
  errors::Result<Options> options =
      ParseOptions(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (!options.ok()) {
    host.err->Write(kProgram + options.error().text + "; see --help\n");
    return kBadCommandLine;
  }
  if (options.value().help) {
    out.Write(Usage());
    return 0;
  }
  cgroup::PassedOver passed_over;
  std::vector<PortCap> caps = Survey(host, options.value().ports, &passed_over);
  // Said before the output, which goes on with the other ports.
  for (const std::string& line : passed_over)
    host.err->Write(kProgram + line + "\n");
  if (errors::Status judged = JudgeInstances(options.value(), host, &caps); !judged.ok()) {
    host.err->Write(judged.error().text);
    return kNotInForce;
  }
  out.Write(Render(options.value(), caps));
  // Whatever takes the output (a metrics file renamed into place) must not
  // take a cut one for a whole one.
  if (out.FirstError() != 0) {
    host.err->Write(std::string(kProgram) +
                    syserr::PathErrorText("write", "standard output", out.FirstError()) + "\n");
    return kNotInForce;
  }
  if (!options.value().check) return 0;
  const std::string lines = CheckLines(options.value(), caps);
  host.err->Write(lines);
  return lines.empty() ? 0 : kNotInForce;
}

}  // namespace status
