// The status program on the host's real CPU controller: a group that the
// tool made with "add", run as the ordinary test account through the real
// sudo, read by the same account without sudo. Each test uses a port of its
// own and removes its group, whatever the outcome. The view of --watch runs
// as built, on a real terminal (tmux's) and into a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "util/syserr/syserr.h"

#include "testing/account.h"
#include "testing/instance.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"

namespace {

using testing_support::Outcome;
using testing_support::SampleInstance;
using testing_support::ScratchGroup;
using testing_support::TempDir;

constexpr char kPath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

class RealStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_OR_FAIL_UNDER_CI(testing_support::RealControllerUnavailable());
    SKIP_OR_FAIL_UNDER_CI(testing_support::TestAccountUnavailable());
    // The account must reach both programs wherever the build tree lives.
    for (const char* built : {CGROUP2ORVANE_BINARY, CGROUP2ORVANE_STATUS_BINARY}) {
      const std::string copy = dir_.path() + "/" + std::filesystem::path(built).filename().string();
      std::filesystem::copy_file(built, copy);
      ::chmod(copy.c_str(), 0755);
    }
  }

  Outcome AsAccount(const std::string& program, const std::vector<std::string>& args) {
    testing_support::RunRequest request;
    request.argv = {dir_.path() + "/" + program};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = std::vector<std::string>{kPath};
    request.account = testing_support::TestAccount();
    return testing_support::Run(request);
  }

  Outcome Add(int port, const std::string& pid_file) {
    return AsAccount("cgroup2orvane", {"-action", "add", "-port", std::to_string(port), "-pidFile",
                                       pid_file, "-cpu_nums", "1", "-control_mode", "quota"});
  }

  Outcome Status(const std::vector<std::string>& args) {
    return AsAccount("cgroup2orvane-status", args);
  }

  // The state column of the port's line in the table.
  std::string StateOf(int port, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--port", std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    const Outcome shown = Status(args);
    const size_t line = shown.out.find('\n' + std::to_string(port) + "  group");
    if (shown.exit_status != 0 || line == std::string::npos) return "? " + shown.out + shown.err;
    const std::string row = shown.out.substr(line + 1, shown.out.find('\n', line + 1) - line - 1);
    std::string state = row.substr(row.rfind(" s ") + 3);
    return state.erase(0, state.find_first_not_of(' '));
  }

  // Moves `pid` back to the root CPU group, as root.
  static void MoveToRoot(pid_t pid) {
    std::ofstream(std::string(testing_support::kCpuRoot) + "/cgroup.procs") << pid << '\n';
  }

  TempDir dir_;
};

TEST_F(RealStatus, InForceThenEmptyThenCheck) {
  ScratchGroup group(61050);
  SampleInstance instance(dir_, 2);
  const Outcome added = Add(61050, instance.pid_file);
  ASSERT_EQ(added.exit_status, 0) << added.err;

  EXPECT_EQ(StateOf(61050), "in force");
  const Outcome checked = Status({"--check", "--port", "61050"});
  EXPECT_EQ(checked.exit_status, 0) << checked.err;
  EXPECT_EQ(checked.err, "");

  std::vector<pid_t> members = {instance.instance, instance.holder};
  members.insert(members.end(), instance.children.begin(), instance.children.end());
  for (pid_t pid : members)
    MoveToRoot(pid);
  EXPECT_EQ(StateOf(61050), "empty");
  const Outcome failed = Status({"--check", "--port", "61050"});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err, "cgroup2orvane-status: port 61050: empty\n");
}

// The instance restarts outside the group: its new processes are named.
TEST_F(RealStatus, LapsedWithThePidFile) {
  ScratchGroup group(61051);
  SampleInstance first(dir_, 1);
  ASSERT_EQ(Add(61051, first.pid_file).exit_status, 0);
  TempDir restarted_dir;
  SampleInstance restarted(restarted_dir, 1);

  EXPECT_EQ(StateOf(61051, {"--pidFile", first.pid_file}), "in force");
  EXPECT_EQ(StateOf(61051, {"--pidFile", restarted.pid_file}), "lapsed");
  const Outcome checked = Status({"--check", "--port", "61051", "--pidFile", restarted.pid_file});
  EXPECT_EQ(checked.exit_status, 1);
  EXPECT_EQ(checked.err, "cgroup2orvane-status: port 61051: lapsed\n");
  for (pid_t pid : {restarted.instance, restarted.children.at(0), restarted.holder}) {
    EXPECT_NE(checked.out.find("  outside: pid " + std::to_string(pid) + " \""), std::string::npos)
        << pid << checked.out;
  }
}

// A program that is none of the instance's put into its group (as a
// supervisor's later program lands there): named as foreign, and the port
// is shared.
TEST_F(RealStatus, SharedWithAProgramThatIsNotTheInstances) {
  ScratchGroup group(61053);
  SampleInstance instance(dir_, 1);
  ASSERT_EQ(Add(61053, instance.pid_file).exit_status, 0);
  EXPECT_EQ(StateOf(61053, {"--pidFile", instance.pid_file}), "in force");
  testing_support::ChildProcess other({"/bin/sleep", "600"});
  ASSERT_TRUE(testing_support::WaitForComm(other.pid, "sleep"));
  std::ofstream(group.path + "/cgroup.procs") << other.pid << '\n';

  const Outcome checked = Status({"--check", "--port", "61053", "--pidFile", instance.pid_file});
  EXPECT_EQ(checked.exit_status, 1);
  EXPECT_EQ(checked.err, "cgroup2orvane-status: port 61053: shared\n");
  EXPECT_NE(checked.out.find("  foreign: pid " + std::to_string(other.pid) + " \"sleep\"\n"),
            std::string::npos)
      << checked.out;
  EXPECT_EQ(checked.out.find("  outside: "), std::string::npos) << checked.out;
}

// The CPU time of a group's processes, as the host keeps it: the group's
// cpuacct.usage where cpuacct shares the CPU hierarchy, else the user and
// system time of the processes it lists. They only sleep, so neither moves
// between this read and the program's.
std::pair<std::string, uint64_t> UsageOf(const ScratchGroup& group) {
  const std::string cpuacct = testing_support::ReadAll(group.path + "/cpuacct.usage");
  if (!cpuacct.empty()) return {"cpuacct", std::stoull(cpuacct) / 1000};
  uint64_t ticks = 0;
  std::istringstream pids(testing_support::ReadAll(group.path + "/cgroup.procs"));
  for (std::string pid; std::getline(pids, pid);) {
    const std::string stat = testing_support::ReadAll("/proc/" + pid + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Fields 3 to 13, then the user and the system time.
    for (int i = 3; i <= 13; ++i)
      fields >> field;
    uint64_t user = 0;
    uint64_t system = 0;
    fields >> user >> system;
    ticks += user + system;
  }
  return {"proc", ticks * 1000000 / static_cast<uint64_t>(::sysconf(_SC_CLK_TCK))};
}

// Two instances, each with its pid file on one command line, one of them
// restarted outside its group since: that port lapsed, the other is in
// force, and each row has its processes' CPU time.
TEST_F(RealStatus, APidFileForEachPortAndTheirCPUTime) {
  ScratchGroup first_group(61054);
  ScratchGroup second_group(61055);
  SampleInstance first(dir_, 1);
  TempDir second_dir;
  SampleInstance second(second_dir, 2);
  ASSERT_EQ(Add(61054, first.pid_file).exit_status, 0);
  ASSERT_EQ(Add(61055, second.pid_file).exit_status, 0);
  TempDir restarted_dir;
  SampleInstance restarted(restarted_dir, 1);

  const Outcome shown = Status({"--json", "--check", "--pidFile", "61054=" + first.pid_file,
                                "--pidFile", "61055=" + restarted.pid_file});
  EXPECT_EQ(shown.exit_status, 1);
  EXPECT_EQ(shown.err, "cgroup2orvane-status: port 61055: lapsed\n");
  const nlohmann::json rows = nlohmann::json::parse(shown.out, nullptr, false);
  ASSERT_TRUE(rows.is_array()) << shown.out;
  ASSERT_EQ(rows.size(), 2U) << shown.out;
  EXPECT_EQ(rows[0]["port"], "61054");
  EXPECT_EQ(rows[0]["state"], "in force");
  EXPECT_EQ(rows[1]["port"], "61055");
  EXPECT_EQ(rows[1]["state"], "lapsed");
  EXPECT_EQ(rows[1]["outside"].size(), 3U) << shown.out;
  for (size_t row = 0; row < 2; ++row) {
    const auto [source, usec] = UsageOf(row == 0 ? first_group : second_group);
    EXPECT_EQ(rows[row]["usage_source"], source) << shown.out;
    EXPECT_EQ(rows[row]["usage_usec"], usec) << shown.out;
  }
}

TEST_F(RealStatus, AnUnreadablePidFileIsOneLine) {
  ScratchGroup group(61052);
  const std::string secret = dir_.Write("secret.pid", "1\n");
  ::chmod(secret.c_str(), 0600);
  const Outcome refused = Status({"--port", "61052", "--pidFile", secret});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err,
            "cgroup2orvane-status: open pid file faild: open " + secret + ": permission denied\n");
  EXPECT_EQ(refused.out, "");
}

// Every wait below polls, and gives up after this long.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kStep = std::chrono::milliseconds(50);

// Polls `done` until it holds or kPatience has passed; whether it held.
bool Eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(kStep);
  }
  return true;
}

// The status program as built, its standard output a pipe that the test
// reads as it goes, its standard error a file, the end signals at their
// defaults. Killed, if it still runs, when the object goes.
class Piped {
 public:
  explicit Piped(std::vector<std::string> args) {
    args.insert(args.begin(), CGROUP2ORVANE_STATUS_BINARY);
    std::vector<char*> argv = syserr::PointersTo(args);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    out_.Reset(fds[0]);
    const syserr::UniqueFd write_end(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_file_.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE})
      sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Piped() {
    if (pid > 0 && !ended_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  Piped(const Piped&) = delete;
  Piped& operator=(const Piped&) = delete;

  // Reads until `enough` holds of what came, the output ends, or kPatience
  // has passed; whether it held.
  bool ReadUntil(const std::function<bool(const std::string&)>& enough) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!enough(out) && std::chrono::steady_clock::now() < give_up && out_.get() >= 0) {
      pollfd ready{.fd = out_.get(), .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, static_cast<int>(kStep.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return enough(out);
  }
  // Reads the output to its end.
  void ReadToEnd() {
    ReadUntil([](const std::string&) { return false; });
  }
  // Its reader leaves.
  void CloseOutput() { out_.Close(); }
  // Its exit status, -1 when a signal ended it, -2 when it did not end in
  // time (then it is killed).
  int Wait() {
    int status = 0;
    if (!Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return -2;
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Err() const { return testing_support::ReadAll(err_file_); }

  pid_t pid = -1;
  std::string out;

 private:
  TempDir dir_;
  const std::string err_file_ = dir_.path() + "/err";
  syserr::UniqueFd out_;
  bool ended_ = false;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The header lines of the view's blocks in `text`. The columns are as wide
// as the host's ports make them: another test's group may be there.
size_t Headers(const std::string& text) {
  size_t headers = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("PORT ") && line.find(" UNIT ") != std::string::npos &&
        line.ends_with(" STATE"))
      ++headers;
  }
  return headers;
}

// Into a pipe: a block per interval, each its header and lines then an
// empty line, no byte of a terminal's escapes; an end signal ends it as
// done.
TEST(Watch, IntoAPipeABlockPerIntervalUntilASignal) {
  for (int signal : {SIGINT, SIGTERM}) {
    Piped watch({"--watch", "1"});
    ASSERT_GT(watch.pid, 0);
    // Whole blocks only: each ends in an empty line.
    EXPECT_TRUE(watch.ReadUntil([](const std::string& out) { return Count(out, "\n\n") >= 2; }))
        << watch.out << watch.Err();
    ASSERT_EQ(::kill(watch.pid, signal), 0);
    watch.ReadToEnd();
    EXPECT_EQ(watch.Wait(), 0) << signal << watch.Err();
    EXPECT_TRUE(watch.out.starts_with("PORT ")) << watch.out;
    EXPECT_TRUE(watch.out.ends_with("\n\n")) << watch.out;
    EXPECT_GE(Headers(watch.out), 2U) << watch.out;
    EXPECT_EQ(Headers(watch.out), Count(watch.out, "\n\n")) << watch.out;
    EXPECT_EQ(watch.out.find('\x1b'), std::string::npos) << watch.out;
  }
}

// A reader that leaves (the end of a "| head") ends the view as done, with
// nothing said.
TEST(Watch, AReaderThatLeavesEndsItQuietly) {
  Piped watch({"--watch", "1"});
  ASSERT_GT(watch.pid, 0);
  EXPECT_TRUE(watch.ReadUntil([](const std::string& out) { return Count(out, "\n\n") >= 1; }))
      << watch.out;
  watch.CloseOutput();
  EXPECT_EQ(watch.Wait(), 0) << watch.Err();
  EXPECT_EQ(watch.Err(), "");
}

// A tmux server of its own, on a socket of its own, killed when the object
// goes whatever the test's outcome, and its socket removed: a server that
// ends leaves it.
class Tmux {
 public:
  Tmux() : socket_("orvane-watch-" + std::to_string(::getpid()) + "-" + std::to_string(next_++)) {}
  ~Tmux() {
    Run({"kill-server"});
    const char* folder = std::getenv("TMUX_TMPDIR");
    std::filesystem::remove(std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                                "/tmux-" + std::to_string(::getuid()) + "/" + socket_,
                            error_);
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;
  Outcome Run(const std::vector<std::string>& args) const {
    testing_support::RunRequest request;
    request.argv = {"/usr/bin/tmux", "-L", socket_, "-f", "/dev/null"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    return testing_support::Run(request);
  }
  // The pane's text, or a value of its format such as "#{pane_tty}".
  std::string Screen() const { return Run({"capture-pane", "-p", "-t", "watch"}).out; }
  std::string Format(const std::string& format) const {
    std::string value = Run({"display-message", "-p", "-t", "watch", format}).out;
    while (value.ends_with('\n'))
      value.pop_back();
    return value;
  }

 private:
  static inline int next_ = 0;
  std::string socket_;
  std::error_code error_;
};

// The terminal's settings as stty prints them for `tty`.
std::string SettingsOf(const std::string& tty) {
  testing_support::RunRequest request;
  request.argv = {"/bin/stty", "-F", tty, "-g"};
  return testing_support::Run(request).out;
}

struct TerminalEnding {
  std::string name;
  std::vector<std::string> args;  // after --watch 1
  // What ends the view once it shows; none for one that ends by itself.
  std::function<void(const Tmux&)> end;
  std::string status;
};

// On a real terminal: the view in place (home and clear, then the time and
// the interval), the terminal's settings changed while it runs (no echo, a
// key at once) and put back exactly however it ends, with its status.
TEST(Watch, OnATerminalEveryEndingRestoresTheTerminal) {
  SKIP_OR_FAIL_UNDER_CI(::access("/usr/bin/tmux", X_OK) == 0
                            ? std::nullopt
                            : std::optional<std::string>("no /usr/bin/tmux"));
  const auto keys = [](const char* key) {
    return [key](const Tmux& tmux) { tmux.Run({"send-keys", "-t", "watch", key}); };
  };
  const TerminalEnding endings[] = {
      {"q", {}, keys("q"), "0"},
      {"SIGINT from the terminal's ^C", {}, keys("C-c"), "0"},
      {"SIGTERM",
       {},
       [](const Tmux& tmux) {
         // The shell's one child is the program.
         const std::string shell = tmux.Format("#{pane_pid}");
         const pid_t program = static_cast<pid_t>(std::atol(
             testing_support::ReadAll("/proc/" + shell + "/task/" + shell + "/children").c_str()));
         if (program > 1) {
           ::kill(program, SIGTERM);
         } else {
           ADD_FAILURE() << "the pane's shell has no child";
         }
       },
       "0"},
      {"a pid file that cannot be used",
       {"--port", "1", "--pidFile", "/nonexistent/app.pid"},
       nullptr,
       "1"},
  };
  for (const TerminalEnding& ending : endings) {
    TempDir dir;
    // The shell survives the ^C that the terminal sends its whole group,
    // and notes the settings before and after, and the status.
    const std::string script = dir.Write("watch.sh", R"(dir=$1
shift
trap : INT
stty -g > "$dir/before"
"$@"
status=$?
stty -g > "$dir/after"
echo "$status" > "$dir/status.new" && mv "$dir/status.new" "$dir/status"
)");
    std::vector<std::string> start = {
        "new-session", "-d", "-s",      "watch", "-x",       "120",
        "-y",          "30", "/bin/sh", script,  dir.path(), CGROUP2ORVANE_STATUS_BINARY,
        "--watch",     "1"};
    start.insert(start.end(), ending.args.begin(), ending.args.end());
    const Tmux tmux;
    const Outcome started = tmux.Run(start);
    ASSERT_EQ(started.exit_status, 0) << started.err;
    const std::string status_file = dir.path() + "/status";
    if (ending.end) {
      std::string screen;
      EXPECT_TRUE(Eventually([&] {
        screen = tmux.Screen();
        return Headers(screen) > 0;
      })) << ending.name
          << "\n"
          << screen;
      EXPECT_NE(screen.find("  every 1 s  q quits\n\nPORT "), std::string::npos)
          << ending.name << "\n"
          << screen;
      const std::string during = SettingsOf(tmux.Format("#{pane_tty}"));
      EXPECT_NE(during, testing_support::ReadAll(dir.path() + "/before")) << ending.name;
      ending.end(tmux);
    }
    EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(status_file); })) << ending.name;
    EXPECT_EQ(testing_support::ReadAll(status_file), ending.status + "\n") << ending.name;
    const std::string before = testing_support::ReadAll(dir.path() + "/before");
    EXPECT_FALSE(before.empty()) << ending.name;
    EXPECT_EQ(testing_support::ReadAll(dir.path() + "/after"), before) << ending.name;
  }
}

}  // namespace
