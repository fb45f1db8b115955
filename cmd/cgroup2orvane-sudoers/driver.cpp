// Only here is anything written and the status chosen.
#include "cmd/cgroup2orvane-sudoers/driver.h"

#include <string_view>

#include "cmd/cgroup2orvane-sudoers/drop_in.h"
#include "cmd/cgroup2orvane-sudoers/install.h"
#include "cmd/cgroup2orvane-sudoers/options.h"

namespace sudoers {
namespace {

// "cgroup2orvane-sudoers: ", `text` and `end`.
std::string Message(std::string_view text, std::string_view end) {
  // kProgram is copied into a string of its own so that the parts can be appended to it.
  std::string message = kProgram;
  message.append(": ").append(text).append(end);
  return message;
}

// Gives the 1 that Run returns as exit status. Run calls it only ahead of Emit, so standard output
// has had nothing yet.
int Refuse(syserr::Output& err, const errors::Error& why) {
  err.Write(Message(why.text, "; nothing was written\n"));
  return 1;
}

int Emit(syserr::Output& out, syserr::Output& err, std::string_view text) {
  out.Write(text);
  // The outcome of the write is read back here, 0 meaning no failure, so that a full disk gives
  // status 1 and a message.
  if (out.FirstError() == 0) return 0;
  std::string why = "cannot write to standard output: ";
  err.Write(Message(why.append(syserr::ErrnoText(out.FirstError())), "\n"));
  return 1;
}

}  // namespace

int Run(const std::vector<std::string>& args, const HostFacts& host, syserr::Output& out,
        syserr::Output& err) {
  const errors::Result<Options> options = ParseOptions(args);
  if (!options.ok()) {
    err.Write(Message(options.error().text, "\n"));
    err.Write(Usage());
    return 2;
  }
  // Help goes ahead of Settle, so it needs no account and asks the host nothing.
  if (options.value().help) return Emit(out, err, Usage());
  const errors::Result<Request> request = Settle(options.value(), host);
  if (!request.ok()) return Refuse(err, request.error());
  // The text is rendered whole before any of it is written, so a refused line leaves no half
  // drop-in on `out`.
  const errors::Result<std::string> text = DropIn(request.value());
  if (!text.ok()) return Refuse(err, text.error());
  if (!request.value().install) return Emit(out, err, text.value());
  const errors::Result<std::string> installed = Install(request.value().account, text.value());
  if (!installed.ok()) return Refuse(err, installed.error());
  std::string said = "installed ";
  return Emit(out, err, Message(said.append(installed.value()), "\n"));
}

}  // namespace sudoers
