// cgroup2orvane-sudoers: writes, to standard output, the sudoers drop-in
// that lets ONE account run, as root and without a password, exactly the
// lines cgroup2orvane runs and nothing else; with --install, as root, puts
// it in place itself. Only here is anything written and the status chosen:
// 0 done, 1 a value refused (nothing written), 2 a malformed command line.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "cmd/cgroup2orvane-sudoers/drop_in.h"
#include "cmd/cgroup2orvane-sudoers/host.h"
#include "cmd/cgroup2orvane-sudoers/install.h"
#include "cmd/cgroup2orvane-sudoers/options.h"
#include "cmd/cgroup2orvane-sudoers/request.h"
#include "util/syserr/syserr.h"

namespace {

// "cgroup2orvane-sudoers: ", `text` and `end`.
std::string Message(std::string_view text, std::string_view end) {
  std::string message = sudoers::kProgram;
  message.append(": ").append(text).append(end);
  return message;
}

int Refuse(syserr::Output& err, const errors::Error& why) {
  err.Write(Message(why.text, "; nothing was written\n"));
  return 1;
}

int Emit(syserr::Output& out, syserr::Output& err, std::string_view text) {
  out.Write(text);
  if (out.FirstError() == 0) return 0;
  std::string why = "cannot write to standard output: ";
  err.Write(Message(why.append(syserr::ErrnoText(out.FirstError())), "\n"));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Started with a standard descriptor closed, a file opened later would
  // otherwise take in what is meant for it.
  if (!syserr::ReserveStandardDescriptors()) return 1;
  syserr::FdOutput out(STDOUT_FILENO);
  syserr::Output& err = syserr::StandardError();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  const errors::Result<sudoers::Options> options = sudoers::ParseOptions(args);
  if (!options.ok()) {
    err.Write(Message(options.error().text, "\n"));
    err.Write(sudoers::Usage());
    return 2;
  }
  if (options.value().help) return Emit(out, err, sudoers::Usage());
  const errors::Result<sudoers::Request> request =
      sudoers::Settle(options.value(), sudoers::ThisHost());
  if (!request.ok()) return Refuse(err, request.error());
  const errors::Result<std::string> text = sudoers::DropIn(request.value());
  if (!text.ok()) return Refuse(err, text.error());
  if (!request.value().install) return Emit(out, err, text.value());
  const errors::Result<std::string> installed =
      sudoers::Install(request.value().account, text.value());
  if (!installed.ok()) return Refuse(err, installed.error());
  return Emit(out, err, Message("installed " + installed.value(), "\n"));
}
