#include "cmd/cgroup2orvane-status/survey.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "cmd/cgroup2orvane-status/driver.h"
#include "cmd/cgroup2orvane-status/options.h"
#include "cmd/cgroup2orvane-status/texts.h"
#include "testing/fake_host.h"
#include "testing/subprocess.h"
#include "util/host/mark.h"
#include "util/proc/proc_files.h"

namespace status {
namespace {

using testing_support::FakeHost;
using testing_support::StringOutput;
using Lines = std::vector<std::string>;

const std::string kV1Mounts =
    "30 25 0:26 / /sys/fs/cgroup/cpu rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n"
    "31 25 0:27 / /sys/fs/cgroup/systemd rw,nosuid - cgroup cgroup rw,xattr,name=systemd\n";
const std::string kV2Mounts = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
const std::string kCpu = "/sys/fs/cgroup/cpu";
const std::string kUnits = "/run/systemd/system";
const std::string kV1Quota200 = "[Service]\nCPUQuota=200%\nCPUShares=475\n";
const std::string kV2Quota200 = "[Service]\nCPUQuota=200%\nCPUWeight=46\n";

// A v1 host whose systemd runs: the CPU hierarchy and systemd's own.
void V1Systemd(FakeHost* fake) {
  fake->world["/proc/self/mountinfo"] = kV1Mounts;
  fake->world[kUnits] = FakeHost::Directory{};
}

void V2(FakeHost* fake) {
  fake->Unified();
  fake->world["/proc/self/mountinfo"] = kV2Mounts;
}

std::string Procs(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += std::to_string(100 + i) + "\n";
  return text;
}

// The group orvane_<port> with `processes` processes and quota `quota`.
void Group(FakeHost* fake, const std::string& port, int processes,
           const std::string& quota = "200000") {
  const std::string group = kCpu + "/orvane_" + port;
  fake->world[group + "/cpu.cfs_quota_us"] = quota + "\n";
  fake->world[group + "/cpu.cfs_period_us"] = "100000\n";
  fake->world[group + "/cpu.shares"] = "475\n";
  fake->world[group + "/cpu.stat"] = "nr_periods 50\nnr_throttled 7\nthrottled_time 2500000000\n";
  fake->world[group + "/cgroup.procs"] = Procs(processes);
}

// The drop-in by which an earlier release capped `unit` for `port`.
void DropIn(FakeHost* fake, const std::string& unit, const std::string& port,
            const std::string& text) {
  fake->world[kUnits + "/" + unit + ".d/orvane-" + port + ".conf"] = text;
}

// The tool's mark on `unit` for `port`, and each of `properties` set at run
// time as systemd writes it.
void Marked(FakeHost* fake, const std::string& unit, const std::string& port,
            const Lines& properties) {
  std::string mark = "port=" + port + "\n";
  const std::string folder = "/run/systemd/system.control/" + unit + ".d/";
  for (const std::string& property : properties) {
    const std::string name = "50-" + property.substr(0, property.find('=')) + ".conf";
    mark += property + "\n";
    fake->world[folder + name] =
        "# This is a drop-in unit file extension, created via \"systemctl set-property\"\n"
        "# or an equivalent operation. Do not edit.\n[Service]\n" +
        property + "\n";
  }
  fake->world["/run/cgroup2orvane/" + unit] = mark;
}

// A running service of a v1 host at `below` (below the hierarchies' roots),
// whose CPU control files hold `quota` and `shares`.
void V1Service(FakeHost* fake, const std::string& below, int processes, const std::string& quota,
               const std::string& shares) {
  fake->world["/sys/fs/cgroup/systemd" + below + "/cgroup.procs"] = Procs(processes);
  const std::string cpu = kCpu + below;
  fake->world[cpu + "/cpu.cfs_quota_us"] = quota + "\n";
  fake->world[cpu + "/cpu.cfs_period_us"] = "100000\n";
  fake->world[cpu + "/cpu.shares"] = shares + "\n";
  fake->world[cpu + "/cpu.stat"] = "nr_periods 9\nnr_throttled 1\nthrottled_time 1000\n";
  fake->world[cpu + "/cgroup.procs"] = "";
}

void V2Service(FakeHost* fake, const std::string& below, int processes, const std::string& max,
               const std::string& weight) {
  const std::string folder = "/sys/fs/cgroup" + below;
  fake->world[folder + "/cgroup.procs"] = Procs(processes);
  fake->world[folder + "/cpu.max"] = max + "\n";
  fake->world[folder + "/cpu.weight"] = weight + "\n";
  fake->world[folder + "/cpu.stat"] =
      "usage_usec 5\nnr_periods 3\nnr_throttled 2\nthrottled_usec 40\n";
}

// "<port> <cap> <unit> <processes shown> <state>" for each row.
Lines Rows(const std::vector<PortCap>& caps) {
  Lines rows;
  for (const PortCap& cap : caps) {
    rows.push_back(cap.port + " " + Where(cap) + " " + (cap.service ? cap.service->unit : "-") +
                   " " + std::to_string(Shown(cap).processes) + " " + StateName(cap.state));
  }
  return rows;
}

struct StateCase {
  const char* name;
  std::function<void(FakeHost*)> host;
  Lines rows;
};

// The survey of a host whose marks are all safe to read: none is passed over.
std::vector<PortCap> SurveyOf(const host::Queries& host, const std::vector<std::string>& ports) {
  cgroup::PassedOver passed_over;
  std::vector<PortCap> caps = Survey(host, ports, &passed_over);
  EXPECT_EQ(passed_over, cgroup::PassedOver{});
  return caps;
}

TEST(Survey, StatesOfHosts) {
  const std::string app = "/system.slice/app.service";
  const StateCase cases[] = {
      {"nothing capped at all", [](FakeHost*) {}, {}},
      {"nothing capped where systemd runs", V1Systemd, {}},
      {"a group that holds processes",
       [](FakeHost* f) { Group(f, "8080", 3); },
       {"8080 group - 3 in force"}},
      {"a group left empty", [](FakeHost* f) { Group(f, "8080", 0); }, {"8080 group - 0 empty"}},
      {"a v1 service alone",
       [&](FakeHost* f) {
         V1Systemd(f);
         DropIn(f, "app.service", "8080", kV1Quota200);
         V1Service(f, app, 2, "200000", "475");
       },
       {"8080 service app.service 2 in force"}},
      {"a v2 service",
       [&](FakeHost* f) {
         V2(f);
         DropIn(f, "app.service", "8080", kV2Quota200);
         V2Service(f, app, 2, "200000 100000", "46");
       },
       {"8080 service app.service 2 in force"}},
      {"a v1 service marked, its properties set at run time",
       [&](FakeHost* f) {
         V1Systemd(f);
         Marked(f, "app.service", "8080", {"CPUQuota=200%", "CPUShares=475"});
         V1Service(f, app, 2, "200000", "475");
       },
       {"8080 service app.service 2 in force"}},
      {"a v2 service marked",
       [&](FakeHost* f) {
         V2(f);
         Marked(f, "app.service", "8080", {"CPUQuota=200%", "CPUWeight=46"});
         V2Service(f, app, 2, "200000 100000", "46");
       },
       {"8080 service app.service 2 in force"}},
      // Judged by what the mark says the tool set, not by what the files
      // hold now: someone else's set-property rewrote this one.
      {"v2 marked differs: a quota of someone else's",
       [&](FakeHost* f) {
         V2(f);
         Marked(f, "app.service", "8080", {"CPUQuota=200%", "CPUWeight=46"});
         f->world["/run/systemd/system.control/app.service.d/50-CPUQuota.conf"] =
             "[Service]\nCPUQuota=50%\n";
         V2Service(f, app, 2, "50000 100000", "46");
       },
       {"8080 service app.service 2 differs"}},
      {"marks the tool never writes",
       [&](FakeHost* f) {
         V2(f);
         Marked(f, "app.service", "8080", {"CPUWeight=46"});
         f->world["/run/cgroup2orvane/app.service"] = "port=8080\n50-CPUWeight.conf\n";
         Marked(f, "getty@.service", "8080", {"CPUWeight=46"});
         Marked(f, "app.socket", "8080", {"CPUWeight=46"});
         V2Service(f, app, 2, "max 100000", "46");
       },
       {}},
      {"both, the group holding the processes",
       [&](FakeHost* f) {
         V1Systemd(f);
         Group(f, "8080", 3);
         DropIn(f, "app.service", "8080", kV1Quota200);
         V1Service(f, app, 3, "200000", "475");
       },
       {"8080 both app.service 3 in force"}},
      // systemd moved them back: the service's cap is the one that lasts.
      {"both, systemd has moved the processes out of the group",
       [&](FakeHost* f) {
         V1Systemd(f);
         Group(f, "8080", 0);
         DropIn(f, "app.service", "8080", kV1Quota200);
         V1Service(f, app, 3, "200000", "475");
       },
       {"8080 both app.service 3 in force"}},
      {"both, the service stopped",
       [&](FakeHost* f) {
         V1Systemd(f);
         Group(f, "8080", 0);
         DropIn(f, "app.service", "8080", kV1Quota200);
       },
       {"8080 both app.service 0 empty"}},
      {"v1 differs: another tool's set-property on the service",
       [&](FakeHost* f) {
         V1Systemd(f);
         Group(f, "8080", 0);
         DropIn(f, "app.service", "8080", kV1Quota200);
         V1Service(f, app, 3, "200000", "1024");
       },
       {"8080 both app.service 3 differs"}},
      // Its control files were read, its cgroup.procs no more: what they held
      // is not judged against the mark.
      {"v2, the service stopped between its reads",
       [&](FakeHost* f) {
         V2(f);
         DropIn(f, "app.service", "8080", kV2Quota200);
         V2Service(f, app, 0, "max 100000", "100");
         f->world.erase("/sys/fs/cgroup" + app + "/cgroup.procs");
       },
       {"8080 service app.service 0 empty"}},
      {"v2 differs: the quota lifted",
       [&](FakeHost* f) {
         V2(f);
         DropIn(f, "app.service", "8080", kV2Quota200);
         V2Service(f, app, 2, "max 100000", "46");
       },
       {"8080 service app.service 2 differs"}},
      {"share mode leaves the unit's own quota unjudged",
       [&](FakeHost* f) {
         V1Systemd(f);
         DropIn(f, "app.service", "8080", "[Service]\nCPUShares=475\n");
         V1Service(f, app, 2, "50000", "475");
       },
       {"8080 service app.service 2 in force"}},
      {"a template's instance in a slice of its own, its folder name escaped",
       [](FakeHost* f) {
         V2(f);
         DropIn(f, "cpu@1.service", "8080", kV2Quota200);
         V2Service(f, "/system.slice/system-cpu.slice/_cpu@1.service", 1, "200000 100000", "46");
       },
       {"8080 service cpu@1.service 1 in force"}},
      {"ports in the order of their numbers",
       [](FakeHost* f) {
         Group(f, "8080", 1);
         Group(f, "900", 1);
       },
       {"900 group - 1 in force", "8080 group - 1 in force"}},
      {"a folder the tool never writes, shared by many services",
       [&](FakeHost* f) {
         V1Systemd(f);
         DropIn(f, "app-.service", "8080", kV1Quota200);
       },
       {}},
      {"names that only look like the tool's",
       [](FakeHost* f) {
         f->world[kCpu + "/orvane_80x/cgroup.procs"] = "1\n";
         f->world[kCpu + "/orvane_/cgroup.procs"] = "1\n";
         f->world[kUnits + "/app.service.d/orvane-.conf"] = kV1Quota200;
       },
       {}},
      {"a group removed between the listing and its reading",
       [](FakeHost* f) {
         Group(f, "8080", 1);
         Group(f, "8081", 1);
         f->world[kCpu + "/orvane_8081/cpu.stat"] = ENODEV;
       },
       {"8080 group - 1 in force"}},
      {"a drop-in removed between the listing and its reading",
       [&](FakeHost* f) {
         V1Systemd(f);
         Group(f, "8080", 1);
         f->world[kUnits + "/app.service.d/orvane-8080.conf"] = ENOENT;
       },
       {"8080 group - 1 in force"}},
      {"a service that stops while it is read",
       [&](FakeHost* f) {
         V1Systemd(f);
         DropIn(f, "app.service", "8080", kV1Quota200);
         V1Service(f, app, 2, "200000", "475");
         f->world["/sys/fs/cgroup/systemd" + app + "/cgroup.procs"] = ENODEV;
       },
       {"8080 service app.service 0 empty"}},
  };
  for (const StateCase& each : cases) {
    FakeHost fake;
    each.host(&fake);
    EXPECT_EQ(Rows(SurveyOf(fake.Queries(), {})), each.rows) << each.name;
    for (const std::string& event : fake.Events())
      EXPECT_FALSE(event.starts_with("step") || event.starts_with("lock")) << each.name << event;
  }
}

TEST(Survey, PortsNarrowIt) {
  FakeHost fake;
  for (const char* port : {"8080", "8081", "8082"})
    Group(&fake, port, 1);
  EXPECT_EQ(Rows(SurveyOf(fake.Queries(), {"8082", "8080", "9"})),
            (Lines{"8080 group - 1 in force", "8082 group - 1 in force"}));
}

TEST(Survey, DiffersShowsBoth) {
  FakeHost fake;
  V2(&fake);
  DropIn(&fake, "app.service", "8080", kV2Quota200);
  V2Service(&fake, "/system.slice/app.service", 2, "max 100000", "46");
  const std::vector<PortCap> caps = SurveyOf(fake.Queries(), {});
  ASSERT_EQ(caps.size(), 1U);
  EXPECT_EQ(caps[0].service->checks,
            (std::vector<ControlCheck>{{"cpu.max", "200000 100000", "max 100000"},
                                       {"cpu.weight", "46", "46"}}));
  EXPECT_EQ(Shown(caps[0]).throttled_usec, 40U);
}

// The burst the tool wrote into a service's cgroup is judged with the cap:
// a restart gives the service a new cgroup without it.
TEST(Survey, AServicesBurstThatARestartDroppedDiffers) {
  for (const char* held : {"100000", "0"}) {
    SCOPED_TRACE(held);
    FakeHost fake;
    V2(&fake);
    Marked(&fake, "app.service", "8080", {"CPUQuota=200%", "CPUWeight=46"});
    std::get<std::string>(fake.world["/run/cgroup2orvane/app.service"]) += "burst_us=100000\n";
    V2Service(&fake, "/system.slice/app.service", 2, "200000 100000", "46");
    fake.world["/sys/fs/cgroup/system.slice/app.service/cpu.max.burst"] = std::string(held) + "\n";
    const std::vector<PortCap> caps = SurveyOf(fake.Queries(), {});
    ASSERT_EQ(caps.size(), 1U);
    EXPECT_EQ(caps[0].service->checks,
              (std::vector<ControlCheck>{{"cpu.max", "200000 100000", "200000 100000"},
                                         {"cpu.weight", "46", "46"},
                                         {"cpu.max.burst", "100000", held}}));
    EXPECT_EQ(std::string(StateName(caps[0].state)),
              std::string(held) == "0" ? "differs" : "in force");
  }
}

// A service's cap names what it was read from: the mark, or the drop-in of
// an earlier release that stands for one.
TEST(Survey, EachServiceNamesItsMarkOrAnEarlierDropIn) {
  FakeHost fake;
  V2(&fake);
  Marked(&fake, "app.service", "8080", {"CPUWeight=46"});
  DropIn(&fake, "old.service", "8081", kV2Quota200);
  const std::vector<PortCap> caps = SurveyOf(fake.Queries(), {});
  ASSERT_EQ(caps.size(), 2U);
  ASSERT_TRUE(caps[0].service && caps[1].service);
  EXPECT_EQ(caps[0].service->mark, "/run/cgroup2orvane/app.service");
  EXPECT_FALSE(caps[0].service->earlier_drop_in);
  EXPECT_EQ(caps[1].service->mark, "/run/systemd/system/old.service.d/orvane-8081.conf");
  EXPECT_TRUE(caps[1].service->earlier_drop_in);
}

TEST(Survey, ReadingsOfV1Files) {
  FakeHost fake;
  Group(&fake, "8080", 2, "-1");
  const std::vector<PortCap> caps = SurveyOf(fake.Queries(), {});
  ASSERT_EQ(caps.size(), 1U);
  const Reading& reading = caps[0].group->reading;
  EXPECT_FALSE(reading.quota_us);
  EXPECT_EQ(reading.shares, 475);
  EXPECT_EQ(reading.periods, 50U);
  EXPECT_EQ(reading.throttled_periods, 7U);
  EXPECT_EQ(reading.throttled_usec, 2500000U);
}

// A burst where the kernel has one, with the bursts taken as each hierarchy
// counts them; none, and the group still shown, where it has none.
TEST(Survey, BurstsOfEachHierarchy) {
  FakeHost v1;
  Group(&v1, "8080", 1);
  v1.world[kCpu + "/orvane_8080/cpu.cfs_burst_us"] = "100000\n";
  v1.world[kCpu + "/orvane_8080/cpu.stat"] =
      "nr_periods 5\nnr_throttled 1\nthrottled_time 1000\nnr_bursts 21\nburst_time 929485777\n";
  const Reading burst = SurveyOf(v1.Queries(), {}).at(0).group->reading;
  EXPECT_EQ(burst.burst_us, 100000);
  EXPECT_EQ(burst.bursts, 21U);
  EXPECT_EQ(burst.burst_usec, 929485U);

  FakeHost old;
  Group(&old, "8080", 1);
  const std::vector<PortCap> caps = SurveyOf(old.Queries(), {});
  ASSERT_EQ(caps.size(), 1U);
  EXPECT_FALSE(caps[0].group->reading.burst_us);

  FakeHost unified;
  unified.UnifiedWithoutSystemd("cpu\n", "cpu\n");
  const std::string group = "/sys/fs/cgroup/orvane_8080";
  unified.world[group + "/cpu.max"] = "100000 50000\n";
  unified.world[group + "/cpu.weight"] = "46\n";
  unified.world[group + "/cpu.max.burst"] = "50000\n";
  unified.world[group + "/cpu.stat"] = "usage_usec 10\nnr_bursts 3\nburst_usec 1500\n";
  unified.world[group + "/cgroup.procs"] = Procs(1);
  const Reading v2 = SurveyOf(unified.Queries(), {}).at(0).group->reading;
  EXPECT_EQ(v2.period_us, 50000);
  EXPECT_EQ(v2.burst_us, 50000);
  EXPECT_EQ(v2.bursts, 3U);
  EXPECT_EQ(v2.burst_usec, 1500U);
}

// The CPU hierarchy and cpuacct mounted apart, each a hierarchy of its own.
const std::string kV1MountsApart =
    "30 25 0:26 / /sys/fs/cgroup/cpu rw,nosuid - cgroup cgroup rw,cpu\n"
    "31 25 0:27 / /sys/fs/cgroup/cpuacct rw,nosuid - cgroup cgroup rw,cpuacct\n"
    "32 25 0:28 / /sys/fs/cgroup/systemd rw,nosuid - cgroup cgroup rw,xattr,name=systemd\n";

// Process `pid`'s stat line, with `user` and `system` clock ticks of CPU
// time of its own and more of its reaped children's, which are not its own,
// under a command name that holds what a stat line's fields hold.
void Ticks(FakeHost* fake, int64_t pid, uint64_t user, uint64_t system) {
  const std::string id = std::to_string(pid);
  fake->world["/proc/" + id + "/stat"] = id + " (a) S 1 2 3) S 1 " + id + " " + id +
                                         " 0 -1 0 0 0 0 0 " + std::to_string(user) + " " +
                                         std::to_string(system) + " 900 900 20 0 1 0 " +
                                         std::to_string(FakeHost::StartTimeOf(pid)) + " 0 0\n";
}

const std::string kPressure =
    "some avg10=1.23 avg60=0.05 avg300=10.00 total=123456\n"
    "full avg10=0.50 avg60=0.00 avg300=0.00 total=7890\n";

struct UsageCase {
  const char* name;
  std::function<void(FakeHost*)> host;
  std::optional<CPUUsage> usage;
  std::optional<Pressure> pressure = std::nullopt;
  int64_t clock_ticks = 100;
};

// The usage and pressure of the one row shown, from each place a host
// keeps them.
TEST(Survey, UsageAndPressureFromEachSource) {
  const std::string app = "/system.slice/app.service";
  // Processes 100 and 101 of the groups and services below: 310 ticks.
  const auto busy = [](FakeHost* f) {
    Ticks(f, 100, 250, 50);
    Ticks(f, 101, 7, 3);
  };
  const Stall some{.avg10 = 123, .avg60 = 5, .avg300 = 1000, .total_usec = 123456};
  const Stall full{.avg10 = 50, .total_usec = 7890};
  const UsageCase cases[] = {
      {"cpuacct beside cpu",
       [&](FakeHost* f) {
         f->world["/proc/self/mountinfo"] = kV1Mounts;
         Group(f, "8080", 2);
         f->world[kCpu + "/orvane_8080/cpuacct.usage"] = "7250123456\n";
         busy(f);
       },
       CPUUsage{.usec = 7250123, .source = UsageSource::kCPUAcct}},
      {"cpuacct beside cpu, its file gone: the processes'",
       [&](FakeHost* f) {
         f->world["/proc/self/mountinfo"] = kV1Mounts;
         Group(f, "8080", 2);
         f->world[kCpu + "/orvane_8080/cpuacct.usage"] = ENOENT;
         busy(f);
       },
       CPUUsage{.usec = 3100000, .source = UsageSource::kProc}},
      // A file of that name in a group of the CPU hierarchy is not cpuacct's.
      {"cpu and cpuacct mounted apart: the processes'",
       [&](FakeHost* f) {
         f->world["/proc/self/mountinfo"] = kV1MountsApart;
         Group(f, "8080", 2);
         f->world[kCpu + "/orvane_8080/cpuacct.usage"] = "7250123456\n";
         busy(f);
       },
       CPUUsage{.usec = 3100000, .source = UsageSource::kProc}},
      {"the processes', in the host's clock ticks",
       [&](FakeHost* f) {
         Group(f, "8080", 2);
         busy(f);
       },
       CPUUsage{.usec = 1240000, .source = UsageSource::kProc}, std::nullopt, 250},
      {"a process gone since the listing, and one whose stat line is cut short",
       [&](FakeHost* f) {
         Group(f, "8080", 4);
         busy(f);
         f->world["/proc/103/stat"] = "103 (a) S 1 103 103 0 -1 0 0 0 0 0 12\n";
       },
       CPUUsage{.usec = 3100000, .source = UsageSource::kProc}},
      {"no process's stat line to be read", [](FakeHost* f) { Group(f, "8080", 2); }, std::nullopt},
      {"a group left empty", [](FakeHost* f) { Group(f, "8080", 0); }, std::nullopt},
      {"a v1 service, cpuacct beside cpu",
       [&](FakeHost* f) {
         V1Systemd(f);
         DropIn(f, "app.service", "8080", kV1Quota200);
         V1Service(f, app, 2, "200000", "475");
         f->world[kCpu + app + "/cpuacct.usage"] = "4000999\n";
         busy(f);
       },
       CPUUsage{.usec = 4000, .source = UsageSource::kCPUAcct}},
      // Its processes as systemd's hierarchy lists them.
      {"a v1 service, cpu and cpuacct mounted apart",
       [&](FakeHost* f) {
         V1Systemd(f);
         f->world["/proc/self/mountinfo"] = kV1MountsApart;
         DropIn(f, "app.service", "8080", kV1Quota200);
         V1Service(f, app, 2, "200000", "475");
         busy(f);
       },
       CPUUsage{.usec = 3100000, .source = UsageSource::kProc}},
      {"a v2 service",
       [&](FakeHost* f) {
         V2(f);
         DropIn(f, "app.service", "8080", kV2Quota200);
         V2Service(f, app, 2, "200000 100000", "46");
         f->world["/sys/fs/cgroup" + app + "/cpu.pressure"] = kPressure;
         busy(f);
       },
       CPUUsage{.usec = 5, .source = UsageSource::kCPUStat}, Pressure{.some = some, .full = full}},
      {"a v2 group of the tool's own, on a kernel without a full line",
       [&](FakeHost* f) {
         f->UnifiedWithoutSystemd("cpu\n", "cpu\n");
         const std::string group = "/sys/fs/cgroup/orvane_8080";
         f->world[group + "/cpu.max"] = "max 100000\n";
         f->world[group + "/cpu.weight"] = "100\n";
         f->world[group + "/cpu.stat"] = "usage_usec 86400000000\nnr_periods 0\n";
         f->world[group + "/cpu.pressure"] = kPressure.substr(0, kPressure.find('\n') + 1);
         f->world[group + "/cgroup.procs"] = "100\n";
         busy(f);
       },
       CPUUsage{.usec = 86400000000, .source = UsageSource::kCPUStat}, Pressure{.some = some}},
      {"a v2 service without usage_usec or pressure: the processes'",
       [&](FakeHost* f) {
         V2(f);
         DropIn(f, "app.service", "8080", kV2Quota200);
         V2Service(f, app, 2, "200000 100000", "46");
         f->world["/sys/fs/cgroup" + app + "/cpu.stat"] = "nr_periods 3\n";
         f->world["/sys/fs/cgroup" + app + "/cpu.pressure"] = EOPNOTSUPP;
         busy(f);
       },
       CPUUsage{.usec = 3100000, .source = UsageSource::kProc}},
      {"a pressure file of another form",
       [&](FakeHost* f) {
         V2(f);
         DropIn(f, "app.service", "8080", kV2Quota200);
         V2Service(f, app, 2, "200000 100000", "46");
         f->world["/sys/fs/cgroup" + app + "/cpu.pressure"] =
             "some avg10=1.2 avg60=0.05 avg300=10.00 total=1\n"
             "full avg10=0.50 avg60=0.00 avg300=0.00 total=7890\n";
       },
       CPUUsage{.usec = 5, .source = UsageSource::kCPUStat}},
  };
  for (const UsageCase& each : cases) {
    FakeHost fake;
    each.host(&fake);
    host::Queries host = fake.Queries();
    host.clock_ticks = each.clock_ticks;
    const std::vector<PortCap> caps = SurveyOf(host, {});
    ASSERT_EQ(caps.size(), 1U) << each.name;
    EXPECT_EQ(Shown(caps[0]).usage, each.usage) << each.name;
    EXPECT_EQ(Shown(caps[0]).pressure, each.pressure) << each.name;
    // The row and its state are as they would be without them.
    EXPECT_EQ(caps[0].state, Shown(caps[0]).processes > 0 ? State::kInForce : State::kEmpty)
        << each.name;
  }
}

// The instance's processes, from a real pid file naming process 100 of the
// fake host, whose children and parent are `children` and 50.
struct Instance {
  testing_support::TempDir dir;
  std::string pid_file = dir.Write("app.pid", "100\n");
};

void Process(FakeHost* fake, int64_t pid, int64_t parent, const std::vector<int64_t>& children,
             const std::string& cpu_path, const std::string& name = "app") {
  fake->AddProcess(
      pid, parent, children,
      "12:cpu,cpuacct:" + cpu_path +
          "\n1:name=systemd:/system.slice/app.service\n0::/system.slice/app.service\n");
  fake->world["/proc/" + std::to_string(pid) + "/comm"] = name + "\n";
}

struct LapseCase {
  const char* name;
  std::function<void(FakeHost*)> host;
  std::string state;
  std::vector<Outside> outside;
  std::vector<Foreign> foreign = {};
  // The instance's processes as the pid file's discovery finds them.
  std::vector<int64_t> members = {100, 101, 50};
};

TEST(JudgeInstance, Lapses) {
  const LapseCase cases[] = {
      {"every process in the group",
       [](FakeHost* f) {
         Group(f, "8080", 3);
         Process(f, 100, 50, {101}, "/orvane_8080");
         Process(f, 101, 100, {}, "/orvane_8080");
         Process(f, 50, 1, {100}, "/orvane_8080");
       },
       "in force",
       {}},
      {"a child started outside the group after add",
       [](FakeHost* f) {
         Group(f, "8080", 2);
         Process(f, 100, 50, {101}, "/orvane_8080");
         Process(f, 101, 100, {}, "/", "worker");
         Process(f, 50, 1, {100}, "/orvane_8080");
       },
       "lapsed",
       {{101, "worker", "/"}}},
      {"descendants below a child, one started by another thread, outside the group",
       [](FakeHost* f) {
         Group(f, "8080", 3);
         Process(f, 100, 50, {101}, "/orvane_8080");
         Process(f, 101, 100, {102}, "/orvane_8080");
         Process(f, 102, 101, {}, "/", "helper");
         f->world["/proc/101/task/103/children"] = "104 ";
         Process(f, 104, 101, {}, "/", "helper2");
         Process(f, 50, 1, {100}, "/orvane_8080");
       },
       "lapsed",
       {{102, "helper", "/"}, {104, "helper2", "/"}},
       {},
       {100, 101, 50, 102, 104}},
      {"a program that the parent, a supervisor, started after add, in the group",
       [](FakeHost* f) {
         Group(f, "8080", 4);
         Process(f, 100, 50, {101}, "/orvane_8080");
         Process(f, 101, 100, {}, "/orvane_8080");
         Process(f, 50, 1, {100, 102, 103, 104}, "/orvane_8080");
         Process(f, 102, 50, {}, "/orvane_8080", "redis");
         // One that has ended, in the group, and one outside it: neither counts.
         Process(f, 103, 50, {}, "/orvane_8080", "gone");
         f->EndProcess(103);
         Process(f, 104, 50, {}, "/", "cron");
       },
       "shared",
       {},
       {{102, "redis"}}},
      {"a restarted instance, the group left empty",
       [](FakeHost* f) {
         Group(f, "8080", 0);
         Process(f, 100, 1, {}, "/");
       },
       "lapsed",
       {{100, "app", "/"}}},
      {"systemd moved them into the service, which carries the cap",
       [](FakeHost* f) {
         V1Systemd(f);
         Group(f, "8080", 0);
         DropIn(f, "app.service", "8080", kV1Quota200);
         V1Service(f, "/system.slice/app.service", 1, "200000", "475");
         Process(f, 100, 1, {}, "/system.slice/app.service");
       },
       "in force",
       {}},
      {"a member that has exited, not yet reaped: on v1 its cgroup file reads \"/\"",
       [](FakeHost* f) {
         Group(f, "8080", 2);
         Process(f, 100, 50, {101}, "/orvane_8080");
         Process(f, 101, 100, {}, "/");
         f->EndProcess(101);
         Process(f, 50, 1, {100}, "/orvane_8080");
       },
       "in force",
       {}},
      {"a member that exits before its cgroup file is read",
       [](FakeHost* f) {
         Group(f, "8080", 1);
         Process(f, 100, 50, {101}, "/orvane_8080");
         Process(f, 101, 100, {}, "/");
         Process(f, 50, 1, {100}, "/orvane_8080");
         f->world["/proc/101/cgroup"] = ENOENT;
       },
       "in force",
       {}},
  };
  for (const LapseCase& each : cases) {
    FakeHost fake;
    each.host(&fake);
    Instance instance;
    StringOutput out;
    // Discovery through the driver, from the pid file, as "add" finds them.
    EXPECT_EQ(status::Run({"status", "--check", "--port", "8080", "--pidFile", instance.pid_file},
                          fake.Queries(), out, fake.err),
              each.state == "in force" ? 0 : 1)
        << each.name << fake.err.text;
    std::vector<PortCap> caps = SurveyOf(fake.Queries(), {"8080"});
    ASSERT_EQ(caps.size(), 1U) << each.name;
    JudgeInstance(fake.Queries(), FakeHost::Members(each.members), caps.data());
    EXPECT_EQ(StateName(caps[0].state), each.state) << each.name;
    EXPECT_EQ(caps[0].outside, each.outside) << each.name;
    EXPECT_EQ(caps[0].foreign, each.foreign) << each.name;
  }
}

// A mark that root did not write, on a service that is not capped: an
// account of the group wrote it before the folder was root's, or planted it.
// It is not believed, and one line says so; root's marks beside it count.
TEST(Survey, AMarkThatIsNotRootsIsNotBelieved) {
  FakeHost fake;
  V2(&fake);
  Marked(&fake, "app.service", "8080", {"CPUWeight=100"});
  fake.owners["/run/cgroup2orvane/app.service"] = 1001;
  V2Service(&fake, "/system.slice/app.service", 2, "max 100000", "100");
  Marked(&fake, "other.service", "9090", {"CPUWeight=46"});
  V2Service(&fake, "/system.slice/other.service", 1, "max 100000", "46");
  const std::string refused =
      "mark /run/cgroup2orvane/app.service: the file belongs to uid 1001, not to root; as root, "
      "remove it: rm -- /run/cgroup2orvane/app.service";
  cgroup::PassedOver passed_over;
  EXPECT_EQ(Rows(Survey(fake.Queries(), {}, &passed_over)),
            (Lines{"9090 service other.service 1 in force"}));
  EXPECT_EQ(passed_over, cgroup::PassedOver{refused});
  for (const std::string& event : fake.Events())
    EXPECT_NE(event, "read /run/cgroup2orvane/app.service");
  StringOutput out;
  EXPECT_EQ(status::Run({"status", "--check", "--port", "8080"}, fake.Queries(), out, fake.err), 1);
  EXPECT_EQ(fake.err.text, "cgroup2orvane-status: " + refused +
                               "\ncgroup2orvane-status: port 8080: no cap found\n");
}

// A unified host without systemd, with the group orvane_8080 of the tool's
// own holding the instance's first process, and its second elsewhere.
TEST(JudgeInstance, AGroupOfTheToolsOwnOnAUnifiedHost) {
  FakeHost fake;
  fake.UnifiedWithoutSystemd("cpu memory\n", "cpu\n");
  const std::string group = "/sys/fs/cgroup/orvane_8080";
  fake.world[group + "/cpu.max"] = "100000 100000\n";
  fake.world[group + "/cpu.weight"] = "11\n";
  fake.world[group + "/cpu.stat"] = "nr_periods 50\nnr_throttled 7\nthrottled_usec 2500\n";
  fake.world[group + "/cgroup.procs"] = "100\n";
  // Not a group of the tool's: another name at the root.
  fake.world["/sys/fs/cgroup/orvane/cgroup.procs"] = "";
  fake.AddProcess(100, 1, {}, "0::/orvane_8080\n");
  fake.AddProcess(101, 100, {}, "0::/\n");
  fake.world["/proc/101/comm"] = "worker\n";
  std::vector<PortCap> caps = SurveyOf(fake.Queries(), {});
  ASSERT_EQ(caps.size(), 1U);
  EXPECT_STREQ(Where(caps[0]), "group");
  EXPECT_EQ(caps[0].state, State::kInForce);
  EXPECT_EQ(Shown(caps[0]).quota_us, 100000);
  EXPECT_EQ(Shown(caps[0]).weight, 11);
  EXPECT_EQ(Shown(caps[0]).throttled_periods, 7U);
  JudgeInstance(fake.Queries(), FakeHost::Members({100, 101}), caps.data());
  EXPECT_EQ(caps[0].state, State::kLapsed);
  EXPECT_EQ(caps[0].outside, (std::vector<Outside>{{101, "worker", "/"}}));
}

TEST(JudgeInstance, OnAUnifiedHost) {
  FakeHost fake;
  V2(&fake);
  DropIn(&fake, "app.service", "8080", kV2Quota200);
  V2Service(&fake, "/system.slice/app.service", 1, "200000 100000", "46");
  fake.AddProcess(100, 1, {}, "0::/system.slice/app.service\n");
  fake.AddProcess(101, 100, {}, "0::/user.slice/user-0.slice/session-1.scope\n");
  fake.world["/proc/101/comm"] = "sh\n";
  std::vector<PortCap> caps = SurveyOf(fake.Queries(), {});
  ASSERT_EQ(caps.size(), 1U);
  JudgeInstance(fake.Queries(), FakeHost::Members({100, 101}), caps.data());
  EXPECT_EQ(caps[0].state, State::kLapsed);
  EXPECT_EQ(caps[0].outside,
            (std::vector<Outside>{{101, "sh", "/user.slice/user-0.slice/session-1.scope"}}));
}

struct RunCase {
  Lines args;  // after argument zero
  int status;
  std::string err;
};

// A scratch mark folder as the package makes it (root's, closed to others'
// writes), holding the mark of port 8081 on app.service and, beside it,
// what an account of the group can plant: a FIFO, a sparse 64 GiB file, a
// link to /dev/zero and a link to the other mark.
class PlantedMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the mark folder must be root's: run as root";
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    const std::string mark = dir_.Write("marks/app.service", "port=8081\nCPUWeight=46\n");
    ASSERT_EQ(mkfifo((folder_ + "/a.service").c_str(), 0644), 0);
    const int sparse = open((folder_ + "/b.service").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(sparse, 0);
    ASSERT_EQ(ftruncate(sparse, 64LL << 30), 0);
    close(sparse);
    ASSERT_EQ(symlink("/dev/zero", (folder_ + "/c.service").c_str()), 0);
    ASSERT_EQ(symlink(mark.c_str(), (folder_ + "/d.service").c_str()), 0);
    V1Systemd(&fake_);
    Group(&fake_, "8080", 2);
  }
  // The fake host, but for its marks: those of the scratch folder, read as
  // the status program reads them.
  host::Queries Queries() {
    host::Queries host = fake_.Queries();
    host.mark_folder = folder_;
    host.read_mark = host::ReadMark;
    host.list_dir = [folder = folder_, fake = host.list_dir](const std::string& path) {
      return path == folder ? syserr::ListDirectory(path) : fake(path);
    };
    return host;
  }
  // The lines passed over, in the order of the names.
  std::string PassedOverLines() const {
    std::string lines;
    for (const auto& [name, fault] :
         {std::pair<std::string, std::string>{"a", "is not a regular file"},
          {"b", "holds more than 4096 bytes"},
          {"c", "is a symbolic link"},
          {"d", "is a symbolic link"}}) {
      const std::string path = folder_ + "/" + name + ".service";
      lines += "cgroup2orvane-status: mark " + path + ": the file " + fault +
               "; as root, remove it: rm -- " + path + "\n";
    }
    return lines;
  }
  testing_support::TempDir dir_;
  const std::string folder_ = dir_.path() + "/marks";
  FakeHost fake_;
};

// Root's status and an outsider's alike: each planted mark is one line, at
// once, and both ports are still shown.
TEST_F(PlantedMarks, StatusPassesOverEachWithItsLineAndShowsTheOtherPorts) {
  for (const bool outsider : {false, true}) {
    const std::optional<testing_support::Account> as =
        outsider ? std::optional(testing_support::Account{.uid = 65534, .gid = 65534, .groups = {}})
                 : std::nullopt;
    const testing_support::Outcome ran = testing_support::RunInChild(as, [&] {
      std::string text;
      for (const char* format : {"--json", "--prometheus"}) {
        StringOutput out;
        const int status = status::Run({"cgroup2orvane-status", format}, Queries(), out, fake_.err);
        text += std::to_string(status) + "\n" + fake_.err.text +
                (out.text.find("8080") != std::string::npos ? "8080 " : "") +
                (out.text.find("8081") != std::string::npos ? "8081" : "") + "\n";
        fake_.err.text.clear();
      }
      return text;
    });
    EXPECT_EQ(ran.exit_status, 0) << outsider;
    const std::string each = "0\n" + PassedOverLines() + "8080 8081\n";
    EXPECT_EQ(ran.out, each + each) << (outsider ? "as an outsider" : "as root");
  }
}

// A cron line renames the output into place only when the run succeeds: an
// output cut short must fail it.
TEST(Run, AnOutputThatCannotBeWrittenFailsTheRun) {
  FakeHost fake;
  Group(&fake, "8080", 2);
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  syserr::FdOutput out(full);
  EXPECT_EQ(status::Run({"cgroup2orvane-status", "--prometheus"}, fake.Queries(), out, fake.err),
            1);
  close(full);
  EXPECT_EQ(fake.err.text,
            "cgroup2orvane-status: write standard output: no space left on device\n");
}

struct ParseCase {
  Lines args;
  Lines ports;
  std::vector<PidFile> pid_files;
};

TEST(ParseOptions, APidFileForEachPort) {
  const ParseCase cases[] = {
      {{"--pidFile", "8080=/a.pid", "--pidFile", "8081=/b.pid"},
       {"8080", "8081"},
       {{"8080", "/a.pid"}, {"8081", "/b.pid"}}},
      {{"--port", "9", "--pidFile", "8080=/a.pid", "--port", "8080"},
       {"9", "8080"},
       {{"8080", "/a.pid"}}},
      {{"--port", "8080", "--pidFile", "/a.pid"}, {"8080"}, {{"8080", "/a.pid"}}},
      {{"--pidFile", "9=b.pid", "--port", "8080", "-pidFile=/a.pid"},
       {"8080", "9"},
       {{"8080", "/a.pid"}, {"9", "b.pid"}}},
      // Only the first "=" parts the port from the file.
      {{"-pidFile=8080=/a=b.pid"}, {"8080"}, {{"8080", "/a=b.pid"}}},
  };
  for (const ParseCase& each : cases) {
    const errors::Result<Options> parsed = ParseOptions(each.args);
    ASSERT_TRUE(parsed.ok()) << testing_support::Label(each.args) << parsed.error().text;
    EXPECT_EQ(parsed.value().ports, each.ports) << testing_support::Label(each.args);
    EXPECT_EQ(parsed.value().pid_files, each.pid_files) << testing_support::Label(each.args);
  }
}

struct WatchParseCase {
  Lines args;
  std::optional<int64_t> seconds;
  Lines ports;
};

TEST(ParseOptions, WatchAndItsInterval) {
  const WatchParseCase cases[] = {
      {{}, std::nullopt, {}},
      {{"--watch"}, 2, {}},
      {{"--watch", "5"}, 5, {}},
      {{"-watch=3600"}, 3600, {}},
      {{"--watch", "01"}, 1, {}},
      // An option after it is no interval.
      {{"--watch", "--port", "8080"}, 2, {"8080"}},
      {{"--port", "8080", "--watch", "7", "--pidFile", "/a.pid"}, 7, {"8080"}},
  };
  for (const WatchParseCase& each : cases) {
    const errors::Result<Options> parsed = ParseOptions(each.args);
    ASSERT_TRUE(parsed.ok()) << testing_support::Label(each.args) << parsed.error().text;
    EXPECT_EQ(parsed.value().watch_seconds, each.seconds) << testing_support::Label(each.args);
    EXPECT_EQ(parsed.value().ports, each.ports) << testing_support::Label(each.args);
  }
}

// One run with a pid file for each port: each port is judged against its
// own instance, and only those ports are shown.
TEST(Run, APidFileForEachPort) {
  FakeHost fake;
  Group(&fake, "8080", 1);
  Group(&fake, "8081", 0);
  Group(&fake, "8082", 1);
  Process(&fake, 100, 1, {}, "/orvane_8080");
  Process(&fake, 200, 1, {}, "/orvane_8080", "restarted");
  testing_support::TempDir dir;
  const std::string first = dir.Write("8080.pid", "100\n");
  const std::string second = dir.Write("8081.pid", "200\n");
  StringOutput out;
  EXPECT_EQ(status::Run({"cgroup2orvane-status", "--check", "--pidFile", "8080=" + first,
                         "--pidFile", "8081=" + second},
                        fake.Queries(), out, fake.err),
            1);
  EXPECT_EQ(fake.err.text, "cgroup2orvane-status: port 8081: lapsed\n");
  const std::vector<std::string_view> lines = proc::Lines(out.text);
  ASSERT_EQ(lines.size(), 5U) << out.text;
  EXPECT_TRUE(lines[1].starts_with("8080  group") && lines[1].ends_with("in force")) << out.text;
  EXPECT_EQ(lines[2], "  usage: 0.000 s (proc)");
  EXPECT_TRUE(lines[3].starts_with("8081  group") && lines[3].ends_with("lapsed")) << out.text;
  EXPECT_EQ(lines[4], "  outside: pid 200 \"restarted\" in \"/orvane_8080\"");
}

TEST(Run, StatusesAndMessages) {
  FakeHost fake;
  Group(&fake, "8080", 2);
  Group(&fake, "8081", 0);
  const RunCase cases[] = {
      {{}, 0, ""},
      {{"--check", "--port", "8080"}, 0, ""},
      {{"-check", "-port=8080"}, 0, ""},
      {{"--check"}, 1, "cgroup2orvane-status: port 8081: empty\n"},
      {{"--check", "--port", "8080", "--port", "9"},
       1,
       "cgroup2orvane-status: port 9: no cap found\n"},
      {{"--port", "9"}, 0, ""},
      {{"--bogus"}, 2, "cgroup2orvane-status: unknown option \"--bogus\"; see --help\n"},
      {{"--json=1"}, 2, "cgroup2orvane-status: unknown option \"--json=1\"; see --help\n"},
      {{"8080"}, 2, "cgroup2orvane-status: unexpected argument \"8080\"; see --help\n"},
      {{"--port", "80a"},
       2,
       "cgroup2orvane-status: --port \"80a\": a port is digits 0 to 9 only; see --help\n"},
      {{"--port", ""},
       2,
       "cgroup2orvane-status: --port \"\": a port is digits 0 to 9 only; see --help\n"},
      {{"--port"}, 2, "cgroup2orvane-status: --port needs a value; see --help\n"},
      {{"--pidFile", "/x"},
       2,
       "cgroup2orvane-status: --pidFile needs exactly one --port; see --help\n"},
      {{"--pidFile", "/x", "--port", "1", "--port", "2"},
       2,
       "cgroup2orvane-status: --pidFile needs exactly one --port; see --help\n"},
      {{"--json", "--prometheus"},
       2,
       "cgroup2orvane-status: --json and --prometheus exclude each other; see --help\n"},
      {{"--pidFile", "/nonexistent/app.pid", "--port", "8080"},
       1,
       "cgroup2orvane-status: open pid file faild: open /nonexistent/app.pid: no such file or "
       "directory\n"},
      // A "/" before the first "=": a file of the one --port.
      {{"--pidFile", "/nonexistent/app=1.pid", "--port", "8080"},
       1,
       "cgroup2orvane-status: open pid file faild: open /nonexistent/app=1.pid: no such file or "
       "directory\n"},
      {{"--pidFile", "8080=/nonexistent/app.pid"},
       1,
       "cgroup2orvane-status: open pid file faild: open /nonexistent/app.pid: no such file or "
       "directory\n"},
      {{"--pidFile", "8080=/x", "--pidFile", "8080=/y"},
       2,
       "cgroup2orvane-status: --pidFile is given twice for port 8080; see --help\n"},
      {{"--port", "8080", "--pidFile", "8080=/x", "--pidFile", "/y"},
       2,
       "cgroup2orvane-status: --pidFile is given twice for port 8080; see --help\n"},
      {{"--pidFile", "80a=/x"},
       2,
       "cgroup2orvane-status: --pidFile \"80a=/x\": a port is digits 0 to 9 only; see --help\n"},
      // The empty port, as --port "" is.
      {{"--pidFile", "=/x"},
       2,
       "cgroup2orvane-status: --pidFile \"=/x\": a port is digits 0 to 9 only; see --help\n"},
      {{"--pidFile=8080="},
       2,
       "cgroup2orvane-status: --pidFile \"8080=\" needs a file after \"=\"; see --help\n"},
      // The ports of PORT=FILE are not the one --port of a lone file.
      {{"--pidFile", "/x", "--pidFile", "8080=/y"},
       2,
       "cgroup2orvane-status: --pidFile needs exactly one --port; see --help\n"},
      {{"--watch", "0"},
       2,
       "cgroup2orvane-status: --watch \"0\": an interval is a whole number of seconds from 1 "
       "to 3600; see --help\n"},
      {{"--watch", "3601"},
       2,
       "cgroup2orvane-status: --watch \"3601\": an interval is a whole number of seconds from "
       "1 to 3600; see --help\n"},
      {{"--watch", "x"},
       2,
       "cgroup2orvane-status: --watch \"x\": an interval is a whole number of seconds from 1 "
       "to 3600; see --help\n"},
      {{"--watch=99999999999999999999"},
       2,
       "cgroup2orvane-status: --watch \"99999999999999999999\": an interval is a whole number "
       "of seconds from 1 to 3600; see --help\n"},
      {{"--watch="},
       2,
       "cgroup2orvane-status: --watch \"\": an interval is a whole number of seconds from 1 to "
       "3600; see --help\n"},
      {{"--watch", "-1"}, 2, "cgroup2orvane-status: unknown option \"-1\"; see --help\n"},
      {{"--watch", "--watch", "3"},
       2,
       "cgroup2orvane-status: --watch is given twice; see --help\n"},
      {{"--watch", "5", "--json"},
       2,
       "cgroup2orvane-status: --watch and --json exclude each other; see --help\n"},
      {{"--prometheus", "--watch"},
       2,
       "cgroup2orvane-status: --watch and --prometheus exclude each other; see --help\n"},
      {{"--check", "--watch", "1"},
       2,
       "cgroup2orvane-status: --watch and --check exclude each other; see --help\n"},
      // Where reading stops: a lone dash, two dashes, an empty argument, and
      // a second value after --watch's.
      {{"-"}, 2, "cgroup2orvane-status: unexpected argument \"-\"; see --help\n"},
      {{"--"}, 2, "cgroup2orvane-status: unexpected argument \"--\"; see --help\n"},
      {{""}, 2, "cgroup2orvane-status: unexpected argument \"\"; see --help\n"},
      {{"--watch", "5", "8080"},
       2,
       "cgroup2orvane-status: unexpected argument \"8080\"; see --help\n"},
      // Names that are no option's, each quoted whole as it was given.
      {{"---port", "8080"}, 2, "cgroup2orvane-status: unknown option \"---port\"; see --help\n"},
      {{"-=x"}, 2, "cgroup2orvane-status: unknown option \"-=x\"; see --help\n"},
      {{"--bogus=1"}, 2, "cgroup2orvane-status: unknown option \"--bogus=1\"; see --help\n"},
      {{"--PORT", "1"}, 2, "cgroup2orvane-status: unknown option \"--PORT\"; see --help\n"},
      {{"--bo\x01gus"}, 2, "cgroup2orvane-status: unknown option \"--bo\\x01gus\"; see --help\n"},
      // A switch takes no value.
      {{"--check=1"}, 2, "cgroup2orvane-status: unknown option \"--check=1\"; see --help\n"},
      {{"--help=1"}, 2, "cgroup2orvane-status: unknown option \"--help=1\"; see --help\n"},
      // Help reads the whole line first.
      {{"-h", "--bogus"}, 2, "cgroup2orvane-status: unknown option \"--bogus\"; see --help\n"},
      {{"--help", "--json", "--prometheus"},
       2,
       "cgroup2orvane-status: --json and --prometheus exclude each other; see --help\n"},
      // A value is missing: the message names the option with two dashes.
      {{"-port"}, 2, "cgroup2orvane-status: --port needs a value; see --help\n"},
      {{"--pidFile"}, 2, "cgroup2orvane-status: --pidFile needs a value; see --help\n"},
      // The next argument is the value, whatever it looks like.
      {{"--port", "--json"},
       2,
       "cgroup2orvane-status: --port \"--json\": a port is digits 0 to 9 only; see --help\n"},
      {{"--port=80a"},
       2,
       "cgroup2orvane-status: --port \"80a\": a port is digits 0 to 9 only; see --help\n"},
      {{"--port", "8080", "--pidFile", "/x", "--pidFile", "/y"},
       2,
       "cgroup2orvane-status: --pidFile is given twice; see --help\n"},
      {{"--port", "8080", "--pidFile", ""},
       2,
       "cgroup2orvane-status: --pidFile needs a file; see --help\n"},
      {{"--port=8080", "--pidFile="},
       2,
       "cgroup2orvane-status: --pidFile needs a file; see --help\n"},
      // An "=" before any "/": a port, which is digits.
      {{"--pidFile", "a=b/c"},
       2,
       "cgroup2orvane-status: --pidFile \"a=b/c\": a port is digits 0 to 9 only; see --help\n"},
      {{"--watch", ""},
       2,
       "cgroup2orvane-status: --watch \"\": an interval is a whole number of seconds from 1 to "
       "3600; see --help\n"},
      {{"--watch=5", "--watch"}, 2, "cgroup2orvane-status: --watch is given twice; see --help\n"},
      // A bad argument anywhere comes before what the whole line breaks;
      // of those, formats first, then --watch, then the lone pid file.
      {{"--json", "--prometheus", "--bogus"},
       2,
       "cgroup2orvane-status: unknown option \"--bogus\"; see --help\n"},
      {{"--prometheus", "--json", "--watch"},
       2,
       "cgroup2orvane-status: --json and --prometheus exclude each other; see --help\n"},
      {{"--watch", "--json", "--pidFile", "/x"},
       2,
       "cgroup2orvane-status: --watch and --json exclude each other; see --help\n"},
      // Switches given again change nothing; one dash does for two.
      {{"--json", "-json", "--port", "8080"}, 0, ""},
      {{"--check", "-check", "--port", "8080"}, 0, ""},
  };
  for (const RunCase& each : cases) {
    fake.err.text.clear();
    StringOutput out;
    Lines argv = {"cgroup2orvane-status"};
    argv.insert(argv.end(), each.args.begin(), each.args.end());
    EXPECT_EQ(status::Run(argv, fake.Queries(), out, fake.err), each.status)
        << testing_support::Label(each.args);
    EXPECT_EQ(fake.err.text, each.err) << testing_support::Label(each.args);
    // A refused command line writes nothing on standard output.
    if (each.status == 2) {
      EXPECT_EQ(out.text, "") << testing_support::Label(each.args);
    }
  }
}

// Help on standard output, and nothing else, with any options beside it.
TEST(Run, HelpIsTheUsageOnStandardOutput) {
  FakeHost fake;
  Group(&fake, "8080", 2);
  for (const Lines& args : {Lines{"-h"}, Lines{"--help"}, Lines{"-help"},
                            Lines{"--port", "8080", "--help", "--check"}}) {
    fake.err.text.clear();
    StringOutput out;
    Lines argv = {"cgroup2orvane-status"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(status::Run(argv, fake.Queries(), out, fake.err), 0) << testing_support::Label(args);
    EXPECT_EQ(out.text, texts::kUsage) << testing_support::Label(args);
    EXPECT_EQ(fake.err.text, "") << testing_support::Label(args);
  }
}

}  // namespace
}  // namespace status
