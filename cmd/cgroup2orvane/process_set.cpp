// Everything here is read as the invoking user, without sudo. Reading a file
// is kept apart from parsing it, so that parsing is tested on plain strings.
#include "cmd/cgroup2orvane/process_set.h"

#include <unistd.h>

#include <cerrno>

#include "util/numtext/numtext.h"

namespace orvane {
namespace {

using syserr::Error;

// Reads the file to its end, or only until a newline has been read. Returns
// the text, or the error number of a failed read.
syserr::Result<std::string> ReadText(int fd, const std::string& path, bool first_line) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{syserr::PathErrorText("read", path, errno)};
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    if (first_line && text.find('\n') != std::string::npos) return text;
  }
}

std::string ProcPath(PidType pid, const std::string& tail) {
  return "/proc/" + std::to_string(pid) + tail;
}

// The whole of a /proc file; a failure's text follows `failed`.
syserr::Result<std::string> readProcFile(const std::string& path, const std::string& failed) {
  int err = 0;
  syserr::UniqueFd file(syserr::OpenForReading(path, &err));
  if (file.get() < 0) return Error{failed + syserr::PathErrorText("open", path, err)};
  syserr::Result<std::string> text = ReadText(file.get(), path, false);
  if (!text.ok()) return Error{failed + text.error().text};
  return text;
}

// The first line of the pid file, without its newline.
syserr::Result<std::string> readPidLine(const std::string& pidFile) {
  int err = 0;
  syserr::UniqueFd file(syserr::OpenForReading(pidFile, &err));
  if (file.get() < 0) {
    return Error{"open pid file faild: " + syserr::PathErrorText("open", pidFile, err)};
  }
  syserr::Result<std::string> text = ReadText(file.get(), pidFile, true);
  if (!text.ok()) return Error{"read pid file faild: " + text.error().text};
  const size_t newline = text.value().find('\n');
  if (newline == std::string::npos) return Error{"read pid file faild: EOF"};
  return text.value().substr(0, newline);
}

// The pid text must name an entry of /proc exactly as written, so a sign,
// leading zeros or blanks that the conversion would accept are turned away.
syserr::Result<PidType> validPid(const std::string& pidText) {
  const std::string proc = "/proc/" + pidText;
  if (int err = syserr::StatErrno(proc); err == ENOENT) {
    return Error{"pid is not valid: " + syserr::PathErrorText("stat", proc, err)};
  }
  syserr::Result<int64_t> pid = numtext::ParseDecimal(pidText);
  if (!pid.ok()) return Error{"pid is not valid: " + pid.error().text};
  return pid.value();
}

}  // namespace

syserr::Result<std::vector<PidType>> parsePidFromPidFile(const std::string& pidFile) {
  syserr::Result<std::string> pidText = readPidLine(pidFile);
  if (!pidText.ok()) return pidText.error();
  syserr::Result<PidType> pid = validPid(pidText.value());
  if (!pid.ok()) return pid.error();

  std::vector<PidType> pidVec = {pid.value()};
  syserr::Result<std::vector<PidType>> childResult = getChildPidFromProc(pid.value());
  if (!childResult.ok()) return childResult.error();
  pidVec.insert(pidVec.end(), childResult.value().begin(), childResult.value().end());

  syserr::Result<PidType> parentPid = getParentPidFromProc(pid.value());
  if (!parentPid.ok()) return parentPid.error();
  if (parentPid.value() != 1) pidVec.push_back(parentPid.value());
  return pidVec;
}

syserr::Result<std::vector<PidType>> getChildPidFromProc(PidType pPid) {
  const std::string path = ProcPath(pPid, "/task/" + std::to_string(pPid) + "/children");
  const std::string failed = "get children pid of " + std::to_string(pPid) + " failed: ";
  syserr::Result<std::string> text = readProcFile(path, failed);
  if (!text.ok()) return text.error();
  return ParseChildren(text.value());
}

syserr::Result<PidType> getParentPidFromProc(PidType pid) {
  const std::string path = ProcPath(pid, "/stat");
  const std::string failed = "get parent pid of " + std::to_string(pid) + " failed: ";
  syserr::Result<std::string> text = readProcFile(path, failed);
  if (!text.ok()) return text.error();
  if (text.value().find('\n') == std::string::npos) return Error{failed + "EOF"};

  const std::string ppid = ParentField(text.value());
  if (ppid == "1") return 1;
  syserr::Result<int64_t> parent = numtext::ParseDecimal(ppid);
  if (!parent.ok()) {
    return Error{std::to_string(pid) + " parent pid " + ppid +
                 " is not valid: " + parent.error().text};
  }
  return parent.value();
}

std::vector<PidType> ParseChildren(std::string_view text) {
  std::vector<PidType> children;
  for (size_t blank = text.find(' '); blank != std::string_view::npos; blank = text.find(' ')) {
    syserr::Result<int64_t> child = numtext::ParseDecimal(text.substr(0, blank));
    if (child.ok()) children.push_back(child.value());
    text.remove_prefix(blank + 1);
  }
  return children;
}

std::string ParentField(std::string_view stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return "";
  // After the name come " <state> <parent> ...".
  std::string_view rest = stat.substr(close + 1);
  if (!rest.starts_with(' ')) return "";
  const size_t state_end = rest.find(' ', 1);
  if (state_end == std::string_view::npos) return "";
  rest.remove_prefix(state_end + 1);
  return std::string(rest.substr(0, rest.find_first_of(" \n")));
}

}  // namespace orvane
