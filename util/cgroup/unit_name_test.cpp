#include "util/cgroup/unit_name.h"

#include <gtest/gtest.h>

namespace cgroup {
namespace {

TEST(SafeUnitName, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"app.service", true},       {"app@1.service", true},
      {"a-b_c:d.e.service", true}, {"", false},
      {".service", false},         {"a..b.service", false},
      {"app.service.", false},     {"..", false},
      {"a/b.service", false},      {"a*.service", false},
      {"a b.service", false},      {"a\nb.service", false},
      {"app$(id).service", false},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(SafeUnitName(name), safe) << name;
  }
}

TEST(SharedFolderReason, OnlyAServicesOwnFolderPasses) {
  const std::pair<std::string, bool> cases[] = {
      {"app.service", true},       {"app@1.service", true},   {"a-b.service", true},
      {"x:y_z-1.2.service", true}, {"_cpu.service", true},    {"a@b@c.service", true},
      {"systemd-.service", false}, {"getty@.service", false}, {"user@.service", false},
      {"-.service", false},        {"-app.service", false},   {"@app.service", false},
      {".service", false},         {"a.b-.service", false},
  };
  for (const auto& [name, own] : cases) {
    EXPECT_EQ(SharedFolderReason(name).empty(), own) << name;
  }
}

TEST(UnitOfCgroup, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"/system.slice/app.service", "app.service"},
      {"/system.slice/system-app.slice/app@1.service", "app@1.service"},
      // systemd's escape of a folder name is undone once.
      {"/system.slice/_cpu.service", "cpu.service"},
      {"/system.slice/__x.service", "_x.service"},
      {"/user.slice/user-1000.slice/session-3.scope", "session-3.scope"},
      {"/app.service", ""},
      {"/", ""},
      {"", ""},
      {"system.slice/app.service", ""},
      {"/.slice/app.service", ""},
      {"/system.slice/app.service/worker", ""},
  };
  for (const auto& [path, unit] : cases) {
    EXPECT_EQ(UnitOfCgroup(path), unit) << path;
  }
}

}  // namespace
}  // namespace cgroup
