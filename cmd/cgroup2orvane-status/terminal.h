// What --watch asks of the system beside the survey: the end signals, the
// keys of a terminal, and the wait between two samples. Each restores what
// it changed when it goes, on every way out of the view.
#ifndef CMD_CGROUP2ORVANE_STATUS_TERMINAL_H_
#define CMD_CGROUP2ORVANE_STATUS_TERMINAL_H_

#include <termios.h>

#include <chrono>
#include <optional>

#include "util/errors/errors.h"
#include "util/syserr/syserr.h"

namespace status {

// While the object lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT only note that
// the view is to end, and make fd() readable so that a wait wakes for them;
// one that was ignored when the program started (nohup, a script's
// background job) stays ignored. SIGPIPE is ignored, so that an output
// whose reader has gone fails its write with EPIPE instead of ending the
// program. The actions before are put back when it goes. One at a time.
class EndSignals {
 public:
  EndSignals();
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;
  // Why the signals could not be taken; none when they were.
  [[nodiscard]] const std::optional<errors::Error>& failure() const { return failure_; }
  [[nodiscard]] int fd() const { return wake_read_.get(); }
  [[nodiscard]] bool Raised() const;

 private:
  syserr::UniqueFd wake_read_;
  syserr::UniqueFd wake_write_;
  std::optional<errors::Error> failure_;
};

// A terminal on `fd` in non-canonical mode without echo while the object
// lives, so that a key reaches the program at once and is not shown; its
// settings as they were are put back exactly when it goes. No keys where
// `fd` is not a terminal.
class Keys {
 public:
  explicit Keys(int fd);
  ~Keys();
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
  // The descriptor to wait on; -1 without keys.
  [[nodiscard]] int fd() const { return saved_ && !ended_ ? fd_ : -1; }
  // Whether "q" is among the keys pressed since the last call; reads what
  // is there without waiting. A terminal that is gone ends the keys.
  bool Quit();

 private:
  int fd_;
  std::optional<termios> saved_;
  bool ended_ = false;
};

// Waits until `deadline`, or until `keys` (none when -1) or `wake` is
// readable; an interrupted wait goes on. Returns 0, or the error number of a
// wait that failed.
int WaitUntil(std::chrono::steady_clock::time_point deadline, int keys, int wake);

}  // namespace status

#endif  // CMD_CGROUP2ORVANE_STATUS_TERMINAL_H_
