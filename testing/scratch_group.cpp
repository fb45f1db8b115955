// Scratch groups are made and removed as root, straight through the
// control-group files, independently of the tool under test.
#include "testing/scratch_group.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "util/host/lock.h"

namespace testing_support {
namespace {

constexpr long kCgroupSuperMagic = 0x27e0eb;

void MoveTasksToRoot(const std::string& group) {
  std::istringstream tasks(ReadAll(group + "/tasks"));
  for (std::string task; std::getline(tasks, task);) {
    std::ofstream(std::string(kCpuRoot) + "/tasks") << task << "\n";
  }
}

}  // namespace

std::optional<std::string> RealControllerUnavailable() {
  struct statfs fs {};
  if (::statfs(kCpuRoot, &fs) != 0 || fs.f_type != kCgroupSuperMagic) {
    return std::string("no cgroup v1 controller is mounted at ") + kCpuRoot;
  }
  if (::access((std::string(kCpuRoot) + "/cpu.shares").c_str(), F_OK) != 0) {
    return std::string(kCpuRoot) + " is not the CPU controller";
  }
  if (::geteuid() != 0) return std::string("the tests must run as root to set up and clean up");
  return std::nullopt;
}

std::string GroupPath(int port) {
  return std::string(kCpuRoot) + "/orvane_" + std::to_string(port);
}

void RemoveGroupTree(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    if (entry.is_directory(ec)) RemoveGroupTree(entry.path());
  }
  // Tasks that are still exiting keep the group busy for a moment.
  for (int attempt = 0; attempt < 500; ++attempt) {
    MoveTasksToRoot(path);
    if (::rmdir(path.c_str()) == 0 || errno != EBUSY) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ScratchGroup::ScratchGroup(int port) : path(GroupPath(port)) {
  // Not the tool's own lock for the port, which the runs under test take.
  // Suites take turns on a port for as long as a suite may run.
  const std::string folder = "/tmp/cgroup2orvane-test-ports." + std::to_string(::geteuid());
  ::mkdir(folder.c_str(), 0700);
  errors::Result<syserr::UniqueFd> held =
      host::LockExclusive(folder + "/" + std::to_string(port) + ".lock",
                          std::chrono::steady_clock::now() + std::chrono::minutes(30));
  if (!held.ok()) throw std::runtime_error(held.error().text);
  held_ = std::move(held.value());
  RemoveGroupTree(path);
}

bool ScratchGroup::Create() const { return ::mkdir(path.c_str(), 0755) == 0; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testing_support
