// The sudoers drop-in against the real sudo, as the test account it is
// installed for: every line the tool runs must be allowed, and every other
// line a hostile account could try must be refused. The allowed lines come
// from the controllers themselves, so a change of a line's shape that the
// drop-in does not follow fails here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "testing/account.h"
#include "testing/fake_host.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"
#include "util/cgroup/controller_factory.h"

namespace {

using testing_support::FakeHost;
using testing_support::Outcome;

constexpr char kInstalled[] = "/etc/sudoers.d/cgroup2orvane-test";
constexpr char kPath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The drop-in of this tree as the test set-up installs it: the rule given to
// the test account.
std::string ExpectedDropIn() {
  std::string text = testing_support::ReadAll(std::string(CGROUP2ORVANE_SOURCE_DIR) +
                                              "/dist/sudoers.d/cgroup2orvane");
  const std::string rule = "\ncgroup2orvane ALL";
  if (const size_t at = text.find(rule); at != std::string::npos) {
    text.replace(at, rule.size(), std::string("\n") + testing_support::kTestAccount + " ALL");
  }
  return text;
}

// Why these tests cannot run here, or nothing.
std::optional<std::string> Unavailable() {
  if (auto why = testing_support::TestAccountUnavailable()) return why;
  if (!std::filesystem::exists(kInstalled)) {
    return std::string(kInstalled) + " is not installed (scripts/test installs it)";
  }
  return std::nullopt;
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

// The lines of one "add" of process 4242 in `mode` for `port` and one
// "delete", on `fake`, with the controller the tool picks for it.
std::vector<std::string> LinesOn(FakeHost* fake, cgroup::ControlMode mode, const char* port) {
  const cgroup::CPUSettings settings = cgroup::InitCGroupsCPUOps(2, mode, port, 2).value();
  fake->on_step = WorldFollowsLines(fake);
  auto controller = cgroup::NewCGroupOps("cpu", settings, fake->Host());
  EXPECT_TRUE(controller.ok());
  // A check after a reload fails on the fake; only the lines count.
  (void)controller.value()->AddHierarchy(FakeHost::Members({4242}));
  (void)controller.value()->RemoveHierarchy({});
  return fake->lines;
}

// Every kind of line the tool runs: "add" in both modes and "delete", on a
// cgroup v1 host, on one where systemd runs too, and on a cgroup v2 host, for
// a unit name that uses each character a unit name may hold, and for the
// empty port.
std::vector<std::string> ToolLines() {
  const std::string unit = "app-1_x:y@z.2.service";
  std::vector<std::string> lines;
  for (cgroup::ControlMode mode :
       {cgroup::ControlMode::TypeCPUQuotaMode, cgroup::ControlMode::TypeCPUShareMode}) {
    for (const char* port : {"8080", ""}) {
      FakeHost v1;
      v1.AddProcess(4242, 1);
      FakeHost systemd_v1;
      systemd_v1.world["/run/systemd/system"] = FakeHost::Directory{};
      systemd_v1.AddProcess(4242, 1, {}, "1:name=systemd:/system.slice/" + unit + "\n");
      systemd_v1.world["/proc/self/mountinfo"] =
          "31 25 0:28 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n";
      const std::string unit_cpu = "/sys/fs/cgroup/cpu,cpuacct/system.slice/" + unit;
      systemd_v1.world[unit_cpu + "/cpu.cfs_quota_us"] =
          mode == cgroup::ControlMode::TypeCPUQuotaMode ? "200000\n" : "-1\n";
      systemd_v1.world[unit_cpu + "/cpu.shares"] = "950\n";
      FakeHost v2;
      v2.Unified();
      v2.AddProcess(4242, 1, {}, "0::/system.slice/" + unit + "\n");
      for (FakeHost* fake : {&v1, &systemd_v1, &v2}) {
        const std::vector<std::string> more = LinesOn(fake, mode, port);
        lines.insert(lines.end(), more.begin(), more.end());
      }
    }
  }
  return lines;
}

class Sudoers : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_OR_FAIL_UNDER_CI(Unavailable());
    account_ = testing_support::TestAccount();
  }

  // `argv` run as the test account, with a plain search path.
  [[nodiscard]] Outcome AsAccount(std::vector<std::string> argv) const {
    testing_support::RunRequest request;
    request.argv = std::move(argv);
    request.env = std::vector<std::string>{kPath};
    request.account = account_;
    return testing_support::Run(request);
  }

  // Whether sudo would run `args` for the account, asked without running it.
  [[nodiscard]] bool Allowed(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/sudo", "-n", "-l"};
    argv.insert(argv.end(), args.begin(), args.end());
    return AsAccount(argv).exit_status == 0;
  }

  testing_support::Account account_{};
};

TEST_F(Sudoers, InstalledDropInIsThisTrees) {
  EXPECT_EQ(testing_support::ReadAll(kInstalled), ExpectedDropIn())
      << kInstalled << " is not this tree's dist/sudoers.d/cgroup2orvane: run scripts/test";
}

TEST_F(Sudoers, EveryLineTheToolRunsIsAllowed) {
  const std::vector<std::string> lines = ToolLines();
  // Per mode and port: 6 on v1, 12 with systemd, 6 on v2.
  ASSERT_EQ(lines.size(), 96U);
  for (const std::string& line : lines) {
    ASSERT_TRUE(line.starts_with("sudo ")) << line;
    // Through bash, as the command step runs it, so that the quoting is the tool's.
    const Outcome asked = AsAccount({"/bin/bash", "-c", "sudo -n -l " + line.substr(5)});
    EXPECT_EQ(asked.exit_status, 0) << line << "\n" << asked.err;
  }
}

struct Attempt {
  const char* what;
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

TEST_F(Sudoers, EverythingElseIsRefused) {
  const Attempt attempts[] = {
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
      {"a negative share", RootShell(Write("-1", kShares))},
      {"a quota of letters",
       RootShell(Write("max", "/sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_quota_us"))},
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
      {"a folder of another unit kind", {"mkdir", "/run/systemd/system/app.socket.d"}},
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
  for (const Attempt& attempt : attempts) {
    EXPECT_FALSE(Allowed(attempt.args))
        << attempt.what << ": " << testing_support::Label(attempt.args);
  }
}

TEST_F(Sudoers, OnlyAsRoot) {
  EXPECT_FALSE(Allowed({"-u", "daemon", "bash", "-c", "systemctl daemon-reload"}));
}

TEST_F(Sudoers, RefusedLinesChangeNothing) {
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

TEST_F(Sudoers, RefusedRemovalLeavesTheGroup) {
  if (auto why = testing_support::RealControllerUnavailable()) GTEST_SKIP() << *why;
  testing_support::ScratchGroup group(61990);
  ASSERT_TRUE(group.Create());
  const Outcome removed = AsAccount({"/usr/bin/sudo", "-n", "rmdir", "-p", group.path});
  EXPECT_NE(removed.exit_status, 0);
  EXPECT_TRUE(std::filesystem::exists(group.path));
}

}  // namespace
