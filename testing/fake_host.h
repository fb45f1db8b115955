// Test support: a machine made of fakes for the host seam. Shell lines are
// recorded instead of run, status queries are answered from a table, and
// standard error is kept as text, so "add" and "delete" run in-process
// without root or a CPU controller.
#ifndef TESTING_FAKE_HOST_H_
#define TESTING_FAKE_HOST_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/cgroup/host.h"
#include "util/syserr/syserr.h"

namespace testing_support {

// Keeps everything written.
class StringOutput : public syserr::Output {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

class FakeHost {
 public:
  // The shell lines of every step, in order.
  std::vector<std::string> lines;
  // "stat <path>", "read <path>", "list <path>", "lock <path>" and
  // "step <line>", in the order they came.
  std::vector<std::string> events;
  // The first step whose line holds this fails with "exit status 1".
  std::string fail_on;
  // Status query results by path; every other path is present.
  std::map<std::string, int> stat_errors;
  // The file system at every path; -1 says it cannot be told.
  int64_t fs_type = 0x01021994;  // a tmpfs, as on a host with cgroup v1
  // Files and directories by path; any other path is missing.
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<std::string>> dirs;
  int64_t logical_cpus = 8;
  StringOutput err;

  // The seam, wired to this object; valid while it lives.
  cgroup::Host Host();
};

}  // namespace testing_support

#endif  // TESTING_FAKE_HOST_H_
