/*
 * Checks the rules for unit names in two ways: tables of chosen names for each function, then a
 * brute-force comparison of SafeUnitName and SharedFolderReason, taken together, with the regular
 * expression used for the drop-ins. A change to either side of that rule has to keep the last test
 * passing.
 */
#include "util/cgroup/unit_name.h"

#include <gtest/gtest.h>

#include <regex>

#include "util/caps/patterns.h"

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

// An empty result stands for a path that does not end in a unit right below a slice:
// "/app.service" has no slice, and in "/system.slice/app.service/worker" a folder on the way is
// not a slice.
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

// The drop-ins' unit pattern and the tool's own rule take the same services:
// every name of up to four bytes from an alphabet of each kind of byte, and a
// few longer ones.
TEST(UnitNameRule, IsTheDropInsUnitPattern) {
  const std::regex pattern(std::string(caps::kUnitStemRegex) + "\\.service", std::regex::extended);
  const std::string alphabet = "aZ9_@:-.x/ ";
  std::vector<std::string> stems = {""};
  // Each round extends just the stems of the round before, which lie between `from` and `to`. With
  // 11 bytes in the alphabet that gives 1 + 11 + 121 + 1331 + 14641 = 16105 stems.
  for (size_t length = 1, from = 0; length <= 4; ++length) {
    // The end is fixed before the loop, because push_back moves stems.size() on.
    const size_t to = stems.size();
    for (size_t i = from; i < to; ++i)
      for (char c : alphabet)
        stems.push_back(stems[i] + c);
    from = to;
  }
  for (const char* stem : {"app-1_x:y@z.2", "a..b", "a.b.c.d.e", "systemd-journald", "x@y@"})
    stems.emplace_back(stem);
  for (const std::string& stem : stems) {
    const std::string name = stem + ".service";
    // Both functions are needed: "-app.service" is a well-formed name but has a shared folder, so
    // the pattern must refuse it too.
    const bool tool = SafeUnitName(name) && SharedFolderReason(name).empty();
    EXPECT_EQ(std::regex_match(name, pattern), tool) << name;
  }
}

}  // namespace
}  // namespace cgroup
