// cgroup2orvane-sudoers: writes, to standard output, the sudoers drop-in
// that lets ONE account run, as root and without a password, exactly the
// lines cgroup2orvane runs and nothing else; with --install, as root, puts
// it in place itself.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "cmd/cgroup2orvane-sudoers/driver.h"
#include "cmd/cgroup2orvane-sudoers/host.h"
#include "util/syserr/syserr.h"

int main(int argc, char** argv) {
  // A caller that ignores SIGCHLD would make the kernel reap sudo and visudo
  // before their status could be read.
  struct sigaction child_default {};
  child_default.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &child_default, nullptr);
  // Started with a standard descriptor closed, a file opened later would
  // otherwise take in what is meant for it.
  if (!syserr::ReserveStandardDescriptors()) return 1;
  syserr::FdOutput out(STDOUT_FILENO);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return sudoers::Run(args, sudoers::ThisHost(), out, syserr::StandardError());
}
