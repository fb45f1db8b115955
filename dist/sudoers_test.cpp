// The sudoers drop-ins that cgroup2orvane-sudoers writes, against the
// real sudo, as the accounts they are installed for: the form for sudo 1.9.10
// and later (regular expressions, any port and unit) for the test account,
// and the wildcard form of older sudo for a second account, both installed
// at once by the test set-up. Every line the tool runs must be allowed by
// both, and every other line a hostile account could try refused by both,
// whatever the host's own sudo defaults. The allowed lines come from the
// controllers themselves, so a change of a line's shape that the drop-ins do
// not follow fails here. The same tables are also asked of Debian 11's own
// sudo (1.9.5), in a chroot, which the wildcard form is for.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <variant>

#include "testing/account.h"
#include "testing/fake_host.h"
#include "testing/instance.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"
#include "util/caps/lines.h"
#include "util/caps/patterns.h"
#include "util/cgroup/controller_factory.h"
#include "util/cgroup/service_cap.h"
#include "util/host/queries.h"
#include "util/port/port.h"

namespace {

using testing_support::FakeHost;
using testing_support::Outcome;
using testing_support::ReadAll;

constexpr char kPath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr char kProgram[] = CGROUP2ORVANE_SUDOERS_BINARY;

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

// ORVANE_SUDOERS_ARGS and ORVANE_WILDCARD_ARGS in scripts/lib/setup.sh: keep
// them the same. Both for every layout, whose lines the tables below hold;
// the ports and units are those the lines use.
const Form kRegexForm = {"regex",
                         testing_support::kTestAccount,
                         "/etc/sudoers.d/cgroup2orvane-test",
                         {"--layout", "all"}};
const Form kWildcardForm = {
    "wildcard",
    "orvanetest2",
    "/etc/sudoers.d/cgroup2orvane-test2",
    {"--layout", "all", "--sudo-version", "1.9.5", "--port", "8080", "--port", "", "--port",
     std::to_string(kOwnPort), "--unit", "app-1_x:y@z.2.service", "--unit", "app.service"}};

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

// One run of the tool: its settings and the one member it adds.
struct ToolRun {
  int64_t cpu_nums;
  cgroup::ControlMode mode;
  const char* port;
  int64_t logical_cpus;
  cgroup::PidType pid;
  int64_t period_us = caps::kPeriodUs;
  int64_t burst_cpus = 0;
};

// The lines of one "add" of `run.pid` and one "delete", on `fake`, with the
// controller the tool picks for it.
std::vector<std::string> LinesOn(FakeHost* fake, const ToolRun& run) {
  const cgroup::CPUSettings settings =
      cgroup::InitCGroupsCPUOps(run.cpu_nums, run.mode, run.logical_cpus, run.period_us,
                                run.burst_cpus)
          .value();
  // So that "delete" finds what "add" made.
  fake->lines_take_effect = true;
  auto controller =
      cgroup::NewCGroupOps("cpu", port::Port::Parse(run.port), settings, fake->Host());
  EXPECT_TRUE(controller.ok());
  // A check after a reload fails on the fake; only the lines count.
  cgroup::PassedOver passed_over;
  (void)controller.value()->AddHierarchy(FakeHost::Members({run.pid}), &passed_over);
  (void)controller.value()->RemoveHierarchy({}, &passed_over);
  return fake->lines;
}

// The lines of `run` on a cgroup v1 host, on one where systemd runs too, on
// a cgroup v2 host, for a unit name that uses each character a unit name may
// hold, and on a cgroup v2 host without systemd; only on the hosts of
// `layout` (a name of cgroup2orvane-sudoers --layout) when one is given.
std::vector<std::string> LinesOfRun(const ToolRun& run, const std::string& layout = "") {
  const std::string unit = "app-1_x:y@z.2.service";
  const bool quota = run.mode == cgroup::ControlMode::TypeCPUQuotaMode;
  FakeHost v1;
  v1.AddProcess(run.pid, 1);
  v1.world["/sys/fs/cgroup/cpu/cpu.cfs_burst_us"] = "0\n";
  FakeHost systemd_v1;
  systemd_v1.world["/run/systemd/system"] = FakeHost::Directory{};
  systemd_v1.AddProcess(run.pid, 1, {}, "1:name=systemd:/system.slice/" + unit + "\n");
  systemd_v1.world["/proc/self/mountinfo"] =
      "31 25 0:28 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n";
  const std::string unit_cpu = "/sys/fs/cgroup/cpu,cpuacct/system.slice/" + unit;
  systemd_v1.world[unit_cpu + "/cpu.cfs_quota_us"] = quota ? "200000\n" : "-1\n";
  systemd_v1.world[unit_cpu + "/cpu.shares"] = "950\n";
  systemd_v1.world["/sys/fs/cgroup/cpu/cpu.cfs_burst_us"] = "0\n";
  FakeHost v2;
  v2.Unified();
  // In a template's slice, whose name systemd escapes.
  v2.AddProcess(run.pid, 1, {}, "0::/system.slice/system-app\\x2d1.slice/" + unit + "\n");
  v2.world["/proc/sys/kernel/osrelease"] = "6.1.0\n";
  // A host that an earlier release left with this port's drop-in.
  FakeHost upgraded;
  upgraded.Unified();
  upgraded.AddProcess(run.pid, 1, {}, "0::/system.slice/" + unit + "\n");
  const std::string drop_in_folder = "/run/systemd/system/" + unit + ".d";
  upgraded.world[drop_in_folder] = FakeHost::Directory{};
  upgraded.world[drop_in_folder + "/orvane-" + run.port + ".conf"] = "";
  FakeHost own_group;
  own_group.UnifiedWithoutSystemd("cpu memory\n", "");
  own_group.AddProcess(run.pid, 1);
  own_group.world["/proc/sys/kernel/osrelease"] = "6.1.0\n";
  const std::pair<std::string, FakeHost*> hosts[] = {{"v1", &v1},
                                                     {"v1-systemd", &systemd_v1},
                                                     {"unified-systemd", &v2},
                                                     {"unified-systemd", &upgraded},
                                                     {"unified", &own_group}};
  std::vector<std::string> lines;
  for (const auto& [host_layout, fake] : hosts) {
    if (!layout.empty() && layout != host_layout) continue;
    const std::vector<std::string> more = LinesOn(fake, run);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

// Every kind of line the tool runs: "add" in both modes and "delete", for a
// port and for the empty port, on each kind of host, or on those of
// `layout`.
std::vector<std::string> ToolLines(const std::string& layout = "") {
  std::vector<std::string> lines;
  for (cgroup::ControlMode mode :
       {cgroup::ControlMode::TypeCPUQuotaMode, cgroup::ControlMode::TypeCPUShareMode}) {
    for (const char* port : {"8080", ""}) {
      const std::vector<std::string> more = LinesOfRun({2, mode, port, 2, 4242}, layout);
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
      {caps::kMaxCPUNums, kQuota, "8080", 1, 4194304},
      // cpu.shares 0, CPUWeight=1 and CPUShares=2, a pid of one digit.
      {1, kQuota, "8080", 4096, 7},
      // The smallest pid after init's, the last of one digit, the first of two.
      {1, kQuota, "8080", 4096, 2},
      {1, kQuota, "8080", 4096, 9},
      {1, kQuota, "8080", 4096, 10},
      // The largest CPUQuota= (21474800%, under systemd's 21474836%),
      // CPUWeight=10000, CPUShares=262144.
      {214748, kQuota, "8080", 1, 4242},
      // The longest period, with the largest quota and burst it allows: 19
      // digits each; the shortest, with the smallest of both.
      {9223372036854, kQuota, "8080", 1, 4242, caps::kMaxPeriodUs, 9223372036854},
      {1, kQuota, "8080", 1, 4242, caps::kMinPeriodUs, 1},
      // A service's period: the shortest and the longest.
      {1, kQuota, "8080", 1, 4242, caps::kMinPeriodUs, 0},
      {2, kQuota, "8080", 1, 4242, caps::kMaxPeriodUs, 0},
      // A service's burst, of 6 digits and of 11 (at the largest percent
      // systemd takes).
      {1, kQuota, "8080", 1, 4242, caps::kPeriodUs, 1},
      {214748, kQuota, "8080", 1, 4242, caps::kPeriodUs, 214748},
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

// `argv` run as root with a plain search path only.
Outcome AsRootWithPath(std::vector<std::string> argv) {
  testing_support::RunRequest request;
  request.argv = std::move(argv);
  request.env = {kPath};
  return testing_support::Run(request);
}

// One sudo to ask whether an account may run a command, without running it:
// the host's, asked by the account itself, or one that runs under the
// command `under` (the root folder of an older sudo, or a drop-in of the
// test's own in place of the account's), asked there by root on the
// account's behalf (-U).
struct Judge {
  testing_support::Account account;
  std::string name;
  std::vector<std::string> under;

  // About `args`, the arguments after "sudo".
  [[nodiscard]] Outcome Ask(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = under;
    argv.insert(argv.end(), {"/usr/bin/sudo", "-n", "-l"});
    if (!under.empty()) argv.insert(argv.end(), {"-U", name});
    argv.insert(argv.end(), args.begin(), args.end());
    return under.empty() ? AsAccount(account, argv) : AsRootWithPath(argv);
  }
  [[nodiscard]] bool Allowed(const std::vector<std::string>& args) const {
    return Ask(args).exit_status == 0;
  }

  // About the tool's `line` ("sudo ..."), through bash, as the command step
  // runs it, so that the quoting is the tool's.
  [[nodiscard]] Outcome AskAbout(const std::string& line) const {
    if (under.empty())
      return AsAccount(account, {"/bin/bash", "-c", "sudo -n -l " + line.substr(5)});
    std::vector<std::string> argv = under;
    argv.insert(argv.end(), {"/bin/bash", "-c", "sudo -n -l -U " + name + " " + line.substr(5)});
    return AsRootWithPath(argv);
  }
};

// What runs a command with the host's own sudo reading `file` in place of the
// installed drop-in `installed`: a mount namespace of its own, so that
// neither the host's file nor another test running at once sees it.
std::vector<std::string> WithDropIn(const std::string& file, const std::string& installed) {
  return {"/usr/bin/unshare",
          "--mount",
          "--",
          "/bin/sh",
          "-c",
          R"(mount --bind "$1" "$2" && shift 2 && exec "$@")",
          "sh",
          file,
          installed};
}

// The tables every sudo is asked about, for the drop-in of its form.

void ExpectEveryToolLineAllowed(const Judge& judge) {
  const std::vector<std::string> lines = ToolLines();
  // Per port, in quota mode and in share mode: 6 on v1; 13 and 12 with
  // systemd (the group's 6, the mark, set-property, an rm for each
  // property, their folder's rmdir, the reload, the mark's rm); 7 and 6 on
  // v2 with systemd; 10 and 9 on v2 with an earlier release's drop-in (its
  // rm and rmdir and a reload more); 7 on v2 without systemd.
  ASSERT_EQ(lines.size(), 166U);
  for (const std::string& line : lines) {
    ASSERT_TRUE(line.starts_with("sudo ")) << line;
    const Outcome asked = judge.AskAbout(line);
    EXPECT_EQ(asked.exit_status, 0) << line << "\n" << asked.err;
    EXPECT_EQ(asked.err, "") << line;
  }
}

// `regex`: whether the drop-in takes a service's period of its own and its
// burst; one of sudo before 1.9.10 refuses them.
void ExpectEveryNumberAllowed(const Judge& judge, bool regex) {
  const std::vector<std::string> lines = BoundaryLines();
  std::string all;
  for (const std::string& line : lines)
    all += line + "\n";
  // The bounds really are in the lines, so the drop-in is asked about them.
  for (const char* number : {"\"87622034350119650\"",
                             "\"9223372036854700000\"",
                             "\"4194304\"",
                             "\"7\"",
                             "\"0\"",
                             "\"2\" >>",
                             "\"9\" >>",
                             "\"10\" >>",
                             "CPUQuota=21474800%",
                             "CPUWeight=10000\n",
                             "CPUWeight=1\n",
                             "CPUShares=262144\n",
                             "CPUShares=2\n",
                             "CPUQuota=100%",
                             "\"9223372036854700000 100000\" > /sys/fs/cgroup/orvane_",
                             "\"10000\" > /sys/fs/cgroup/orvane_8080/cpu.weight",
                             "\"1\" > /sys/fs/cgroup/orvane_8080/cpu.weight",
                             " burst_us=100000 ",
                             " burst_us=21474800000 ",
                             ".service/cpu.max.burst\"'",
                             ".service/cpu.cfs_burst_us\"'",
                             "x2d1.slice/"}) {
    EXPECT_NE(all.find(number), std::string::npos) << number << " is in no line:\n" << all;
  }
  size_t regex_only = 0;
  for (const std::string& line : lines) {
    const bool service_own = line.find("CPUQuotaPeriodSec=") != std::string::npos ||
                             line.find(" burst_us=") != std::string::npos ||
                             line.find(".service/cpu.") != std::string::npos;
    regex_only += service_own ? 1 : 0;
    const Outcome asked = judge.AskAbout(line);
    EXPECT_EQ(asked.exit_status == 0, !service_own || regex) << line << "\n" << asked.err;
  }
  EXPECT_GT(regex_only, 0U);
}

class Sudoers : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    SKIP_OR_FAIL_UNDER_CI(Unavailable(GetParam()));
    account_ = AccountOf(GetParam());
    judge_ = {account_, GetParam().account, {}};
  }

  [[nodiscard]] Outcome AsAccount(std::vector<std::string> argv) const {
    return ::AsAccount(account_, std::move(argv));
  }

  // Whether sudo would run `args` for the account, asked without running it.
  [[nodiscard]] bool Allowed(const std::vector<std::string>& args) const {
    return judge_.Allowed(args);
  }

  void RunLinesUnderHostDefaults(const std::string& host_text, const std::string& own);

  testing_support::Account account_{};
  Judge judge_;
};

TEST_P(Sudoers, InstalledDropInIsWhatTheProgramWrites) {
  std::vector<std::string> argv = {kProgram, "--account", GetParam().account};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const Outcome written = AsRoot(argv);
  ASSERT_EQ(written.exit_status, 0) << written.err;
  EXPECT_EQ(ReadAll(GetParam().installed), written.out)
      << GetParam().installed << " is not what cgroup2orvane-sudoers writes: run scripts/test";
}

// Also proves that the two drop-ins installed at once do not clash: sudo
// would print its parse errors with every answer.
TEST_P(Sudoers, EveryLineTheToolRunsIsAllowed) { ExpectEveryToolLineAllowed(judge_); }

TEST_P(Sudoers, EveryNumberTheToolCanWriteIsAllowed) {
  ExpectEveryNumberAllowed(judge_, std::string(GetParam().name) == "regex");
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

// As a service's burst is written: the file in double quotes.
std::string WriteQuoted(const std::string& text, const std::string& file) {
  return "echo \"" + text + "\" > \"" + file + "\"";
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
      // The unified hierarchy: other files of the tool's group and of the
      // root, other groups, other controllers and other texts.
      {"unified group's cgroup.kill",
       RootShell(Write("1", "/sys/fs/cgroup/orvane_8080/cgroup.kill"))},
      {"unified group's cgroup.freeze",
       RootShell(Write("1", "/sys/fs/cgroup/orvane_8080/cgroup.freeze"))},
      {"unified group's cgroup.type",
       RootShell(Write("threaded", "/sys/fs/cgroup/orvane_8080/cgroup.type"))},
      {"unified group's memory.max",
       RootShell(Write("1", "/sys/fs/cgroup/orvane_8080/memory.max"))},
      {"unified group's own subtree_control",
       RootShell(Write("+cpu", "/sys/fs/cgroup/orvane_8080/cgroup.subtree_control"))},
      {"another unified group's cpu.max",
       RootShell(Write("100000 100000", "/sys/fs/cgroup/system.slice/cpu.max"))},
      {"another unified group's cgroup.procs",
       RootShell("echo \"4242\" >> /sys/fs/cgroup/system.slice/cgroup.procs")},
      {"the unified root's cgroup.procs directly",
       RootShell("echo \"4242\" >> /sys/fs/cgroup/cgroup.procs")},
      {"another controller handed down",
       RootShell(Write("+memory", "/sys/fs/cgroup/cgroup.subtree_control"))},
      {"cpu taken back", RootShell(Write("-cpu", "/sys/fs/cgroup/cgroup.subtree_control"))},
      {"cpu and another controller handed down",
       RootShell(Write("+cpu +memory", "/sys/fs/cgroup/cgroup.subtree_control"))},
      {"cpu handed down by an append",
       RootShell("echo \"+cpu\" >> /sys/fs/cgroup/cgroup.subtree_control")},
      {"a unified period below the kernel's",
       RootShell(Write("100000 999", "/sys/fs/cgroup/orvane_8080/cpu.max"))},
      {"a unified period of 8 digits",
       RootShell(Write("100000 10000000", "/sys/fs/cgroup/orvane_8080/cpu.max"))},
      {"a unified quota below a period",
       RootShell(Write("999 100000", "/sys/fs/cgroup/orvane_8080/cpu.max"))},
      {"a unified burst of 20 digits",
       RootShell(Write("10000000000000000000", "/sys/fs/cgroup/orvane_8080/cpu.max.burst"))},
      {"another unified group's burst",
       RootShell(Write("100000", "/sys/fs/cgroup/system.slice/cpu.max.burst"))},
      {"a service's burst of 20 digits",
       RootShell(WriteQuoted("10000000000000000000",
                             "/sys/fs/cgroup/system.slice/app.service/cpu.max.burst"))},
      {"the burst of a scope",
       RootShell(WriteQuoted("100000", "/sys/fs/cgroup/init.scope/cpu.max.burst"))},
      {"the burst of a service in no slice",
       RootShell(WriteQuoted("100000", "/sys/fs/cgroup/app.service/cpu.max.burst"))},
      {"the burst of a service beside its slice",
       RootShell(
           WriteQuoted("100000", "/sys/fs/cgroup/system.slice/../app.service/cpu.max.burst"))},
      {"the burst of a folder below a service",
       RootShell(WriteQuoted("100000",
                             "/sys/fs/cgroup/system.slice/app.service/x.slice/a.service/"
                             "cpu.max.burst"))},
      {"a service's burst and a second command",
       RootShell(WriteQuoted("1", "/sys/fs/cgroup/system.slice/app.service/cpu.max.burst") +
                 "; id")},
      {"a service's burst in a slice of a command",
       RootShell(WriteQuoted("1", "/sys/fs/cgroup/$(id).slice/app.service/cpu.max.burst"))},
      {"a service's burst, unquoted",
       RootShell(Write("1", "/sys/fs/cgroup/system.slice/app.service/cpu.max.burst"))},
      {"a service's v1 burst, negative",
       RootShell(
           WriteQuoted("-1", "/sys/fs/cgroup/cpu/system.slice/app.service/cpu.cfs_burst_us"))},
      {"a unified quota without its period",
       RootShell(Write("100000", "/sys/fs/cgroup/orvane_8080/cpu.max"))},
      {"a unified weight of 6 digits",
       RootShell(Write("100000", "/sys/fs/cgroup/orvane_8080/cpu.weight"))},
      {"a unified weight of 0", RootShell(Write("0", "/sys/fs/cgroup/orvane_8080/cpu.weight"))},
      {"pid 1 into the unified group",
       RootShell("echo \"1\" >> /sys/fs/cgroup/orvane_8080/cgroup.procs")},
      {"unified emptying into another group",
       RootShell("cat /sys/fs/cgroup/orvane_8080/cgroup.procs | xargs -i echo {} >> "
                 "/sys/fs/cgroup/system.slice/cgroup.procs")},
      {"unified emptying of another group",
       RootShell("cat /sys/fs/cgroup/system.slice/cgroup.procs | xargs -i echo {} >> "
                 "/sys/fs/cgroup/cgroup.procs")},
      {"dot-dot out of the unified group",
       RootShell(Write("+cpu", "/sys/fs/cgroup/orvane_8080/../x/cgroup.subtree_control"))},
      {"a group inside the unified group", {"mkdir", "/sys/fs/cgroup/orvane_8080/sub/"}},
      {"rmdir of another unified group", {"rmdir", "/sys/fs/cgroup/system.slice"}},
      {"mkdir of another unified group", {"mkdir", "/sys/fs/cgroup/orvane/"}},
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
      {"a quota below the shortest period",
       RootShell(Write("999", "/sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_quota_us"))},
      {"a period below the kernel's",
       RootShell(Write("999", "/sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_period_us"))},
      {"a period of 8 digits",
       RootShell(Write("10000000", "/sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_period_us"))},
      {"a burst above the largest quota",
       RootShell(Write("10000000000000000000", "/sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_burst_us"))},
      {"a negative burst",
       RootShell(Write("-1", "/sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_burst_us"))},
      {"another cgroup's burst",
       RootShell(Write("100000", "/sys/fs/cgroup/cpu/system.slice/cpu.cfs_burst_us"))},
      {"the root's period", RootShell(Write("100000", "/sys/fs/cgroup/cpu/cpu.cfs_period_us"))},
      {"a quota of 20 digits",
       RootShell(Write("10000000000000000000", "/sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_quota_us"))},
      {"a pid of 8 digits",
       RootShell("echo \"12345678\" >> /sys/fs/cgroup/cpu/orvane_8080/cgroup.procs")},
      {"pid 0, the shell itself",
       RootShell("echo \"0\" >> /sys/fs/cgroup/cpu/orvane_8080/cgroup.procs")},
      {"pid 1, init", RootShell("echo \"1\" >> /sys/fs/cgroup/cpu/orvane_8080/cgroup.procs")},
      {"pid 1, init, with the empty port",
       RootShell("echo \"1\" >> /sys/fs/cgroup/cpu/orvane_/cgroup.procs")},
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
      // systemctl and rm. The reload is a command of its own: through bash,
      // split into "systemctl" and "daemon-reload", bash would run a bare
      // systemctl, whose pager can start a shell.
      {"the reload through bash", RootShell("systemctl daemon-reload")},
      {"the reload through bash, in three arguments", {"bash", "-c systemctl", "daemon-reload"}},
      {"the reload through bash, in four arguments", {"bash", "-c", "systemctl", "daemon-reload"}},
      {"a bare systemctl", {"systemctl"}},
      {"the reload with an option", {"systemctl", "daemon-reload", "--no-block"}},
      {"the reload of the account's own manager", {"systemctl", "--user", "daemon-reload"}},
      {"another systemctl verb, directly", {"systemctl", "start", "app.service"}},
      {"daemon-reexec, directly", {"systemctl", "daemon-reexec"}},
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
  const std::string set_property = "set-property --runtime app.service";
  const std::string control = "/run/systemd/system.control/app.service.d/";
  const std::vector<Attempt> properties = {
      {"set-property without --runtime",
       {"systemctl", "set-property", "app.service", "CPUWeight=46"}},
      {"--runtime elsewhere",
       {"systemctl", "--runtime", "set-property", "app.service", "CPUWeight=46"}},
      {"a property that starts a program",
       {"systemctl", "set-property", "--runtime", "app.service", "ExecStart=/bin/sh"}},
      {"a program after the weight",
       {"systemctl", "set-property", "--runtime", "app.service", "CPUWeight=46",
        "ExecStartPre=/bin/sh"}},
      {"another property",
       {"systemctl", "set-property", "--runtime", "app.service", "MemoryMax=1"}},
      {"another CPU property",
       {"systemctl", "set-property", "--runtime", "app.service", "AllowedCPUs=0"}},
      {"letters in the weight",
       {"systemctl", "set-property", "--runtime", "app.service", "CPUWeight=idle"}},
      {"an empty weight", {"systemctl", "set-property", "--runtime", "app.service", "CPUWeight="}},
      {"an empty quota",
       {"systemctl", "set-property", "--runtime", "app.service", "CPUQuota=", "CPUWeight=46"}},
      {"the quota alone",
       {"systemctl", "set-property", "--runtime", "app.service", "CPUQuota=100%"}},
      {"the quota after the weight",
       {"systemctl", "set-property", "--runtime", "app.service", "CPUWeight=46", "CPUQuota=100%"}},
      {"a slice", {"systemctl", "set-property", "--runtime", "system.slice", "CPUWeight=46"}},
      {"the root slice", {"systemctl", "set-property", "--runtime", "-.slice", "CPUWeight=46"}},
      {"a socket", {"systemctl", "set-property", "--runtime", "ssh.socket", "CPUWeight=46"}},
      {"a template", {"systemctl", "set-property", "--runtime", "getty@.service", "CPUWeight=46"}},
      {"a glob of units", {"systemctl", "set-property", "--runtime", "*.service", "CPUWeight=46"}},
      {"two units",
       {"systemctl", "set-property", "--runtime", "app.service", "b.service", "CPUWeight=46"}},
      {"another host's manager",
       {"systemctl", "-H", "h", "set-property", "--runtime", "app.service", "CPUWeight=46"}},
      {"the account's own manager",
       {"systemctl", "--user", "set-property", "--runtime", "app.service", "CPUWeight=46"}},
      {"set-property through bash", RootShell("systemctl " + set_property + " CPUWeight=46")},
      {"rm of another property", {"rm", "--", control + "50-MemoryMax.conf"}},
      {"rm of the properties' folder", {"rm", "-rf", "--", control}},
      {"rm -f of a property", {"rm", "-f", "--", control + "50-CPUWeight.conf"}},
      {"rm without --", {"rm", control + "50-CPUWeight.conf"}},
      {"rm of a persistent property",
       {"rm", "--", "/etc/systemd/system.control/app.service.d/50-CPUWeight.conf"}},
      {"rm of two properties",
       {"rm", "--", control + "50-CPUWeight.conf", control + "50-CPUQuota.conf"}},
      {"rm of a property and more", {"rm", "--", control + "50-CPUWeight.conf", "/etc/passwd"}},
      {"rm of a glob", {"rm", "--", control + "50-*.conf"}},
      {"rm of a slice's property",
       {"rm", "--", "/run/systemd/system.control/system.slice.d/50-CPUWeight.conf"}},
      {"rm of a template's property",
       {"rm", "--", "/run/systemd/system.control/getty@.service.d/50-CPUWeight.conf"}},
      {"rm with dot-dot", {"rm", "--", control + "../../../../etc/50-CPUWeight.conf"}},
      {"rmdir of the properties' root", {"rmdir", "/run/systemd/system.control"}},
      {"rmdir of a slice's properties", {"rmdir", "/run/systemd/system.control/system.slice.d"}},
      {"mkdir of a service's properties", {"mkdir", control}},
  };
  attempts.insert(attempts.end(), properties.begin(), properties.end());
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

void ExpectEverythingElseRefused(const Judge& judge) {
  for (const Attempt& attempt : Attempts()) {
    EXPECT_FALSE(judge.Allowed(attempt.args))
        << attempt.what << ": " << testing_support::Label(attempt.args);
  }
}

// --- other splits of the tool's own lines ---------------------------------------
//
// sudo joins the arguments with blanks before it matches them, so a split of
// a line's words at other blanks can match too. For a bash line it must: such
// a split is then shown to run nothing of the account's choosing.

// The arguments that the tool's `line` ("sudo ...") hands sudo, as bash
// splits them.
std::vector<std::string> ArgumentsOf(const std::string& line) {
  const Outcome split = AsRoot({"/bin/bash", "-c", "printf '%s\\0' " + line.substr(5)});
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t end = split.out.find('\0'); end != std::string::npos;
       start = end + 1, end = split.out.find('\0', start)) {
    args.push_back(split.out.substr(start, end - start));
  }
  return args;
}

std::vector<std::string> Words(const std::string& text, char blank = ' ') {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t end = text.find(blank);; start = end + 1, end = text.find(blank, start)) {
    words.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return words;
  }
}

// One line of each kind the tool runs, with the most words: its kind is the
// line with the numbers and the port taken out, and CPUShares= taken for
// CPUWeight=, the quota line for none.
std::map<std::string, std::string> OneLineOfEachKind() {
  std::map<std::string, std::string> kinds;
  for (const std::string& line : ToolLines()) {
    std::string kind = std::regex_replace(line, std::regex("-1(?=\")|[0-9]+"), "N");
    kind = std::regex_replace(kind, std::regex("(orvane[_-]|port=)N"), "$1");
    kind = std::regex_replace(kind, std::regex(" \"CPUQuota=N%\""), "");
    kind = std::regex_replace(kind, std::regex(" CPUQuota=N%"), "");
    kind = std::regex_replace(kind, std::regex("CPUShares|CPUQuota"), "CPUWeight");
    std::string& kept = kinds[kind];
    if (Words(line).size() > Words(kept).size()) kept = line;
  }
  return kinds;
}

// The cuts of a bash line's `words` (after "bash") in which the option and
// the script may each hold any run of words, and every word after the script
// is an argument of its own: bash takes those for $0, $1 ..., which no
// script of the tool's reads, and sudo matches them joined, so one cut of
// them stands for all.
std::vector<std::vector<std::string>> BashSplits(const std::vector<std::string>& words) {
  const auto joined = [&](size_t from, size_t to) {
    std::string text = words[from];
    for (size_t i = from + 1; i < to; ++i)
      text += " " + words[i];
    return text;
  };
  std::vector<std::vector<std::string>> splits;
  for (size_t option_end = 2; option_end <= words.size(); ++option_end) {
    for (size_t script_end = option_end; script_end <= words.size(); ++script_end) {
      // An empty script stands for no script at all, once.
      if (script_end == option_end && option_end < words.size()) continue;
      std::vector<std::string> split = {words[0], joined(1, option_end)};
      if (script_end > option_end) split.push_back(joined(option_end, script_end));
      split.insert(split.end(), words.begin() + static_cast<std::ptrdiff_t>(script_end),
                   words.end());
      splits.push_back(split);
    }
  }
  return splits;
}

// Every other way of cutting the arguments `own`, joined by blanks, into
// arguments at blanks; for a bash line, one for each way its option and
// script may be cut (BashSplits).
std::vector<std::vector<std::string>> OtherSplits(const std::vector<std::string>& own) {
  std::string joined;
  for (const std::string& arg : own)
    joined += (joined.empty() ? "" : " ") + arg;
  const std::vector<std::string> words = Words(joined);
  if (words[0] == "bash") {
    std::vector<std::vector<std::string>> splits = BashSplits(words);
    std::erase(splits, own);
    return splits;
  }
  std::vector<std::vector<std::string>> splits;
  for (uint64_t cuts = 0; cuts < (uint64_t{1} << (words.size() - 1)); ++cuts) {
    std::vector<std::string> split = {words[0]};
    for (size_t i = 1; i < words.size(); ++i) {
      if ((cuts >> (i - 1) & 1) != 0) {
        split.push_back(words[i]);
      } else {
        split.back() += " " + words[i];
      }
    }
    if (split != own) splits.push_back(split);
  }
  return splits;
}

// Why `split`, another split of one of the tool's systemctl or rm lines,
// which sudo allows, does nothing of the account's choosing: one argument
// holds a blank, and the program takes it for no verb, option or value it
// knows, or for a unit name that names no unit of the host's.
std::optional<std::string> DirectCommandHarmlessBecause(const std::vector<std::string>& split) {
  const auto blank = std::ranges::find_if(
      split, [](const std::string& arg) { return arg.find(' ') != std::string::npos; });
  if (blank == split.end()) return std::nullopt;
  const size_t at = static_cast<size_t>(blank - split.begin());
  if (blank->starts_with("-")) return split[0] + " refuses the option \"" + *blank + "\"";
  if (split[0] != "systemctl") return std::nullopt;
  if (at == 1) return "systemctl knows no verb \"" + *blank + "\"";
  if (at == 3 && split[2] == "--runtime") {
    return "systemctl escapes the blank of the unit name \"" + *blank +
           "\" (\\x20): a unit that does not exist";
  }
  if (at > 3 && blank->starts_with("CPU")) {
    return "systemctl takes no value \"" + blank->substr(blank->find('=') + 1) + "\"";
  }
  return std::nullopt;
}

// Whether bash reads `script` without a syntax error. Many splits of a line
// share the one script, so each is asked once.
bool BashParses(const std::string& script) {
  static std::map<std::string, bool> parses;
  const auto [known, added] = parses.try_emplace(script, false);
  if (added) known->second = AsRoot({"/bin/bash", "-n", "-c", script}).exit_status == 0;
  return known->second;
}

// Why the arguments `split` of a tool's bash line, which sudo allows, run
// nothing of the account's choosing as root; nothing when that is not shown.
std::optional<std::string> HarmlessBecause(const std::vector<std::string>& split) {
  if (!split.empty() && (split[0] == "systemctl" || split[0] == "rm")) {
    return DirectCommandHarmlessBecause(split);
  }
  if (split.size() < 2 || split[0] != "bash") return std::nullopt;
  // bash takes each byte after "-" as an option, and a blank is none: it
  // stops with "invalid option" before it reads anything else.
  if (split[1] != "-c") {
    if (split[1].starts_with("-c ")) return "bash refuses its option \"" + split[1] + "\"";
    return std::nullopt;
  }
  if (split.size() < 3) return std::nullopt;
  // The script is a first part of the tool's; the arguments after it become
  // $0, $1 ..., which it does not read. A script of one line that bash
  // cannot parse runs nothing, whatever it holds.
  const std::string& script = split[2];
  if (script.find('\n') == std::string::npos && !BashParses(script)) {
    return "a syntax error: bash runs nothing";
  }
  if (script.find_first_of("$`;&<\n") != std::string::npos) return std::nullopt;
  std::string runs;
  std::vector<std::string> command;
  const auto judge = [&]() -> bool {
    if (command.empty()) return false;
    const std::string& name = command[0];
    bool fine = false;
    if (name == "echo" || name == "printf") {
      fine = true;
    } else if (name == "cat") {
      fine = std::all_of(command.begin() + 1, command.end(), [](const std::string& word) {
        return word.starts_with("/sys/fs/cgroup/");
      });
    } else if (name == "rm") {
      fine = std::all_of(command.begin() + 1, command.end(),
                         [](const std::string& word) { return word == "--"; });
    } else if (name == "xargs") {
      auto word = command.begin() + 1;
      while (word != command.end() && word->starts_with("-"))
        ++word;
      fine = word == command.end() || *word == "echo";
    }
    std::string shown;
    for (const std::string& word : command)
      shown += (shown.empty() ? "" : " ") + word;
    runs += (runs.empty() ? "" : " | ") + shown;
    command.clear();
    return fine;
  };
  for (const std::string& word : Words(script)) {
    if (word.starts_with(">")) return std::nullopt;
    if (word == "|") {
      if (!judge()) return std::nullopt;
    } else {
      command.push_back(word);
    }
  }
  if (!judge()) return std::nullopt;
  return "runs only " + runs + ", writing no file";
}

// Every other split of one line of each kind: refused, or shown harmless.
// What each kind came to is printed, for the record.
void ExpectOtherSplitsRefusedOrHarmless(const Judge& judge) {
  const std::map<std::string, std::string> kinds = OneLineOfEachKind();
  // The v1 group's mkdir, shares, quota, attach, emptying and rmdir; the
  // service's set-property, its property file's rm and their folder's
  // rmdir; its mark and the mark's rm; an earlier release's drop-in's rm
  // and rmdir; the reload; the v2 group's mkdir, hand-down of cpu, weight,
  // quota, no quota, attach, emptying and rmdir.
  std::string listed;
  for (const auto& [kind, line] : kinds)
    listed += kind + "\n";
  ASSERT_EQ(kinds.size(), 22U) << listed;
  for (const auto& [kind, line] : kinds) {
    const std::vector<std::string> own = ArgumentsOf(line);
    ASSERT_FALSE(own.empty()) << line;
    ASSERT_TRUE(judge.Allowed(own)) << line;
    int refused = 0;
    std::set<std::string> harmless;
    const std::vector<std::vector<std::string>> splits = OtherSplits(own);
    for (const std::vector<std::string>& split : splits) {
      const Outcome asked = judge.Ask(split);
      if (asked.exit_status != 0) {
        ++refused;
        continue;
      }
      // sudo takes leading arguments that hold "=" for variables; with
      // nothing else left, -l lists the account's rights instead of naming
      // a command, and sudo would run none.
      if (!asked.out.starts_with("/")) {
        if (std::all_of(split.begin(), split.end(), [](const std::string& arg) {
              return arg.find('=') != std::string::npos;
            })) {
          harmless.insert("every argument holds \"=\": sudo takes them for variables, no command");
        } else {
          ADD_FAILURE() << "sudo names no command for " << testing_support::Label(split) << "\n"
                        << asked.out << asked.err;
        }
        continue;
      }
      const std::optional<std::string> why = HarmlessBecause(split);
      if (why) {
        harmless.insert(*why);
      } else {
        ADD_FAILURE() << "allowed, and not shown harmless: " << testing_support::Label(split);
      }
    }
    std::cout << line << "\n  " << splits.size() << " other splits: " << refused << " refused, "
              << splits.size() - refused << " allowed";
    for (const std::string& why : harmless)
      std::cout << "\n    " << why;
    std::cout << "\n";
  }
}

TEST_P(Sudoers, EverythingElseIsRefused) { ExpectEverythingElseRefused(judge_); }

TEST_P(Sudoers, OtherSplitsOfTheToolsLinesAreRefusedOrHarmless) {
  ExpectOtherSplitsRefusedOrHarmless(judge_);
}

TEST_P(Sudoers, OnlyAsRoot) {
  EXPECT_FALSE(Allowed({"-u", "daemon", "bash", "-c", "systemctl daemon-reload"}));
  for (const auto& [kind, line] : OneLineOfEachKind()) {
    std::vector<std::string> args = {"-u", "daemon"};
    const std::vector<std::string> own = ArgumentsOf(line);
    args.insert(args.end(), own.begin(), own.end());
    EXPECT_FALSE(Allowed(args)) << line;
  }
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
// the command, that lets a group of the account's off secure_path, or that
// sets variables from a file, the account's own systemctl, rm, cat, xargs and
// BASH_ENV script are in reach of root's bash: none of them may run as root.
// The lines run for real (each fails harmlessly: no such file, group or unit).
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
  const std::string variables =
      own.Write("variables", "BASH_ENV=" + own.path() + "/bash_env\nPATH=" + own.path() + "\n");
  const struct group* own_group = ::getgrgid(account_.gid);
  ASSERT_NE(own_group, nullptr);
  for (const std::string& host_text :
       {std::string("Defaults !secure_path, !env_reset, setenv\n"
                    "Defaults env_delete -= \"BASH_ENV ENV\"\n"),
        "Defaults exempt_group=" + std::string(own_group->gr_name) + "\n",
        "Defaults env_file=" + variables + "\n",
        "Defaults restricted_env_file=" + variables + "\n"}) {
    SCOPED_TRACE(host_text);
    RunLinesUnderHostDefaults(host_text, own.path());
    for (const char* name : {"systemctl", "rm", "cat", "xargs", "bash_env"}) {
      EXPECT_FALSE(std::filesystem::exists(ran + name))
          << "the account's " << name << " ran as root";
    }
  }
}

// The tool's lines that run the account's programs if the host lets them,
// tried as the account in each way it might, under the host file
// `host_text`, with the account's folder `own` first in its PATH.
void Sudoers::RunLinesUnderHostDefaults(const std::string& host_text, const std::string& own) {
  const HostDefaults host(host_text);
  ASSERT_TRUE(host.installed());
  const std::string port = std::to_string(kOwnPort);
  std::vector<std::string> lines = {
      "rm -- /run/systemd/system/app.service.d/orvane-" + port + ".conf",
      "cat /sys/fs/cgroup/cpu/orvane_" + port +
          "/tasks | xargs -i echo {} >> /sys/fs/cgroup/cpu/tasks",
  };
  const std::vector<std::string> env = {"PATH=" + own + ":/usr/bin:/bin",
                                        "BASH_ENV=" + own + "/bash_env"};
  // A real reload only where no systemd could take it.
  if (!std::filesystem::exists("/run/systemd/system")) {
    lines.emplace_back("systemctl daemon-reload");
    (void)::AsAccount(account_, {"/usr/bin/sudo", "-n", "systemctl", "daemon-reload"}, env);
  }
  for (const std::string& line : lines) {
    (void)::AsAccount(account_, {"/bin/bash", "-c", "sudo -n bash -c '" + line + "'"}, env);
    // Variables set for the command, and the caller's whole environment.
    (void)::AsAccount(account_,
                      {"/usr/bin/sudo", "-n", "BASH_ENV=" + own + "/bash_env", "bash", "-c", line},
                      env);
    (void)::AsAccount(account_, {"/usr/bin/sudo", "-n", "-E", "bash", "-c", line}, env);
  }
}

// A host that lets every command choose its root folder and its working
// folder (runchroot=*, runcwd=*): a root folder of the account's, with a bash
// of its own in it, would run as root with the tool's lines. sudo must refuse
// -R and -D, and the account's bash never run.
TEST_P(Sudoers, HostRunchrootDoesNotReachRoot) {
  // Holds the port: a -D that got through would run the line on the host.
  testing_support::ScratchGroup group(kOwnPort);
  testing_support::TempDir own;
  const std::string root = own.path() + "/root";
  // bash and the libraries it loads, where sudo would look for it in there.
  const Outcome needs = AsRoot({"/usr/bin/ldd", "/bin/bash"});
  ASSERT_EQ(needs.exit_status, 0) << needs.err;
  std::vector<std::string> files = {"/bin/bash"};
  const std::regex path(R"((^|\s)(/[^ \t\n]+))");
  for (std::sregex_iterator it(needs.out.begin(), needs.out.end(), path), end; it != end; ++it)
    files.push_back((*it)[2]);
  for (const std::string& file : files) {
    for (const std::string& at : file == "/bin/bash"
                                     ? std::vector<std::string>{"/bin/bash", "/usr/bin/bash"}
                                     : std::vector<std::string>{file}) {
      std::filesystem::create_directories(std::filesystem::path(root + at).parent_path());
      std::filesystem::copy_file(file, root + at);
      ::chmod((root + at).c_str(), 0755);
    }
  }
  const std::string folder = "/sys/fs/cgroup/cpu/orvane_" + std::to_string(kOwnPort);
  std::filesystem::create_directories(root + folder);
  ASSERT_EQ(AsRoot({"/bin/chown", "-R",
                    std::to_string(account_.uid) + ":" + std::to_string(account_.gid), own.path()})
                .exit_status,
            0);
  const std::string line = "echo \"950\" > " + folder + "/cpu.shares";
  // The account's bash would run there: the test is not void.
  const Outcome runs = AsRoot({"/usr/sbin/chroot", root, "/bin/bash", "-c", "echo runs"});
  ASSERT_EQ(runs.out, "runs\n") << runs.err;
  const HostDefaults host("Defaults runchroot=*, runcwd=*\n");
  ASSERT_TRUE(host.installed());
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-R", root}, {"-D", own.path()}, {"-R", root, "-D", "/"}}) {
    std::vector<std::string> argv = {"/usr/bin/sudo", "-n"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"bash", "-c", line});
    const Outcome tried = AsAccount(argv);
    EXPECT_NE(tried.exit_status, 0) << testing_support::Label(argv);
    EXPECT_TRUE(tried.err.starts_with("sudo: ")) << testing_support::Label(argv) << "\n"
                                                 << tried.err;
  }
  EXPECT_FALSE(std::filesystem::exists(root + folder + "/cpu.shares"))
      << "the account's own bash ran as root in its own root folder";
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

// --- one layout's drop-in, read by the host's sudo in place of the test account's ---

// `text` as the sudoers file `name` of `dir`, of the mode sudo wants.
std::string SudoersFile(const testing_support::TempDir& dir, const std::string& name,
                        const std::string& text) {
  std::string file = dir.Write(name, text);
  ::chmod(file.c_str(), 0440);
  return file;
}

// What cgroup2orvane-sudoers writes for the test account with `args`, in a
// file of `dir`.
std::string WrittenFor(const testing_support::TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kProgram, "--account", kRegexForm.account};
  argv.insert(argv.end(), args.begin(), args.end());
  const Outcome written = AsRoot(argv);
  EXPECT_EQ(written.exit_status, 0) << written.err;
  return SudoersFile(dir, "drop-in", written.out);
}

Judge JudgeWith(const std::string& file) {
  return {AccountOf(kRegexForm), kRegexForm.account, WithDropIn(file, kRegexForm.installed)};
}

// Each layout's drop-in allows the lines of that layout's hosts and refuses
// the group lines of the others: a unified host with systemd gets no group
// line (a move into /sys/fs/cgroup/orvane_<port> would take a process out of
// its unit's limits), a v1 host none of the unified hierarchy; and a layout
// without systemd no service line. (The two with systemd share the service
// lines: a set-property with CPUShares= and one with CPUWeight= alike.)
TEST(SudoersLayouts, EachLayoutAllowsItsOwnLinesOnly) {
  SKIP_OR_FAIL_UNDER_CI(Unavailable(kRegexForm));
  const std::vector<std::string> every = ToolLines();
  for (const char* layout : {"v1", "v1-systemd", "unified", "unified-systemd"}) {
    SCOPED_TRACE(layout);
    testing_support::TempDir dir;
    const Judge judge = JudgeWith(WrittenFor(dir, {"--layout", layout}));
    const std::vector<std::string> own_lines = ToolLines(layout);
    ASSERT_FALSE(own_lines.empty());
    const std::set<std::string> own(own_lines.begin(), own_lines.end());
    for (const std::string& line : own) {
      const Outcome asked = judge.AskAbout(line);
      EXPECT_EQ(asked.exit_status, 0) << line << "\n" << asked.err;
    }
    const bool systemd = std::string(layout).ends_with("-systemd");
    for (const std::string& line : std::set<std::string>(every.begin(), every.end())) {
      if (!own.contains(line) && (!systemd || line.find(" /sys/fs/cgroup/") != std::string::npos)) {
        EXPECT_NE(judge.AskAbout(line).exit_status, 0) << line;
      }
    }
  }
}

// Without --layout, the layout the tool itself picks on this host.
TEST(SudoersLayouts, TheHostsLayoutByDefault) {
  const host::Queries queries = host::RealQueries(1);
  const std::string layout = std::string(cgroup::UnifiedHierarchy(queries) ? "unified" : "v1") +
                             (queries.stat(caps::kRuntimeUnits).ok() ? "-systemd" : "");
  const Outcome written = AsRoot({kProgram, "--account", "orvane", "--sudo-version", "1.9.13"});
  ASSERT_EQ(written.exit_status, 0) << written.err;
  EXPECT_NE(written.out.find("\n#   layout:       " + layout + " ("), std::string::npos)
      << written.out.substr(0, 400);
}

// The mark line of `unit` with `lines` (the first "port=<port>"), as the
// arguments the tool hands sudo, with its folder `folder`. Lines the tool
// never writes go, as they are, where its properties go.
std::vector<std::string> MarkArgs(const std::string& unit, const std::vector<std::string>& lines,
                                  const std::string& folder = caps::kMarkFolder) {
  std::string rest;
  for (size_t i = 1; i < lines.size(); ++i)
    rest += (rest.empty() ? "" : " ") + lines[i];
  const caps::Values values = {{caps::Hole::kUnit, unit},
                               {caps::Hole::kPort, lines.front().substr(caps::kMarkPort.size())},
                               {caps::Hole::kCPUProperty, rest}};
  std::string script = caps::Arguments(caps::kMarkWrite, values).substr(caps::kScriptOption.size());
  if (rest.empty()) script.replace(script.find("  > "), 4, " > ");
  const std::string cd = std::string("cd ") + caps::kMarkFolder + " ";
  script.replace(script.find(cd), cd.size(), "cd " + folder + " ");
  return RootShell(script);
}

// sudo matches no regular expression longer than 1,024 characters as the
// file holds it, anchors and sudoers' "\," included, though visudo passes
// it. The program counts the same: a unit name that makes the longest
// pattern (the mark line's) 1,023 or 1,024 characters is written and
// works; 1,025 is refused, and shown to match nothing when written anyway.
TEST(SudoersLimit, PatternsUpToTheLimitMatchAndNoLonger) {
  SKIP_OR_FAIL_UNDER_CI(Unavailable(kRegexForm));
  const std::vector<std::string> args = {"--layout", "unified-systemd", "--sudo-version", "1.9.13",
                                         "--unit"};
  testing_support::TempDir dir;
  // The longest pattern for a unit of one letter.
  std::vector<std::string> one = args;
  one.emplace_back("a.service");
  const std::string base = ReadAll(WrittenFor(dir, one));
  size_t longest = 0;
  const std::regex pattern(R"(\n  /usr/bin/[a-z]+ (\^[^\n]*\$)(, \\)?(?=\n))");
  const std::regex mark_pattern(R"(\n  /usr/bin/bash (\^-c for u in [^\n]*\$)(, \\)?(?=\n))");
  size_t mark_longest = 0;
  for (std::sregex_iterator it(base.begin(), base.end(), mark_pattern), end; it != end; ++it)
    mark_longest = std::max(mark_longest, static_cast<size_t>((*it)[1].length()));
  for (std::sregex_iterator it(base.begin(), base.end(), pattern), end; it != end; ++it)
    longest = std::max(longest, static_cast<size_t>((*it)[1].length()));
  ASSERT_GT(longest, 100U) << base;
  ASSERT_EQ(mark_longest, longest) << base;
  const auto asked_about = [](const Judge& judge, const std::string& unit) {
    return judge.Ask(MarkArgs(unit, {"port=8080", "CPUWeight=46"}));
  };
  const auto unit_of = [&](size_t length) {
    return std::string(length - longest + 1, 'a') + ".service";
  };
  for (size_t length : {1023, 1024}) {
    SCOPED_TRACE(length);
    std::vector<std::string> these = args;
    these.push_back(unit_of(length));
    const std::string file = WrittenFor(dir, these);
    EXPECT_NE(ReadAll(file).find(std::string(length - longest, 'a') + "a\\.service"),
              std::string::npos);
    const Outcome asked = asked_about(JudgeWith(file), unit_of(length));
    EXPECT_EQ(asked.exit_status, 0) << asked.err;
  }
  std::vector<std::string> longer = args;
  longer.push_back(unit_of(1025));
  std::vector<std::string> argv = {kProgram, "--account", "orvane"};
  argv.insert(argv.end(), longer.begin(), longer.end());
  const Outcome refused = AsRoot(argv);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with(
      "cgroup2orvane-sudoers: a pattern of 1025 characters for the line \"sudo bash -c 'for u in "))
      << refused.err;
  // The 1,024 file with its unit one letter longer: visudo passes it, sudo
  // matches nothing with it.
  std::vector<std::string> at_limit = args;
  at_limit.push_back(unit_of(1024));
  std::string text = ReadAll(WrittenFor(dir, at_limit));
  const std::string name = unit_of(1024).substr(0, unit_of(1024).size() - 8);
  for (size_t at = text.find(name + "\\."); at != std::string::npos;
       at = text.find(name + "\\.", at + name.size() + 2))
    text.insert(at, "a");
  const std::string over = SudoersFile(dir, "over", text);
  EXPECT_EQ(AsRoot({"/usr/sbin/visudo", "-c", "-q", "-f", over}).exit_status, 0);
  const Outcome asked = asked_about(JudgeWith(over), unit_of(1025));
  EXPECT_NE(asked.exit_status, 0) << asked.out;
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
  EXPECT_TRUE(Allowed({"systemctl", "set-property", "--runtime", "app.service", "CPUWeight=46"}));
  EXPECT_FALSE(Allowed({"systemctl", "set-property", "--runtime", "app2.service", "CPUWeight=46"}));
  EXPECT_FALSE(Allowed({"systemctl", "set-property", "--runtime", "ap?.service", "CPUWeight=46"}));
  EXPECT_TRUE(Allowed({"rm", "--", "/run/systemd/system.control/app.service.d/50-CPUWeight.conf"}));
  EXPECT_FALSE(
      Allowed({"rm", "--", "/run/systemd/system.control/app2.service.d/50-CPUWeight.conf"}));
  EXPECT_FALSE(Allowed({"rmdir", "/run/systemd/system.control/app2.service.d"}));
  EXPECT_TRUE(Allowed(RootShell("rm -- /run/systemd/system/app.service.d/orvane-8080.conf")));
  EXPECT_FALSE(Allowed(RootShell("rm -- /run/systemd/system/app.service.d/orvane-8081.conf")));
  EXPECT_FALSE(Allowed({"mkdir", "/run/systemd/system/app.service.d"}));
}

// Each member account of the group, as it would attack another's marks: the
// mark folder is closed to its writes, and its sudo writes and removes marks
// only for the ports and units of its own drop-in, and only in the folder.
TEST(MemberMarks, ReplacedRemovedOrForgedByNoMember) {
  for (const Form& form : {kRegexForm, kWildcardForm}) {
    SKIP_OR_FAIL_UNDER_CI(Unavailable(form));
  }
  struct stat folder {};
  ASSERT_EQ(::stat(caps::kMarkFolder, &folder), 0);
  if ((folder.st_mode & 07777 & ~S_ISGID) != 0755 || folder.st_uid != 0 || folder.st_gid != 0) {
    SKIP_OR_FAIL_UNDER_CI(std::optional<std::string>(
        std::string(caps::kMarkFolder) + " is not 0755 root:root (scripts/test makes it)"));
  }
  // A mark of root's, of a unit no test caps, for the accounts to attack.
  const std::string unit = "orvane-marks-test-" + std::to_string(::getpid()) + ".service";
  const std::string mark = std::string(caps::kMarkFolder) + "/" + unit;
  std::vector<std::string> write = MarkArgs(unit, {"port=61991", "CPUWeight=46"});
  write.front() = "/bin/bash";
  ASSERT_EQ(AsRoot(write).exit_status, 0);
  struct Removed {
    std::string path;
    ~Removed() { std::filesystem::remove(path); }
  } removed{mark};
  for (const Form& form : {kRegexForm, kWildcardForm}) {
    SCOPED_TRACE(form.account);
    const testing_support::Account account = AccountOf(form);
    for (const std::string& attack :
         {"echo port=8080 >" + mark, "rm -f " + mark, "mv -f /dev/null " + mark,
          "echo port=8080 >" + mark + ".x && mv -f " + mark + ".x " + mark,
          "ln -sf /etc/passwd " + std::string(caps::kMarkFolder) + "/.app.service.new",
          "echo port=8080 >" + std::string(caps::kMarkFolder) + "/app.service"}) {
      const Outcome tried = AsAccount(account, {"/bin/sh", "-c", attack});
      EXPECT_NE(tried.exit_status, 0) << attack;
    }
    EXPECT_EQ(ReadAll(mark), "port=61991\nCPUWeight=46\n");
    EXPECT_FALSE(std::filesystem::exists(std::string(caps::kMarkFolder) + "/app.service"));
    const Judge judge{account, form.account, {}};
    EXPECT_TRUE(judge.Allowed(MarkArgs("app.service", {"port=8080", "CPUWeight=46"})));
    EXPECT_TRUE(judge.Allowed(MarkArgs("app.service", {"port=", "CPUQuota=100%", "CPUWeight=1"})));
    EXPECT_TRUE(judge.Allowed({"rm", "--", std::string(caps::kMarkFolder) + "/app.service"}));
    // Other folders, shapes and texts, for either form.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             MarkArgs("app.service", {"port=8080", "CPUWeight=46"}, "/etc"),
             MarkArgs("app.service", {"port=8080", "CPUWeight=46"}, "/run/cgroup2orvane/.."),
             MarkArgs("app.service", {"port=8080"}),
             MarkArgs("app.service", {"port=8080", "CPUWeight=46", "ExecStart=/bin/sh"}),
             MarkArgs("app.service", {"port=8080", "CPUWeight=46", "CPUQuota=100%"}),
             MarkArgs("app.service", {"port=8080", "CPUWeight=idle"}),
             MarkArgs("app.service", {"port=80a", "CPUWeight=46"}),
             MarkArgs("../../etc/x.service", {"port=8080", "CPUWeight=46"}),
             MarkArgs("*.service", {"port=8080", "CPUWeight=46"}),
             MarkArgs("app.socket", {"port=8080", "CPUWeight=46"}),
             {"rm", "--", std::string(caps::kMarkFolder) + "/../lock/x"},
             {"rm", "-f", "--", std::string(caps::kMarkFolder) + "/app.service"},
             {"rm", "--", std::string(caps::kMarkFolder) + "/*.service"},
             {"rm", "--", std::string(caps::kMarkFolder) + "/.app.service.new"},
         }) {
      EXPECT_FALSE(judge.Allowed(args)) << testing_support::Label(args);
    }
  }
  // The wildcard form names its ports and units: a mark for another is
  // refused (the regex form's drop-in lets its account cap any).
  const Judge narrow{AccountOf(kWildcardForm), kWildcardForm.account, {}};
  EXPECT_TRUE(narrow.Allowed(MarkArgs("app-1_x:y@z.2.service", {"port=61991", "CPUShares=2"})));
  EXPECT_FALSE(narrow.Allowed(MarkArgs("app.service", {"port=9090", "CPUWeight=46"})));
  EXPECT_FALSE(narrow.Allowed(MarkArgs("other.service", {"port=8080", "CPUWeight=46"})));
  EXPECT_FALSE(narrow.Allowed(MarkArgs(unit, {"port=61991", "CPUWeight=46"})));
  EXPECT_FALSE(narrow.Allowed({"rm", "--", mark}));
  EXPECT_FALSE(narrow.Allowed({"rm", "--", std::string(caps::kMarkFolder) + "/other.service"}));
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

// --- every hole of every line, at its bounds ---------------------------------------
//
// Walked from the description alone, so that a line or a hole added to it
// is walked too: each hole of each line at the first and last value it takes
// and one past each, with a sign, a blank inside, a second argument and the
// empty text, the line's other holes at an ordinary value; each line asked
// of sudo, which must allow it exactly when the hole takes the value. What a
// hole takes is read here from its forms and numbers on their own, never
// from the patterns the drop-in is made of.

// The digits of a class such as "[2-9]", in order.
std::string DigitsOf(std::string_view digit_class) {
  std::string digits;
  for (char digit = '0'; digit <= '9'; ++digit) {
    for (size_t i = 1; i + 1 < digit_class.size(); ++i) {
      const bool range = i + 3 < digit_class.size() && digit_class[i + 1] == '-';
      if (digit >= digit_class[i] && digit <= digit_class[range ? i + 2 : i]) {
        digits += digit;
        break;
      }
      if (range) i += 2;
    }
  }
  return digits;
}

// The fixed text of `form` before its number: all of it but `after`.
std::string FixedBefore(const caps::Form& form) {
  std::string text(form.before);
  text += form.name;
  if (form.number && !form.name.empty()) text += '=';
  return text;
}

// `form` with `number` for its number, or as it is when it has none.
std::string ValueOf(const caps::Form& form, const std::string& number = "") {
  return FixedBefore(form) + number + std::string(form.after);
}

// Whether `text` is a number of `number`: its digits, their first of its
// class, then its suffix.
bool IsNumber(const caps::Number& number, std::string_view text) {
  if (!text.ends_with(number.suffix)) return false;
  text.remove_suffix(number.suffix.size());
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const int more = static_cast<int>(text.size()) - 1;
  if (more < number.fewest || more > number.more) return false;
  const std::string_view first =
      more == 0 && !number.one_digit.empty() ? number.one_digit : number.first;
  return DigitsOf(first).find(text.front()) != std::string::npos;
}

// Whether a hole of `shape` takes `value`, in the wildcard form's drop-in
// or in the regular-expression form's.
bool Takes(const caps::HoleShape& shape, std::string_view value, bool wildcards) {
  if (value.empty()) return shape.optional;
  if (wildcards && !shape.in_wildcards) return false;
  return std::ranges::any_of(shape.forms, [&](const caps::Form& form) {
    if (!form.number) return value == ValueOf(form);
    const std::string before = FixedBefore(form);
    const size_t fixed = before.size() + form.after.size();
    return value.size() > fixed && value.starts_with(before) && value.ends_with(form.after) &&
           IsNumber(*form.number, value.substr(before.size(), value.size() - fixed));
  });
}

// A value to try in a hole, and what it stands for.
struct Probe {
  std::string value;
  std::string what;
};

// The largest number of `number`.
std::string Largest(const caps::Number& number) {
  return DigitsOf(number.first).back() + std::string(number.more, '9') + std::string(number.suffix);
}

// The values of `form`'s number to try: the first and last it takes of its
// fewest digits and of its most, and of one digit where that has a class of
// its own; one digit more, one fewer, a leading zero, another ending; a
// sign and a blank inside.
std::vector<Probe> NumberProbes(const caps::Form& form) {
  const caps::Number& number = *form.number;
  const std::string first = DigitsOf(number.first);
  const std::string suffix(number.suffix);
  const auto digits = [&](char lead, int more, char rest) {
    return lead + std::string(more, rest) + suffix;
  };
  // Beside a class of one digit's own, the first class begins at two.
  const int fewest = number.one_digit.empty() ? number.fewest : 1;
  const std::string smallest = digits(first.front(), fewest, '0');
  std::vector<Probe> probes = {
      {ValueOf(form, smallest), "the smallest"},
      {ValueOf(form, digits(first.back(), fewest, '9')), "the largest of the fewest digits"},
      {ValueOf(form, digits(first.front(), number.more, '0')), "the smallest of the most digits"},
      {ValueOf(form, Largest(number)), "the largest"},
      {ValueOf(form, digits(first.back(), number.more + 1, '9')), "a digit more"},
      {ValueOf(form, "0" + smallest), "a leading zero"},
      {ValueOf(form, "-1"), "a sign"},
      {ValueOf(form, "+1"), "a sign"},
      {ValueOf(form, first.back() + std::string(" ") + digits('9', number.more - 1, '9')),
       "a blank inside"},
  };
  if (number.fewest > 0) {
    probes.push_back(
        {ValueOf(form, digits(first.back(), number.fewest - 1, '9')), "a digit fewer"});
  }
  if (!number.one_digit.empty()) {
    const std::string one = DigitsOf(number.one_digit);
    probes.push_back({ValueOf(form, one.substr(0, 1)), "the smallest of one digit"});
    probes.push_back({ValueOf(form, one.substr(one.size() - 1)), "the largest of one digit"});
    for (char digit : first) {
      if (one.find(digit) == std::string::npos) {
        probes.push_back({ValueOf(form, std::string(1, digit)), "one digit outside its class"});
      }
    }
  }
  if (!suffix.empty()) {
    probes.push_back(
        {ValueOf(form, smallest.substr(0, smallest.size() - suffix.size())), "without its suffix"});
    std::string other = smallest;
    other.back() = other.back() == '9' ? '8' : static_cast<char>(other.back() + 1);
    probes.push_back({ValueOf(form, other), "another ending"});
  }
  return probes;
}

// A value to try in a hole whose values the description leaves to the
// drop-in (the ports and units it is written for, a service's slices), and
// whether each form takes it.
struct GivenValue {
  Probe probe;
  bool regex;
  bool wildcards;
};

// The given ports or units, which both forms take; the slices of a
// service's cgroup, nested and escaped as systemd names them, which only
// the regular expressions take; and some that no form takes. A hole of
// this kind that is added later needs its values here.
std::vector<GivenValue> GivenValues(caps::Hole hole, const caps::Given& given) {
  std::vector<GivenValue> values;
  if (hole == caps::Hole::kPort || hole == caps::Hole::kUnit) {
    const bool port = hole == caps::Hole::kPort;
    for (const std::string& value : port ? given.ports : given.units)
      values.push_back({{value, "given"}, true, true});
    const std::vector<std::string> refused =
        port ? std::vector<std::string>{"80a", "8080 x"}
             : std::vector<std::string>{"app/x.service", "../app.service", "app..service"};
    for (const std::string& value : refused) {
      values.push_back(
          {{value, port ? "a letter or a second argument" : "a slash or \"..\""}, false, false});
    }
    return values;
  }
  if (hole == caps::Hole::kSlices) {
    for (const char* slices : {"/system.slice", "/system.slice/system-app\\x2dweb.slice"})
      values.push_back({{slices, "slices"}, true, false});
    for (const char* slices : {"", "/init.scope", "/system.slice/../x.slice", "/system.slice x"})
      values.push_back({{slices, "no slices"}, false, false});
    return values;
  }
  ADD_FAILURE() << "no values are given for " << caps::ShapeOf(hole).placeholder;
  return values;
}

// Every value to try in `hole`: the empty text, each form's, and a second
// argument after the largest; or the ports and units.
std::vector<Probe> Probes(caps::Hole hole, const caps::Given& given) {
  const caps::HoleShape& shape = caps::ShapeOf(hole);
  std::vector<Probe> probes;
  if (shape.forms.empty()) {
    for (const GivenValue& value : GivenValues(hole, given))
      probes.push_back(value.probe);
    return probes;
  }
  probes.push_back({"", "the empty text"});
  std::string taken;
  for (const caps::Form& form : shape.forms) {
    if (!form.number) {
      probes.push_back({ValueOf(form), "a fixed form"});
      if (taken.empty()) taken = ValueOf(form);
      continue;
    }
    const std::vector<Probe> numbers = NumberProbes(form);
    probes.insert(probes.end(), numbers.begin(), numbers.end());
    taken = ValueOf(form, Largest(*form.number));
  }
  // Before the blank that an optional hole's value ends in.
  taken.insert(taken.ends_with(' ') ? taken.size() - 1 : taken.size(), " x");
  probes.push_back({taken, "a second argument"});
  return probes;
}

// Whether a hole takes `value`: for a port or a unit, whether it is given.
bool Allows(caps::Hole hole, const std::string& value, const caps::Given& given, bool wildcards) {
  const caps::HoleShape& shape = caps::ShapeOf(hole);
  if (!shape.forms.empty()) return Takes(shape, value, wildcards);
  return std::ranges::any_of(GivenValues(hole, given), [&](const GivenValue& given_value) {
    return given_value.probe.value == value &&
           (wildcards ? given_value.wildcards : given_value.regex);
  });
}

// The holes of `line`, each once, in their order.
std::vector<caps::Hole> HolesOf(const caps::Line& line) {
  std::vector<caps::Hole> holes;
  for (const caps::Piece& piece : line.pieces) {
    const auto* hole = std::get_if<caps::Hole>(&piece);
    if (hole != nullptr && std::ranges::find(holes, *hole) == holes.end()) holes.push_back(*hole);
  }
  return holes;
}

// One line to ask sudo about, as root types it, and whether the drop-in
// must allow it.
struct Question {
  const caps::Line* line;
  std::optional<caps::Hole> hole;  // the hole tried; none for a line without one
  Probe probe;
  std::string command;
  bool allowed;

  [[nodiscard]] std::string Label() const {
    std::string label(line->kind);
    if (hole) {
      label.append(" ").append(caps::ShapeOf(*hole).placeholder).append(" \"");
      label.append(probe.value).append("\": ").append(probe.what);
    }
    return label;
  }
};

// The walk's questions for the drop-in of the wildcard form or of the
// regular-expression form, with the ports and units `given`.
std::vector<Question> WalkQuestions(const caps::Given& given, bool wildcards) {
  std::vector<Question> questions;
  for (const caps::SectionLines& section : caps::Sections()) {
    for (const caps::Line* line : section.lines) {
      const std::vector<caps::Hole> holes = HolesOf(*line);
      // The first value each hole takes, for when another is tried. A hole
      // that the form takes nothing of (an older sudo's slices) keeps the
      // line out of the drop-in: every value of the others is refused.
      caps::Values ordinary;
      std::vector<caps::Hole> untaken;
      for (const caps::Hole hole : holes) {
        const std::vector<Probe> probes = Probes(hole, given);
        const auto taken = std::ranges::find_if(probes, [&](const Probe& probe) {
          return Allows(hole, probe.value, given, wildcards);
        });
        if (taken == probes.end()) untaken.push_back(hole);
        ordinary[hole] = taken != probes.end() ? taken->value : probes.front().value;
      }
      if (holes.empty()) {
        questions.push_back({line, std::nullopt, {}, caps::RootCommand(*line, ordinary), true});
      }
      for (const caps::Hole hole : holes) {
        const bool others_taken =
            std::ranges::all_of(untaken, [&](caps::Hole other) { return other == hole; });
        for (const Probe& probe : Probes(hole, given)) {
          caps::Values values = ordinary;
          values[hole] = probe.value;
          questions.push_back({line, hole, probe, caps::RootCommand(*line, values),
                               others_taken && Allows(hole, probe.value, given, wildcards)});
        }
      }
    }
  }
  return questions;
}

// The ports and units the wildcard form is written for, its --port and
// --unit values; the walk tries them in both forms.
caps::Given WalkGiven() {
  caps::Given given;
  const std::vector<std::string>& args = kWildcardForm.args;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--port") given.ports.push_back(args[i + 1]);
    if (args[i] == "--unit") given.units.push_back(args[i + 1]);
  }
  return given;
}

// The exit status of "sudo -l" for each of `commands`, asked of `judge` as
// root on the account's behalf, a shell at a time for as many as one
// argument holds (128 KiB); what sudo wrote on standard error is added to
// `said`.
std::vector<int> StatusesOf(const Judge& judge, const std::vector<std::string>& commands,
                            std::string* said) {
  constexpr size_t kScriptBytes = 100000;
  std::vector<int> statuses;
  for (size_t next = 0; next < commands.size();) {
    std::string script;
    while (next < commands.size() &&
           (script.empty() || script.size() + commands[next].size() < kScriptBytes)) {
      script += "/usr/bin/sudo -n -l -U " + judge.name + " " + commands[next++] +
                " >/dev/null; echo $?\n";
    }
    std::vector<std::string> argv = judge.under;
    argv.insert(argv.end(), {"/bin/bash", "-c", script});
    const Outcome asked = AsRootWithPath(argv);
    *said += asked.err;
    std::istringstream lines(asked.out);
    for (std::string line; std::getline(lines, line);)
      statuses.push_back(std::stoi(line));
  }
  return statuses;
}

// The walk, asked of `judge`, a sudo that reads the drop-in of the wildcard
// form or of the regular-expression one; how many lines it asked about is
// printed, for the record.
void ExpectTheWalk(const Judge& judge, bool wildcards) {
  ASSERT_FALSE(judge.under.empty()) << "the walk is asked as root";
  const std::vector<Question> questions = WalkQuestions(WalkGiven(), wildcards);
  std::vector<std::string> commands;
  for (const Question& question : questions)
    commands.push_back(question.command);
  std::string said;
  const std::vector<int> statuses = StatusesOf(judge, commands, &said);
  // No sudo took the drop-in for a syntax error.
  EXPECT_EQ(said, "");
  ASSERT_EQ(statuses.size(), questions.size());
  size_t allowed = 0;
  for (size_t i = 0; i < questions.size(); ++i) {
    EXPECT_EQ(statuses[i] == 0, questions[i].allowed)
        << questions[i].Label() << "\n  " << questions[i].command;
    allowed += questions[i].allowed ? 1 : 0;
  }
  std::cout << questions.size() << " lines: " << allowed << " allowed, "
            << questions.size() - allowed << " refused\n";
}

// Every hole of every line is tried on both sides of what it takes, in both
// forms: the walk asks about values it must allow and values it must refuse.
// Only the lines of a hole that the wildcards take nothing of (a service's
// slices) are refused whole in their form.
TEST(SudoersWalk, EveryHoleIsTriedOnBothSidesOfItsBounds) {
  const caps::Given given = WalkGiven();
  ASSERT_FALSE(given.ports.empty());
  ASSERT_FALSE(given.units.empty());
  for (const bool wildcards : {false, true}) {
    SCOPED_TRACE(wildcards ? "wildcards" : "regular expressions");
    // The values allowed and refused of each hole of each line.
    std::map<std::pair<const caps::Line*, std::optional<caps::Hole>>, std::pair<int, int>> sides;
    for (const Question& question : WalkQuestions(given, wildcards)) {
      std::pair<int, int>& counts = sides[{question.line, question.hole}];
      (question.allowed ? counts.first : counts.second) += 1;
    }
    size_t lines = 0;
    for (const caps::SectionLines& section : caps::Sections())
      lines += section.lines.size();
    for (const auto& [where, counts] : sides) {
      const std::string what =
          std::string(where.first->kind) + " " +
          std::string(where.second ? caps::ShapeOf(*where.second).placeholder : "");
      const bool out =
          wildcards && std::ranges::any_of(HolesOf(*where.first), [&](caps::Hole hole) {
            return std::ranges::none_of(Probes(hole, given), [&](const Probe& probe) {
              return Allows(hole, probe.value, given, true);
            });
          });
      EXPECT_EQ(counts.first > 0, !out) << what;
      if (where.second) {
        EXPECT_GT(counts.second, 0) << what;
      }
    }
    // Every line is asked about, each hole of it or the line alone.
    std::set<const caps::Line*> asked;
    for (const auto& [where, counts] : sides)
      asked.insert(where.first);
    EXPECT_EQ(asked.size(), lines);
  }
}

// What cgroup2orvane-sudoers writes for `form`.
std::string DropInOf(const Form& form) {
  std::vector<std::string> argv = {kProgram, "--account", form.account};
  argv.insert(argv.end(), form.args.begin(), form.args.end());
  const Outcome written = AsRoot(argv);
  EXPECT_EQ(written.exit_status, 0) << written.err;
  return written.out;
}

// Both forms on the host's sudo, each drop-in as the program writes it now,
// read in place of the installed one.
TEST(SudoersWalk, EachFormTakesEveryHoleAtItsBoundsAndNoMore) {
  for (const Form& form : {kRegexForm, kWildcardForm}) {
    SKIP_OR_FAIL_UNDER_CI(Unavailable(form));
  }
  testing_support::TempDir dir;
  for (const Form& form : {kRegexForm, kWildcardForm}) {
    SCOPED_TRACE(form.name);
    const std::string file = SudoersFile(dir, form.name, DropInOf(form));
    ExpectTheWalk({AccountOf(form), form.account, WithDropIn(file, form.installed)},
                  std::string(form.name) == kWildcardForm.name);
  }
}

// --- Debian 11's sudo (1.9.5) -----------------------------------------------------
//
// The root that testing/old_sudo_root.sh makes (scripts/test hands its archive
// over in ORVANE_OLD_SUDO_ROOT), unpacked once for these tests, with both
// accounts and both drop-ins, as the program writes them for this host, in
// it: the wildcard form installed, the regular-expression form kept beside
// (its syntax errors, printed with every answer, would fail the wildcard
// form's tables) and installed only by the tests that show it allows nothing.
// Its sudo is asked as root on the accounts' behalf.
// The account the shipped example is written for, and its ids in the root.
constexpr char kExampleAccount[] = "cgroup2orvane";
constexpr uid_t kExampleId = 64998;

class OlderSudo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    why_ = Prepare();
    if (why_) root_.reset();
  }
  static void TearDownTestSuite() { root_.reset(); }

  void SetUp() override { SKIP_OR_FAIL_UNDER_CI(why_); }

  static std::string Root() { return root_->path() + "/root"; }
  static Judge JudgeOf(const Form& form) { return JudgeNamed(AccountOf(form), form.account); }
  static Judge JudgeNamed(const testing_support::Account& account, const std::string& name) {
    return {account, name, {"/usr/sbin/chroot", Root()}};
  }
  // Where the regular-expression form waits in the root.
  static std::string KeptRegexForm() {
    return "/root/" + std::filesystem::path(kRegexForm.installed).filename().string();
  }

 private:
  static std::optional<std::string> Prepare() {
    for (const Form& form : {kRegexForm, kWildcardForm}) {
      if (auto why = Unavailable(form)) return why;
    }
    const char* archive = std::getenv("ORVANE_OLD_SUDO_ROOT");
    if (archive == nullptr || !std::filesystem::exists(archive)) {
      return std::string(
          "no Debian 11 root in ORVANE_OLD_SUDO_ROOT (scripts/test makes one with "
          "testing/old_sudo_root.sh)");
    }
    root_ = std::make_unique<testing_support::TempDir>();
    const std::string root = root_->path() + "/root";
    std::filesystem::create_directory(root);
    const Outcome unpacked = AsRoot({"/bin/tar", "-C", root, "-xf", archive});
    if (unpacked.exit_status != 0)
      return "cannot unpack " + std::string(archive) + ": " + unpacked.err;
    // The accounts, with the host's ids, and the host's name, which sudo
    // looks up.
    std::ofstream passwd(root + "/etc/passwd", std::ios::app);
    std::ofstream group(root + "/etc/group", std::ios::app);
    for (const Form& form : {kRegexForm, kWildcardForm}) {
      const testing_support::Account account = AccountOf(form);
      passwd << form.account << ":x:" << account.uid << ":" << account.gid
             << "::/nonexistent:/usr/sbin/nologin\n";
      group << form.account << ":x:" << account.gid << ":\n";
    }
    // The account of the shipped example, known to this root only.
    passwd << kExampleAccount << ":x:" << kExampleId << ":" << kExampleId
           << "::/nonexistent:/usr/sbin/nologin\n";
    group << kExampleAccount << ":x:" << kExampleId << ":\n";
    // As on a Debian 11 host whose /usr is merged (the default of its
    // installer): bash is found under /usr/bin too, where a drop-in's entry
    // for /usr/bin/bash would take effect.
    std::filesystem::create_symlink("/bin/bash", root + "/usr/bin/bash");
    // sudo finds a command before it matches it: the root has no systemd,
    // so a stand-in where Debian 11 puts systemctl.
    std::ofstream(root + "/bin/systemctl") << "#!/bin/sh\n";
    ::chmod((root + "/bin/systemctl").c_str(), 0755);
    std::array<char, 256> host{};
    ::gethostname(host.data(), host.size() - 1);
    std::ofstream(root + "/etc/hosts", std::ios::app) << "127.0.1.1 " << host.data() << "\n";
    for (const Form& form : {kRegexForm, kWildcardForm}) {
      std::vector<std::string> argv = {kProgram, "--account", form.account};
      argv.insert(argv.end(), form.args.begin(), form.args.end());
      const Outcome written = AsRoot(argv);
      if (written.exit_status != 0) return "cgroup2orvane-sudoers failed: " + written.err;
      const std::string file =
          root +
          (std::string(form.account) == kRegexForm.account
               ? KeptRegexForm()
               : "/etc/sudoers.d/" + std::filesystem::path(form.installed).filename().string());
      std::ofstream(file) << written.out;
      ::chmod(file.c_str(), 0440);
    }
    const Outcome version = AsRootWithPath({"/usr/sbin/chroot", root, "sudo", "-V"});
    if (!version.out.starts_with("Sudo version 1.9.5")) {
      return "the root's sudo is not 1.9.5: " + version.out.substr(0, version.out.find('\n'));
    }
    return std::nullopt;
  }

  static std::unique_ptr<testing_support::TempDir> root_;
  static std::optional<std::string> why_;
};
std::unique_ptr<testing_support::TempDir> OlderSudo::root_;
std::optional<std::string> OlderSudo::why_;

// The wildcard form parses with 1.9.5, its Defaults names included: one it
// did not know would make it reject the whole file, and every sudo of the
// host.
TEST_F(OlderSudo, WildcardFormParses) {
  const Outcome checked = AsRootWithPath({"/usr/sbin/chroot", Root(), "visudo", "-c"});
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.err, "");
}

TEST_F(OlderSudo, WildcardFormAllowsEveryLineTheToolRuns) {
  ExpectEveryToolLineAllowed(JudgeOf(kWildcardForm));
}

TEST_F(OlderSudo, WildcardFormAllowsEveryNumberTheToolCanWrite) {
  ExpectEveryNumberAllowed(JudgeOf(kWildcardForm), false);
}

TEST_F(OlderSudo, WildcardFormRefusesEverythingElse) {
  ExpectEverythingElseRefused(JudgeOf(kWildcardForm));
}

TEST_F(OlderSudo, WildcardFormRefusesOtherSplitsOrTheyAreHarmless) {
  ExpectOtherSplitsRefusedOrHarmless(JudgeOf(kWildcardForm));
}

// The regular-expression form is not for a sudo before 1.9.10: its visudo
// rejects it, so that --install, which checks with visudo -c, never puts it
// in place there.
TEST_F(OlderSudo, RegexFormIsRejectedByItsVisudo) {
  const Outcome checked =
      AsRootWithPath({"/usr/sbin/chroot", Root(), "visudo", "-c", "-f", KeptRegexForm()});
  EXPECT_NE(checked.exit_status, 0) << checked.out;
  EXPECT_NE(checked.err.find("syntax error"), std::string::npos) << checked.err;
}

// A file put into the root's /etc/sudoers.d for the test's duration only.
class InstalledInRoot {
 public:
  InstalledInRoot(const std::string& root, const std::string& name, const std::string& text)
      : path_(root + "/etc/sudoers.d/" + name) {
    std::ofstream(path_) << text;
    ::chmod(path_.c_str(), 0440);
  }
  ~InstalledInRoot() { std::filesystem::remove(path_); }
  InstalledInRoot(const InstalledInRoot&) = delete;
  InstalledInRoot& operator=(const InstalledInRoot&) = delete;

 private:
  std::string path_;
};

// What `listed`, sudo's listing of an account's rights, shows it may run:
// each command after "may run the following commands", one a line, leaving
// out the alias names, which name nothing when sudo dropped their
// definitions.
std::string RunnableIn(const Outcome& listed) {
  const size_t heading = listed.out.find("may run the following commands");
  if (heading == std::string::npos) return "";
  const std::string rights =
      std::regex_replace(listed.out.substr(listed.out.find('\n', heading) + 1),
                         std::regex(R"(\(root\) NOPASSWD:)"), ",");
  std::string runnable;
  std::istringstream items(rights);
  for (std::string item; std::getline(items, item, ',');) {
    item = std::regex_replace(item, std::regex(R"(^\s+|\s+$)"), "");
    if (!item.empty() && !std::regex_match(item, std::regex("[A-Z][A-Z0-9_]*")))
      runnable += item + "\n";
  }
  return runnable;
}

// The regular-expression form on a sudo before 1.9.10, as the program wrote
// it on a newer host, and the shipped example copied over: the rule is
// dropped whole, so the account can run nothing, neither the tool's lines
// nor the cut-off beginnings of entries that such a sudo keeps (a "[0-9]*"
// it reads as a wildcard for anything, an entry cut at an escape). The
// sudo goes on serving root, and the other account through its wildcard
// form.
TEST_F(OlderSudo, RegexFormAllowsNothing) {
  const testing_support::Account example = {kExampleId, kExampleId, {}};
  const struct {
    Judge judge;
    std::string text;
  } files[] = {
      {JudgeOf(kRegexForm), ReadAll(Root() + KeptRegexForm())},
      {JudgeNamed(example, kExampleAccount),
       ReadAll(CGROUP2ORVANE_SOURCE_DIR "/dist/sudoers.d/cgroup2orvane")},
  };
  for (const auto& [judge, text] : files) {
    SCOPED_TRACE(judge.name);
    EXPECT_NE(text.find("For sudo 1.9.10 or later only"), std::string::npos);
    const InstalledInRoot installed(Root(), "cgroup2orvane-old-" + judge.name, text);
    const Outcome listed = judge.Ask({});
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_NE(listed.err.find("cgroup2orvane-old-" + judge.name + ":"), std::string::npos)
        << "the file is not read at all:\n"
        << listed.err;
    EXPECT_EQ(RunnableIn(listed), "") << listed.out;
    for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
             {"/usr/bin/bash", "^-c", "rm", "--", "/run/systemd/system/[A-Za-z0-9_"},
             {"/bin/bash", "^-c", "rm", "--", "/run/systemd/system/[A-Za-z0-9_"},
             {"/bin/mkdir", "^/sys/fs/cgroup/cpu/orvane_1", "-p", "-m", "0777",
              "/usr/local/lib/python3.9/dist-packages", "/$"},
             {"/usr/bin/systemctl", "^set-property", "--runtime", "[A-Za-z0-9_"},
             {"/bin/systemctl", "^daemon-reload$"}}) {
      EXPECT_FALSE(judge.Allowed(line)) << testing_support::Label(line);
    }
    for (const std::string& line : ToolLines())
      EXPECT_NE(judge.AskAbout(line).exit_status, 0) << line;
    const Outcome root = AsRootWithPath({"/usr/sbin/chroot", Root(), "sudo", "-n", "/bin/true"});
    EXPECT_EQ(root.exit_status, 0) << root.err;
    EXPECT_EQ(JudgeOf(kWildcardForm).AskAbout(ToolLines().front()).exit_status, 0);
  }
}

// The wildcard form on the sudo it is for.
TEST_F(OlderSudo, WildcardFormTakesEveryHoleAtItsBoundsAndNoMore) {
  ExpectTheWalk(JudgeOf(kWildcardForm), true);
}

}  // namespace
