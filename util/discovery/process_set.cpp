// Everything here is read as the invoking user, without sudo. Reading a file
// is kept apart from parsing it, so that parsing is tested on plain strings.
#include "util/discovery/process_set.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "util/discovery/stat_read.h"
#include "util/discovery/texts.h"
#include "util/numtext/numtext.h"
#include "util/proc/proc_files.h"

namespace discovery {
namespace {

using errors::Error;

// The longest first line, newline included, that a pid file may have: a
// file that never ends must not keep the tool reading.
constexpr size_t kMaxPidLine = 65536;

// Reads up to the first newline and returns the text before it; "EOF" when
// the file ends first. Only what each read brings is searched, so the cost
// stays linear in what was read.
errors::Result<std::string> ReadFirstLine(int fd, const std::string& path) {
  std::string line;
  char buffer[4096];
  while (line.size() < kMaxPidLine) {
    const size_t wanted = std::min(sizeof buffer, kMaxPidLine - line.size());
    const ssize_t n = ::read(fd, buffer, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{syserr::PathErrorText("read", path, errno)};
    if (n == 0) return Error{texts::kEndOfFile};
    const std::string_view piece(buffer, static_cast<size_t>(n));
    const size_t newline = piece.find('\n');
    line.append(piece.substr(0, newline));
    if (newline != std::string_view::npos) return line;
  }
  return Error{texts::FirstLineTooLong(kMaxPidLine)};
}

// The whole of a /proc file; a failure's text follows `failed`.
errors::Result<std::string> ReadProcFile(const host::Queries& host, const std::string& path,
                                         const std::string& failed) {
  errors::Result<std::string> text = host.read_file(path);
  if (!text.ok()) return Error{failed + text.error().text};
  return text;
}

// The first line of the pid file, without its newline.
errors::Result<std::string> ReadPidLine(const std::string& pidFile) {
  int err = 0;
  syserr::UniqueFd file(syserr::OpenForReading(pidFile, &err));
  if (file.get() < 0) {
    return Error{texts::kOpenPidFileFailed + syserr::PathErrorText("open", pidFile, err)};
  }
  errors::Result<std::string> line = ReadFirstLine(file.get(), pidFile);
  if (!line.ok()) return Error{texts::kReadPidFileFailed + line.error().text};
  return line;
}

// The pid text must name an entry of /proc exactly as written, so a sign,
// leading zeros or blanks that the conversion would accept are turned away.
errors::Result<PidType> ValidPid(const std::string& pid_text, const host::Queries& host) {
  if (errors::Status status = host.stat("/proc/" + pid_text); host::IsMissing(status)) {
    return Error{texts::PidNotInProc(pid_text, status.error().number)};
  }
  errors::Result<int64_t> pid = numtext::ParseDecimal(pid_text);
  if (!pid.ok()) return Error{texts::kPidNotValid + pid.error().text};
  return pid.value();
}

// A pid of the set, what it is to the instance, and what is known of it
// already.
struct Found {
  PidType pid;
  const char* role;
  // A child's parent, to be confirmed from the child's own stat line: a
  // child that exits while the set is read may leave its pid to another
  // process.
  std::optional<PidType> parent;
  // The stat line read already, if any.
  std::optional<std::string> stat;
};

// The stat line of `each`: the one read already, or a new read; none when
// the process is gone.
errors::Result<std::optional<std::string>> StatOf(const Found& each, const host::Queries& host) {
  if (each.stat) return each.stat;
  return ReadStat(host, each.pid);
}

// Whether the stat line of a child names another parent: its pid changed
// hands while the set was read.
bool NotAChildAnyMore(const Found& each, const proc::StatFields& fields) {
  return each.parent && fields.parent != std::to_string(*each.parent);
}

// The members of `found`, known by their start times from here on. One that
// is gone or has ended already is left out. Refuses kernel threads: no
// instance has one.
errors::Result<std::vector<Member>> Identify(const std::vector<Found>& found,
                                             const host::Queries& host) {
  std::vector<Member> members;
  for (const Found& each : found) {
    errors::Result<std::optional<std::string>> stat = StatOf(each, host);
    if (stat.ok() && !stat.value()) continue;
    const std::string text = stat.ok() ? *stat.value() : stat.error().text;
    const std::optional<proc::StatFields> fields = proc::ParseStat(text);
    if (!fields) return Error{texts::StatUnreadable(each.pid, text)};
    if (NotAChildAnyMore(each, *fields) || proc::HasEnded(fields->state)) continue;
    if (proc::IsKernelThread(fields->flags)) {
      return Error{texts::KernelThreadRefused(each.pid, each.role)};
    }
    members.push_back({each.pid, fields->start_time});
  }
  return members;
}

// The stat line of the instance's own process, read once for its parent and
// its start time.
errors::Result<std::string> ReadOwnStat(PidType pid, const host::Queries& host) {
  const std::string failed = texts::ParentFailed(std::to_string(pid));
  errors::Result<std::string> text = ReadProcFile(host, proc::ProcPath(pid, "/stat"), failed);
  if (!text.ok()) return text.error();
  if (text.value().find('\n') == std::string::npos) return Error{failed + texts::kEndOfFile};
  return text;
}

// The parent in the stat line `stat` of process `pid`.
errors::Result<PidType> ParentInStat(PidType pid, const std::string& stat) {
  const std::string ppid = proc::ParentField(stat);
  errors::Result<int64_t> parent = numtext::ParseDecimal(ppid);
  if (!parent.ok()) {
    return Error{texts::ParentNotValid(std::to_string(pid), ppid) + parent.error().text};
  }
  return parent.value();
}

// The pids that the children files of every thread of `parent` list; none
// when they cannot be read.
std::vector<PidType> ChildrenOfEveryThread(PidType parent, const host::Queries& host) {
  std::vector<PidType> children;
  errors::Result<std::vector<std::string>> threads = host.list_dir(proc::ProcPath(parent, "/task"));
  if (!threads.ok()) return children;
  for (const std::string& thread : threads.value()) {
    errors::Result<std::string> text =
        host.read_file(proc::ProcPath(parent, "/task/" + thread + "/children"));
    if (!text.ok()) continue;
    for (PidType child : proc::ParseChildren(text.value()))
      children.push_back(child);
  }
  return children;
}

// `child` with its start time, while it is alive and still `parent`'s.
std::optional<Member> LiveChild(PidType child, PidType parent, const host::Queries& host) {
  const std::optional<proc::StatFields> fields = LiveStat(host, child);
  if (!fields || fields->parent != std::to_string(parent)) return std::nullopt;
  return Member{child, fields->start_time};
}

// Every live descendant of `instance`. Each is some process's child by its
// own stat line, so the walk follows a tree and ends.
std::vector<Member> LiveDescendants(PidType instance, const host::Queries& host) {
  std::vector<Member> found;
  std::vector<PidType> parents = {instance};
  while (!parents.empty()) {
    const PidType parent = parents.back();
    parents.pop_back();
    for (PidType child : ChildrenOfEveryThread(parent, host)) {
      if (std::optional<Member> member = LiveChild(child, parent, host)) {
        found.push_back(*member);
        parents.push_back(child);
      }
    }
  }
  return found;
}

// The instance's pid, from the pid file, and the set parsePidFromPidFile
// returns.
struct Discovered {
  PidType instance = 0;
  std::vector<Member> set;
};

errors::Result<Discovered> Discover(const std::string& pidFile, const host::Queries& host) {
  errors::Result<std::string> pid_text = ReadPidLine(pidFile);
  if (!pid_text.ok()) return pid_text.error();
  errors::Result<PidType> pid = ValidPid(pid_text.value(), host);
  if (!pid.ok()) return pid.error();
  // Moving init would move every service of the host with it.
  if (pid.value() == 1) return Error{texts::InitRefused(pidFile)};

  errors::Result<std::vector<PidType>> childResult = getChildPidFromProc(pid.value(), host);
  if (!childResult.ok()) return childResult.error();
  errors::Result<std::string> own_stat = ReadOwnStat(pid.value(), host);
  if (!own_stat.ok()) return own_stat.error();
  errors::Result<PidType> parentPid = ParentInStat(pid.value(), own_stat.value());
  if (!parentPid.ok()) return parentPid.error();

  std::vector<Found> pidVec = {{pid.value(), "own process", std::nullopt, own_stat.value()}};
  for (PidType child : childResult.value())
    pidVec.push_back({child, "child", pid.value(), std::nullopt});
  // Process 1 and the kernel's own starter (whose parent reads 0) are nobody's
  // instance: neither is ever moved.
  if (parentPid.value() != 1 && parentPid.value() != 0) {
    pidVec.push_back({parentPid.value(), "parent", std::nullopt, std::nullopt});
  }
  errors::Result<std::vector<Member>> set = Identify(pidVec, host);
  if (!set.ok()) return set.error();
  return Discovered{pid.value(), std::move(set.value())};
}

}  // namespace

errors::Result<std::vector<Member>> parsePidFromPidFile(const std::string& pidFile,
                                                        const host::Queries& host) {
  errors::Result<Discovered> found = Discover(pidFile, host);
  if (!found.ok()) return found.error();
  return std::move(found.value().set);
}

errors::Result<std::vector<Member>> InstanceTree(const std::string& pidFile,
                                                 const host::Queries& host) {
  errors::Result<Discovered> found = Discover(pidFile, host);
  if (!found.ok()) return found.error();
  std::vector<Member> tree = std::move(found.value().set);
  for (const Member& descendant : LiveDescendants(found.value().instance, host)) {
    if (std::ranges::none_of(tree, [&](const Member& m) { return m.pid == descendant.pid; })) {
      tree.push_back(descendant);
    }
  }
  return tree;
}

errors::Result<std::vector<PidType>> getChildPidFromProc(PidType pPid, const host::Queries& host) {
  const std::string path = proc::ProcPath(pPid, "/task/" + std::to_string(pPid) + "/children");
  errors::Result<std::string> text =
      ReadProcFile(host, path, texts::ChildrenFailed(std::to_string(pPid)));
  if (!text.ok()) return text.error();
  return proc::ParseChildren(text.value());
}

errors::Result<PidType> getParentPidFromProc(PidType pid, const host::Queries& host) {
  errors::Result<std::string> stat = ReadOwnStat(pid, host);
  if (!stat.ok()) return stat.error();
  return ParentInStat(pid, stat.value());
}

}  // namespace discovery
