// Test support: a machine made of fakes for the host seam. One world, a map
// from path to what is there, answers every query; shell lines are recorded
// instead of run; every query and step is logged in order; standard error is
// kept as text. So "add" and "delete" run in-process without root, a CPU
// controller or real processes.
#ifndef TESTING_FAKE_HOST_H_
#define TESTING_FAKE_HOST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/cgroup/cgroup_operate.h"
#include "util/cgroup/host.h"
#include "util/host/changes.h"
#include "util/host/queries.h"
#include "util/port/port.h"
#include "util/syserr/syserr.h"

namespace testing_support {

// Keeps everything written.
class StringOutput : public syserr::Output {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// The port `text` names, for a test's own fixed port; throws
// std::invalid_argument for a text that names none.
port::Port PortOf(const std::string& text);

// File-system types, as statfs names them.
inline constexpr int64_t kTmpfs = 0x01021994;
inline constexpr int64_t kCgroupV1 = 0x27e0eb;
inline constexpr int64_t kCgroupV2 = 0x63677270;

class FakeHost {
 public:
  // A directory: its names are the paths of the world right below it. A
  // mount point carries the type of the file system mounted there.
  struct Directory {
    int64_t fs_type = 0;
  };
  // What is at a path: an error number that every query of it fails with,
  // the text of a file, or a directory.
  using Entry = std::variant<int, std::string, Directory>;

  // A cgroup v1 host: "/" an ext4, /sys/fs/cgroup a tmpfs with the v1 CPU
  // controller at /sys/fs/cgroup/cpu; 8 logical CPUs; nothing else.
  FakeHost();
  ~FakeHost();
  // Not copyable: the seam it hands out points back at this object.
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The world. A path below one in it is a directory; any other path not in
  // it is missing (ENOENT) to every query. A path is on the file system of
  // the nearest mount point at or above it. A path with an error number also
  // fails the lock at that path; the mark folder's check fails only for one
  // with an error number. A mark line's mark is a file of the world, root's,
  // and the rm of a mark takes it out, unless the line fails. A mark is read
  // as any file of it, and refused as the tool refuses one that is not
  // root's.
  std::map<std::string, Entry> world;
  // The owner of each path of the world that is not root's.
  std::map<std::string, uid_t> owners;
  // The shell lines of every step, in order.
  std::vector<std::string> lines;
  // Every step whose line holds this fails with "exit status 1", and with
  // this advice.
  std::string fail_on;
  std::string fail_advice;
  // Whether each line of the tool's (but one that fails) changes the world
  // as it would on a host: a group's mkdir makes it and its rmdir removes
  // it, set-property makes the unit's folder of property files and a file
  // for each property, and each rm removes its file.
  bool lines_take_effect = false;
  // Called with each step's line, after the line took effect.
  std::function<void(const std::string& line)> on_step;
  // The host's CPU count, as Queries() hands it out.
  int64_t logical_cpus = 8;
  // The systemd version its systemctl tells, none for one that tells none.
  std::optional<int64_t> systemd_version = 252;
  // The folder of the locks, as Changes() hands it out.
  static constexpr char kLockFolder[] = "/run/lock/cgroup2orvane.test";
  // The line that writes `text`, a mark's, as `unit`'s mark.
  static std::string MarkLine(const std::string& unit, const std::string& text);
  StringOutput err;

  // "stat <path>", "statfs <path>", "read <path>", "list <path>",
  // "lock <path>", "unlock <path>", "markfolder <path>", "systemd version"
  // and "step <line>", in the order they came.
  // A lock's release is noticed at the next query, or here.
  const std::vector<std::string>& Events();

  // Makes this a host with only the unified hierarchy, systemd running.
  void Unified();
  // Makes this a host with only the unified hierarchy and no systemd, whose
  // root has the controllers `controllers` and hands `delegated` to its
  // children (the texts of its two files).
  void UnifiedWithoutSystemd(const std::string& controllers, const std::string& delegated);
  // Adds process `pid` to /proc: its stat line names `parent`, the flags
  // `flags` and the start time StartTimeOf(pid), its main thread's children
  // file `children`, its cgroup file holds `cgroup` (none when empty).
  void AddProcess(int64_t pid, int64_t parent, const std::vector<int64_t>& children = {},
                  const std::string& cgroup = "", uint64_t flags = 0);
  // A stat line of the kernel's form for `pid`.
  static std::string StatLine(int64_t pid, int64_t parent, uint64_t flags, uint64_t start_time);
  // Gives `pid` to a new process: its stat line shows a later start time.
  void ReplaceProcess(int64_t pid);
  // Makes process `pid` a zombie: its stat line shows the state Z.
  void EndProcess(int64_t pid);
  // The start time AddProcess gives `pid`.
  static uint64_t StartTimeOf(int64_t pid);
  // The members for `pids`, as discovery finds the processes AddProcess made.
  static std::vector<cgroup::Member> Members(const std::vector<int64_t>& pids);
  // The kernel's flag for its own threads.
  static constexpr uint64_t kKernelThread = 0x00200000;

  // The seam, wired to this object; valid while it lives: its queries, its
  // changes, and both with standard error as the controllers take them.
  host::Queries Queries();
  host::Changes Changes();
  cgroup::Host Host();

 private:
  // The entry at `path`, logged as `op`; none when it is missing.
  const Entry* Look(const std::string& op, const std::string& path);
  void Log(const std::string& event);
  void NoteReleases();
  errors::Status Stat(const std::string& path);
  errors::Result<int64_t> FsType(const std::string& path);
  errors::Result<std::string> ReadFile(const std::string& path);
  errors::Result<std::vector<std::string>> ListDir(const std::string& path);
  errors::Result<syserr::UniqueFd> Lock(const std::string& path);
  errors::Status Step(const std::string& line);
  void TakeEffect(const std::string& line);
  errors::Status CheckMarkFolder(const std::string& path);
  errors::Result<std::string> ReadMark(const std::string& path);

  std::vector<std::string> events_;
  // Each lock handed out: its path and the read end of a pipe whose write
  // end is the lock's descriptor, so that its closing shows.
  std::vector<std::pair<std::string, int>> held_;
};

}  // namespace testing_support

#endif  // TESTING_FAKE_HOST_H_
