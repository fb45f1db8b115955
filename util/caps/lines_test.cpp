/*
 * Pins the exact texts that the line tables and name helpers produce, without running a command or
 * touching a host. The rendering tests fill a line's holes by hand and compare the whole string,
 * so a changed blank, quote or path shows up as a failure. The others walk the sections for lines
 * with the same kind, and check the folder and name helpers on ordinary and edge inputs. Each test
 * stands alone and shares no state with the rest.
 */
#include "util/caps/lines.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace caps {
namespace {

// Each kind of line as the tool runs it, byte for byte.
TEST(SudoLine, EveryKindAsTheToolRunsIt) {
  // For the lines whose only hole is the port.
  const Values port = {{Hole::kPort, "8080"}};
  struct Case {
    const Line* line;
    Values values;
    std::string want;
  };
  // Some values are chosen for their edges. An empty port leaves the bare "orvane_" group, and a
  // property hole that is left out must not leave a double blank. The mark is written with and
  // without a burst, whose value brings its own leading blank. The slices are given one deep and
  // two deep.
  const Case cases[] = {
      {&kGroupMkdir, port, "sudo mkdir /sys/fs/cgroup/cpu/orvane_8080/"},
      {&kGroupShares,
       {{Hole::kShares, "950"}, {Hole::kPort, "8080"}},
       "sudo bash -c 'echo \"950\" > /sys/fs/cgroup/cpu/orvane_8080/cpu.shares'"},
      {&kGroupQuota,
       {{Hole::kQuota, "-1"}, {Hole::kPort, "8080"}},
       "sudo bash -c 'echo \"-1\" > /sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_quota_us'"},
      {&kGroupAttach,
       {{Hole::kPid, "42"}, {Hole::kPort, ""}},
       "sudo bash -c 'echo \"42\" >> /sys/fs/cgroup/cpu/orvane_/cgroup.procs'"},
      {&kGroupEmpty, port,
       "sudo bash -c 'cat /sys/fs/cgroup/cpu/orvane_8080/tasks | xargs -i echo {} >> "
       "/sys/fs/cgroup/cpu/tasks'"},
      {&kGroupRmdir, port, "sudo rmdir /sys/fs/cgroup/cpu/orvane_8080"},
      {&kGroupPeriod,
       {{Hole::kPeriod, "10000"}, {Hole::kPort, "8080"}},
       "sudo bash -c 'echo \"10000\" > /sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_period_us'"},
      {&kGroupBurst,
       {{Hole::kBurst, "0"}, {Hole::kPort, "8080"}},
       "sudo bash -c 'echo \"0\" > /sys/fs/cgroup/cpu/orvane_8080/cpu.cfs_burst_us'"},
      {&kUnifiedBurst,
       {{Hole::kBurst, "200000"}, {Hole::kPort, "8080"}},
       "sudo bash -c 'echo \"200000\" > /sys/fs/cgroup/orvane_8080/cpu.max.burst'"},
      {&kUnifiedDelegate,
       {},
       "sudo bash -c 'echo \"+cpu\" > /sys/fs/cgroup/cgroup.subtree_control'"},
      {&kUnifiedMax,
       {{Hole::kMax, "max"}, {Hole::kPeriod, "100000"}, {Hole::kPort, "8080"}},
       "sudo bash -c 'echo \"max 100000\" > /sys/fs/cgroup/orvane_8080/cpu.max'"},
      {&kUnifiedEmpty, port,
       "sudo bash -c 'cat /sys/fs/cgroup/orvane_8080/cgroup.procs | xargs -i echo {} >> "
       "/sys/fs/cgroup/cgroup.procs'"},
      {&kSetProperty,
       {{Hole::kUnit, "app.service"},
        {Hole::kQuotaProperty, "CPUQuota=200% "},
        {Hole::kCPUProperty, "CPUWeight=46"}},
       "sudo systemctl set-property --runtime app.service CPUQuota=200% CPUWeight=46"},
      {&kPropertyRm,
       {{Hole::kUnit, "app.service"}, {Hole::kPropertyFile, "50-CPUQuota.conf"}},
       "sudo rm -- /run/systemd/system.control/app.service.d/50-CPUQuota.conf"},
      {&kReload, {}, "sudo systemctl daemon-reload"},
      {&kMarkWrite,
       {{Hole::kUnit, "app.service"}, {Hole::kPort, "8080"}, {Hole::kCPUProperty, "CPUShares=2"}},
       "sudo bash -c 'for u in app.service; do cd /run/cgroup2orvane && umask 022 && rm -f -- "
       ".$u.new && printf \"%s\\n\" port=8080 CPUShares=2 > .$u.new && mv -f -T -- .$u.new $u; "
       "done'"},
      {&kMarkWrite,
       {{Hole::kUnit, "app.service"},
        {Hole::kPort, "8080"},
        {Hole::kCPUProperty, "CPUWeight=46"},
        {Hole::kBurstMark, " burst_us=100000"}},
       "sudo bash -c 'for u in app.service; do cd /run/cgroup2orvane && umask 022 && rm -f -- "
       ".$u.new && printf \"%s\\n\" port=8080 CPUWeight=46 burst_us=100000 > .$u.new && mv -f -T "
       "-- .$u.new $u; done'"},
      {&kV1ServiceBurst,
       {{Hole::kBurst, "100000"}, {Hole::kSlices, "/system.slice"}, {Hole::kUnit, "app.service"}},
       "sudo bash -c 'echo \"100000\" > "
       "/sys/fs/cgroup/cpu/system.slice/app.service/cpu.cfs_burst_us'"},
      {&kUnifiedServiceBurst,
       {{Hole::kBurst, "0"}, {Hole::kSlices, "/a.slice/a-b.slice"}, {Hole::kUnit, "app.service"}},
       "sudo bash -c 'echo \"0\" > /sys/fs/cgroup/a.slice/a-b.slice/app.service/cpu.max.burst'"},
      {&kMarkRm, {{Hole::kUnit, "app.service"}}, "sudo rm -- /run/cgroup2orvane/app.service"},
      {&kDropInRm,
       {{Hole::kUnit, "app.service"}, {Hole::kPort, "8080"}},
       "sudo bash -c 'rm -- /run/systemd/system/app.service.d/orvane-8080.conf'"},
  };
  // The line's kind goes into the message, since the table's cases fail at the same source line.
  for (const Case& c : cases)
    EXPECT_EQ(SudoLine(*c.line, c.values), c.want) << c.line->kind;
}

// The script of a bash line appears here without single quotes, the way sudo gets it once a shell
// has taken them off. RootCommand is checked on a line that is not bash, so no quotes are added,
// and with both optional properties left out, so one blank parts the unit from the weight.
TEST(Arguments, AsSudoJoinsThemAfterTheProgram) {
  EXPECT_EQ(Arguments(kGroupRmdir, {{Hole::kPort, "1"}}), "/sys/fs/cgroup/cpu/orvane_1");
  EXPECT_EQ(Arguments(kUnifiedDelegate, {}),
            "-c echo \"+cpu\" > /sys/fs/cgroup/cgroup.subtree_control");
  EXPECT_EQ(
      RootCommand(kSetProperty, {{Hole::kUnit, "a.scope"}, {Hole::kCPUProperty, "CPUWeight=1"}}),
      "systemctl set-property --runtime a.scope CPUWeight=1");
}

// Three sections of 8 lines and two of 1 make the 26. A line added to a section changes that
// number, and one listed twice fails the check for distinct kinds as well.
TEST(Sections, EveryLineOnceUnderADistinctKind) {
  std::vector<std::string_view> kinds;
  for (const SectionLines& section : Sections())
    for (const Line* line : section.lines)
      kinds.push_back(line->kind);
  EXPECT_EQ(kinds.size(), 26U);
  // adjacent_find compares neighbours only, so equal kinds have to be sorted next to each other
  // first.
  std::ranges::sort(kinds);
  EXPECT_EQ(std::ranges::adjacent_find(kinds), kinds.end());
}

// A service's burst line names its slices and its own folder, which a
// folder that systemd escaped is not.
TEST(SlicesOf, TheFoldersBeforeTheUnitsOwn) {
  struct Case {
    std::string_view path;
    std::string_view unit;
    std::string_view slices;
  };
  // The empty results come from different checks in SlicesOf. Once the unit's name is cut off,
  // "/system.slice/_cpu.service" and "/system.slice/xapp.service" leave a text that does not end
  // in "/", "/app.service" leaves only "/", and "app.service" leaves nothing at all.
  const Case cases[] = {
      {"/system.slice/app.service", "app.service", "/system.slice"},
      {"/a.slice/a-b.slice/app.service", "app.service", "/a.slice/a-b.slice"},
      {"/system.slice/_cpu.service", "cpu.service", ""},
      {"/app.service", "app.service", ""},
      {"app.service", "app.service", ""},
      {"/system.slice/xapp.service", "app.service", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SlicesOf(c.path, c.unit), c.slices) << c.path;
}

// The empty port is a valid one and gives "orvane-.conf". PropertyFileName must give the same kind
// of name for a full property and for a bare one, as it cuts at the "=" only where there is one.
TEST(Names, OfGroupsDropInsAndProperties) {
  EXPECT_EQ(GroupName("8080"), "orvane_8080");
  EXPECT_EQ(DropInFileName(""), "orvane-.conf");
  EXPECT_EQ(PropertyFileName("CPUQuota=200%"), "50-CPUQuota.conf");
  EXPECT_EQ(PropertyFileName("CPUWeight"), "50-CPUWeight.conf");
  EXPECT_EQ(PropertyName("CPUShares=2"), "CPUShares");
  EXPECT_EQ(Property(kCPUQuota, "200%"), "CPUQuota=200%");
  EXPECT_EQ(MarkPortLine("80"), "port=80");
  EXPECT_EQ(MarkBurstLine(5000), "burst_us=5000");
}

}  // namespace
}  // namespace caps
