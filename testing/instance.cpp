// Sample instances are real process trees; they are ended by pid and by
// their own process group, never by name.
#include "testing/instance.h"

#include "testing/scratch_group.h"
#include "util/syserr/syserr.h"

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

// Readiness, not timing: polls for up to a minute before giving up.
template <typename Ready>
bool WaitUntil(Ready ready) {
  for (int i = 0; i < 6000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void KillAndReap(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

SampleInstance::SampleInstance(const TempDir& dir, int child_count) {
  const std::string script = CGROUP2ORVANE_SOURCE_DIR "/testing/sample_instance.sh";
  pid_file = dir.path() + "/instance.pid";
  // Made before the fork: the child of a threaded process must not allocate.
  const std::string count = std::to_string(child_count);
  holder = ::fork();
  if (holder < 0) throw std::runtime_error("fork failed");
  if (holder == 0) {
    ::setpgid(0, 0);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    // "; exit 0" keeps the holder from exec'ing the instance in its place.
    ::execl("/bin/bash", "bash", "-c", R"(/bin/bash "$0" "$1"; exit 0)", script.c_str(),
            count.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(holder, holder);
  // One write fills the file, so it is complete once it is not empty.
  if (!WaitUntil([&] { return !ReadAll(pid_file).empty(); })) {
    throw std::runtime_error("sample instance did not start");
  }
  instance = ReadPids(pid_file).at(0);
  children = ReadPids(dir.path() + "/kids");
}

SampleInstance::~SampleInstance() {
  for (pid_t child : children)
    ::kill(child, SIGKILL);
  if (instance > 0) ::kill(instance, SIGKILL);
  ::kill(-holder, SIGKILL);
  KillAndReap(holder);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  // Made before the fork: the child of a threaded process must not allocate.
  std::vector<std::string> copy = argv;
  const std::vector<char*> args = syserr::PointersTo(copy);
  pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::execv(args[0], args.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() { KillAndReap(pid); }

bool WaitForComm(pid_t pid, const std::string& comm_prefix) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  return WaitUntil([&] { return ReadAll(path).starts_with(comm_prefix); });
}

std::vector<pid_t> ReadPids(const std::string& path) {
  std::istringstream text(ReadAll(path));
  std::vector<pid_t> pids;
  for (pid_t pid; text >> pid;)
    pids.push_back(pid);
  return pids;
}

}  // namespace testing_support
