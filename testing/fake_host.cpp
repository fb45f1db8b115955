// The fakes answer at once and change nothing outside the object. Each query
// answers from the world the way the system call would for what is there.
#include "testing/fake_host.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "util/caps/lines.h"
#include "util/caps/patterns.h"
#include "util/cgroup/service_cap.h"
#include "util/host/texts.h"
#include "util/port/port.h"

namespace testing_support {
namespace {

// Stands in for a host in memory: `world` maps sorted paths to a directory, a file's text or an
// error number, and the queries answer from that map. Queries(), Changes() and Host() wrap the
// methods in callbacks that point back at this object, so it must outlive them and stay where it
// is. Queries and steps go through Log(), which builds one ordered list of events, with lock
// releases slotted in. Step() matches a command line against the patterns in `caps` and edits
// `world` to suit, so later queries see the result. Tests fill `world` first, run the code, then
// compare Events() and `lines`.
errors::Error Failed(const std::string& op, const std::string& path, int err) {
  return errors::Error{syserr::PathErrorText(op, path, err), err};
}

// The error number of a missing or failing entry; 0 for one that is there.
int ErrorOf(const FakeHost::Entry* entry) {
  if (entry == nullptr) return ENOENT;
  if (const int* err = std::get_if<int>(entry)) return *err;
  return 0;
}

}  // namespace

port::Port PortOf(const std::string& text) {
  const std::optional<port::Port> port = port::Port::Parse(text);
  // Throwing here makes a mistyped port in a test fail with its text, before the empty optional is
  // dereferenced.
  if (!port) throw std::invalid_argument("not a port: " + text);
  return *port;
}

// The fields the tool reads are the parent (4), the flags (9) and the start
// time (22).
std::string FakeHost::StatLine(int64_t pid, int64_t parent, uint64_t flags, uint64_t start_time) {
  // The pid also fills fields 5 and 6. Twelve fillers follow the flags as fields 10 to 21, which
  // puts the start time at 22; adding or dropping one would shift it.
  return std::to_string(pid) + " (sample) S " + std::to_string(parent) + " " + std::to_string(pid) +
         " " + std::to_string(pid) + " 0 -1 " + std::to_string(flags) +
         " 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(start_time) + " 0 0\n";
}

FakeHost::FakeHost() {
  // FsType() climbs towards "/" until a directory has a type, so the root needs one for the climb
  // to end in an answer.
  world["/"] = Directory{.fs_type = 0xef53};  // ext4
  world["/sys/fs/cgroup"] = Directory{.fs_type = kTmpfs};
  world["/sys/fs/cgroup/cpu"] = Directory{.fs_type = kCgroupV1};
}

FakeHost::~FakeHost() {
  // Only the read ends are closed here; the write ends belong to the UniqueFd values that Lock()
  // returned.
  for (const auto& [path, fd] : held_)
    ::close(fd);
}

void FakeHost::Unified() {
  world.erase("/sys/fs/cgroup/cpu");
  world["/sys/fs/cgroup"] = Directory{.fs_type = kCgroupV2};
  world["/run/systemd/system"] = Directory{};
}

void FakeHost::UnifiedWithoutSystemd(const std::string& controllers, const std::string& delegated) {
  // Unified() adds the systemd folder, so it has to run before the erase below.
  Unified();
  world.erase("/run/systemd/system");
  world["/sys/fs/cgroup/cgroup.controllers"] = controllers;
  world["/sys/fs/cgroup/cgroup.subtree_control"] = delegated;
}

// Pid 42 gets 5042. AddProcess() and Members() both use this, so a member built here agrees with
// the stat file of the same pid.
uint64_t FakeHost::StartTimeOf(int64_t pid) { return 5000 + static_cast<uint64_t>(pid); }

std::vector<cgroup::Member> FakeHost::Members(const std::vector<int64_t>& pids) {
  std::vector<cgroup::Member> members;
  members.reserve(pids.size());
  for (int64_t pid : pids)
    members.push_back({pid, StartTimeOf(pid)});
  return members;
}

void FakeHost::ReplaceProcess(int64_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  // Pid 42 goes from 5042 to 5142, so a member noted earlier no longer matches, as when a pid is
  // reused. The parent becomes 1 and the flags 0; the children and cgroup entries stay.
  world[stat] = StatLine(pid, 1, 0, StartTimeOf(pid) + 100);
}

void FakeHost::EndProcess(int64_t pid) {
  // The process must have been added: at() throws for a missing path, and get() for an entry that
  // is not text.
  auto& stat = std::get<std::string>(world.at("/proc/" + std::to_string(pid) + "/stat"));
  // The match begins at the closing bracket, so two further on is the state letter. The search
  // relies on the S that StatLine() writes.
  stat[stat.find(") S ") + 2] = 'Z';
}

void FakeHost::AddProcess(int64_t pid, int64_t parent, const std::vector<int64_t>& children,
                          const std::string& cgroup, uint64_t flags) {
  const std::string proc = "/proc/" + std::to_string(pid);
  world[proc + "/stat"] = StatLine(pid, parent, flags, StartTimeOf(pid));
  std::string listed;
  // Children are only listed here; each needs its own AddProcess() to have a stat file.
  for (int64_t child : children)
    listed += std::to_string(child) + " ";
  world[proc + "/task/" + std::to_string(pid) + "/children"] = listed;
  if (!cgroup.empty()) world[proc + "/cgroup"] = cgroup;
}

const std::vector<std::string>& FakeHost::Events() {
  // A lock dropped after the last logged call would otherwise be absent from the list.
  NoteReleases();
  return events_;
}

void FakeHost::NoteReleases() {
  for (auto held = held_.begin(); held != held_.end();) {
    pollfd fd = {held->second, POLLIN, 0};
    // The read end reports a hang-up once the last copy of the write end is closed, which is how a
    // dropped lock is noticed. The zero timeout keeps the check from waiting.
    if (::poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP) != 0) {
      events_.push_back("unlock " + held->first);
      ::close(held->second);
      // erase() returns the next element, so the iterator advances by itself only in the other
      // branch.
      held = held_.erase(held);
    } else {
      ++held;
    }
  }
}

void FakeHost::Log(const std::string& event) {
  // Releases go in before the new event: a lock dropped before a stat is listed as "unlock", then
  // "stat".
  NoteReleases();
  events_.push_back(event);
}

const FakeHost::Entry* FakeHost::Look(const std::string& op, const std::string& path) {
  Log(op + " " + path);
  if (auto found = world.find(path); found != world.end()) return &found->second;
  static const Entry kImplied = Directory{};
  // A path is also there when something lies below it: "/run/systemd/system" implies "/run". The
  // trailing slash keeps "/ab" from implying "/a".
  const auto below = world.lower_bound(path + "/");
  if (below != world.end() && below->first.starts_with(path + "/")) return &kImplied;
  return nullptr;
}

errors::Status FakeHost::Stat(const std::string& path) {
  if (int err = ErrorOf(Look("stat", path)); err != 0) return Failed("stat", path, err);
  return {};
}

errors::Result<int64_t> FakeHost::FsType(const std::string& path) {
  if (int err = ErrorOf(Look("statfs", path)); err != 0) return Failed("statfs", path, err);
  // Directories without a type take that of the nearest one above: "/run/systemd" is tried, then
  // "/run", then "/". The max() keeps the leading slash on the last step, and the path must be
  // absolute for the climb to end.
  for (std::string at = path;; at = at.substr(0, std::max<size_t>(at.rfind('/'), 1))) {
    const auto found = world.find(at);
    const Directory* dir = found == world.end() ? nullptr : std::get_if<Directory>(&found->second);
    if (dir != nullptr && dir->fs_type != 0) return dir->fs_type;
    if (at == "/") return Failed("statfs", path, ENOENT);
  }
}

errors::Result<std::string> FakeHost::ReadFile(const std::string& path) {
  const Entry* entry = Look("read", path);
  if (int err = ErrorOf(entry); err != 0) return Failed("open", path, err);
  if (const std::string* text = std::get_if<std::string>(entry)) return *text;
  // Opening a directory to read succeeds on Linux and the read itself fails, hence "read" here and
  // "open" above.
  return Failed("read", path, EISDIR);
}

errors::Result<std::vector<std::string>> FakeHost::ListDir(const std::string& path) {
  const Entry* entry = Look("list", path);
  if (int err = ErrorOf(entry); err != 0) return Failed("open", path, err);
  if (!std::holds_alternative<Directory>(*entry)) return Failed("open", path, ENOTDIR);
  std::set<std::string> names;
  for (auto below = world.lower_bound(path + "/");
       below != world.end() && below->first.starts_with(path + "/"); ++below) {
    const std::string rest = below->first.substr(path.size() + 1);
    // Only the first part below the folder counts, and the set merges repeats: "/proc/42/stat" and
    // "/proc/42/cgroup" both list as "42" under "/proc".
    if (!rest.empty()) names.insert(rest.substr(0, rest.find('/')));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

errors::Result<syserr::UniqueFd> FakeHost::Lock(const std::string& path) {
  Log("lock " + path);
  auto found = world.find(path);
  // A path missing from the world can still be locked; only an entry holding an error number
  // refuses. A second lock on the same path does not wait for the first.
  if (found != world.end()) {
    if (int err = ErrorOf(&found->second); err != 0) return Failed("lock", path, err);
  }
  int ends[2];
  // Close-on-exec matters: a program started by the test would otherwise inherit the write end and
  // hide the release.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  held_.emplace_back(path, ends[0]);
  return syserr::UniqueFd(ends[1]);
}

namespace {

using caps::Hole;

std::string MarkPath(const std::string& unit) {
  return std::string(caps::kMarkFolder) + "/" + unit;
}

// The mark that `line` writes, as root would: its path and its text; none
// for a line that is not exactly a mark line of the tool's.
std::optional<std::pair<std::string, std::string>> MarkWritten(const std::string& line) {
  const std::optional<caps::Values> values = caps::Match(caps::kMarkWrite, line);
  if (!values) return std::nullopt;
  const std::optional<cgroup::CapMark> mark = cgroup::MarkOfValues(*values);
  if (!mark) return std::nullopt;
  return std::pair(MarkPath((*values)[Hole::kUnit]), cgroup::MarkText(*mark));
}

}  // namespace

std::string FakeHost::MarkLine(const std::string& unit, const std::string& text) {
  const std::optional<cgroup::CapMark> mark = cgroup::ParseMark(text);
  if (!mark) throw std::invalid_argument("not a mark: " + text);
  // Fills the same pattern that MarkWritten() matches, so a test can build the line that Step()
  // takes as writing this mark.
  return caps::SudoLine(caps::kMarkWrite, cgroup::MarkValues(unit, *mark));
}

// What a line of the description does to the world, when it is one.
void FakeHost::TakeEffect(const std::string& line) {
  using caps::Line;
  using caps::Values;
  const auto control = [](const Values& v) {
    return std::string(caps::kRuntimeControl) + "/" + v[Hole::kUnit] + ".d";
  };
  const auto units = [](const Values& v) {
    return std::string(caps::kRuntimeUnits) + "/" + v[Hole::kUnit] + ".d";
  };
  const auto group = [](const char* root) {
    // The inner function copies `root` because it is called from the tables after the outer one
    // has returned.
    return [root](const Values& v) {
      return std::string(root) + "/" + caps::GroupName(v[Hole::kPort]);
    };
  };
  const std::pair<const Line*, std::function<std::string(const Values&)>> made[] = {
      {&caps::kGroupMkdir, group(caps::kCPURoot)},
      {&caps::kUnifiedMkdir, group(caps::kCgroupMount)},
  };
  const std::pair<const Line*, std::function<std::string(const Values&)>> removed[] = {
      {&caps::kGroupRmdir, group(caps::kCPURoot)},
      {&caps::kUnifiedRmdir, group(caps::kCgroupMount)},
      {&caps::kPropertyRm,
       [&](const Values& v) { return control(v) + "/" + v[Hole::kPropertyFile]; }},
      {&caps::kPropertyRmdir, control},
      {&caps::kDropInRm,
       [&](const Values& v) { return units(v) + "/" + caps::DropInFileName(v[Hole::kPort]); }},
      {&caps::kDropInRmdir, units},
  };
  for (const auto& [kind, path] : made)
    if (const std::optional<Values> v = caps::Match(*kind, line)) world[path(*v)] = Directory{};
  // Removing a folder erases its own key only. Entries below it stay, and Look() would still imply
  // the folder from them.
  for (const auto& [kind, path] : removed)
    if (const std::optional<Values> v = caps::Match(*kind, line)) world.erase(path(*v));
  for (const cgroup::ServiceCapKind* kind : {&cgroup::kV1ServiceCap, &cgroup::kUnifiedServiceCap}) {
    if (const std::optional<Values> v = caps::Match(kind->burst_line, line)) {
      const std::string cgroup_path = (*v)[Hole::kSlices] + "/" + (*v)[Hole::kUnit];
      world[cgroup::BurstFile(*kind, cgroup_path)] = (*v)[Hole::kBurst] + "\n";
    }
  }
  if (const std::optional<Values> v = caps::Match(caps::kSetProperty, line)) {
    // The files go under the same control() folder that the kPropertyRm and kPropertyRmdir entries
    // erase from.
    world[control(*v)] = Directory{};
    for (const std::string& property : caps::PropertiesOf(*v))
      world[control(*v) + "/" + caps::PropertyFileName(property)] = "";
  }
}

errors::Status FakeHost::Step(const std::string& line) {
  Log("step " + line);
  lines.push_back(line);
  // Root writes the marks, and removes them, whoever runs the line.
  const bool fails = !fail_on.empty() && line.find(fail_on) != std::string::npos;
  // Mark lines change the world even when `lines_take_effect` is off, but a line set to fail
  // changes nothing.
  if (const auto mark = MarkWritten(line); mark && !fails) {
    world[mark->first] = mark->second;
    // The new mark is root's, so an owner set earlier must go or ReadMark() would still refuse it.
    owners.erase(mark->first);
  } else if (const auto unit = caps::Match(caps::kMarkRm, line); unit && !fails) {
    world.erase(MarkPath((*unit)[Hole::kUnit]));
  }
  if (lines_take_effect && !fails) TakeEffect(line);
  // The hook runs after the line's effects and before a failure is returned, so it sees the
  // changed world and is called for failing lines too.
  if (on_step) on_step(line);
  if (fails) {
    return errors::Error{"exit status 1", 0, fail_advice};
  }
  return {};
}

errors::Status FakeHost::CheckMarkFolder(const std::string& path) {
  // A folder the world does not name is taken as the package makes it.
  const std::string folder = path.substr(0, path.rfind('/'));
  const Entry* entry = Look("markfolder", folder);
  if (const int* err = entry == nullptr ? nullptr : std::get_if<int>(entry)) {
    // The event names the folder, while the error names the mark's own path.
    return Failed("mark", path, *err);
  }
  return {};
}

// As the tool's read: a mark of another account's is refused on its status,
// before a byte of it is read.
errors::Result<std::string> FakeHost::ReadMark(const std::string& path) {
  const auto owner = owners.find(path);
  // An owner counts only while the mark exists. A refused mark returns without reaching
  // ReadFile(), so no "read" event is logged for it.
  if (owner == owners.end() || !world.contains(path)) return ReadFile(path);
  return errors::Error{
      host::texts::ToolFileRefused("mark", path, host::texts::ToolFolderOwner(owner->second)),
      EPERM};
}

host::Queries FakeHost::Queries() {
  return host::Queries{
      .stat = [this](const std::string& path) { return Stat(path); },
      .fs_type = [this](const std::string& path) { return FsType(path); },
      .read_file = [this](const std::string& path) { return ReadFile(path); },
      .list_dir = [this](const std::string& path) { return ListDir(path); },
      .read_mark = [this](const std::string& path) { return ReadMark(path); },
      .mark_folder = caps::kMarkFolder,
      .systemd_version =
          [this] {
            // Asking for the version is logged like the other queries, and the member is read at
            // the time of the call, so a test may change it after Queries().
            Log("systemd version");
            return systemd_version;
          },
      .logical_cpus = logical_cpus,
  };
}

host::Changes FakeHost::Changes() {
  return host::Changes{
      .step = [this](const std::string& line) { return Step(line); },
      .lock = [this](const std::string& path,
                     std::chrono::steady_clock::time_point /*deadline*/) { return Lock(path); },
      .lock_folder = kLockFolder,
      .check_mark_folder = [this](const std::string& path) { return CheckMarkFolder(path); },
  };
}

cgroup::Host FakeHost::Host() { return cgroup::Host{Queries(), Changes(), &err}; }

}  // namespace testing_support
