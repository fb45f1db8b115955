// Spawning is done with posix_spawn and file actions, so that nothing but the
// three standard descriptors reaches the privileged child.
#include "util/step/command_step.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/caps/lines.h"
#include "util/port/port.h"
#include "util/step/texts.h"

namespace step {
namespace {

constexpr char kShell[] = "/bin/bash";

// How a step ended, kept apart by cause until it becomes text.
struct StepOutcome {
  enum Kind { kSucceeded, kNotStarted, kWaitFailed, kExited, kSignaled, kReadFailed };
  Kind kind = kSucceeded;
  std::string call;  // the failed call, for kNotStarted
  int number = 0;    // error number, exit status or signal number
  bool core_dumped = false;
};

}  // namespace

std::string SignalText(int sig) {
  if (sig >= 1 && sig <= static_cast<int>(std::size(texts::kSignalNames))) {
    return texts::kSignalNames[sig - 1];
  }
  return texts::UnnamedSignal(sig);
}

namespace {

std::string OutcomeText(const StepOutcome& outcome) {
  switch (outcome.kind) {
    case StepOutcome::kSucceeded: return "";
    case StepOutcome::kNotStarted: return texts::CallFailed(outcome.call, outcome.number);
    case StepOutcome::kWaitFailed: return texts::CallFailed(texts::kWaitCall, outcome.number);
    case StepOutcome::kExited: return texts::ExitStatus(outcome.number);
    case StepOutcome::kSignaled:
      return texts::Signaled(SignalText(outcome.number), outcome.core_dumped);
    case StepOutcome::kReadFailed: return texts::CallFailed(texts::kReadCall, outcome.number);
  }
  return "";
}

// A descriptor that lands on 0, 1 or 2 (when the tool was started with one of
// them closed) would be overwritten by the child's own set-up; move it up.
bool KeepAboveStandard(syserr::UniqueFd* fd) {
  if (fd->get() > STDERR_FILENO) return true;
  int moved = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  fd->Reset(moved);
  return true;
}

// The environment with each name once: at its first place, with its last value.
std::vector<std::string> DedupedEnvironment() {
  std::vector<std::string> entries;
  std::unordered_map<std::string, size_t> place;
  for (char** env = environ; env != nullptr && *env != nullptr; ++env) {
    std::string entry(*env);
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      entries.push_back(std::move(entry));
      continue;
    }
    auto [it, first] = place.emplace(entry.substr(0, equals), entries.size());
    if (first) {
      entries.push_back(std::move(entry));
    } else {
      entries[it->second] = std::move(entry);
    }
  }
  return entries;
}

// Starts the shell with /dev/null on 0 and the pipe's write end on 1 and 2.
// Returns the spawn's error number.
int SpawnShell(const std::string& line, int null_fd, int write_fd, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  int err = posix_spawn_file_actions_init(&actions);
  if (err != 0) return err;
  err = posix_spawn_file_actions_adddup2(&actions, null_fd, STDIN_FILENO);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, write_fd, STDOUT_FILENO);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, write_fd, STDERR_FILENO);
  // Descriptors the tool inherited without close-on-exec stop here too.
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (err == 0) {
    std::vector<std::string> args = {kShell, "-c", line};
    std::vector<std::string> env = DedupedEnvironment();
    std::vector<char*> argv = syserr::PointersTo(args);
    std::vector<char*> envp = syserr::PointersTo(env);
    err = posix_spawn(pid, kShell, &actions, nullptr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

// Reads until every holder of the write end has closed it. Returns 0 or the
// error number of the failed read.
int ReadToEnd(int fd, std::string* capture) {
  constexpr size_t kChunk = size_t{64} * 1024;
  for (;;) {
    const size_t used = capture->size();
    capture->resize(used + kChunk);
    ssize_t n = ::read(fd, capture->data() + used, kChunk);
    capture->resize(used + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

StepOutcome WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {StepOutcome::kWaitFailed, "", errno};
  }
  if (WIFSIGNALED(status)) {
    return {StepOutcome::kSignaled, "", WTERMSIG(status), static_cast<bool>(WCOREDUMP(status))};
  }
  const int code = WEXITSTATUS(status);
  return code == 0 ? StepOutcome{} : StepOutcome{StepOutcome::kExited, "", code};
}

StepOutcome RunShell(const std::string& line, std::string* capture) {
  syserr::UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_fd.get() < 0 || !KeepAboveStandard(&null_fd)) {
    return {StepOutcome::kNotStarted, texts::kOpenNullCall, errno};
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {StepOutcome::kNotStarted, texts::kPipeCall, errno};
  syserr::UniqueFd read_end(ends[0]);
  syserr::UniqueFd write_end(ends[1]);
  if (!KeepAboveStandard(&read_end) || !KeepAboveStandard(&write_end)) {
    return {StepOutcome::kNotStarted, texts::kPipeCall, errno};
  }
  pid_t pid = 0;
  if (int err = SpawnShell(line, null_fd.get(), write_end.get(), &pid); err != 0) {
    return {StepOutcome::kNotStarted, texts::kStartCall + std::string(kShell), err};
  }
  null_fd.Close();
  write_end.Close();
  const int read_err = ReadToEnd(read_end.get(), capture);
  // After a failed read, a child still writing gets SIGPIPE instead of
  // blocking forever on a full pipe.
  read_end.Close();
  StepOutcome outcome = WaitFor(pid);
  if (outcome.kind == StepOutcome::kSucceeded && read_err != 0) {
    return {StepOutcome::kReadFailed, "", read_err};
  }
  return outcome;
}

}  // namespace

bool IsSudoRefusal(const std::string& capture) {
  if (!capture.ends_with(texts::kSudoRefusal)) return false;
  const std::string_view text = capture;
  for (size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
    if (!text.substr(start).starts_with(texts::kSudoLine)) return false;
  }
  return true;
}

namespace {

// The words of a line between blanks, slashes and quotes: the tool's lines
// name a group orvane_<port>, a unit's drop-in orvane-<port>.conf, and a
// service by its unit name, alone or with ".d" for its folder.
std::vector<std::string> LineWords(const std::string& line) {
  std::vector<std::string> words(1);
  for (char c : line) {
    if (c != ' ' && c != '/' && c != '\'' && c != '"') {
      words.back() += c;
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  return words;
}

// The port that `word` names, a group's or a drop-in's, if it names one.
std::optional<std::string> PortIn(std::string_view word) {
  if (std::optional<std::string> group = port::PortInName(word, caps::kGroupPrefix, "")) {
    return group;
  }
  return port::PortInName(word, caps::kDropInPrefix, caps::kDropInSuffix);
}

// The unit that `word` names, if it names one.
std::optional<std::string> UnitIn(std::string_view word) {
  if (word.ends_with(caps::kUnitFolderSuffix)) word.remove_suffix(caps::kUnitFolderSuffix.size());
  if (word.ends_with(caps::kServiceSuffix) && word.size() > caps::kServiceSuffix.size()) {
    return std::string(word);
  }
  return std::nullopt;
}

// Adds `piece` to `joined` unless it is there already.
void AddOnce(std::vector<std::string>* joined, std::string piece) {
  if (std::find(joined->begin(), joined->end(), piece) == joined->end())
    joined->push_back(std::move(piece));
}

// The running account's name, from the host's account list.
std::string RunningAccount() {
  errors::Result<std::string> passwd = syserr::ReadFile("/etc/passwd");
  std::string name = passwd.ok() ? AccountNameIn(passwd.value(), ::getuid()) : "";
  return name.empty() ? texts::kUnknownAccount : name;
}

}  // namespace

std::string SudoRefusalAdvice(const std::string& line, const std::string& account) {
  std::vector<std::string> subjects;
  std::vector<std::string> options;
  for (const std::string& word : LineWords(line)) {
    if (std::optional<std::string> port = PortIn(word)) {
      AddOnce(&subjects, texts::PortSubject(*port));
      AddOnce(&options, texts::PortOption(*port));
    } else if (std::optional<std::string> unit = UnitIn(word)) {
      AddOnce(&subjects, *unit);
      AddOnce(&options, texts::UnitOption(*unit));
    }
  }
  std::string subject;
  for (const std::string& piece : subjects)
    subject += (subject.empty() ? "" : texts::kSubjectsJoined) + piece;
  std::string joined;
  for (const std::string& option : options)
    joined += option;
  return texts::SudoRefused(account, subject, joined);
}

std::string AccountNameIn(const std::string& passwd, uid_t uid) {
  const std::string wanted = std::to_string(uid);
  std::istringstream lines(passwd);
  std::string line;
  while (std::getline(lines, line)) {
    // name:password:uid:...
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos || first == 0) continue;
    const size_t third = line.find(':', second + 1);
    if (line.substr(second + 1, third == std::string::npos ? third : third - second - 1) == wanted)
      return line.substr(0, first);
  }
  return "";
}

errors::Status RunCommandStep(const std::string& line) {
  std::string capture;
  StepOutcome outcome = RunShell(line, &capture);
  if (outcome.kind == StepOutcome::kSucceeded) return {};
  errors::Error error{OutcomeText(outcome)};
  // sudo ends with status 1 when it refuses a line.
  if (outcome.kind == StepOutcome::kExited && outcome.number == 1 && IsSudoRefusal(capture))
    error.advice = SudoRefusalAdvice(line, RunningAccount());
  error.relayed = std::move(capture);
  return error;
}

}  // namespace step
