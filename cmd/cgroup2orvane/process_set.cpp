// Everything here is read as the invoking user, without sudo. Reading a file
// is kept apart from parsing it, so that parsing is tested on plain strings.
#include "cmd/cgroup2orvane/process_set.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "util/cgroup/proc_files.h"
#include "util/cgroup/texts.h"
#include "util/numtext/numtext.h"

namespace orvane {
namespace {

using errors::Error;
namespace texts = cgroup::texts;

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
errors::Result<std::string> ReadProcFile(const cgroup::Host& host, const std::string& path,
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
errors::Result<PidType> ValidPid(const std::string& pid_text, const cgroup::Host& host) {
  if (errors::Status status = host.stat("/proc/" + pid_text); cgroup::IsMissing(status)) {
    return Error{texts::kPidNotValid + status.error().text};
  }
  errors::Result<int64_t> pid = numtext::ParseDecimal(pid_text);
  if (!pid.ok()) return Error{texts::kPidNotValid + pid.error().text};
  return pid.value();
}

// A pid of the set, and what it is to the instance.
struct Found {
  PidType pid;
  const char* role;
};

// The members of `found`, known by their start times from here on. One that
// is gone already is left out. Refuses kernel threads: no instance has one.
errors::Result<std::vector<Member>> Identify(const std::vector<Found>& found,
                                             const cgroup::Host& host) {
  std::vector<Member> members;
  for (const Found& each : found) {
    errors::Result<std::optional<std::string>> stat = cgroup::ReadStat(host, each.pid);
    if (stat.ok() && !stat.value()) continue;
    const std::string text = stat.ok() ? *stat.value() : stat.error().text;
    const std::optional<cgroup::StatFields> fields = cgroup::ParseStat(text);
    if (!fields) return Error{texts::StatUnreadable(each.pid, text)};
    if (cgroup::IsKernelThread(fields->flags)) {
      return Error{texts::KernelThreadRefused(each.pid, each.role)};
    }
    members.push_back({each.pid, fields->start_time});
  }
  return members;
}

}  // namespace

errors::Result<std::vector<Member>> parsePidFromPidFile(const std::string& pidFile,
                                                        const cgroup::Host& host) {
  errors::Result<std::string> pid_text = ReadPidLine(pidFile);
  if (!pid_text.ok()) return pid_text.error();
  errors::Result<PidType> pid = ValidPid(pid_text.value(), host);
  if (!pid.ok()) return pid.error();
  // Moving init would move every service of the host with it.
  if (pid.value() == 1) return Error{texts::InitRefused(pidFile)};

  std::vector<Found> pidVec = {{pid.value(), "own process"}};
  errors::Result<std::vector<PidType>> childResult = getChildPidFromProc(pid.value(), host);
  if (!childResult.ok()) return childResult.error();
  for (PidType child : childResult.value())
    pidVec.push_back({child, "child"});

  errors::Result<PidType> parentPid = getParentPidFromProc(pid.value(), host);
  if (!parentPid.ok()) return parentPid.error();
  // Process 1 and the kernel's own starter (whose parent reads 0) are nobody's
  // instance: neither is ever moved.
  if (parentPid.value() != 1 && parentPid.value() != 0) {
    pidVec.push_back({parentPid.value(), "parent"});
  }
  return Identify(pidVec, host);
}

errors::Result<std::vector<PidType>> getChildPidFromProc(PidType pPid, const cgroup::Host& host) {
  const std::string path = cgroup::ProcPath(pPid, "/task/" + std::to_string(pPid) + "/children");
  errors::Result<std::string> text =
      ReadProcFile(host, path, texts::ChildrenFailed(std::to_string(pPid)));
  if (!text.ok()) return text.error();
  return ParseChildren(text.value());
}

errors::Result<PidType> getParentPidFromProc(PidType pid, const cgroup::Host& host) {
  const std::string failed = texts::ParentFailed(std::to_string(pid));
  errors::Result<std::string> text = ReadProcFile(host, cgroup::ProcPath(pid, "/stat"), failed);
  if (!text.ok()) return text.error();
  if (text.value().find('\n') == std::string::npos) return Error{failed + texts::kEndOfFile};

  const std::string ppid = cgroup::ParentField(text.value());
  errors::Result<int64_t> parent = numtext::ParseDecimal(ppid);
  if (!parent.ok()) {
    return Error{texts::ParentNotValid(std::to_string(pid), ppid) + parent.error().text};
  }
  return parent.value();
}

std::vector<PidType> ParseChildren(std::string_view text) {
  std::vector<PidType> children;
  for (size_t blank = text.find(' '); blank != std::string_view::npos; blank = text.find(' ')) {
    errors::Result<int64_t> child = numtext::ParseDecimal(text.substr(0, blank));
    if (child.ok()) children.push_back(child.value());
    text.remove_prefix(blank + 1);
  }
  return children;
}

}  // namespace orvane
