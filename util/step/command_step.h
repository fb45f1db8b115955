// The command step: the one way the tool changes the control-group tree. A
// shell line runs under /bin/bash -c; its output and error are captured
// together and relayed only when the step fails.
#ifndef UTIL_STEP_COMMAND_STEP_H_
#define UTIL_STEP_COMMAND_STEP_H_

#include <sys/types.h>

#include <functional>
#include <string>

#include "util/errors/errors.h"
#include "util/syserr/syserr.h"

namespace step {

// Runs `line` as /bin/bash -c line with standard input from /dev/null and one
// pipe for standard output and standard error, reads the pipe to its end and
// waits for the child. Returns nothing when the child exits with status 0.
// Otherwise returns the error, the capture byte for byte as what it relayed:
// "exit status N", "signal: <name>[ (core dumped)]", or the failed call and
// its error number's text ("fork/exec /bin/bash: ...", "open /dev/null: ...",
// "pipe2: ...", "wait: ...", "read: ..."); when sudo refused the line, with
// the advice of SudoRefusalAdvice for the running account.
errors::Status RunCommandStep(const std::string& line);

// Whether a step that exited with status 1 left `capture` because sudo
// refused its line for want of a password, as sudo does a line that no rule
// of the account's covers: every line of the capture is sudo's own, and the
// last is that refusal. The lines that sudo does run never write a line that
// begins with sudo's name.
bool IsSudoRefusal(const std::string& capture);

// The advice for a line that sudo refused `account`: the port or unit the
// line is for, and the cgroup2orvane-sudoers command that covers it.
std::string SudoRefusalAdvice(const std::string& line, const std::string& account);

// The name that `passwd`, a text in the form of /etc/passwd, gives to `uid`;
// empty when none of its lines does.
std::string AccountNameIn(const std::string& passwd, uid_t uid);

// "signal: " follows this in a step's error: the description of signal
// `sig`, or "signal N" for a number without one.
std::string SignalText(int sig);

// A command step as the controller operations call it; tests put a recorder
// in its place.
using CommandStep = std::function<errors::Status(const std::string& line)>;

}  // namespace step

#endif  // UTIL_STEP_COMMAND_STEP_H_
