/*
 * Checks how a systemd version is read from a line of text and how a systemctl is looked for along
 * a folder list. The parser is run over a table of lines. The search is run over scratch folders
 * holding small bash scripts in place of systemctl, so the result does not depend on the systemd
 * of the host.
 */
#include "util/host/systemd_version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/subprocess.h"

namespace host {
namespace {

using testing_support::TempDir;

TEST(ParseSystemdVersion, TheNumberAfterTheNameAndNothingElse) {
  struct Case {
    std::string first_line;
    std::optional<int64_t> version;
  };
  // The digits run up to the next blank or the end. 999999 has the six digits allowed and 1000000
  // one too many; a second blank after the name leaves no digits at all.
  const Case cases[] = {
      {"systemd 252 (252.31-1~deb12u1)", 252},
      // Older ones say the number alone.
      {"systemd 241", 241},
      {"systemd 999999 (x)", 999999},
      {"systemd 1000000", std::nullopt},
      {"systemd 252.1", std::nullopt},
      {"systemd  252", std::nullopt},
      {"systemd ", std::nullopt},
      {"systemd -1", std::nullopt},
      {"udev 252", std::nullopt},
      {" systemd 252", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseSystemdVersion(c.first_line), c.version) << c.first_line;
}

// A stand-in systemctl that tells of 241 when asked for its version alone.
constexpr char kTelling[] = "#!/bin/bash\n[ \"$*\" = --version ] || exit 3\necho 'systemd 241'\n";

TEST(SystemdVersionIn, TheFirstFolderThatHoldsASystemctl) {
  const TempDir empty;
  const TempDir first;
  const TempDir second;
  first.WriteProgram("systemctl", kTelling);
  second.WriteProgram("systemctl", "#!/bin/bash\necho 'systemd 252'\n");
  // The empty folder gives ENOENT, which moves the search on to the next one.
  EXPECT_EQ(SystemdVersionIn(empty.path() + ":" + first.path() + ":" + second.path()), 241);
  EXPECT_EQ(SystemdVersionIn(second.path() + ":" + first.path()), 252);
}

TEST(SystemdVersionIn, NoneWhenNoFolderHoldsOneOrItTellsNone) {
  const TempDir empty;
  const TempDir failing;
  // It prints a well-formed line, so only its exit status can make the answer none.
  failing.WriteProgram("systemctl", "#!/bin/bash\necho 'systemd 252'\nexit 1\n");
  const TempDir odd;
  odd.WriteProgram("systemctl", "#!/bin/bash\necho 'version 252'\n");
  const TempDir later;
  later.WriteProgram("systemctl", "#!/bin/bash\necho 'systemd 252'\n");
  EXPECT_EQ(SystemdVersionIn(empty.path()), std::nullopt);
  EXPECT_EQ(SystemdVersionIn(""), std::nullopt);
  // A systemctl that fails is the one sudo would run: a later one is not asked.
  EXPECT_EQ(SystemdVersionIn(failing.path() + ":" + later.path()), std::nullopt);
  // An unreadable answer ends the search too, so the 252 of the later folder is not returned.
  EXPECT_EQ(SystemdVersionIn(odd.path() + ":" + later.path()), std::nullopt);
}

}  // namespace
}  // namespace host
