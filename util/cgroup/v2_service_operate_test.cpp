/*
 * Runs the cap and its removal against a fake host, whose files live in a map and whose commands
 * are recorded as text. A test fills that map, calls AddHierarchy or RemoveHierarchy, then
 * compares the commands run and the error text with what it expects. Commands alone do not change
 * the control files, so a test puts in beforehand what systemd would have left after its reload.
 * Where order matters, as with the unit lock, the tests compare positions in the fake's event log
 * instead. Each test, and each row of a table, builds its own fake, so nothing carries over
 * between them.
 */
#include "util/cgroup/v2_service_operate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "testing/fake_host.h"

namespace cgroup {
namespace {

using testing_support::FakeHost;
using Lines = std::vector<std::string>;

constexpr ControlMode kShare = ControlMode::TypeCPUShareMode;
constexpr ControlMode kQuota = ControlMode::TypeCPUQuotaMode;

// One line of /proc/<pid>/cgroup: "0::" marks the unified hierarchy, and the rest is the path
// below /sys/fs/cgroup. kCgroupDir is that same path joined to the mount, so the two must change
// together.
const std::string kService = "0::/system.slice/app.service\n";
const std::string kFolder = "/run/systemd/system/app.service.d";
// The port is part of the file name. That is how one port's cap is told from another's in the same
// folder, as the orvane-9090.conf refusal below relies on.
const std::string kDropIn = "/run/systemd/system/app.service.d/orvane-8080.conf";
const std::string kMkdir = "sudo mkdir /run/systemd/system/app.service.d";
const std::string kReload = "sudo systemctl daemon-reload";
const std::string kCgroupDir = "/sys/fs/cgroup/system.slice/app.service";
// What a failed check adds: the drop-in stays until "delete".
const std::string kStays =
    "; the drop-in /run/systemd/system/app.service.d/orvane-8080.conf stays in place: "
    "cgroup2orvane -action delete -port 8080 -resource_type cpu removes it";
// The lock is per unit, not per port. The order tests cut the first five characters, "lock ", to
// get the path they look for in the matching unlock event.
const std::string kUnitLock = "lock /run/lock/cgroup2orvane.test/app.service.lock";

// The raw string keeps \n as two characters for printf to interpret. printf repeats its format for
// each argument, so "[Service]" and every property land on lines of their own. The script is in
// single quotes, so neither the properties nor the path may contain one.
std::string WriteLine(const std::string& properties) {
  return R"(sudo bash -c 'printf "%s\n" "[Service]" )" + properties + " > " + kDropIn + "'";
}

// A systemd host whose processes 812, 815 and 800 are all in app.service,
// whose cgroup shows `max` and `weight` after the reload; the service's
// drop-in folder is there.
void ServiceHost(FakeHost* fake, const std::string& max, const std::string& weight) {
  fake->Unified();
  for (PidType pid : {812, 815, 800})
    fake->AddProcess(pid, 1, {}, kService);
  // These are in place before the cap is applied, since the fake's reload does not compute them.
  // Values that differ from the requested cap therefore play the part of a reload that did not
  // take.
  fake->world[kCgroupDir + "/cpu.max"] = max;
  fake->world[kCgroupDir + "/cpu.weight"] = weight;
  fake->world[kFolder] = FakeHost::Directory{};
}

// The controller for port 8080 on a host with 2 logical CPUs.
ServiceV2CPUOps Ops(FakeHost* fake, int64_t cpus, ControlMode mode) {
  // Matches the CPU count handed to InitCGroupsCPUOps on the next line. The value() there needs
  // settings that are accepted, so even 214749 CPUs must get through and be refused later, by
  // AddHierarchy.
  fake->logical_cpus = 2;
  return {fake->Host(), InitCGroupsCPUOps(cpus, mode, "8080", 2).value()};
}

// Turns success into "", so one string comparison checks both the outcome and the message. An
// error with an empty text would read as success here.
std::string TextOf(const errors::Status& status) { return status.ok() ? "" : status.error().text; }

struct AddCase {
  const char* name;
  int64_t cpus;
  ControlMode mode;
  bool folder_missing;
  // An empty max or weight takes the control file away altogether, rather than leaving it empty.
  std::string max;     // cpu.max after the reload
  std::string weight;  // cpu.weight after the reload
  // Part of the command that is to fail, such as "reload"; empty when every step succeeds.
  std::string fail_on;
  // The commands expected in order, including the one that fails, since it is recorded too.
  Lines lines;
  std::string error;
};

// Covers what is written for each mode, where a failed step stops the sequence, and the check of
// cpu.max and cpu.weight after the reload.
TEST(ServiceV2Add, Table) {
  // One CPU is 100% of quota, which the kernel shows as "100000 100000": 100000 microseconds in
  // each period of 100000. The one-CPU rows share this line.
  const std::string quota100 = WriteLine(R"("CPUQuota=100%" "CPUWeight=46")");
  // A failed command's own text is expected back unchanged, without the "cgroup v2 host" prefix
  // that refusals and failed checks carry.
  const std::string fails = "exit status 1";
  // The two large rows sit on either side of the limit: 214748 CPUs give 21474800%, below
  // 21474836%, while 214749 give 21474900%, above it. Share mode writes no quota, so it takes
  // 214749. The weight grows with the CPUs, 46 for one, 92 for two and 185 for four, and stays at
  // 10000, the kernel's highest cpu.weight, for the large rows. A failed check comes after the
  // write, so its message says that the drop-in stays, while a refusal says nothing was changed.
  const AddCase cases[] = {
      {"quota mode, folder missing",
       1,
       kQuota,
       true,
       "100000 100000\n",
       "46\n",
       "",
       {kMkdir, quota100, kReload},
       ""},
      {"quota mode, folder present, cpu_nums 0 means 4",
       0,
       kQuota,
       false,
       "400000 100000\n",
       "185\n",
       "",
       {WriteLine(R"("CPUQuota=400%" "CPUWeight=185")"), kReload},
       ""},
      {"share mode writes no quota, whatever cpu.max holds",
       2,
       kShare,
       false,
       "50000 100000\n",
       "92\n",
       "",
       {WriteLine(R"("CPUWeight=92")"), kReload},
       ""},
      {"the largest quota systemd takes",
       214748,
       kQuota,
       false,
       "21474800000 100000\n",
       "10000\n",
       "",
       {WriteLine(R"("CPUQuota=21474800%" "CPUWeight=10000")"), kReload},
       ""},
      {"share mode has no quota to refuse",
       214749,
       kShare,
       false,
       "max 100000\n",
       "10000\n",
       "",
       {WriteLine(R"("CPUWeight=10000")"), kReload},
       ""},
      {"a quota systemd cannot take",
       214749,
       kQuota,
       false,
       "",
       "",
       "",
       {},
       "cgroup v2 host: -cpu_nums 214749 asks for CPUQuota=21474900%, more than systemd takes "
       "(at most 21474836%); nothing was changed"},
      {"failed mkdir", 1, kQuota, true, "", "", "mkdir", {kMkdir}, fails},
      {"failed write", 1, kQuota, false, "", "", "printf", {quota100}, fails},
      {"failed reload", 1, kQuota, false, "", "", "reload", {quota100, kReload}, fails},
      {"a weight that did not take, the quota right",
       1,
       kQuota,
       false,
       "100000 100000\n",
       "100\n",
       "",
       {quota100, kReload},
       "cgroup v2 host: after the reload app.service has cpu.max \"100000 100000\" and "
       "cpu.weight \"100\", not \"100000 100000\" and \"46\"" +
           kStays},
      {"a quota that did not take",
       1,
       kQuota,
       false,
       "max 100000\n",
       "100\n",
       "",
       {quota100, kReload},
       "cgroup v2 host: after the reload app.service has cpu.max \"max 100000\" and "
       "cpu.weight \"100\", not \"100000 100000\" and \"46\"" +
           kStays},
      {"control files that cannot be read",
       2,
       kShare,
       false,
       "",
       "",
       "",
       {WriteLine(R"("CPUWeight=92")"), kReload},
       "cgroup v2 host: after the reload app.service has cpu.max \"open "
       "/sys/fs/cgroup/system.slice/app.service/cpu.max: no such file or directory\" and "
       "cpu.weight \"open /sys/fs/cgroup/system.slice/app.service/cpu.weight: no such file or "
       "directory\", not \"92\"" +
           kStays},
  };
  for (const AddCase& c : cases) {
    FakeHost fake;
    ServiceHost(&fake, c.max, c.weight);
    if (c.max.empty()) fake.world.erase(kCgroupDir + "/cpu.max");
    if (c.weight.empty()) fake.world.erase(kCgroupDir + "/cpu.weight");
    // Without the folder, mkdir must come first. With it, mkdir must not appear in the lines at
    // all.
    if (c.folder_missing) {
      fake.world.erase(kFolder);
    } else {
      // A drop-in of the same port is overwritten, not refused, so a cap can be changed by adding
      // it again. The unrelated override.conf must not block the cap either.
      fake.world[kDropIn] = "an earlier cap";
      fake.world[kFolder + "/override.conf"] = "";
    }
    fake.fail_on = c.fail_on;
    const errors::Status status =
        Ops(&fake, c.cpus, c.mode).AddHierarchy(FakeHost::Members({812, 815, 800}));
    EXPECT_EQ(TextOf(status), c.error) << c.name;
    EXPECT_EQ(fake.lines, c.lines) << c.name;
  }
}

// The control files are read under the cgroup folder's name, but the drop-in goes under the unit's
// name. Only one leading "_" is dropped, so "__x.service" is the unit "_x.service".
TEST(ServiceV2Add, UnitNamesThatPass) {
  // The cgroup folder, and the unit it is: systemd puts "_" before a folder
  // name that the kernel could take for one of its own files.
  const std::pair<std::string, std::string> units[] = {
      {"app@1.service", "app@1.service"},
      {"x:y_z-1.2.service", "x:y_z-1.2.service"},
      {"_cpu.service", "cpu.service"},
      {"__x.service", "_x.service"},
  };
  for (const auto& [folder, unit] : units) {
    // A service may sit directly in one slice or in a slice nested in another; both must be
    // accepted.
    for (const std::string slices : {"/system.slice/", "/system.slice/system-app.slice/"}) {
      FakeHost fake;
      fake.Unified();
      const std::string path = slices + folder;
      fake.AddProcess(812, 1, {}, "0::" + path + "\n");
      const std::string dir = "/sys/fs/cgroup" + path;
      fake.world[dir + "/cpu.max"] = "100000 100000\n";
      fake.world[dir + "/cpu.weight"] = "46\n";
      const errors::Status status = Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812}));
      EXPECT_EQ(TextOf(status), "") << slices << folder;
      // Stops the test here when nothing ran, because reading lines[0] of an empty vector is
      // undefined.
      ASSERT_FALSE(fake.lines.empty()) << slices << folder;
      // No drop-in folder was put in the fake, so the first command is the mkdir, and its path
      // shows which unit name was derived.
      EXPECT_EQ(fake.lines[0], "sudo mkdir /run/systemd/system/" + unit + ".d") << folder;
    }
  }
}

// One member has exited and another's pid has been reused; the cap must still go to the service of
// the one that remains.
TEST(ServiceV2Add, MembersThatAreGoneArePassedOver) {
  FakeHost fake;
  ServiceHost(&fake, "100000 100000\n", "46\n");
  // The closing slash keeps the match to this pid's own entries; without it, a pid such as 8150
  // would match too.
  std::erase_if(fake.world,
                [](const auto& entry) { return entry.first.starts_with("/proc/815/"); });
  // 800's pid now names a process of another service: it is no member.
  fake.ReplaceProcess(800);
  // Were 800 still counted, the members would be in two services and the call would be refused.
  // The loop below asks for more: its cgroup file must not even be read.
  fake.world["/proc/800/cgroup"] = "0::/system.slice/other.service\n";
  EXPECT_EQ(TextOf(Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812, 815, 800}))), "");
  // The write and the reload; the folder is already there, so no mkdir.
  EXPECT_EQ(fake.lines.size(), 2u);
  for (const std::string& event : fake.Events())
    EXPECT_NE(event, "read /proc/800/cgroup");
}

// A member that exits after its check, before its cgroup file is read.
TEST(ServiceV2Add, AMemberThatExitsBetweenItsCheckAndItsCgroupIsPassedOver) {
  FakeHost fake;
  ServiceHost(&fake, "100000 100000\n", "46\n");
  cgroup::Host host = fake.Host();
  // The capture copies the fake's reader before the member is replaced; calling host.read_file
  // from inside would call this lambda again without end. The entries go just before the read, so
  // 815 passes its check and then has no file. That must not be an error, unlike the unreadable
  // file of a process that still exists, which is refused below.
  host.read_file = [&fake, read = host.read_file](const std::string& path) {
    if (path == "/proc/815/cgroup") {
      std::erase_if(fake.world,
                    [](const auto& entry) { return entry.first.starts_with("/proc/815"); });
    }
    return read(path);
  };
  fake.logical_cpus = 2;
  // Built by hand because Ops takes a fresh Host from the fake, which would lack the replaced
  // reader.
  ServiceV2CPUOps ops(host, InitCGroupsCPUOps(1, kQuota, "8080", 2).value());
  EXPECT_EQ(TextOf(ops.AddHierarchy(FakeHost::Members({812, 815, 800}))), "");
  EXPECT_EQ(fake.lines.size(), 2u);
}

// Neither pid exists, so Find returns no service and AddHierarchy succeeds before it reaches
// Apply.
TEST(ServiceV2Add, NoMemberLeftIsNothingToDo) {
  FakeHost fake;
  fake.Unified();
  EXPECT_EQ(TextOf(Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812, 815}))), "");
  EXPECT_TRUE(fake.lines.empty());
}

// Makes each removal of a drop-in remove it from the world too.
void RemovalsTakeEffect(FakeHost* fake) {
  // The path is what lies between the prefix and the closing quote, hence the final -1. Lines
  // starting with "sudo rmdir" do not match, so folders stay in the fake's world.
  fake->on_step = [fake](const std::string& line) {
    const std::string rm = "sudo bash -c 'rm -- ";
    if (line.starts_with(rm))
      fake->world.erase(line.substr(rm.size(), line.size() - rm.size() - 1));
  };
}

// The position of the first event that starts with `prefix`.
size_t At(FakeHost* fake, const std::string& prefix) {
  const std::vector<std::string>& events = fake->Events();
  const auto found = std::find_if(events.begin(), events.end(),
                                  [&](const std::string& e) { return e.starts_with(prefix); });
  // A missing event is reported here, since the returned position is then the number of events and
  // could still satisfy a "less than" comparison in the caller.
  EXPECT_NE(found, events.end()) << prefix;
  return static_cast<size_t>(found - events.begin());
}

// If the folder were checked outside the lock, two ports could both find it free and both write a
// drop-in for one service.
TEST(ServiceV2Add, TheUnitLockSpansTheCheckAndTheWrite) {
  FakeHost fake;
  ServiceHost(&fake, "100000 100000\n", "46\n");
  ASSERT_EQ(TextOf(Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812}))), "");
  EXPECT_LT(At(&fake, kUnitLock), At(&fake, "stat " + kFolder));
  // Listing the folder is how another port's drop-in is found, so it has to come before the write.
  EXPECT_LT(At(&fake, "list " + kFolder), At(&fake, "step sudo bash -c 'printf"));
  // The lock is held until systemd has reloaded, not just until the file is written.
  EXPECT_LT(At(&fake, "step " + kReload), At(&fake, "unlock " + kUnitLock.substr(5)));
}

struct RefusalCase {
  const char* name;
  // The map is ordered by pid, so with two units the message names 812 first and 815 second. An
  // empty text stands for a cgroup file that cannot be opened.
  std::map<PidType, std::string> cgroups;  // /proc/<pid>/cgroup by pid
  std::vector<std::string> folder;         // the unit's drop-ins
  std::string message;
};

// A refusal must come before the first command, so each row expects its message and no lines at
// all.
TEST(ServiceV2Add, RefusalsRunNoLine) {
  const std::string nothing = "; nothing was changed";
  // Only the session scope gets a ready set-property command, with 200% and 92 for the two CPUs
  // asked for; the root group and units outside a slice get none. A name with unusual characters
  // is refused before such a command is offered, even for a scope. Names such as
  // "systemd-.service" are refused because systemd applies the drop-in folder of a name ending in
  // "-" to every unit with that prefix, and that of a template to all its instances.
  const RefusalCase cases[] = {
      {"a session scope",
       {{812, "0::/user.slice/user-1000.slice/session-3.scope\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service "
       "(0::/user.slice/user-1000.slice/session-3.scope); for the unit it is in, the same cap "
       "is: systemctl set-property --runtime session-3.scope CPUQuota=200% CPUWeight=92" +
           nothing},
      {"the root group",
       {{812, "0::/\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service (0::/)" + nothing},
      {"a scope without a slice",
       {{812, "0::/init.scope\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service (0::/init.scope)" + nothing},
      {"a service without a slice",
       {{812, "0::/app.service\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service (0::/app.service)" + nothing},
      {"a bare \".slice\" folder",
       {{812, "0::/.slice/app.service\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service (0::/.slice/app.service)" + nothing},
      {"no unified line",
       {{812, "4:cpu:/\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service (0::)" + nothing},
      {"below the service",
       {{812, "0::/system.slice/app.service/worker\n"}},
       {},
       "cgroup v2 host: pid 812 is not in one system service "
       "(0::/system.slice/app.service/worker)" +
           nothing},
      {"two units",
       {{812, kService}, {815, "0::/system.slice/other.service\n"}},
       {},
       "cgroup v2 host: pid 812 is in 0::/system.slice/app.service but pid 815 in "
       "0::/system.slice/other.service, not in one system service" +
           nothing},
      {"an unsafe unit name",
       {{812, "0::/system.slice/a'b$(x).service\n"}},
       {},
       "cgroup v2 host: the unit name \"a'b$(x).service\" holds more than letters, digits and "
       "_ . @ : -" +
           nothing},
      {"a unit name with an empty part between dots",
       {{812, "0::/system.slice/a..b.service\n"}},
       {},
       "cgroup v2 host: the unit name \"a..b.service\" has an empty part between its dots" +
           nothing},
      {"a prefix folder",
       {{812, "0::/system.slice/systemd-.service\n"}},
       {},
       "cgroup v2 host: the unit name \"systemd-.service\" begins or ends with \"-\" or \"@\" "
       "before \".service\", so its drop-in folder would cap other services too" +
           nothing},
      {"a template's folder",
       {{812, "0::/system.slice/getty@.service\n"}},
       {},
       "cgroup v2 host: the unit name \"getty@.service\" begins or ends with \"-\" or \"@\" "
       "before \".service\", so its drop-in folder would cap other services too" +
           nothing},
      {"every service's folder",
       {{812, "0::/system.slice/-.service\n"}},
       {},
       "cgroup v2 host: the unit name \"-.service\" begins or ends with \"-\" or \"@\" "
       "before \".service\", so its drop-in folder would cap other services too" +
           nothing},
      {"an unsafe name that is no service",
       {{812, "0::/system.slice/a b.scope\n"}},
       {},
       "cgroup v2 host: the unit name \"a b.scope\" holds more than letters, digits and "
       "_ . @ : -" +
           nothing},
      {"another port's drop-in",
       {{812, kService}},
       {"orvane-9090.conf"},
       "cgroup v2 host: app.service is capped for another port already "
       "(/run/systemd/system/app.service.d/orvane-9090.conf); delete that port first" +
           nothing},
      {"a cgroup file that cannot be read",
       {{812, ""}},
       {},
       "cgroup v2 host: open /proc/812/cgroup: no such file or directory" + nothing},
  };
  for (const RefusalCase& c : cases) {
    FakeHost fake;
    fake.Unified();
    std::vector<PidType> pids;
    for (const auto& [pid, text] : c.cgroups) {
      fake.AddProcess(pid, 1, {}, text);
      pids.push_back(pid);
    }
    // The folder is there in every row, so the folder alone must not count as another port's cap.
    fake.world[kFolder] = FakeHost::Directory{};
    for (const std::string& name : c.folder)
      fake.world["/run/systemd/system/app.service.d/" + name] = std::string();
    const errors::Status status = Ops(&fake, 2, kQuota).AddHierarchy(FakeHost::Members(pids));
    EXPECT_EQ(TextOf(status), c.message) << c.name;
    EXPECT_TRUE(fake.lines.empty()) << c.name;
  }
}

// One removal: what the runtime folder holds beforehand, which step fails, and the commands and
// error expected.
struct DeleteCase {
  const char* name;
  std::vector<std::string> units;     // the folders in /run/systemd/system
  std::vector<std::string> drop_ins;  // the folders that hold port 8080's drop-in
  // These get an override.conf, which keeps the folder from being empty once the drop-in is gone.
  std::vector<std::string> others;    // the folders that hold another file as well
  std::string fail_on;
  Lines lines;
  std::string error;
};

// RemoveHierarchy gets no pids here, so the services to clean up must be found from the drop-in
// folders, not from running processes.
TEST(ServiceV2Delete, Table) {
  const std::string rm = "sudo bash -c 'rm -- " + kDropIn + "'";
  const std::string rm_other =
      "sudo bash -c 'rm -- /run/systemd/system/other.service.d/orvane-8080.conf'";
  const std::string rmdir = "sudo rmdir " + kFolder;
  const std::string rmdir_other = "sudo rmdir /run/systemd/system/other.service.d";
  const std::string fails = "exit status 1";
  // The reload depends on whether anything was removed. A first rm that fails leaves systemd's
  // view correct, so no reload follows; once one drop-in is gone, a reload must run even if a
  // later step fails, and the first failure is still returned. Several removals share one reload
  // at the end. A folder is removed only when nothing else is left in it.
  const DeleteCase cases[] = {
      {"no drop-in anywhere", {"app.service.d", "other.service.d"}, {}, {}, "", {}, ""},
      {"the drop-in and then its empty folder",
       {"app.service.d", "other.service.d"},
       {"app.service.d"},
       {},
       "",
       {rm, rmdir, kReload},
       ""},
      {"a folder that holds another drop-in stays",
       {"app.service.d"},
       {"app.service.d"},
       {"app.service.d"},
       "",
       {rm, kReload},
       ""},
      {"one reload for every drop-in removed",
       {"app.service.d", "other.service.d"},
       {"app.service.d", "other.service.d"},
       {},
       "",
       {rm, rmdir, rm_other, rmdir_other, kReload},
       ""},
      {"folders of no one service are never looked into",
       {"systemd-.service.d", "getty@.service.d", "ssh.socket.d", "anything.at.all.d"},
       {"systemd-.service.d", "getty@.service.d", "ssh.socket.d", "anything.at.all.d"},
       {},
       "",
       {},
       ""},
      {"a folder with an unsafe name is never looked into",
       {"a'b.service.d"},
       {"a'b.service.d"},
       {},
       "",
       {},
       ""},
      {"failed removal", {"app.service.d"}, {"app.service.d"}, {}, "rm --", {rm}, fails},
      // The drop-in is gone, so the reload still runs: its cap must not stay.
      {"failed rmdir",
       {"app.service.d"},
       {"app.service.d"},
       {},
       "rmdir",
       {rm, rmdir, kReload},
       fails},
      {"a failure after one removal still reloads",
       {"app.service.d", "other.service.d"},
       {"app.service.d", "other.service.d"},
       {},
       "rm -- /run/systemd/system/other",
       {rm, rmdir, rm_other, kReload},
       fails},
      {"failed reload",
       {"app.service.d"},
       {"app.service.d"},
       {},
       "reload",
       {rm, rmdir, kReload},
       fails},
  };
  for (const DeleteCase& c : cases) {
    FakeHost fake;
    fake.Unified();
    for (const std::string& unit : c.units)
      fake.world["/run/systemd/system/" + unit] = FakeHost::Directory{};
    for (const std::string& unit : c.drop_ins)
      fake.world["/run/systemd/system/" + unit + "/orvane-8080.conf"] = "";
    for (const std::string& unit : c.others)
      fake.world["/run/systemd/system/" + unit + "/override.conf"] = "";
    fake.fail_on = c.fail_on;
    // Needed for the rmdir rows: without it, the drop-in would still be listed after its rm and
    // the folder would never look empty.
    RemovalsTakeEffect(&fake);
    // The largest -cpu_nums: nothing about the quota is judged here.
    EXPECT_EQ(TextOf(Ops(&fake, kMaxCPUNums, kQuota).RemoveHierarchy({})), c.error) << c.name;
    EXPECT_EQ(fake.lines, c.lines) << c.name;
  }
}

// Removal takes the same unit lock as adding, so the two cannot interleave on one service's
// folder.
TEST(ServiceV2Delete, TheDropInGoesUnderTheServicesLock) {
  FakeHost fake;
  fake.Unified();
  fake.world[kFolder] = FakeHost::Directory{};
  fake.world[kDropIn] = "";
  RemovalsTakeEffect(&fake);
  ASSERT_EQ(TextOf(Ops(&fake, 1, kQuota).RemoveHierarchy({})), "");
  EXPECT_LT(At(&fake, kUnitLock), At(&fake, "step sudo bash -c 'rm -- " + kDropIn + "'"));
  // The folder's removal is under the lock as well; otherwise another run could find the folder,
  // skip its mkdir and then fail to write into it.
  EXPECT_LT(At(&fake, "step sudo rmdir"), At(&fake, "unlock " + kUnitLock.substr(5)));
}

// A missing runtime folder means no cap can be there, so it counts as success, not as a failed
// listing, and no reload is run.
TEST(ServiceV2Delete, NoSystemdFolderIsNothingToDo) {
  FakeHost fake;
  fake.Unified();
  fake.world.erase("/run/systemd/system");
  EXPECT_EQ(TextOf(Ops(&fake, 1, kQuota).RemoveHierarchy({})), "");
  EXPECT_TRUE(fake.lines.empty());
}

}  // namespace
}  // namespace cgroup
