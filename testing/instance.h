// Test support: sample server instances, process trees that the tests start
// and end themselves, by pid.
#ifndef TESTING_INSTANCE_H_
#define TESTING_INSTANCE_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/subprocess.h"

namespace testing_support {

// A holder shell whose child is the sample instance (testing/sample_instance.sh)
// with sleeping children, its files in `dir`. Everything is in a process group
// of its own and is killed when the object goes.
class SampleInstance {
 public:
  SampleInstance(const TempDir& dir, int child_count);
  ~SampleInstance();
  SampleInstance(const SampleInstance&) = delete;
  SampleInstance& operator=(const SampleInstance&) = delete;

  pid_t holder = -1;
  pid_t instance = -1;
  std::vector<pid_t> children;
  std::string pid_file;
};

// One program started with `argv`, ended with SIGKILL when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid = -1;
};

// Waits until /proc shows `pid` with `pid`'s main thread past exec of a
// program named `comm_prefix` (bounded; false when it never does).
bool WaitForComm(pid_t pid, const std::string& comm_prefix);

// The pids of a file of decimal ids, one per line or separated by blanks.
std::vector<pid_t> ReadPids(const std::string& path);

}  // namespace testing_support

#endif  // TESTING_INSTANCE_H_
