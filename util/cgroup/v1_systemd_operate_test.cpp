/*
 * Runs add and delete on a fake v1 host with systemd and compares the shell lines, the returned
 * error and the notes left for the operator. An add first caps the service that holds the members,
 * by a mark file and a set-property, checks the result in the service's own cgroup, and then runs
 * the plain group's lines. A delete goes the other way round: the group first, then the service's
 * properties. SystemdHost sets up the usual host, and single cases change it to reach a fallback
 * or a refusal.
 */
#include "util/cgroup/v1_systemd_operate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

#include "testing/fake_host.h"
#include "util/cgroup/texts.h"
#include "util/cgroup/v1_group_operate.h"

namespace cgroup {
namespace {

using testing_support::FakeHost;
using Lines = std::vector<std::string>;

constexpr ControlMode kShare = ControlMode::TypeCPUShareMode;
constexpr ControlMode kQuota = ControlMode::TypeCPUQuotaMode;

// The processes already sit in another group of the CPU hierarchy here, while systemd's own line
// still names the service. The service has to be found from the name=systemd line, not from the
// CPU one.
const std::string kLegacy =
    "2:cpu,cpuacct:/orvane_1\n1:name=systemd:/system.slice/app.service\n0::/\n";
// The hybrid layout repeats the service's path on the "0::" line of the unified hierarchy.
const std::string kHybrid =
    "2:cpu,cpuacct:/\n1:name=systemd:/system.slice/app.service\n0::/system.slice/app.service\n";
const std::string kFolder = "/run/systemd/system/app.service.d";
const std::string kDropIn = "/run/systemd/system/app.service.d/orvane-8080.conf";
// This path follows the CPU mount listed in kMountinfo, whereas the group's path below keeps the
// fixed /sys/fs/cgroup/cpu.
const std::string kUnitCpu = "/sys/fs/cgroup/cpu,cpuacct/system.slice/app.service";
const std::string kGroup = "/sys/fs/cgroup/cpu/orvane_8080";
// The CPU controller and the name=systemd hierarchy are separate mounts, so a service's path has
// to be joined to the right one before its quota can be read.
const std::string kMountinfo =
    "25 30 0:22 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
    "28 25 0:25 / /sys/fs/cgroup/systemd rw,nosuid shared:9 - cgroup cgroup "
    "rw,xattr,name=systemd\n"
    "31 25 0:28 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:12 - cgroup cgroup "
    "rw,cpu,cpuacct\n";
const std::string kReload = "sudo systemctl daemon-reload";
const std::string kFails = "exit status 1";
// The mark records which port capped the service and with which properties; a delete works from
// it.
const std::string kMark = "/run/cgroup2orvane/app.service";
// systemd keeps the properties of set-property --runtime here, one file for each, such as
// 50-CPUShares.conf. This is not the folder of hand-written drop-ins above.
const std::string kControl = "/run/systemd/system.control/app.service.d";
// What a failed check adds: the cap stays until "delete".
const std::string kStays =
    "; the cap and its mark /run/cgroup2orvane/app.service stay in place: cgroup2orvane -action "
    "delete -port 8080 -resource_type cpu removes them";

const std::string kUnmark = "sudo rm -- " + kMark;

std::string SetProperty(const std::string& properties) {
  return "sudo systemctl set-property --runtime app.service " + properties;
}

// The mark line for port 8080 with `properties`, then their set-property.
Lines Capped(const std::vector<std::string>& properties) {
  // The mark is expected before the property, so a run that stops between the two leaves a record
  // of what it was about to set. It holds one property to a line, while set-property takes them
  // joined by spaces in a single command: "CPUQuota=100% CPUShares=475".
  std::string mark = "port=8080\n";
  std::string joined;
  for (const std::string& property : properties) {
    mark += property + "\n";
    joined += (joined.empty() ? "" : " ") + property;
  }
  return {FakeHost::MarkLine("app.service", mark), SetProperty(joined)};
}

// Today's lines of "add" for `pids`, the group missing at first.
Lines GroupLines(const std::vector<std::string>& pids, const std::string& shares,
                 const std::string& quota) {
  // The group is made once, before the first process, because on these hosts the fake's lines take
  // effect and later rounds find it there.
  Lines lines = {"sudo mkdir " + kGroup + "/"};
  // "sudo bash -c 'echo "<text>" <redirection> <group>/<file>'"
  auto echo = [](const std::string& text, const char* redirection, const char* file) {
    std::string line = "sudo bash -c 'echo \"";
    line += text;
    line += "\" ";
    line += redirection;
    line += " " + kGroup + "/" + file + "'";
    return line;
  };
  // Shares and quota are written again for each process, as the plain group does without systemd.
  for (const std::string& pid : pids) {
    lines.push_back(echo(shares, ">", "cpu.shares"));
    lines.push_back(echo(quota, ">", "cpu.cfs_quota_us"));
    lines.push_back(echo(pid, ">>", "cgroup.procs"));
  }
  return lines;
}

Lines Joined(Lines first, const Lines& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// A v1 host where systemd runs, with processes 812, 815 and 800 whose
// /proc/<pid>/cgroup holds `cgroup`, and the service's own cgroup in the CPU
// hierarchy holding `quota` and `shares` after the reload. The group is made
// by its mkdir line.
void SystemdHost(FakeHost* fake, const std::string& cgroup, const std::string& quota,
                 const std::string& shares) {
  // The presence of this folder is the usual sign that systemd is the running init; erasing it
  // turns the fake into a host without systemd.
  fake->world["/run/systemd/system"] = FakeHost::Directory{};
  fake->world["/proc/self/mountinfo"] = kMountinfo;
  for (PidType pid : {812, 815, 800})
    fake->AddProcess(pid, 1, {}, cgroup);
  // The fake does not work these files out from set-property. They hold what the check will read
  // afterwards, so a value other than the asked one plays a property that did not take.
  fake->world[kUnitCpu + "/cpu.cfs_quota_us"] = quota + "\n";
  fake->world[kUnitCpu + "/cpu.shares"] = shares + "\n";
  // Lets mkdir, rm and the like change the fake's files, so later queries see their results.
  fake->lines_take_effect = true;
}

const port::Port kPort = testing_support::PortOf("8080");

// The group and the service's cap are built from the same settings. With the default of 2 logical
// CPUs, one CPU gives 950 / 2 = 475 shares and, in quota mode, a quota of 100000.
SystemdV1CPUOps Ops(FakeHost* fake, int64_t cpu_nums, ControlMode mode, int64_t logical_cpus = 2) {
  const CPUSettings settings = InitCGroupsCPUOps(cpu_nums, mode, logical_cpus).value();
  return {fake->Host(), kPort, settings,
          std::make_unique<CGroupsCPUOps>(fake->Host(), kPort, settings, kV1Group)};
}

// What a run tells when it caps the group alone, and why, as the driver
// writes it.
std::string GroupOnly(const std::string& why) {
  return "systemd host: " + why +
         "; only the group orvane_8080 is capped, and systemd may move the processes out of it\n";
}

std::string TextOf(const errors::Status& status) { return status.ok() ? "" : status.error().text; }

// One run of "add" for pids 812, 815 and 800. Empty `lines` together with an `error` mean a
// refusal before any step; the group's lines alone with a text in `said` mean that the service
// could not be capped and the run went on without it.
struct AddCase {
  const char* name;
  // Sets up the fake, which is new for each case.
  std::function<void(FakeHost*)> host;
  int64_t cpus;
  ControlMode mode;
  // The divisor of the shares, varied to reach their limits: one CPU of 1000 gives 0, and 262145
  // CPUs of 950 give 262145.
  int64_t logical;
  Lines lines;
  std::string error;
  // What the run tells when the service cannot be capped, as the driver
  // writes each line it passed over.
  std::string said{};
};

// The cases fall into three kinds: the service and the group are capped, the group alone is
// capped, or the run stops with an error before the group's lines. The service's shares are held
// between 2 and 262144, while the group gets the unbounded number, so for a computed 0 the two
// differ.
TEST(SystemdV1Add, Table) {
  const Lines members = {"812", "815", "800"};
  const Lines quota_drop_in = Capped({"CPUQuota=100%", "CPUShares=475"});
  const Lines plain = GroupLines(members, "475", "100000");
  // The inner lambda captures by copy because it runs later, in the loop, when the arguments of
  // this call are gone.
  auto with = [](const std::string& cgroup, const std::string& quota, const std::string& shares) {
    return [=](FakeHost* fake) { SystemdHost(fake, cgroup, quota, shares); };
  };
  auto legacy = with(kLegacy, "100000", "475");
  const AddCase cases[] = {
      {"legacy layout: the service first, then the group", legacy, 1, kQuota, 2,
       Joined(quota_drop_in, plain), ""},
      {"hybrid layout, share mode, someone else's drop-in folder there",
       [&](FakeHost* fake) {
         // In share mode no CPUQuota is set on the service, so its quota stays as it was, here -1.
         SystemdHost(fake, kHybrid, "-1", "475");
         // A drop-in under another name does not block the cap; the refusals further down come
         // from the tool's own file name for another port, another port's mark, or a CPU property
         // set at run time.
         fake->world[kFolder + "/override.conf"] = "";
       },
       1, kShare, 2, Joined(Capped({"CPUShares=475"}), GroupLines(members, "475", "-1")), ""},
      {"shares below 2 are 2 for the service; the group gets today's", with(kLegacy, "100000", "2"),
       1, kQuota, 1000,
       Joined(Capped({"CPUQuota=100%", "CPUShares=2"}), GroupLines(members, "0", "100000")), ""},
      {"a member that has exited is passed over",
       [&](FakeHost* fake) {
         // The entries of 815 go together, so that it looks like a process that ended and not like
         // one whose files cannot be read. The other two members still agree on one service.
         SystemdHost(fake, kLegacy, "100000", "475");
         fake->world.erase("/proc/815");
         fake->world.erase("/proc/815/stat");
         fake->world.erase("/proc/815/cgroup");
         fake->world.erase("/proc/815/task/815/children");
       },
       1, kQuota, 2, Joined(quota_drop_in, GroupLines({"812", "800"}, "475", "100000")), ""},
      // Anything short of one safe system service: today's lines only.
      {"no systemd",
       [&](FakeHost* fake) {
         SystemdHost(fake, kLegacy, "100000", "475");
         fake->world.erase("/run/systemd/system");
       },
       1, kQuota, 2, plain, ""},
      {"systemd's folder cannot be queried",
       [&](FakeHost* fake) {
         // A query that fails counts as no systemd, without a note to the operator. The group's
         // own query goes the other way and takes a refusal as present.
         SystemdHost(fake, kLegacy, "100000", "475");
         fake->world["/run/systemd/system"] = EACCES;
       },
       1, kQuota, 2, plain, ""},
      {"a login session's scope",
       with("1:name=systemd:/user.slice/user-1000.slice/session-3.scope\n", "", ""), 1, kQuota, 2,
       plain, "",
       GroupOnly("pid 812 is not in one system service "
                 "(name=systemd:/user.slice/user-1000.slice/session-3.scope); for the unit it is "
                 "in, the same cap is: systemctl set-property --runtime session-3.scope "
                 "CPUQuota=100% CPUShares=475")},
      {"a unit without a slice", with("1:name=systemd:/init.scope\n", "", ""), 1, kQuota, 2, plain,
       "", GroupOnly("pid 812 is not in one system service (name=systemd:/init.scope)")},
      {"a service without a slice", with("1:name=systemd:/app.service\n", "", ""), 1, kQuota, 2,
       plain, "", GroupOnly("pid 812 is not in one system service (name=systemd:/app.service)")},
      {"a prefix folder", with("1:name=systemd:/system.slice/systemd-.service\n", "", ""), 1,
       kQuota, 2, plain, "",
       GroupOnly("the unit name \"systemd-.service\" begins or ends with \"-\" or \"@\" before "
                 "\".service\", so its drop-in folder would cap other services too")},
      {"a member whose pid another process has taken is no member",
       [&](FakeHost* fake) {
         // If 800 were still taken as a member, its other service would make this the "two
         // services" case and leave the service without a cap. It is dropped first, and also gets
         // no attach line.
         SystemdHost(fake, kLegacy, "100000", "475");
         fake->ReplaceProcess(800);
         fake->world["/proc/800/cgroup"] = "1:name=systemd:/system.slice/other.service\n";
       },
       1, kQuota, 2, Joined(quota_drop_in, GroupLines({"812", "815"}, "475", "100000")), ""},
      {"the most shares the kernel takes", with(kLegacy, "-1", "262144"), 262144, kShare, 950,
       Joined(Capped({"CPUShares=262144"}), GroupLines(members, "262144", "-1")), ""},
      {"shares above it are the most for the service; the group gets today's",
       with(kLegacy, "-1", "262144"), 262145, kShare, 950,
       Joined(Capped({"CPUShares=262144"}), GroupLines(members, "262145", "-1")), ""},
      {"an unsafe unit name", with("1:name=systemd:/system.slice/app$(id).service\n", "", ""), 1,
       kQuota, 2, plain, "",
       GroupOnly(
           "the unit name \"app$(id).service\" holds more than letters, digits and _ . @ : -")},
      {"a unit name with an empty part between dots",
       with("1:name=systemd:/system.slice/a..service\n", "", ""), 1, kQuota, 2, plain, "",
       GroupOnly("the unit name \"a..service\" has an empty part between its dots")},
      {"below a service", with("1:name=systemd:/system.slice/app.service/worker\n", "", ""), 1,
       kQuota, 2, plain, "",
       GroupOnly(
           "pid 812 is not in one system service (name=systemd:/system.slice/app.service/worker)")},
      {"two services",
       [&](FakeHost* fake) {
         // With members in two services there is no single unit to cap, so neither of them is
         // touched.
         SystemdHost(fake, kLegacy, "100000", "475");
         fake->world["/proc/800/cgroup"] = "1:name=systemd:/system.slice/other.service\n";
       },
       1, kQuota, 2, plain, "",
       GroupOnly("pid 812 is in name=systemd:/system.slice/app.service but pid 800 in "
                 "name=systemd:/system.slice/other.service, not in one system service")},
      {"a cgroup file that cannot be read",
       [&](FakeHost* fake) {
         // Unlike an exited member, one whose cgroup cannot be read may sit in another service, so
         // the service is not capped; the process still joins the group.
         SystemdHost(fake, kLegacy, "100000", "475");
         fake->world["/proc/800/cgroup"] = EACCES;
       },
       1, kQuota, 2, plain, "", GroupOnly("open /proc/800/cgroup: permission denied")},
      {"no systemd line at all", with("2:cpu,cpuacct:/\n", "", ""), 1, kQuota, 2, plain, "",
       GroupOnly("pid 812 is not in one system service (name=systemd:)")},
      // What stops the run before the group's lines.
      {"another port's cap on the service",
       [&](FakeHost* fake) {
         // The port in the file name is what tells another port's drop-in from this one's.
         SystemdHost(fake, kLegacy, "100000", "475");
         fake->world[kFolder + "/orvane-9090.conf"] = "";
       },
       1,
       kQuota,
       2,
       {},
       "systemd host: app.service is capped for another port already "
       "(/run/systemd/system/app.service.d/orvane-9090.conf); delete that port first; nothing "
       "was changed"},
      {"another port's mark on the service",
       [&](FakeHost* fake) {
         // The mark alone is enough for the refusal, even with no drop-in and no property file
         // there.
         SystemdHost(fake, kLegacy, "100000", "475");
         fake->world[kMark] = "port=9090\nCPUShares=475\n";
       },
       1,
       kQuota,
       2,
       {},
       "systemd host: app.service is capped for another port already "
       "(/run/cgroup2orvane/app.service); delete that port first; nothing was changed"},
      {"shares set at run time by someone else",
       [&](FakeHost* fake) {
         // There is no mark beside this property, so nothing shows that the tool set it. Taking it
         // over would let a later delete remove someone else's setting.
         SystemdHost(fake, kLegacy, "100000", "475");
         fake->world[kControl + "/50-CPUShares.conf"] = "";
       },
       1,
       kQuota,
       2,
       {},
       "systemd host: app.service has a CPU property set at run time by someone else "
       "(/run/systemd/system.control/app.service.d/50-CPUShares.conf), which the tool does not "
       "take over; nothing was changed"},
      {"a quota that did not take", with(kLegacy, "-1", "475"), 1, kQuota, 2, quota_drop_in,
       "systemd host: after set-property app.service has cpu.cfs_quota_us \"-1\" and cpu.shares "
       "\"475\", not \"100000\" and \"475\"" +
           kStays},
      {"shares that did not take", with(kLegacy, "100000", "1024"), 1, kQuota, 2, quota_drop_in,
       "systemd host: after set-property app.service has cpu.cfs_quota_us \"100000\" and "
       "cpu.shares \"1024\", not \"100000\" and \"475\"" +
           kStays},
      // The unit's own quota stays in share mode, as its own settings do.
      {"a quota of the unit's own in share mode", with(kHybrid, "100000", "475"), 1, kShare, 2,
       Joined(Capped({"CPUShares=475"}), GroupLines(members, "475", "-1")), ""},
      {"no CPU controller mount",
       [&](FakeHost* fake) {
         // The missing mount shows up just when the result is checked, after the mark and the
         // property are written. That is why the cap's lines are expected here, but none of the
         // group's.
         SystemdHost(fake, kLegacy, "100000", "475");
         fake->world["/proc/self/mountinfo"] = "25 30 0:22 / /sys/fs/cgroup ro - tmpfs tmpfs ro\n";
       },
       1, kQuota, 2, quota_drop_in,
       "systemd host: no mount of the v1 CPU controller holds /system.slice/app.service, so the "
       "cap of app.service cannot be checked"},
  };
  for (const AddCase& c : cases) {
    FakeHost fake;
    c.host(&fake);
    PassedOver passed_over;
    const errors::Status status =
        Ops(&fake, c.cpus, c.mode, c.logical)
            .AddHierarchy(FakeHost::Members({812, 815, 800}), &passed_over);
    // The exact list proves the order too: a cap of the service comes before the first line of the
    // group.
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    EXPECT_EQ(TextOf(status), c.error) << c.name;
    std::string said;
    // Joins the notes as the driver prints them, one to a line, so that a single text can be
    // compared.
    for (const std::string& line : passed_over)
      said += line + "\n";
    EXPECT_EQ(said, c.said) << c.name;
    // The driver alone writes.
    EXPECT_EQ(fake.err.text, "") << c.name;
  }
}

TEST(SystemdV1Add, FailedStepsOfTheServiceStopTheRun) {
  for (const char* step : {"set-property"}) {
    // The host would accept the cap in full, so the failing step is the one thing that can stop
    // this run.
    FakeHost fake;
    SystemdHost(&fake, kLegacy, "100000", "475");
    fake.fail_on = step;
    PassedOver passed_over;
    const errors::Status status =
        Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812, 815, 800}), &passed_over);
    EXPECT_EQ(TextOf(status), kFails) << step;
    // Nothing of the cap is in force, so its mark goes again.
    ASSERT_GE(fake.lines.size(), 2U) << step;
    // The failed command is the last but one line: after it comes the removal of the mark, and
    // nothing more.
    EXPECT_TRUE(fake.lines[fake.lines.size() - 2].find(step) != std::string::npos) << step;
    EXPECT_EQ(fake.lines.back(), kUnmark) << step;
    // No line may mention the group: after a failure on the service the run must not go on to cap
    // the instance by the group alone.
    EXPECT_EQ(std::count_if(
                  fake.lines.begin(), fake.lines.end(),
                  [](const std::string& line) { return line.find(kGroup) != std::string::npos; }),
              0)
        << step;
  }
}

TEST(SystemdV1Add, WithoutSystemdNoCgroupFileIsRead) {
  FakeHost fake;
  fake.AddProcess(812, 1, {}, kLegacy);
  // The mount table and the process's cgroup are there to be read, so their absence from the
  // events comes from the missing systemd folder and not from missing files.
  fake.world["/proc/self/mountinfo"] = kMountinfo;
  PassedOver passed_over;
  ASSERT_TRUE(Ops(&fake, 1, kQuota).AddHierarchy(FakeHost::Members({812}), &passed_over).ok());
  for (const std::string& event : fake.Events()) {
    EXPECT_NE(event, "read /proc/812/cgroup");
    EXPECT_NE(event, "read /proc/self/mountinfo");
  }
}

// systemd has no property for a burst: where it runs, the tool writes the
// burst into the service's cgroup after its quota, and into the group; where
// it does not, into the group alone. A kernel without one refuses it before
// any line.
TEST(SystemdV1Add, ABurstForTheServiceAndTheGroup) {
  // One CPU of burst at a period of 100000 gives the 100000 expected below.
  const CPUSettings settings = InitCGroupsCPUOps(1, kQuota, 2, 100000, 1).value();
  FakeHost with;
  SystemdHost(&with, kLegacy, "100000", "475");
  // The file at the root shows that the kernel has bursts; the last part of this test leaves it
  // out.
  with.world["/sys/fs/cgroup/cpu/cpu.cfs_burst_us"] = "0\n";
  SystemdV1CPUOps ops(with.Host(), kPort, settings,
                      std::make_unique<CGroupsCPUOps>(with.Host(), kPort, settings, kV1Group));
  PassedOver passed_over;
  EXPECT_EQ(TextOf(ops.AddHierarchy(FakeHost::Members({812}), &passed_over)), "");
  const std::string service_burst =
      "sudo bash -c 'echo \"100000\" > "
      "\"/sys/fs/cgroup/cpu/system.slice/app.service/cpu.cfs_burst_us\"'";
  // Stops the test here if lines are missing, since the checks below index into them.
  ASSERT_GE(with.lines.size(), 3U);
  // The mark lists the burst as well, although it is not a systemd property, so the record covers
  // what was written into the service's cgroup by hand.
  EXPECT_EQ(with.lines[0], FakeHost::MarkLine("app.service",
                                              "port=8080\nCPUQuota=100%\nCPUShares=475\n"
                                              "burst_us=100000\n"));
  EXPECT_EQ(with.lines[1], SetProperty("CPUQuota=100% CPUShares=475"));
  // The burst comes right after the set-property that sets the quota, because the kernel refuses a
  // burst above the quota in force.
  EXPECT_EQ(with.lines[2], service_burst);
  EXPECT_NE(std::ranges::find(with.lines,
                              "sudo bash -c 'echo \"100000\" > "
                              "/sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_burst_us'"),
            with.lines.end());

  // This host has no systemd folder, so the same settings go to the plain group and no service is
  // looked for.
  FakeHost without;
  without.world["/sys/fs/cgroup/cpu/cpu.cfs_burst_us"] = "0\n";
  without.AddProcess(812, 1, {}, kLegacy);
  SystemdV1CPUOps alone(without.Host(), kPort, settings,
                        std::make_unique<CGroupsCPUOps>(without.Host(), kPort, settings, kV1Group));
  EXPECT_TRUE(alone.AddHierarchy(FakeHost::Members({812}), &passed_over).ok());
  EXPECT_FALSE(without.lines.empty());

  // systemd runs here but the burst file is missing. The check has to come before the service's
  // cap, or the mark and the property would already be in place when the group refuses the burst.
  FakeHost old_kernel;
  SystemdHost(&old_kernel, kLegacy, "100000", "475");
  SystemdV1CPUOps refused(
      old_kernel.Host(), kPort, settings,
      std::make_unique<CGroupsCPUOps>(old_kernel.Host(), kPort, settings, kV1Group));
  EXPECT_EQ(TextOf(refused.AddHierarchy(FakeHost::Members({812}), &passed_over)),
            "this kernel has no CPU burst (/sys/fs/cgroup/cpu/cpu.cfs_burst_us is missing), so "
            "-cpu_burst cannot be taken; nothing was changed");
  EXPECT_TRUE(old_kernel.lines.empty());
}

// A period of its own: the service's property, with the quota of that
// period checked in the CPU hierarchy, and the group's own file.
TEST(SystemdV1Add, APeriodForTheServiceAndTheGroup) {
  // The quota scales with the period: one CPU at 50000 is a quota of 50000, while the property
  // remains CPUQuota=100%, as a percentage does not depend on the period.
  const CPUSettings settings = InitCGroupsCPUOps(1, kQuota, 2, 50000, 0).value();
  FakeHost fake;
  // The service's file holds 50000 for the same reason; a check against the default period's
  // 100000 would fail this run.
  SystemdHost(&fake, kLegacy, "50000", "475");
  SystemdV1CPUOps ops(fake.Host(), kPort, settings,
                      std::make_unique<CGroupsCPUOps>(fake.Host(), kPort, settings, kV1Group));
  PassedOver passed_over;
  EXPECT_TRUE(ops.AddHierarchy(FakeHost::Members({812}), &passed_over).ok());
  ASSERT_GE(fake.lines.size(), 4U);
  EXPECT_EQ(fake.lines[1], SetProperty("CPUQuota=100% CPUQuotaPeriodSec=50000us CPUShares=475"));
  EXPECT_NE(std::ranges::find(fake.lines,
                              "sudo bash -c 'echo \"50000\" > " + kGroup + "/cpu.cfs_period_us'"),
            fake.lines.end());
}

// A systemd before 242 takes no period: one is refused before any line, the
// group's too, where the instance sits in a service; where it does not, the
// group takes the period alone.
TEST(SystemdV1Add, APeriodOfASystemdBefore242) {
  // The default period would need no such property; 50000 is what brings in the demand on
  // systemd's version.
  const CPUSettings settings = InitCGroupsCPUOps(1, kQuota, 2, 50000, 0).value();
  for (const bool in_service : {true, false}) {
    SCOPED_TRACE(in_service);
    FakeHost fake;
    // Without a service the process sits right in /user.slice, so there is no property to set and
    // systemd's age does not matter.
    SystemdHost(&fake, in_service ? kLegacy : "2:cpu,cpuacct:/\n1:name=systemd:/user.slice\n0::/\n",
                "50000", "475");
    // One below the first version that takes CPUQuotaPeriodSec.
    fake.systemd_version = 241;
    SystemdV1CPUOps ops(fake.Host(), kPort, settings,
                        std::make_unique<CGroupsCPUOps>(fake.Host(), kPort, settings, kV1Group));
    PassedOver passed_over;
    EXPECT_EQ(TextOf(ops.AddHierarchy(FakeHost::Members({812}), &passed_over)),
              in_service ? "systemd host: -cpu_period needs systemd 242 or later, whose "
                           "set-property takes CPUQuotaPeriodSec=; this host runs systemd 241; "
                           "nothing was changed"
                         : "");
    // In a service the refusal leaves no line at all, not even the mark. Outside one, the group's
    // lines run.
    EXPECT_EQ(fake.lines.empty(), in_service);
    // The one note outside a service tells why just the group was capped; the refusal is told by
    // the error instead.
    EXPECT_EQ(passed_over.size(), in_service ? 0U : 1U);
  }
}

// One run of "delete" for port 8080 on a host where the group exists. `drop_in` and `mark` choose
// what an earlier add left on the service, and `fail_on` is a piece of the line that shall fail.
struct DeleteCase {
  const char* name;
  bool systemd;
  bool drop_in;  // an earlier release's drop-in
  bool mark;
  std::string fail_on;
  Lines lines;
  std::string error;
};

// The order lets a failed delete be run again: the service's cap outlasts a failure in the group's
// lines, and the mark goes last, after the reload, so what is still to be removed stays on record
// until then.
TEST(SystemdV1Delete, Table) {
  const std::string empty =
      "sudo bash -c 'cat /sys/fs/cgroup/cpu/orvane_8080/tasks | xargs -i echo {} >> "
      "/sys/fs/cgroup/cpu/tasks'";
  // Failing on "rmdir /sys" hits this line but not the rmdir of a folder under /run, which a plain
  // "rmdir" would match as well.
  const std::string rmdir = "sudo rmdir " + kGroup;
  const std::string rm = "sudo bash -c 'rm -- " + kDropIn + "'";
  // The properties go one file at a time, so a failure on this first one leaves the shares' file
  // and the mark in place.
  const std::string rm_quota = "sudo rm -- " + kControl + "/50-CPUQuota.conf";
  const std::string rm_shares = "sudo rm -- " + kControl + "/50-CPUShares.conf";
  const DeleteCase cases[] = {
      {"the group's lines, then the marked properties",
       true,
       false,
       true,
       "",
       {empty, rmdir, rm_quota, rm_shares, "sudo rmdir " + kControl, kReload, kUnmark},
       ""},
      {"the group's lines, then an earlier release's drop-in",
       true,
       true,
       false,
       "",
       {empty, rmdir, rm, "sudo rmdir " + kFolder, kReload},
       ""},
      {"no cap of the service: today's lines only", true, false, false, "", {empty, rmdir}, ""},
      {"no systemd: today's lines only", false, false, true, "", {empty, rmdir}, ""},
      {"a failed emptying keeps the cap", true, true, true, "xargs", {empty}, kFails + kFails},
      {"a failed rmdir keeps the cap", true, true, true, "rmdir /sys", {empty, rmdir}, kFails},
      {"a failed rm of a property", true, false, true, "rm --", {empty, rmdir, rm_quota}, kFails},
      {"a failed rm of the drop-in", true, true, false, "rm --", {empty, rmdir, rm}, kFails},
  };
  for (const DeleteCase& c : cases) {
    FakeHost fake;
    fake.world[kGroup] = FakeHost::Directory{};
    // Without this folder the service's part is skipped, even where a mark lies there.
    if (c.systemd) fake.world["/run/systemd/system"] = FakeHost::Directory{};
    if (c.drop_in) {
      fake.world[kFolder] = FakeHost::Directory{};
      fake.world[kDropIn] = "[Service]\n";
    }
    // Plays a finished add: the mark for this same port, and one file for each property it names.
    if (c.mark) {
      fake.world[kControl] = FakeHost::Directory{};
      fake.world[kMark] = "port=8080\nCPUQuota=100%\nCPUShares=475\n";
      fake.world[kControl + "/50-CPUQuota.conf"] = "";
      fake.world[kControl + "/50-CPUShares.conf"] = "";
    }
    // The removals have to change the fake's files, since the test looks afterwards at whether the
    // mark is still there.
    fake.lines_take_effect = true;
    fake.fail_on = c.fail_on;
    PassedOver passed_over;
    // No members are passed: a delete finds the capped service from what the add left on disk, so
    // it works after the processes have ended.
    const errors::Status status = Ops(&fake, 1, kQuota).RemoveHierarchy({}, &passed_over);
    EXPECT_EQ(fake.lines, c.lines) << c.name;
    EXPECT_EQ(TextOf(status), c.error) << c.name;
    // The mark goes only with a delete that reloaded.
    const bool reloaded = std::ranges::find(c.lines, kReload) != c.lines.end() && c.error.empty();
    // The mark must survive whenever the delete failed or did not touch the service, and be gone
    // after a full one. Cases without a mark expect none in either event.
    EXPECT_EQ(fake.world.contains(kMark), c.mark && !reloaded) << c.name;
  }
}

}  // namespace
}  // namespace cgroup
