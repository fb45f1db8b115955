// The driver owns the run: it reads the options, finds the processes, picks
// and prepares the controller and runs one operation. It alone writes the
// run's messages and picks the exit status; nothing below it ends the process.
#include "cmd/cgroup2orvane/driver.h"

#include <memory>
#include <optional>

#include "util/caps/lines.h"
#include "util/cgroup/controller_factory.h"
#include "util/discovery/process_set.h"
#include "util/flag/flag.h"
#include "util/host/changes.h"
#include "util/port/port.h"

namespace orvane {
namespace {

using cgroup::CPUSettings;
using cgroup::Member;

constexpr int kFailure = 1;
constexpr int kBadCommandLine = 2;

// EXACT BYTES, as callers' scripts match it ("need to be specified"
// included): never correct it.
constexpr char kActionNeeded[] = "-action need to be specified, add or delete";

void DefineOptions(flag::FlagSet* flags, Options* opts) {
  flags->StringVar(&opts->resource_type, "resource_type", "cpu", "resource controller type");
  flags->StringVar(&opts->port, "port", "", "instance port");
  flags->StringVar(&opts->pidFile, "pidFile", "", "instance pid file path");
  flags->Int64Var(&opts->cpu_nums, "cpu_nums", 1,
                  "cpu resources reserving account, 1 means one cpu cores");
  flags->StringVar(&opts->control_mode, "control_mode", "quota",
                   "resource control type, share or quota");
  flags->StringVar(&opts->action, "action", "", "'add' or 'delete' cgroup related to the port");
  flags->Int64Var(&opts->cpu_period, "cpu_period", caps::kPeriodUs,
                  "cfs period in microseconds, 1000 to 1000000");
  flags->Int64Var(&opts->cpu_burst, "cpu_burst", 0,
                  "cpus of burst, 0 to cpu_nums: quota unused earlier that a period may spend");
}

int FailWith(syserr::Output& err, const std::string& line) {
  err.Write(line + "\n");
  return kFailure;
}

// What a failed step relayed, the error's line, then its advice on a line of
// its own.
int FailWith(syserr::Output& err, const errors::Error& error) {
  err.Write(error.relayed);
  err.Write(error.text + "\n" + (error.advice.empty() ? "" : error.advice + "\n"));
  return kFailure;
}

// The lines of what a run passed over, each on a line of its own.
void TellPassedOver(syserr::Output& err, const cgroup::PassedOver& passed_over) {
  for (const std::string& line : passed_over)
    err.Write(line + "\n");
}

int ReportOutcome(syserr::Output& err, const errors::Status& outcome) {
  return outcome.ok() ? 0 : FailWith(err, outcome.error());
}

// `port` is none for a port text that is not a port: the controller factory
// refuses it, after the controller kind.
int DeleteGroup(const Options& opts, const std::optional<port::Port>& port,
                const CPUSettings& settings, const cgroup::Host& host) {
  auto controller = cgroup::NewCGroupOps(opts.resource_type, port, settings, host);
  if (!controller.ok()) return FailWith(*host.err, controller.error());
  // Runs for one port take turns, each working on the state it finds.
  errors::Result<syserr::UniqueFd> lock = host::LockFor(host, port->text());
  if (!lock.ok()) return FailWith(*host.err, lock.error());
  cgroup::PassedOver passed_over;
  const errors::Status outcome = controller.value()->RemoveHierarchy({}, &passed_over);
  // A failed step's bytes come first: the marks passed over are told once
  // the run has looked at them all.
  if (!outcome.ok()) host.err->Write(outcome.error().relayed);
  TellPassedOver(*host.err, passed_over);
  if (outcome.ok()) return 0;
  errors::Error told = outcome.error();
  told.relayed.clear();
  return FailWith(*host.err, told);
}

int AddProcesses(const Options& opts, const std::optional<port::Port>& port,
                 const CPUSettings& settings, const cgroup::Host& host) {
  // Taken before the pid file is read, so that a run waiting for another
  // finds the processes as they are when its own lines run. A port that
  // cannot name a lock is refused below, before any line.
  errors::Result<syserr::UniqueFd> lock = syserr::UniqueFd();
  if (port) lock = host::LockFor(host, port->text());
  if (!lock.ok()) return FailWith(*host.err, lock.error());
  // The processes are found before anything else is judged, so a bad pid file
  // is reported ahead of a bad controller kind, port or action.
  errors::Result<std::vector<Member>> pidVec = discovery::parsePidFromPidFile(opts.pidFile, host);
  if (!pidVec.ok()) {
    host.err->Write(pidVec.error().text);
    return kFailure;
  }
  auto controller = cgroup::NewCGroupOps(opts.resource_type, port, settings, host);
  if (!controller.ok()) return FailWith(*host.err, controller.error());
  if (opts.action != "add") return FailWith(*host.err, kActionNeeded);
  cgroup::PassedOver passed_over;
  const errors::Status outcome = controller.value()->AddHierarchy(pidVec.value(), &passed_over);
  // What was passed over is told first: it was passed over before any step
  // that failed ran.
  TellPassedOver(*host.err, passed_over);
  return ReportOutcome(*host.err, outcome);
}

}  // namespace

cgroup::ControlMode parseControlMode(const std::string& text) {
  return text == "quota" ? cgroup::ControlMode::TypeCPUQuotaMode
                         : cgroup::ControlMode::TypeCPUShareMode;
}

int Run(const std::vector<std::string>& args, const cgroup::Host& host) {
  syserr::Output& err = *host.err;
  const std::string program = args.empty() ? "" : args[0];
  Options opts;
  flag::FlagSet flags;
  DefineOptions(&flags, &opts);

  const flag::ParseOutcome parsed =
      flags.Parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (parsed.kind == flag::ParseOutcome::kHelp) {
    err.Write(flags.Usage(program));
    return 0;
  }
  if (!parsed.ok()) {
    err.Write(parsed.message + "\n" + flags.Usage(program));
    return kBadCommandLine;
  }
  if (flags.SetCount() < 3) {
    err.Write(flags.Listing());
    return kFailure;
  }
  // Computed once, before anything is read: a -cpu_nums too large for the
  // arithmetic is refused first.
  errors::Result<CPUSettings> settings =
      cgroup::InitCGroupsCPUOps(opts.cpu_nums, parseControlMode(opts.control_mode),
                                host.logical_cpus, opts.cpu_period, opts.cpu_burst);
  if (!settings.ok()) return FailWith(err, settings.error());
  // The port is checked once, here; a text that is no port is refused only
  // after the controller kind, and for "add" after the pid file too.
  const std::optional<port::Port> port = port::Port::Parse(opts.port);
  if (opts.action == "delete") return DeleteGroup(opts, port, settings.value(), host);
  return AddProcesses(opts, port, settings.value(), host);
}

}  // namespace orvane
