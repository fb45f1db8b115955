/*
 * Checks which controller the factory builds and what it asks the host on the way, without running
 * any controller. Each test sets up a fake world that maps paths to a directory with a file-system
 * type or to an errno, calls NewCGroupOps and looks at the class of the result. The log of events
 * matters as much as the class: a refused kind or port must leave it empty, and an accepted one
 * shows the queries in order.
 */
#include "util/cgroup/controller_factory.h"

#include <gtest/gtest.h>

#include "testing/fake_host.h"
#include "util/cgroup/group_operate.h"
#include "util/cgroup/v1_systemd_operate.h"
#include "util/cgroup/v2_service_operate.h"

namespace cgroup {
namespace {

using testing_support::FakeHost;

// Computed once, before the tests run, and shared by them; value() relies on 1 CPU of 8 being
// accepted. The numbers play no part in the choice of controller.
const CPUSettings kSettings = InitCGroupsCPUOps(1, ControlMode::TypeCPUQuotaMode, 8).value();

TEST(NewCGroupOps, OnlyExactlyCpuHasAController) {
  for (const char* kind : {"CPU", "Cpu", " cpu", "cpu ", "cpus", "cpuacct", "", "memory"}) {
    FakeHost fake;
    // Judged ahead of the port.
    auto controller = NewCGroupOps(kind, port::Port::Parse("x"), kSettings, fake.Host());
    ASSERT_FALSE(controller.ok()) << kind;
    EXPECT_EQ(controller.error().text, "resource controller not support") << kind;
    EXPECT_TRUE(fake.Events().empty()) << kind;
  }
}

TEST(NewCGroupOps, OnlyDigitsMakeAPort) {
  // The rule concerns characters, not port numbers: ten digits pass although they exceed 65535,
  // and an empty text passes because it holds nothing but digits. The full-width digits fail, as
  // only ASCII 0 to 9 count.
  const std::pair<std::string, bool> cases[] = {
      {"1234567890", true}, {"80", true},    {"", true},      {"80a", false},
      {"8 0", false},       {"-1", false},   {"+1", false},   {"8/0", false},
      {"８０", false},      {"80\n", false}, {"0x50", false},
  };
  for (const auto& [text, good] : cases) {
    FakeHost fake;
    auto controller = NewCGroupOps("cpu", port::Port::Parse(text), kSettings, fake.Host());
    EXPECT_EQ(controller.ok(), good) << text;
    if (good) continue;
    EXPECT_EQ(controller.error().text, "-port may hold only the digits 0 to 9") << text;
    EXPECT_TRUE(fake.Events().empty()) << text;
  }
}

// The controller a layout gets.
enum class Path { kGroupV1, kService, kGroupUnified };

// One host layout and the controller expected for it.
struct LayoutCase {
  const char* name;
  std::map<std::string, int64_t> mounts;  // file-system types of mount points beside "/"
  bool cpu_folder;                        // /sys/fs/cgroup/cpu is there
  bool systemd;                           // /run/systemd/system is there
  Path path;
};

// Tells the controllers apart by class. SystemdV1CPUOps holds a CGroupsCPUOps but is not one
// itself, so a match on CGroupsCPUOps means the bare group of a unified host. An unknown class, or
// null, records a failure and still returns kGroupV1.
Path PathOf(ICGroupsOperate* controller) {
  if (dynamic_cast<ServiceV2CPUOps*>(controller) != nullptr) return Path::kService;
  if (dynamic_cast<CGroupsCPUOps*>(controller) != nullptr) return Path::kGroupUnified;
  EXPECT_NE(dynamic_cast<SystemdV1CPUOps*>(controller), nullptr);
  return Path::kGroupV1;
}

TEST(NewCGroupOps, TheCgroupMountAndSystemdDecideThePath) {
  using testing_support::kCgroupV1;
  using testing_support::kCgroupV2;
  using testing_support::kTmpfs;
  const std::map<std::string, int64_t> unified = {{"/sys/fs/cgroup", kCgroupV2}};
  const LayoutCase cases[] = {
      {"v1",
       {{"/sys/fs/cgroup", kTmpfs}, {"/sys/fs/cgroup/cpu", kCgroupV1}},
       true,
       false,
       Path::kGroupV1},
      {"v1 with systemd",
       {{"/sys/fs/cgroup", kTmpfs}, {"/sys/fs/cgroup/cpu", kCgroupV1}},
       true,
       true,
       Path::kGroupV1},
      {"hybrid",
       {{"/sys/fs/cgroup", kTmpfs},
        {"/sys/fs/cgroup/cpu", kCgroupV1},
        {"/sys/fs/cgroup/unified", kCgroupV2}},
       true,
       true,
       Path::kGroupV1},
      {"a v1 hierarchy mounted right there",
       {{"/sys/fs/cgroup", kCgroupV1}},
       true,
       false,
       Path::kGroupV1},
      {"unified with systemd", unified, false, true, Path::kService},
      {"unified with systemd and a stray cpu folder", unified, true, true, Path::kService},
      {"unified without systemd", unified, false, false, Path::kGroupUnified},
      {"unified without systemd, with a stray cpu folder", unified, true, false,
       Path::kGroupUnified},
  };
  for (const LayoutCase& c : cases) {
    FakeHost fake;
    // Whatever the fake starts with at these paths is removed, so that the row alone describes the
    // mounts.
    fake.world.erase("/sys/fs/cgroup");
    fake.world.erase("/sys/fs/cgroup/cpu");
    for (const auto& [top, type] : c.mounts)
      fake.world[top] = FakeHost::Directory{.fs_type = type};
    // A folder already listed among the mounts keeps its file-system type; a plain directory is
    // added only where the row has none, as for the stray folders.
    if (c.cpu_folder && !fake.world.contains("/sys/fs/cgroup/cpu")) {
      fake.world["/sys/fs/cgroup/cpu"] = FakeHost::Directory{};
    }
    if (c.systemd) fake.world["/run/systemd/system"] = FakeHost::Directory{};
    auto controller = NewCGroupOps("cpu", port::Port::Parse("80"), kSettings, fake.Host());
    ASSERT_TRUE(controller.ok()) << c.name;
    EXPECT_EQ(PathOf(controller.value().get()), c.path) << c.name;
    // The file-system type is asked for first, and systemd only on a unified host. On v1 the same
    // controller is built with or without systemd, so the factory has no reason to ask.
    std::vector<std::string> asked = {"statfs /sys/fs/cgroup"};
    if (c.path != Path::kGroupV1) asked.emplace_back("stat /run/systemd/system");
    EXPECT_EQ(fake.Events(), asked) << c.name;
  }
}

TEST(NewCGroupOps, AFailedQueryTakesTheV1Path) {
  FakeHost fake;
  // An errno in place of a directory makes the query fail. UnifiedHierarchy then answers no, and
  // the factory goes on as for v1 instead of reporting an error.
  fake.world["/sys/fs/cgroup"] = EACCES;
  auto controller = NewCGroupOps("cpu", port::Port::Parse("80"), kSettings, fake.Host());
  ASSERT_TRUE(controller.ok());
  EXPECT_NE(dynamic_cast<SystemdV1CPUOps*>(controller.value().get()), nullptr);
}

}  // namespace
}  // namespace cgroup
