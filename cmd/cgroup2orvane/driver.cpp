// The driver owns the run: it reads the options, finds the processes, picks
// and prepares the controller and runs one operation. It alone writes the
// run's messages and picks the exit status; nothing below it ends the process.
#include "cmd/cgroup2orvane/driver.h"

#include <algorithm>
#include <memory>

#include "cmd/cgroup2orvane/process_set.h"
#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/service_operate.h"
#include "util/flag/flag.h"

namespace orvane {
namespace {

constexpr int kFailure = 1;
constexpr int kBadCommandLine = 2;

// Above this, cpu_nums times the quota per CPU leaves the 64-bit range.
constexpr int64_t kMaxCPUNums = 92233720368547;

void DefineOptions(flag::FlagSet* flags, Options* opts) {
  flags->StringVar(&opts->resource_type, "resource_type", "cpu", "resource controller type");
  flags->StringVar(&opts->port, "port", "", "instance port");
  flags->StringVar(&opts->pidFile, "pidFile", "", "instance pid file path");
  flags->Int64Var(&opts->cpu_nums, "cpu_nums", 1,
                  "cpu resources reserving account, 1 means one cpu cores");
  flags->StringVar(&opts->control_mode, "control_mode", "quota",
                   "resource control type, share or quota");
  flags->StringVar(&opts->action, "action", "", "'add' or 'delete' cgroup related to the port");
}

bool PortIsDigits(const std::string& port) {
  return std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
}

// The CPU controller, initialised for this run, or the line that says why
// there is none.
errors::Result<std::unique_ptr<cgroup::ICGroupsOperate>> PreparedController(
    const Options& opts, long mode, const cgroup::Host& host) {
  std::unique_ptr<cgroup::ICGroupsOperate> controller =
      cgroup::NewCGroupOps(opts.resource_type, host);
  auto* cpu = dynamic_cast<cgroup::CGroupsCPUOps*>(controller.get());
  if (cpu == nullptr) return errors::Error{"resource controller not support"};
  // The port becomes part of a path and of root's shell lines: digits only.
  if (!PortIsDigits(opts.port)) {
    return errors::Error{"-port may hold only the digits 0 to 9"};
  }
  cpu->InitCGroupsCPUOps(opts.cpu_nums, mode, opts.port);
  // Where only the unified hierarchy is mounted no CPU group can be made:
  // the instance's service is capped through systemd instead.
  if (cgroup::UnifiedHierarchy(host)) return cgroup::NewServiceCPUOps(host, *cpu, opts.port);
  return controller;
}

// Runs for one port take turns: the second waits for the first to finish and
// then works on the state it finds. Where no lock can be had, a run goes on
// without one.
syserr::UniqueFd LockPort(const std::string& port, const cgroup::Host& host) {
  return host.lock(cgroup::LockPath(port));
}

int FailWith(syserr::Output& err, const std::string& line) {
  err.Write(line + "\n");
  return kFailure;
}

int ReportOutcome(syserr::Output& err, const errors::Status& outcome) {
  return outcome.ok() ? 0 : FailWith(err, outcome.error().text);
}

int DeleteGroup(const Options& opts, const cgroup::Host& host) {
  const long mode = parseControlMode(opts.control_mode);
  auto controller = PreparedController(opts, mode, host);
  if (!controller.ok()) return FailWith(*host.err, controller.error().text);
  const syserr::UniqueFd lock = LockPort(opts.port, host);
  return ReportOutcome(*host.err, controller.value()->RemoveHierarchy({}));
}

int AddProcesses(const Options& opts, const cgroup::Host& host) {
  const long mode = parseControlMode(opts.control_mode);
  // The processes are found before anything else is judged, so a bad pid file
  // is reported ahead of a bad controller kind, port or action.
  errors::Result<std::vector<PidType>> pidVec = parsePidFromPidFile(opts.pidFile);
  if (!pidVec.ok()) {
    host.err->Write(pidVec.error().text);
    return kFailure;
  }
  auto controller = PreparedController(opts, mode, host);
  if (!controller.ok()) return FailWith(*host.err, controller.error().text);
  if (opts.action != "add") {
    return FailWith(*host.err, "-action need to be specified, add or delete");
  }
  const syserr::UniqueFd lock = LockPort(opts.port, host);
  return ReportOutcome(*host.err, controller.value()->AddHierarchy(pidVec.value()));
}

}  // namespace

long parseControlMode(const std::string& text) {
  return text == "quota" ? cgroup::TypeCPUQuotaMode : cgroup::TypeCPUShareMode;
}

int Run(const std::vector<std::string>& args, const cgroup::Host& host) {
  syserr::Output& err = *host.err;
  const std::string program = args.empty() ? "" : args[0];
  Options opts;
  flag::FlagSet flags;
  DefineOptions(&flags, &opts);

  flag::ParseOutcome parsed =
      flags.Parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (parsed.kind == flag::ParseOutcome::kHelp) {
    err.Write(flags.Usage(program));
    return 0;
  }
  if (parsed.kind == flag::ParseOutcome::kRejected) {
    err.Write(parsed.message + "\n" + flags.Usage(program));
    return kBadCommandLine;
  }
  if (flags.SetCount() < 3) {
    err.Write(flags.Listing());
    return kFailure;
  }
  // Checked before anything is read, so that no arithmetic overflows later.
  if (opts.cpu_nums > kMaxCPUNums) {
    return FailWith(err, "-cpu_nums is too large: at most " + std::to_string(kMaxCPUNums));
  }
  if (opts.action == "delete") return DeleteGroup(opts, host);
  return AddProcesses(opts, host);
}

}  // namespace orvane
