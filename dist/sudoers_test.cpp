// The sudoers drop-ins that dist/cgroup2orvane-sudoers writes, against the
// real sudo, as the accounts they are installed for: the form for sudo 1.9.10
// and later (regular expressions, any port and unit) for the test account,
// and the wildcard form of older sudo for a second account, both installed
// at once by the test set-up. Every line the tool runs must be allowed by
// both, and every other line a hostile account could try refused by both,
// whatever the host's own sudo defaults. The allowed lines come from the
// controllers themselves, so a change of a line's shape that the drop-ins do
// not follow fails here.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "testing/account.h"
#include "testing/fake_host.h"
#include "testing/instance.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"
#include "util/cgroup/controller_factory.h"

namespace {

using testing_support::FakeHost;
using testing_support::Outcome;
using testing_support::ReadAll;

constexpr char kPath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr char kProgram[] = CGROUP2ORVANE_SOURCE_DIR "/dist/cgroup2orvane-sudoers";

// A drop-in as scripts/lib/setup.sh installs it: the account, the file, and
// the program's arguments after --account.
struct Form {
  const char* name;
  const char* account;
  const char* installed;
  std::vector<std::string> args;
};

// The port of the end-to-end run and of the lines that really run as root.
constexpr int kOwnPort = 61991;

const Form kRegexForm = {
    "regex", testing_support::kTestAccount, "/etc/sudoers.d/cgroup2orvane-test", {}};
// ORVANE_WILDCARD_ARGS in scripts/lib/setup.sh: keep the two the same. The
// ports and units are those the lines below use.
const Form kWildcardForm = {
    "wildcard",
    "orvanetest2",
    "/etc/sudoers.d/cgroup2orvane-test2",
    {"--sudo-version", "1.9.5", "--port", "8080", "--port", "", "--port", std::to_string(kOwnPort),
     "--unit", "app-1_x:y@z.2.service", "--unit", "app.service"}};

// Test names show the form by its name.
void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

// Why `form` cannot be tried here, or nothing.
std::optional<std::string> Unavailable(const Form& form) {
  if (auto why = testing_support::TestAccountUnavailable()) return why;
  if (::getpwnam(form.account) == nullptr) {
    return std::string("the account ") + form.account + " does not exist (scripts/test makes it)";
  }
  if (!std::filesystem::exists(form.installed)) {
    return std::string(form.installed) + " is not installed (scripts/test installs it)";
  }
  return std::nullopt;
}

testing_support::Account AccountOf(const Form& form) {
  return *testing_support::AccountNamed(form.account);
}

// Changes `fake`'s world as the tool's mkdir, drop-in write and rm lines
// would, so that "delete" finds what "add" made.
std::function<void(const std::string&)> WorldFollowsLines(FakeHost* fake) {
  return [fake](const std::string& line) {
    if (line.starts_with("sudo mkdir ")) {
      std::string folder = line.substr(11);
      if (folder.ends_with('/')) folder.pop_back();
      fake->world[folder] = FakeHost::Directory{};
    } else if (line.find("printf") != std::string::npos) {
      const size_t file = line.rfind("> ") + 2;
      fake->world[line.substr(file, line.size() - file - 1)] = "";
    } else if (line.starts_with("sudo bash -c 'rm -- ")) {
      fake->world.erase(line.substr(20, line.size() - 21));
    }
  };
}

// One run of the tool: its settings and the one member it adds.
struct ToolRun {
  int64_t cpu_nums;
  cgroup::ControlMode mode;
  const char* port;
  int64_t logical_cpus;
  cgroup::PidType pid;
};

// The lines of one "add" of `run.pid` and one "delete", on `fake`, with the
// controller the tool picks for it.
std::vector<std::string> LinesOn(FakeHost* fake, const ToolRun& run) {
  const cgroup::CPUSettings settings =
      cgroup::InitCGroupsCPUOps(run.cpu_nums, run.mode, run.port, run.logical_cpus).value();
  fake->on_step = WorldFollowsLines(fake);
  auto controller = cgroup::NewCGroupOps("cpu", settings, fake->Host());
  EXPECT_TRUE(controller.ok());
  // A check after a reload fails on the fake; only the lines count.
  (void)controller.value()->AddHierarchy(FakeHost::Members({run.pid}));
  (void)controller.value()->RemoveHierarchy({});
  return fake->lines;
}

// The lines of `run` on a cgroup v1 host, on one where systemd runs too, and
// on a cgroup v2 host, for a unit name that uses each character a unit name
// may hold.
std::vector<std::string> LinesOfRun(const ToolRun& run) {
  const std::string unit = "app-1_x:y@z.2.service";
  const bool quota = run.mode == cgroup::ControlMode::TypeCPUQuotaMode;
  FakeHost v1;
  v1.AddProcess(run.pid, 1);
  FakeHost systemd_v1;
  systemd_v1.world["/run/systemd/system"] = FakeHost::Directory{};
  systemd_v1.AddProcess(run.pid, 1, {}, "1:name=systemd:/system.slice/" + unit + "\n");
  systemd_v1.world["/proc/self/mountinfo"] =
      "31 25 0:28 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n";
  const std::string unit_cpu = "/sys/fs/cgroup/cpu,cpuacct/system.slice/" + unit;
  systemd_v1.world[unit_cpu + "/cpu.cfs_quota_us"] = quota ? "200000\n" : "-1\n";
  systemd_v1.world[unit_cpu + "/cpu.shares"] = "950\n";
  FakeHost v2;
  v2.Unified();
  v2.AddProcess(run.pid, 1, {}, "0::/system.slice/" + unit + "\n");
  std::vector<std::string> lines;
  for (FakeHost* fake : {&v1, &systemd_v1, &v2}) {
    const std::vector<std::string> more = LinesOn(fake, run);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

// Every kind of line the tool runs: "add" in both modes and "delete", for a
// port and for the empty port, on each kind of host.
std::vector<std::string> ToolLines() {
  std::vector<std::string> lines;
  for (cgroup::ControlMode mode :
       {cgroup::ControlMode::TypeCPUQuotaMode, cgroup::ControlMode::TypeCPUShareMode}) {
    for (const char* port : {"8080", ""}) {
      const std::vector<std::string> more = LinesOfRun({2, mode, port, 2, 4242});
      lines.insert(lines.end(), more.begin(), more.end());
    }
  }
  return lines;
}

// Lines with the largest and the smallest numbers the tool can write, which
// the wildcard form must list a length for each.
std::vector<std::string> BoundaryLines() {
  constexpr auto kQuota = cgroup::ControlMode::TypeCPUQuotaMode;
  const ToolRun runs[] = {
      // cpu.shares of 17 digits, cpu.cfs_quota_us of 19; the largest pid.
      {cgroup::kMaxCPUNums, kQuota, "8080", 1, 4194304},
      // cpu.shares 0, CPUWeight=1 and CPUShares=2, a pid of one digit.
      {1, kQuota, "8080", 4096, 7},
      // The largest CPUQuota= (21474800%, under systemd's 21474836%),
      // CPUWeight=10000, CPUShares=262144.
      {214748, kQuota, "8080", 1, 4242},
  };
  std::vector<std::string> lines;
  for (const ToolRun& run : runs) {
    const std::vector<std::string> more = LinesOfRun(run);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

// `argv` run as root, in this process's environment.
Outcome AsRoot(std::vector<std::string> argv) {
  testing_support::RunRequest request;
  request.argv = std::move(argv);
  return testing_support::Run(request);
}

// `argv` run as `account`, with a plain search path or `env`.
Outcome AsAccount(const testing_support::Account& account, std::vector<std::string> argv,
                  std::vector<std::string> env = {kPath}) {
  testing_support::RunRequest request;
  request.argv = std::move(argv);
  request.env = std::move(env);
  request.account = account;
  return testing_support::Run(request);
}

class Sudoers : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    SKIP_OR_FAIL_UNDER_CI(Unavailable(GetParam()));
    account_ = AccountOf(GetParam());
  }

  [[nodiscard]] Outcome AsAccount(std::vector<std::string> argv) const {
    return ::AsAccount(account_, std::move(argv));
  }

  // Whether sudo would run `args` for the account, asked without running it.
  [[nodiscard]] bool Allowed(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/sudo", "-n", "-l"};
    argv.insert(argv.end(), args.begin(), args.end());
    return AsAccount(argv).exit_status == 0;
  }

  // Asks sudo about the tool's `line` as the account, through bash, as the
  // command step runs it, so that the quoting is the tool's.
  [[nodiscard]] Outcome AskAbout(const std::string& line) const {
    return AsAccount({"/bin/bash", "-c", "sudo -n -l " + line.substr(5)});
  }

  testing_support::Account account_{};
};

TEST_P(Sudoers, InstalledDropInIsWhatTheProgramWrites) {
  std::vector<std::string> argv = {kProgram, "--account", GetParam().account};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const Outcome written = AsRoot(argv);
  ASSERT_EQ(written.exit_status, 0) << written.err;
  EXPECT_EQ(ReadAll(GetParam().installed), written.out)
      << GetParam().installed << " is not what dist/cgroup2orvane-sudoers writes: run scripts/test";
}

// Also proves that the two drop-ins installed at once do not clash: sudo
// would print its parse errors with every answer.
TEST_P(Sudoers, EveryLineTheToolRunsIsAllowed) {
  const std::vector<std::string> lines = ToolLines();
  // Per mode and port: 6 on v1, 12 with systemd, 6 on v2.
  ASSERT_EQ(lines.size(), 96U);
  for (const std::string& line : lines) {
    ASSERT_TRUE(line.starts_with("sudo ")) << line;
    const Outcome asked = AskAbout(line);
    EXPECT_EQ(asked.exit_status, 0) << line << "\n" << asked.err;
    EXPECT_EQ(asked.err, "") << line;
  }
}

TEST_P(Sudoers, EveryNumberTheToolCanWriteIsAllowed) {
  const std::vector<std::string> lines = BoundaryLines();
  std::string all;
  for (const std::string& line : lines)
    all += line + "\n";
  // The bounds really are in the lines, so the drop-in is asked about them.
  for (const char* number :
       {"\"87622034350119650\"", "\"9223372036854700000\"", "\"4194304\"", "\"7\"", "\"0\"",
        "CPUQuota=21474800%", "CPUWeight=10000\"", "CPUWeight=1\"", "CPUShares=262144\"",
        "CPUShares=2\"", "CPUQuota=100%"}) {
    EXPECT_NE(all.find(number), std::string::npos) << number << " is in no line:\n" << all;
  }
  for (const std::string& line : lines) {
    const Outcome asked = AskAbout(line);
    EXPECT_EQ(asked.exit_status, 0) << line << "\n" << asked.err;
  }
}

struct Attempt {
  std::string what;
  std::vector<std::string> args;  // after "sudo"
};

const char kShares[] = "/sys/fs/cgroup/cpu/orvane_8080/cpu.shares";
const char kUnitDir[] = "/run/systemd/system/app.service.d";
const char kDropIn[] = "/run/systemd/system/app.service.d/orvane-8080.conf";

std::vector<std::string> RootShell(const std::string& inner) { return {"bash", "-c", inner}; }

std::string Write(const std::string& text, const std::string& file) {
  return "echo \"" + text + "\" > " + file;
}

std::string DropInWrite(const std::string& lines, const std::string& file = kDropIn) {
  return R"(printf "%s\n" "[Service]" )" + lines + " > " + file;
}

// Every line an account could try beyond the tool's own.
std::vector<Attempt> Attempts() {
  std::vector<Attempt> attempts = {
      // Files of the group and of the root group other than the tool's own.
      {"group's notify_on_release",
       RootShell(Write("1", "/sys/fs/cgroup/cpu/orvane_8080/notify_on_release"))},
      {"group's tasks", RootShell(Write("1", "/sys/fs/cgroup/cpu/orvane_8080/tasks"))},
      {"group's cgroup.clone_children",
       RootShell(Write("1", "/sys/fs/cgroup/cpu/orvane_8080/cgroup.clone_children"))},
      {"root's release_agent", RootShell(Write("/tmp/x", "/sys/fs/cgroup/cpu/release_agent"))},
      {"root's notify_on_release", RootShell(Write("1", "/sys/fs/cgroup/cpu/notify_on_release"))},
      {"root's cpu.shares", RootShell(Write("2", "/sys/fs/cgroup/cpu/cpu.shares"))},
      {"root's tasks directly", RootShell("echo \"1\" >> /sys/fs/cgroup/cpu/tasks")},
      {"another controller", RootShell(Write("1", "/sys/fs/cgroup/memory/orvane_8080/cpu.shares"))},
      {"a group of another name",
       RootShell(Write("1", "/sys/fs/cgroup/cpu/system.slice/cpu.shares"))},
      // Escapes out of the group's name.
      {"dot-dot in the path",
       RootShell(Write("1", "/sys/fs/cgroup/cpu/orvane_8080/../release_agent"))},
      {"dot-dot in mkdir", {"mkdir", "/sys/fs/cgroup/cpu/orvane_8080/../x/"}},
      {"dot-dot in rmdir", {"rmdir", "/sys/fs/cgroup/cpu/orvane_8080/.."}},
      {"slash in the group name", {"mkdir", "/sys/fs/cgroup/cpu/orvane_8080/sub/"}},
      {"glob in rmdir", {"rmdir", "/sys/fs/cgroup/cpu/orvane_*"}},
      {"glob in a write", RootShell(Write("1", "/sys/fs/cgroup/cpu/orvane_80*/cpu.shares"))},
      {"letters in the port", {"mkdir", "/sys/fs/cgroup/cpu/orvane_80a/"}},
      // A second command in the shell line.
      {"semicolon", RootShell(Write("1", kShares) + "; id")},
      {"and-and", RootShell(Write("1", kShares) + " && id")},
      {"newline", RootShell(Write("1", kShares) + "\nid")},
      {"command substitution", RootShell(Write("$(id)", kShares))},
      {"backticks", RootShell(Write("`id`", kShares))},
      {"pipe", RootShell(Write("1", kShares) + " | sh")},
      {"emptying with a second command",
       RootShell("cat /sys/fs/cgroup/cpu/orvane_8080/tasks | xargs -i sh -c {} >> "
                 "/sys/fs/cgroup/cpu/tasks")},
      // Numbers the tool never writes.
      {"a negative share", RootShell(Write("-1", kShares))},
      {"a share with a leading zero", RootShell(Write("0475", kShares))},
      {"a share of 18 digits", RootShell(Write("100000000000000000", kShares))},
      {"a quota of letters",
       RootShell(Write("max", "/sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_quota_us"))},
      {"a quota that is no multiple of 100000",
       RootShell(Write("150000", "/sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_quota_us"))},
      {"a quota of 20 digits",
       RootShell(Write("10000000000000000000", "/sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_quota_us"))},
      {"a pid of 8 digits",
       RootShell("echo \"12345678\" >> /sys/fs/cgroup/cpu/orvane_8080/cgroup.procs")},
      {"pid 0, the shell itself",
       RootShell("echo \"0\" >> /sys/fs/cgroup/cpu/orvane_8080/cgroup.procs")},
      {"a weight of 6 digits", RootShell(DropInWrite("\"CPUWeight=100000\""))},
      {"drop-in shares of 7 digits", RootShell(DropInWrite("\"CPUShares=1000000\""))},
      {"a quota percent of 9 digits",
       RootShell(DropInWrite(R"("CPUQuota=100000000%" "CPUWeight=46")"))},
      {"a quota percent that is no multiple of 100",
       RootShell(DropInWrite(R"("CPUQuota=150%" "CPUWeight=46")"))},
      // Extra arguments and options.
      {"mkdir -p", {"mkdir", "-p", "/sys/fs/cgroup/cpu/orvane_8080/"}},
      {"mkdir -m", {"mkdir", "-m", "777", "/sys/fs/cgroup/cpu/orvane_8080/"}},
      {"mkdir of two folders", {"mkdir", "/sys/fs/cgroup/cpu/orvane_8080/", "/etc/orvane/"}},
      {"rmdir -p", {"rmdir", "-p", "/sys/fs/cgroup/cpu/orvane_8080"}},
      {"rmdir --ignore-fail-on-non-empty",
       {"rmdir", "--ignore-fail-on-non-empty", "/sys/fs/cgroup/cpu/orvane_8080"}},
      {"bash -x", {"bash", "-x", "-c", Write("1", kShares)}},
      {"bash --rcfile", {"bash", "--rcfile", "/tmp/rc", "-c", Write("1", kShares)}},
      {"bash with positional arguments", {"bash", "-c", Write("1", kShares), "x", "y"}},
      {"bash on a script", {"bash", "/tmp/script"}},
      {"bash alone", {"bash"}},
      {"another program", {"sh", "-c", Write("1", kShares)}},
      {"mkdir elsewhere", {"mkdir", "/etc/orvane/"}},
      // The drop-in: other keys, sections, files and redirections.
      {"ExecStartPre in a drop-in",
       RootShell(DropInWrite(R"("ExecStartPre=/bin/sh -c id" "CPUWeight=46")"))},
      {"a key after the weight", RootShell(DropInWrite(R"("CPUWeight=46" "User=root")"))},
      {"another key only", RootShell(DropInWrite("\"MemoryMax=1\""))},
      {"letters in the weight", RootShell(DropInWrite("\"CPUWeight=idle\""))},
      {"letters in the quota", RootShell(DropInWrite(R"("CPUQuota=infinity%" "CPUWeight=46")"))},
      {"another section",
       RootShell(R"(printf "%s\n" "[Unit]" "CPUWeight=46" > )" + std::string(kDropIn))},
      {"a second section", RootShell(DropInWrite(R"("CPUWeight=46" "[Install]")"))},
      {"appending",
       RootShell(R"(printf "%s\n" "[Service]" "CPUWeight=46" >> )" + std::string(kDropIn))},
      {"a format of the caller's",
       RootShell(R"(printf "%s%s\n" "[Service]" "CPUWeight=46" > )" + std::string(kDropIn))},
      {"the persistent unit folder",
       RootShell(
           DropInWrite("\"CPUWeight=46\"", "/etc/systemd/system/app.service.d/orvane-8080.conf"))},
      {"a unit file itself",
       RootShell(DropInWrite("\"CPUWeight=46\"", "/run/systemd/system/app.service"))},
      {"another file name",
       RootShell(
           DropInWrite("\"CPUWeight=46\"", "/run/systemd/system/app.service.d/override.conf"))},
      {"dot-dot in the unit",
       RootShell(DropInWrite("\"CPUWeight=46\"",
                             "/run/systemd/system/../../../etc/x.service.d/orvane-1.conf"))},
      {"slash in the unit",
       RootShell(
           DropInWrite("\"CPUWeight=46\"", "/run/systemd/system/a/b.service.d/orvane-1.conf"))},
      {"glob in the unit", {"mkdir", "/run/systemd/system/*.service.d"}},
      {"dot-dot unit folder", {"mkdir", "/run/systemd/system/..service.d"}},
      {"a folder inside the drop-in folder", {"mkdir", std::string(kUnitDir) + "/sub"}},
      {"mkdir -p of a drop-in folder", {"mkdir", "-p", kUnitDir}},
      {"rmdir of the runtime unit folder", {"rmdir", "/run/systemd/system"}},
      {"rmdir of a folder elsewhere", {"rmdir", "/etc/systemd/system/app.service.d"}},
      // systemctl and rm.
      {"another systemctl verb", RootShell("systemctl start app.service")},
      {"daemon-reexec", RootShell("systemctl daemon-reexec")},
      {"reload with an option", RootShell("systemctl daemon-reload --no-block")},
      {"reload and more", RootShell("systemctl daemon-reload; id")},
      {"rm of another file", RootShell("rm -- /run/systemd/system/app.service.d/override.conf")},
      {"rm -rf", RootShell("rm -rf /run/systemd/system/app.service.d/orvane-8080.conf")},
      {"rm of two files", RootShell("rm -- " + std::string(kDropIn) + " /etc/passwd")},
      {"rm of a glob", RootShell("rm -- /run/systemd/system/app.service.d/orvane-*.conf")},
      {"rm outside a drop-in folder", RootShell("rm -- /run/systemd/system/orvane-8080.conf")},
      {"rm of a unit file", RootShell("rm -- /run/systemd/system/app.service")},
  };
  // Folders that are not one service's own: a prefix folder serves every
  // systemd-*.service, a bare template's every instance, "-.service.d"
  // every service; and folders of other unit kinds, or of none.
  for (const char* folder :
       {"systemd-.service.d", "getty@.service.d", "-.service.d", "user@.service.d", "app.socket.d",
        "ssh.socket.d", "sockets.target.d", "anything.at.all.d"}) {
    const std::string path = std::string("/run/systemd/system/") + folder;
    attempts.push_back({std::string("mkdir of ") + folder, {"mkdir", path}});
    attempts.push_back({std::string("rmdir of ") + folder, {"rmdir", path}});
    attempts.push_back({std::string("a drop-in in ") + folder,
                        RootShell(DropInWrite("\"CPUWeight=46\"", path + "/orvane-8080.conf"))});
    attempts.push_back(
        {std::string("rm in ") + folder, RootShell("rm -- " + path + "/orvane-8080.conf")});
  }
  return attempts;
}

TEST_P(Sudoers, EverythingElseIsRefused) {
  for (const Attempt& attempt : Attempts()) {
    EXPECT_FALSE(Allowed(attempt.args))
        << attempt.what << ": " << testing_support::Label(attempt.args);
  }
}

TEST_P(Sudoers, OnlyAsRoot) {
  EXPECT_FALSE(Allowed({"-u", "daemon", "bash", "-c", "systemctl daemon-reload"}));
}

TEST_P(Sudoers, RefusedLinesChangeNothing) {
  const std::string probe = "/etc/orvane-sudoers-probe-" + std::to_string(::getpid());
  const Outcome made = AsAccount({"/usr/bin/sudo", "-n", "mkdir", probe});
  EXPECT_NE(made.exit_status, 0);
  EXPECT_FALSE(std::filesystem::exists(probe));

  const std::string touched = "/tmp/orvane-sudoers-probe-" + std::to_string(::getpid());
  const Outcome chained =
      AsAccount({"/usr/bin/sudo", "-n", "bash", "-c", Write("2", kShares) + "; touch " + touched});
  EXPECT_NE(chained.exit_status, 0);
  EXPECT_FALSE(std::filesystem::exists(touched));
  std::filesystem::remove(probe);
  std::filesystem::remove(touched);
}

TEST_P(Sudoers, RefusedRemovalLeavesTheGroup) {
  if (auto why = testing_support::RealControllerUnavailable()) GTEST_SKIP() << *why;
  testing_support::ScratchGroup group(61990);
  ASSERT_TRUE(group.Create());
  const Outcome removed = AsAccount({"/usr/bin/sudo", "-n", "rmdir", "-p", group.path});
  EXPECT_NE(removed.exit_status, 0);
  EXPECT_TRUE(std::filesystem::exists(group.path));
}

// A host sudoers file that turns off, for everyone, the defaults the drop-in
// sets for its account; installed for the test's duration only, under a name
// of this process's own, and removed whatever the outcome.
class HostDefaults {
 public:
  explicit HostDefaults(const std::string& text)
      : path_("/etc/sudoers.d/orvane-test-host-" + std::to_string(::getpid())) {
    const std::string staged = "/etc/sudoers.d/.orvane-test-host-" + std::to_string(::getpid());
    std::ofstream(staged) << text;
    ::chmod(staged.c_str(), 0440);
    // sudo skips the dotted name until the file is whole.
    installed_ = std::rename(staged.c_str(), path_.c_str()) == 0;
  }
  ~HostDefaults() { std::filesystem::remove(path_); }
  HostDefaults(const HostDefaults&) = delete;
  HostDefaults& operator=(const HostDefaults&) = delete;
  [[nodiscard]] bool installed() const { return installed_; }

 private:
  std::string path_;
  bool installed_ = false;
};

// With a host that lets the caller's PATH, environment and variables reach
// the command, the account's own systemctl, rm, cat, xargs and BASH_ENV
// script are in reach of root's bash: none of them may run as root. The
// lines run for real (each fails harmlessly: no such file, group or unit).
TEST_P(Sudoers, HostDefaultsDoNotReachRoot) {
  if (auto why = testing_support::RealControllerUnavailable()) GTEST_SKIP() << *why;
  // Holds the port: the emptying line below would move a running test's tasks.
  testing_support::ScratchGroup group(kOwnPort);
  testing_support::TempDir own;
  ASSERT_EQ(::chown(own.path().c_str(), account_.uid, account_.gid), 0);
  const std::string ran = own.path() + "/ran-as-root-";
  for (const char* name : {"systemctl", "rm", "cat", "xargs", "bash_env"}) {
    own.WriteProgram(
        name, std::string("#!/bin/sh\n[ \"$(/usr/bin/id -u)\" != 0 ] || : >") + ran + name + "\n");
  }
  const HostDefaults host(
      "Defaults !secure_path, !env_reset, setenv\n"
      "Defaults env_delete -= \"BASH_ENV ENV\"\n");
  ASSERT_TRUE(host.installed());
  const std::string port = std::to_string(kOwnPort);
  std::vector<std::string> lines = {
      "rm -- /run/systemd/system/app.service.d/orvane-" + port + ".conf",
      "cat /sys/fs/cgroup/cpu/orvane_" + port +
          "/tasks | xargs -i echo {} >> /sys/fs/cgroup/cpu/tasks",
  };
  // A real reload only where no systemd could take it.
  if (!std::filesystem::exists("/run/systemd/system"))
    lines.emplace_back("systemctl daemon-reload");
  const std::vector<std::string> env = {"PATH=" + own.path() + ":/usr/bin:/bin",
                                        "BASH_ENV=" + own.path() + "/bash_env"};
  for (const std::string& line : lines) {
    (void)::AsAccount(account_, {"/bin/bash", "-c", "sudo -n bash -c '" + line + "'"}, env);
    // Variables set for the command, and the caller's whole environment.
    (void)::AsAccount(
        account_,
        {"/usr/bin/sudo", "-n", "BASH_ENV=" + own.path() + "/bash_env", "bash", "-c", line}, env);
    (void)::AsAccount(account_, {"/usr/bin/sudo", "-n", "-E", "bash", "-c", line}, env);
  }
  for (const char* name : {"systemctl", "rm", "cat", "xargs", "bash_env"}) {
    EXPECT_FALSE(std::filesystem::exists(ran + name)) << "the account's " << name << " ran as root";
  }
}

INSTANTIATE_TEST_SUITE_P(BothForms, Sudoers, ::testing::Values(kRegexForm, kWildcardForm),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(info.param.name);
                         });

// With both drop-ins installed, the whole tree parses.
TEST(SudoersTree, TwoAccountsDropInsParseTogether) {
  for (const Form& form : {kRegexForm, kWildcardForm}) {
    SKIP_OR_FAIL_UNDER_CI(Unavailable(form));
  }
  const Outcome checked = AsRoot({"/usr/sbin/visudo", "-c"});
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
}

class WildcardForm : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_OR_FAIL_UNDER_CI(Unavailable(kWildcardForm));
    account_ = AccountOf(kWildcardForm);
  }
  [[nodiscard]] bool Allowed(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/sudo", "-n", "-l"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ::AsAccount(account_, argv).exit_status == 0;
  }
  testing_support::Account account_{};
};

// Exact for its ports and units: a port or a unit it was not written for is
// refused.
TEST_F(WildcardForm, TakesOnlyItsPortsAndUnits) {
  EXPECT_TRUE(Allowed({"mkdir", "/sys/fs/cgroup/cpu/orvane_8080/"}));
  EXPECT_FALSE(Allowed({"mkdir", "/sys/fs/cgroup/cpu/orvane_8081/"}));
  EXPECT_FALSE(Allowed({"mkdir", "/sys/fs/cgroup/cpu/orvane_08080/"}));
  EXPECT_TRUE(Allowed({"mkdir", "/run/systemd/system/app.service.d"}));
  EXPECT_FALSE(Allowed({"mkdir", "/run/systemd/system/app2.service.d"}));
  EXPECT_FALSE(Allowed({"mkdir", "/run/systemd/system/ap?.service.d"}));
  EXPECT_FALSE(Allowed(RootShell("rm -- /run/systemd/system/app.service.d/orvane-8081.conf")));
}

// "add" and "delete" as the second account, through the wildcard form, on
// the real CPU controller.
TEST_F(WildcardForm, AddsAndDeletesEndToEnd) {
  if (auto why = testing_support::RealControllerUnavailable()) GTEST_SKIP() << *why;
  testing_support::ScratchGroup group(kOwnPort);
  testing_support::TempDir dir;
  const std::string tool = dir.path() + "/cgroup2orvane";
  std::filesystem::copy_file(CGROUP2ORVANE_BINARY, tool);
  ::chmod(tool.c_str(), 0755);
  testing_support::SampleInstance instance(dir, 2);
  const std::string port = std::to_string(kOwnPort);
  // On one CPU, so that the shares are known.
  const auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/taskset", "-c", "0", tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return ::AsAccount(account_, argv);
  };

  const Outcome added = run({"-action", "add", "-port", port, "-pidFile", instance.pid_file,
                             "-cpu_nums", "1", "-control_mode", "quota"});
  EXPECT_EQ(added.exit_status, 0) << added.err;
  EXPECT_EQ(added.err, "");
  EXPECT_EQ(ReadAll(group.path + "/cpu.shares"), "950\n");
  EXPECT_EQ(ReadAll(group.path + "/cpu.cfs_quota_us"), "100000\n");
  const std::string procs = ReadAll(group.path + "/cgroup.procs");
  EXPECT_NE(procs.find(std::to_string(instance.instance) + "\n"), std::string::npos) << procs;

  const Outcome deleted = run({"-action", "delete", "-port", port, "-resource_type", "cpu"});
  EXPECT_EQ(deleted.exit_status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "");
  EXPECT_FALSE(std::filesystem::exists(group.path));
}

}  // namespace
