/*
 * Runs the parsers over literal texts, so no test reads the real /proc and no result depends on
 * the host. Tables pair each input with what the parser must return, and a failure prints the
 * input or the name of its case. Input that a parser cannot use is expected back in that parser's
 * own form of nothing: an empty string, an empty list or an empty optional. The texts shared by
 * several tests stand at the top, ahead of the tables that use them.
 */
#include "util/proc/proc_files.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace proc {
namespace {

// The unified line is there but holds only "/", so a parser that preferred it would lose the
// service's path.
const std::string kLegacy =
    "2:cpu,cpuacct:/orvane_1\n1:name=systemd:/system.slice/app.service\n0::/\n";
// Both systemd lines carry the same path, so this text alone does not show which one was read; the
// SystemdPathIn table has cases where they differ.
const std::string kHybrid =
    "2:cpu,cpuacct:/\n1:name=systemd:/system.slice/app.service\n0::/system.slice/app.service\n";
// The tmpfs line has no optional field and the other two have one, so the dash is the seventh
// field in the first and the eighth in the others. The cpu mount comes last, which makes the
// search pass over both kinds of line before it.
const std::string kMountinfo =
    "25 30 0:22 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
    "28 25 0:25 / /sys/fs/cgroup/systemd rw,nosuid shared:9 - cgroup cgroup "
    "rw,xattr,name=systemd\n"
    "31 25 0:28 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:12 - cgroup cgroup "
    "rw,cpu,cpuacct\n";

TEST(ParseChildren, Table) {
  // A sign is accepted here, unlike in the number fields of ParseStat. Twenty nines do not fit
  // int64_t; only that piece is lost and the 3 after it is still read.
  const std::pair<std::string, std::vector<PidType>> cases[] = {
      {"", {}},
      {"815 816 ", {815, 816}},
      {"815 ", {815}},
      {"815  816 ", {815, 816}},  // the empty piece is skipped
      {"815 816", {815}},         // text after the last blank is ignored
      {"x 7 \n 9 ", {7, 9}},      // pieces that are not numbers are skipped
      {"+5 -6 007 ", {5, -6, 7}},
      {"99999999999999999999 3 ", {3}},
  };
  for (const auto& [text, pids] : cases) {
    EXPECT_EQ(ParseChildren(text), pids) << text;
  }
}

TEST(Lines, Table) {
  const std::pair<std::string, std::vector<std::string_view>> cases[] = {
      {"", {}},           {"a", {"a"}},
      {"a\n", {"a"}},     {"a\nb", {"a", "b"}},
      {"\n\n", {"", ""}}, {"a\n\nb\n", {"a", "", "b"}},
  };
  for (const auto& [text, lines] : cases) {
    // The views returned point into `text`, which the table keeps alive for the comparison.
    EXPECT_EQ(Lines(text), lines) << text;
  }
}

TEST(ParentField, TakesTheSecondFieldAfterTheLastParenthesis) {
  // In "812 (x) 1) S 2 (y) ) R 801 5" the name itself looks like a state and a parent; counting
  // from the first ")" would give "S" instead of "801". Two blanks after the state make the parent
  // field empty rather than moving 803 into its place.
  const std::pair<std::string, std::string> cases[] = {
      {"812 (sleep) S 800 812 812 0 -1\n", "800"},
      {"812 (a b) S 800 812\n", "800"},
      {"812 (x) 1) S 2 (y) ) R 801 5\n", "801"},
      {"812 (new\nline) S 802 5\n", "802"},
      {"812 (a) S 1 5\n", "1"},
      {"812 (a) S 803\n", "803"},
      {"812 (a) S  803\n", ""},
      {"812 (a) S\n", ""},
      {"812 (a)\n", ""},
      {"812 (a)S 803\n", ""},
      {"812 no parenthesis 800\n", ""},
      {"", ""},
  };
  for (const auto& [stat, field] : cases) {
    EXPECT_EQ(ParentField(stat), field) << stat;
  }
}

TEST(ParseStat, FieldsCountFromTheLastParenthesis) {
  // Fields 3 to 22 after the name; 3 holds the state, 9 the flags, 22 the
  // start time.
  const std::string tail = " 0 0 0 0 0 0 0 0 20 0 1 0 4711 9 9\n";
  struct Case {
    std::string stat;
    std::optional<StatFields> fields;
  };
  // `tail` begins at field 10, so a case that appends it must write the fields up to the flags
  // itself; 4711 then lands on field 22. The cases without it end at or just before the start
  // time, to test that field alone.
  const Case cases[] = {
      {"812 (sleep) S 800 812 812 0 -1 4194304" + tail, StatFields{'S', "800", 4194304, 4711}},
      {"2 (kthreadd) S 0 0 0 0 -1 2129984" + tail, StatFields{'S', "0", 2129984, 4711}},
      {"812 (x) 1) S 2 (y) ) R 801 5 5 0 -1 64" + tail, StatFields{'R', "801", 64, 4711}},
      {"812 (a b) Z 800 812 812 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99\n",
       StatFields{'Z', "800", 0, 99}},
      {"812 (a) SS 800 812 812 0 -1 4194304" + tail, std::nullopt},
      {"812 (a)  800 812 812 0 -1 4194304" + tail, std::nullopt},
      {"812 (a) S 800 812 812 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0\n", std::nullopt},
      {"812 (a) S 800 812 812 0 -1 x" + tail, std::nullopt},
      {"812 (a) S 800 812 812 0 -1 -1" + tail, std::nullopt},
      {"812 (a) S 800 812 812 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 +99\n", std::nullopt},
      {"812 (a) S 800 812 812 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99999999999999999999\n",
       std::nullopt},
      {"812 (a)S 800", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<StatFields> fields = ParseStat(c.stat);
    // Stops the test on a mismatch, since the comparisons below dereference both sides.
    ASSERT_EQ(fields.has_value(), c.fields.has_value()) << c.stat;
    if (!fields) continue;
    // Compared field by field because StatFields has no operator==.
    EXPECT_EQ(fields->state, c.fields->state) << c.stat;
    EXPECT_EQ(fields->parent, c.fields->parent) << c.stat;
    EXPECT_EQ(fields->flags, c.fields->flags) << c.stat;
    EXPECT_EQ(fields->start_time, c.fields->start_time) << c.stat;
  }
  // 2129984 is 0x208040 and has the bit 0x200000; 4194304 is 0x400000, a different bit.
  EXPECT_TRUE(IsKernelThread(2129984));
  EXPECT_FALSE(IsKernelThread(4194304));
  // A std::string, since a loop over the bare literal would also visit its closing NUL.
  for (char state : std::string("RSDTtPIWK"))
    EXPECT_FALSE(HasEnded(state)) << state;
  EXPECT_TRUE(HasEnded('Z'));
  EXPECT_TRUE(HasEnded('X'));
}

// A process that is gone fails its read in one of two ways; any other
// failure is the read's own.
TEST(StatUnlessGone, OnlyAMissingEntryOrAnExitingProcessIsGone) {
  const std::string stat = "812 (sleep) S 1 812\n";
  struct Case {
    errors::Result<std::string> read;
    std::optional<std::string> stat;  // none: gone
    std::string error;                // the read's error, when it stays one
  };
  // The second row is a read that worked but gave no bytes: it stays an empty stat line and does
  // not mean that the process is gone.
  const Case cases[] = {
      {stat, stat, ""},
      {std::string(), std::string(), ""},
      {errors::Error{"open /proc/812/stat: no such file or directory", ENOENT}, std::nullopt, ""},
      {errors::Error{"read /proc/812/stat: no such process", ESRCH}, std::nullopt, ""},
      {errors::Error{"open /proc/812/stat: permission denied", EACCES}, std::nullopt,
       "open /proc/812/stat: permission denied"},
      {errors::Error{"read /proc/812/stat: input/output error", EIO}, std::nullopt,
       "read /proc/812/stat: input/output error"},
  };
  for (const Case& c : cases) {
    // Passes a copy, as `c` is const, so c.read is still whole for the checks below.
    const errors::Result<std::optional<std::string>> got = StatUnlessGone(c.read);
    ASSERT_EQ(got.ok(), c.error.empty()) << c.error;
    if (!got.ok()) {
      EXPECT_EQ(got.error().text, c.error);
      // The error number must survive along with the text, so that a caller can still tell the
      // cause.
      EXPECT_EQ(got.error().number, c.read.error().number);
      continue;
    }
    EXPECT_EQ(got.value(), c.stat) << (c.read.ok() ? c.read.value() : c.read.error().text);
  }
}

TEST(UnifiedPathIn, Table) {
  // For kLegacy the "/" is a path that was found, unlike the "" of a text without a unified line.
  // In "10::/x\n0::/y" a search for "0::" anywhere in a line would wrongly stop at "/x".
  const std::pair<std::string, std::string> cases[] = {
      {"0::/system.slice/a.service\n", "/system.slice/a.service"},
      {kLegacy, "/"},
      {"1:name=systemd:/b\n", ""},
      {"10::/x\n0::/y", "/y"},
      {"", ""},
  };
  for (const auto& [text, path] : cases) {
    EXPECT_EQ(UnifiedPathIn(text), path) << text;
  }
}

TEST(FolderUnderMount, TheMountRootIsTakenOff) {
  struct Case {
    HierarchyMount mount;
    std::string cgroup;
    std::string folder;
  };
  // With the root "/system.slice", the path "/system.slice/a.service" loses its first 13
  // characters and gives "/c" + "/a.service". The root's own path gives the mount point with no
  // slash added.
  const Case cases[] = {
      {{"/sys/fs/cgroup/cpu", "/"},
       "/system.slice/a.service",
       "/sys/fs/cgroup/cpu/system.slice/a.service"},
      {{"/c", "/system.slice"}, "/system.slice/a.service", "/c/a.service"},
      {{"/c", "/system.slice"}, "/system.slice", "/c"},
      {{"/c", "/system.slice"}, "/system.slicex/a.service", ""},
      {{"/c", "/system.slice"}, "/user.slice/a.service", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderUnderMount(c.mount, c.cgroup), c.folder) << c.mount.root << " " << c.cgroup;
  }
}

TEST(CPUHierarchyMount, Table) {
  struct Case {
    const char* name;
    std::string mountinfo;
    std::optional<std::pair<std::string, std::string>> mount;  // point, root
  };
  // "\\040" in the source is a backslash and three digits in the text, the form Unescaped undoes.
  // The line cut short fails both counts, with five fields before the dash and three from it on.
  // The cgroup2 line does list "cpu", so only its type keeps it out.
  const Case cases[] = {
      {"Debian's cpu,cpuacct", kMountinfo, {{"/sys/fs/cgroup/cpu,cpuacct", "/"}}},
      {"cpu alone",
       "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n",
       {{"/sys/fs/cgroup/cpu", "/"}}},
      {"cpuacct alone is not it; cpuset neither",
       "34 32 0:31 / /a rw - cgroup cgroup rw,cpuacct\n35 32 0:32 / /b rw - cgroup cgroup "
       "rw,cpuset\n",
       std::nullopt},
      {"a cgroup2 mount is not it", "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw,cpu\n",
       std::nullopt},
      {"a container's root and an escaped blank",
       "40 30 0:40 /docker/abc /sys/fs/cgroup/cpu\\040x rw shared:1 master:2 - cgroup cgroup "
       "rw,cpu\n",
       {{"/sys/fs/cgroup/cpu x", "/docker/abc"}}},
      {"an escape at the very end of a field",
       "40 30 0:40 /a\\134 /sys/fs/cgroup/cpu\\040 rw - cgroup cgroup rw,cpu\n",
       {{"/sys/fs/cgroup/cpu ", "/a\\"}}},
      {"a cut escape is kept as it is",
       "40 30 0:40 / /x\\04 rw - cgroup cgroup rw,cpu\n",
       {{"/x\\04", "/"}}},
      {"a line cut short", "33 32 0:30 / /x - cgroup cgroup\n", std::nullopt},
      {"no separator", "33 32 0:30 / /x rw cgroup cgroup rw,cpu\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<HierarchyMount> mount = CPUHierarchyMount(c.mountinfo);
    ASSERT_EQ(mount.has_value(), c.mount.has_value()) << c.name;
    // Both sides are empty here, so there is no point or root to compare.
    if (!mount) continue;
    EXPECT_EQ(mount->point, c.mount->first) << c.name;
    EXPECT_EQ(mount->root, c.mount->second) << c.name;
  }
}

TEST(SystemdHierarchyMount, NameSystemdFirstThenTheUnifiedOne) {
  const std::string named =
      "31 25 0:27 / /sys/fs/cgroup/systemd rw - cgroup cgroup rw,name=systemd\n";
  const std::string unified = "30 25 0:26 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
  const std::string cpu = "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n";
  // The named mount is put last on purpose: a single pass that took the first fit would return the
  // unified one.
  EXPECT_EQ(SystemdHierarchyMount(cpu + unified + named)->point, "/sys/fs/cgroup/systemd");
  EXPECT_EQ(SystemdHierarchyMount(cpu + unified)->point, "/sys/fs/cgroup/unified");
  EXPECT_FALSE(SystemdHierarchyMount(cpu));
  // A named hierarchy of another name is not systemd's.
  EXPECT_FALSE(SystemdHierarchyMount("31 25 0:27 / /x rw - cgroup cgroup rw,name=systemd-not\n"));
}

TEST(CPUPathIn, Table) {
  EXPECT_EQ(CPUPathIn("12:cpu,cpuacct:/orvane_8080\n0::/\n"), "/orvane_8080");
  // Covers three rules at once: "cpuset" is not "cpu", the controller may stand anywhere in its
  // list, and a colon in the path is kept.
  EXPECT_EQ(CPUPathIn("3:cpuset:/a\n4:cpuacct,cpu:/b:c\n"), "/b:c");
  // There is no fallback to the unified line here, unlike in SystemdPathIn.
  EXPECT_EQ(CPUPathIn("3:cpuset:/a\n0::/x\n"), "");
  EXPECT_EQ(CPUPathIn(""), "");
}

TEST(SystemdPathIn, Table) {
  // The two lines appear in both orders with different paths, and the named one must win each
  // time, even as a last line without a newline. "name=systemdx" fails because the colon after the
  // name is part of the match.
  const std::pair<std::string, std::string> cases[] = {
      {kLegacy, "/system.slice/app.service"},
      {kHybrid, "/system.slice/app.service"},
      {"0::/system.slice/a.service\n", "/system.slice/a.service"},
      {"1:name=systemd:/system.slice/b.service\n0::/system.slice/a.service\n",
       "/system.slice/b.service"},
      {"0::/system.slice/a.service\n1:name=systemd:/system.slice/b.service",
       "/system.slice/b.service"},
      {"2:cpu:/x\n", ""},
      {"1:name=systemdx:/y\n", ""},
      {"", ""},
  };
  for (const auto& [text, path] : cases) {
    EXPECT_EQ(SystemdPathIn(text), path) << text;
  }
}

}  // namespace
}  // namespace proc
