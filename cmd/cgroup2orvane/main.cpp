// cgroup2orvane: puts a server instance's processes into a CPU control group
// named after its port ("add"), or empties and removes that group ("delete").
#include <string>
#include <vector>

#include "cmd/cgroup2orvane/driver.h"

int main(int argc, char** argv) {
  // Arguments are kept as bytes: a NUL cannot occur in them, anything else can.
  std::vector<std::string> args(argv, argv + argc);
  return orvane::Run(args, syserr::StandardError());
}
