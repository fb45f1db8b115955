/*
 * Checks how the CPU cap of an instance reaches its system service on a cgroup v2 host, from the
 * weight arithmetic to the drop-in, the refusals and the removal. A fake host answers queries from
 * maps of files, folders and stat errors, and records commands instead of running them. Since a
 * recorded command changes nothing, each test seeds beforehand what the controller should find
 * after its steps. Order matters in two tests, which compare positions in the recorded events.
 */
#include "util/cgroup/service_operate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "testing/fake_host.h"

namespace cgroup {
namespace {

using testing_support::FakeHost;
using Lines = std::vector<std::string>;

TEST(UnifiedHierarchy, OnlyACgroup2MountCounts) {
  const std::pair<int64_t, bool> cases[] = {
      {0x01021994, false},  // tmpfs: v1 and hybrid hosts
      {0x27e0eb, false},    // a v1 hierarchy mounted right there
      {-1, false},          // the query failed
      {0x63677270, true},
  };
  for (const auto& [type, unified] : cases) {
    FakeHost fake;
    fake.fs_type = type;
    EXPECT_EQ(UnifiedHierarchy(fake.Host()), unified) << std::hex << type;
  }
}

// The rows fit shares * 100 / 1024, rounded down and held within 1 to 10000: 475 gives 46.4, so
// 46; 2 gives 0.2, so the floor of 1; 262144 gives 25600, so the ceiling. The last row times 100
// comes near the top of a signed 64-bit integer and must still end at the ceiling.
TEST(WeightForShares, Table) {
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 1},      {2, 1},      {475, 46},       {950, 92},
      {1024, 100}, {1025, 100}, {262144, 10000}, {87622034350119650, 10000},
  };
  for (const auto& [shares, weight] : cases) {
    EXPECT_EQ(WeightForShares(shares), weight) << shares;
  }
}

const std::string kService = "0::/system.slice/app.service\n";
const std::string kFolder = "/run/systemd/system/app.service.d";
const std::string kDropIn = "/run/systemd/system/app.service.d/orvane-8080.conf";
const std::string kMkdir = "sudo mkdir /run/systemd/system/app.service.d";
const std::string kReload = "sudo bash -c 'systemctl daemon-reload'";
const std::string kCgroupDir = "/sys/fs/cgroup/system.slice/app.service";

// A systemd host whose processes 812, 815 and 800 are all in app.service,
// whose cgroup shows `max` and `weight` after the reload.
FakeHost ServiceHost(const std::string& max, const std::string& weight) {
  FakeHost fake;
  fake.fs_type = kCgroup2Magic;
  for (const char* pid : {"812", "815", "800"})
    fake.files[std::string("/proc/") + pid + "/cgroup"] = kService;
  // Seeded before the run because the fake's reload applies nothing: the check after it reads
  // these two texts, whatever the drop-in said.
  fake.files[kCgroupDir + "/cpu.max"] = max;
  fake.files[kCgroupDir + "/cpu.weight"] = weight;
  fake.dirs[kFolder] = {};
  return fake;
}

// The controller for port 8080 on a host with 2 logical CPUs.
std::unique_ptr<ICGroupsOperate> Ops(FakeHost* fake, int64_t cpus, long mode) {
  // The CPU count goes in before the settings are worked out, since the weight depends on it: 1 of
  // these 2 CPUs ends as weight 46, both as 92.
  fake->logical_cpus = 2;
  CGroupsCPUOps cpu(fake->Host());
  cpu.InitCGroupsCPUOps(cpus, mode, "8080");
  return NewServiceCPUOps(fake->Host(), cpu, "8080");
}

// The two texts are what the service's cgroup shows to the check after the reload. A row succeeds
// only if they agree with its drop-in, except that share mode leaves cpu.max out of the
// comparison.
struct AddCase {
  const char* name;
  int64_t cpus;
  long mode;
  bool folder_missing;
  std::string max;     // cpu.max after the reload
  std::string weight;  // cpu.weight after the reload
  Lines lines;
};

// The percentage is the CPU count times 100, so 4 CPUs give 400% and a cpu.max of 400000 per
// 100000. Their weight is 185 and not 4 * 46 = 184, because the fraction is dropped once, at the
// end.
TEST(ServiceAdd, Table) {
  const AddCase cases[] = {
      {"quota mode, folder missing",
       1,
       TypeCPUQuotaMode,
       true,
       "100000 100000\n",
       "46\n",
       {kMkdir,
        R"(sudo bash -c 'printf "%s\n" "[Service]" "CPUQuota=100%" "CPUWeight=46" > /run/systemd/system/app.service.d/orvane-8080.conf')",
        kReload}},
      {"quota mode, folder present, cpu_nums 0 means 4",
       0,
       TypeCPUQuotaMode,
       false,
       "400000 100000\n",
       "185\n",
       {R"(sudo bash -c 'printf "%s\n" "[Service]" "CPUQuota=400%" "CPUWeight=185" > /run/systemd/system/app.service.d/orvane-8080.conf')",
        kReload}},
      {"share mode writes no quota, whatever cpu.max holds",
       2,
       TypeCPUShareMode,
       false,
       "50000 100000\n",
       "92\n",
       {R"(sudo bash -c 'printf "%s\n" "[Service]" "CPUWeight=92" > /run/systemd/system/app.service.d/orvane-8080.conf')",
        kReload}},
  };
  for (const AddCase& c : cases) {
    FakeHost fake = ServiceHost(c.max, c.weight);
    if (c.folder_missing) fake.stat_errors[kFolder] = ENOENT;
    // Neither the port's own earlier drop-in nor a file that is not the tool's may block the add;
    // another port's drop-in does.
    fake.dirs[kFolder] = {"orvane-8080.conf", "override.conf"};
    const errors::Status status = Ops(&fake, c.cpus, c.mode)->AddHierarchy({812, 815, 800});
    EXPECT_TRUE(status.ok()) << c.name << ": " << (status.ok() ? "" : status.error().text);
    EXPECT_EQ(fake.lines, c.lines) << c.name;
  }
}

// The cgroup still shows its values without a limit, as if systemd had ignored the drop-in, so a
// reload that succeeds is not enough. The two recorded lines are the write and the reload: the
// failed check runs nothing to undo them.
TEST(ServiceAdd, ASettingThatDidNotTakeIsReported) {
  FakeHost fake = ServiceHost("max 100000\n", "100\n");
  const errors::Status status = Ops(&fake, 1, TypeCPUQuotaMode)->AddHierarchy({812});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text,
            "cgroup v2 host: after the reload app.service has cpu.max \"max 100000\" and "
            "cpu.weight \"100\", not \"100000 100000\" and \"46\"");
  EXPECT_EQ(fake.lines.size(), 2u);
}

TEST(ServiceAdd, MembersThatHaveExitedArePassedOver) {
  FakeHost fake = ServiceHost("100000 100000\n", "46\n");
  fake.stat_errors["/proc/815"] = ENOENT;
  // This text names another unit on purpose: if the controller read it for the exited process, the
  // add would be refused as spanning two units.
  fake.files["/proc/815/cgroup"] = "0::/user.slice/elsewhere.scope\n";
  EXPECT_TRUE(Ops(&fake, 1, TypeCPUQuotaMode)->AddHierarchy({812, 815, 800}).ok());
  EXPECT_EQ(fake.lines.size(), 2u);
}

TEST(ServiceAdd, TheServicesFolderChangesUnderItsLock) {
  FakeHost fake = ServiceHost("100000 100000\n", "46\n");
  ASSERT_TRUE(Ops(&fake, 1, TypeCPUQuotaMode)->AddHierarchy({812}).ok());
  // A lock that was not taken leaves end() here, which fails the comparison as well. The lock has
  // to precede the look into the folder, or two runs for different ports could each find no rival
  // and both write a drop-in.
  const auto lock = std::find(fake.events.begin(), fake.events.end(),
                              "lock /run/lock/cgroup2orvane.app.service.lock");
  const auto look = std::find(fake.events.begin(), fake.events.end(), "stat " + kFolder);
  EXPECT_LT(lock, look);
}

struct RefusalCase {
  const char* name;
  std::map<std::string, std::string> cgroups;  // /proc/<pid>/cgroup by pid
  bool systemd;
  std::vector<std::string> folder;  // the unit's drop-ins
  std::string message;
};

// The command offered for the session scope carries the row's own cap: 2 CPUs give 200% and weight
// 92. The root group and the group below the service do not end in a unit name, and their messages
// offer no command.
TEST(ServiceAdd, RefusalsRunNoLine) {
  const std::string nothing = "; nothing was changed";
  const RefusalCase cases[] = {
      {"no systemd",
       {{"812", kService}},
       false,
       {},
       "cgroup v2 host: systemd is not running here (no /run/systemd/system) and there is no v1 "
       "CPU controller, so the tool cannot cap the instance; set its CPU limit through whatever "
       "started it, such as its container" +
           nothing},
      {"a session scope",
       {{"812", "0::/user.slice/user-1000.slice/session-3.scope\n"}},
       true,
       {},
       "cgroup v2 host: pid 812 is not in one system service "
       "(0::/user.slice/user-1000.slice/session-3.scope); for the unit it is in, the same cap "
       "is: systemctl set-property --runtime session-3.scope CPUQuota=200% CPUWeight=92" +
           nothing},
      {"the root group",
       {{"812", "0::/\n"}},
       true,
       {},
       "cgroup v2 host: pid 812 is not in one system service (0::/)" + nothing},
      {"below the service",
       {{"812", "0::/system.slice/app.service/worker\n"}},
       true,
       {},
       "cgroup v2 host: pid 812 is not in one system service "
       "(0::/system.slice/app.service/worker)" +
           nothing},
      {"two units",
       {{"812", kService}, {"815", "0::/system.slice/other.service\n"}},
       true,
       {},
       "cgroup v2 host: pid 812 is in 0::/system.slice/app.service but pid 815 in "
       "0::/system.slice/other.service, not in one system service" +
           nothing},
      {"an unsafe unit name",
       {{"812", "0::/system.slice/a'b$(x).service\n"}},
       true,
       {},
       "cgroup v2 host: the unit name \"a'b$(x).service\" holds more than letters, digits and "
       "_ . @ : -" +
           nothing},
      {"another port's drop-in",
       {{"812", kService}},
       true,
       {"orvane-9090.conf"},
       "cgroup v2 host: app.service is capped for another port already "
       "(/run/systemd/system/app.service.d/orvane-9090.conf); delete that port first" +
           nothing},
      {"a cgroup file that cannot be read",
       {},
       true,
       {},
       "cgroup v2 host: open /proc/812/cgroup: no such file or directory" + nothing},
  };
  for (const RefusalCase& c : cases) {
    FakeHost fake;
    fake.fs_type = kCgroup2Magic;
    if (!c.systemd) fake.stat_errors["/run/systemd/system"] = ENOENT;
    for (const auto& [pid, text] : c.cgroups)
      fake.files["/proc/" + pid + "/cgroup"] = text;
    fake.dirs[kFolder] = c.folder;
    std::vector<PidType> pids = {812};
    // 815 joins only where the row gives it a cgroup; elsewhere its absent file could bring a
    // different refusal.
    if (c.cgroups.size() > 1) pids.push_back(815);
    const errors::Status status = Ops(&fake, 2, TypeCPUQuotaMode)->AddHierarchy(pids);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().text, c.message) << c.name;
    EXPECT_TRUE(fake.lines.empty()) << c.name;
  }
}

// The removal's rm is only recorded, so the fake lists the remaining files from the start; that
// listing decides whether an rmdir follows.
struct DeleteCase {
  const char* name;
  std::vector<std::string> units;  // the folders in /run/systemd/system
  std::string with_drop_in;        // the folder that holds port 8080's drop-in
  std::vector<std::string> left;   // what app.service.d holds after its removal
  Lines lines;
};

TEST(ServiceDelete, Table) {
  const std::string rm = "sudo bash -c 'rm -- " + kDropIn + "'";
  const DeleteCase cases[] = {
      {"no drop-in anywhere", {"app.service.d", "other.service.d", "x.service"}, "", {}, {}},
      {"the drop-in and then its empty folder",
       {"app.service.d", "other.service.d"},
       "app.service.d",
       {},
       {rm, "sudo rmdir " + kFolder, kReload}},
      {"a folder that holds another drop-in stays",
       {"app.service.d"},
       "app.service.d",
       {"override.conf"},
       {rm, kReload}},
      {"a folder with an unsafe name is never looked into",
       {"a'b.service.d"},
       "a'b.service.d",
       {},
       {}},
  };
  for (const DeleteCase& c : cases) {
    FakeHost fake;
    fake.fs_type = kCgroup2Magic;
    fake.dirs["/run/systemd/system"] = c.units;
    fake.dirs[kFolder] = c.left;
    // Each listed unit starts without the port's file, then the one that should hold it loses its
    // stat error. An empty name matches no entry, so nothing is erased. In the row with the unsafe
    // name the file does appear to exist, which shows that the name alone rules the folder out.
    for (const std::string& unit : c.units) {
      fake.stat_errors["/run/systemd/system/" + unit + "/orvane-8080.conf"] = ENOENT;
    }
    fake.stat_errors.erase("/run/systemd/system/" + c.with_drop_in + "/orvane-8080.conf");
    // No pids are passed: the drop-in is found by its port among the unit folders, so a delete
    // works after the processes have gone.
    EXPECT_TRUE(Ops(&fake, 1, TypeCPUQuotaMode)->RemoveHierarchy({}).ok()) << c.name;
    EXPECT_EQ(fake.lines, c.lines) << c.name;
  }
}

TEST(ServiceDelete, TheDropInGoesUnderTheServicesLock) {
  FakeHost fake;
  fake.fs_type = kCgroup2Magic;
  fake.dirs["/run/systemd/system"] = {"app.service.d"};
  fake.dirs[kFolder] = {};
  ASSERT_TRUE(Ops(&fake, 1, TypeCPUQuotaMode)->RemoveHierarchy({}).ok());
  const auto lock = std::find(fake.events.begin(), fake.events.end(),
                              "lock /run/lock/cgroup2orvane.app.service.lock");
  const auto remove = std::find(fake.events.begin(), fake.events.end(),
                                "step sudo bash -c 'rm -- " + kDropIn + "'");
  // Without this check a removal that was not recorded would be end(), and the comparison below
  // would pass on the lock alone.
  ASSERT_NE(remove, fake.events.end());
  EXPECT_LT(lock, remove);
}

TEST(ServiceDelete, NoSystemdFolderIsNothingToDo) {
  FakeHost fake;
  fake.fs_type = kCgroup2Magic;
  fake.stat_errors["/run/systemd/system"] = ENOENT;
  EXPECT_TRUE(Ops(&fake, 1, TypeCPUQuotaMode)->RemoveHierarchy({}).ok());
  EXPECT_TRUE(fake.lines.empty());
}

}  // namespace
}  // namespace cgroup
