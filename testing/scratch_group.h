// Test support: CPU groups on the host's real controller that belong to the
// tests (ports 61000 to 61999), and their removal even when a test fails.
#ifndef TESTING_SCRATCH_GROUP_H_
#define TESTING_SCRATCH_GROUP_H_

#include <optional>
#include <string>

#include "util/syserr/syserr.h"

namespace testing_support {

constexpr char kCpuRoot[] = "/sys/fs/cgroup/cpu";

// Why the real controller cannot be used here, or nothing when it can: a
// cgroup v1 CPU controller at /sys/fs/cgroup/cpu, and root to clean up.
std::optional<std::string> RealControllerUnavailable();

// The group directory that the tool uses for `port`.
std::string GroupPath(int port);

// Moves the tasks of the group and of every group below it back to the root
// group and removes them all. Does nothing when the group does not exist.
void RemoveGroupTree(const std::string& path);

// Removes the group for `port` before and after a test, and holds the port
// in between: a second copy of the suite on the same host waits for it
// instead of removing the group under this one.
class ScratchGroup {
 public:
  explicit ScratchGroup(int port);
  ~ScratchGroup() { RemoveGroupTree(path); }
  ScratchGroup(const ScratchGroup&) = delete;
  ScratchGroup& operator=(const ScratchGroup&) = delete;
  // Creates the group directory, as root.
  bool Create() const;
  const std::string path;

 private:
  syserr::UniqueFd held_;
};

// The whole content of a file, or empty.
std::string ReadAll(const std::string& path);

}  // namespace testing_support

#endif  // TESTING_SCRATCH_GROUP_H_
