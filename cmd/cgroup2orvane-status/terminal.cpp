// Signal handlers here only set a flag and write a byte to a pipe; all else
// happens in the wait's caller.
#include "cmd/cgroup2orvane-status/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <string>

namespace status {
namespace {

constexpr std::array<int, 4> kEndSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t g_end = 0;
// The write end of the wake pipe, for the handler.
volatile std::sig_atomic_t g_wake_fd = -1;
// The actions before, each signal's at its index in kEndSignals, then
// SIGPIPE's; only those taken are put back.
std::array<struct sigaction, kEndSignals.size() + 1> g_before{};
std::array<bool, kEndSignals.size() + 1> g_taken{};

void NoteEnd(int /*signal*/) {
  const int saved = errno;
  g_end = 1;
  // The pipe does not block: when it is full, a byte is there already.
  [[maybe_unused]] const ssize_t written = ::write(g_wake_fd, "x", 1);
  errno = saved;
}

// Sets `signal`'s action to `handler`, keeping the one before in slot
// `index`; a signal that was ignored stays so unless `even_ignored`.
errors::Status Take(int signal, void (*handler)(int), size_t index, bool even_ignored) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Reads of the survey go on; the wait wakes by the pipe anyway.
  action.sa_flags = SA_RESTART;
  const auto failed = [signal] {
    const int err = errno;
    return errors::Status(
        syserr::PathError("sigaction", std::string("signal ").append(std::to_string(signal)), err));
  };
  if (::sigaction(signal, nullptr, &g_before[index]) != 0) return failed();
  if (!even_ignored && g_before[index].sa_handler == SIG_IGN) return {};
  if (::sigaction(signal, &action, nullptr) != 0) return failed();
  g_taken[index] = true;
  return {};
}

}  // namespace

EndSignals::EndSignals() {
  g_end = 0;
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    failure_ = syserr::PathError("pipe", "the wake pipe", errno);
    return;
  }
  wake_read_.Reset(fds[0]);
  wake_write_.Reset(fds[1]);
  g_wake_fd = fds[1];
  for (size_t i = 0; i < kEndSignals.size() && !failure_; ++i) {
    if (errors::Status taken = Take(kEndSignals[i], NoteEnd, i, false); !taken.ok())
      failure_ = taken.error();
  }
  if (!failure_) {
    if (errors::Status taken = Take(SIGPIPE, SIG_IGN, kEndSignals.size(), true); !taken.ok())
      failure_ = taken.error();
  }
}

EndSignals::~EndSignals() {
  for (size_t i = 0; i < kEndSignals.size(); ++i) {
    if (g_taken[i]) ::sigaction(kEndSignals[i], &g_before[i], nullptr);
  }
  if (g_taken[kEndSignals.size()]) ::sigaction(SIGPIPE, &g_before[kEndSignals.size()], nullptr);
  g_taken.fill(false);
  g_wake_fd = -1;
}

bool EndSignals::Raised() const { return g_end != 0; }

Keys::Keys(int fd) : fd_(fd) {
  termios settings{};
  if (::isatty(fd) != 1 || ::tcgetattr(fd, &settings) != 0) return;
  termios keys = settings;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // A read after poll() has at least one byte; it returns what is there.
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  int set = 0;
  do {
    set = ::tcsetattr(fd, TCSANOW, &keys);
  } while (set != 0 && errno == EINTR);
  if (set == 0) saved_ = settings;
}

Keys::~Keys() {
  if (!saved_) return;
  while (::tcsetattr(fd_, TCSANOW, &*saved_) != 0 && errno == EINTR) {
  }
}

bool Keys::Quit() {
  if (fd() < 0) return false;
  pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
  bool quit = false;
  while (::poll(&ready, 1, 0) == 1) {
    std::array<char, 64> pressed{};
    const ssize_t n = ::read(fd_, pressed.data(), pressed.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      break;
    }
    quit = quit || std::find(pressed.begin(), pressed.begin() + n, 'q') != pressed.begin() + n;
  }
  return quit;
}

int WaitUntil(std::chrono::steady_clock::time_point deadline, int keys, int wake) {
  std::array<pollfd, 2> fds = {pollfd{.fd = wake, .events = POLLIN, .revents = 0},
                               pollfd{.fd = keys, .events = POLLIN, .revents = 0}};
  const nfds_t count = keys >= 0 ? 2 : 1;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // Rounded up, so that the wait does not wake just before the deadline
    // and spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int n = ::poll(fds.data(), count, static_cast<int>(std::min<int64_t>(ms, INT_MAX)));
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
  }
}

}  // namespace status
