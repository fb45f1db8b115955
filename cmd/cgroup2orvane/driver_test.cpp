#include "cmd/cgroup2orvane/driver.h"

#include <gtest/gtest.h>

#include "testing/scratch_group.h"
#include "testing/subprocess.h"
#include "testing/tool_listing.h"
#include "util/cgroup/cgroup_operate.h"

namespace orvane {
namespace {

const std::string& kListing = testing_support::kToolListing;

const std::string kUsage = "Usage of prog:\n" + kListing;

struct DriverCase {
  std::vector<std::string> args;  // after argument zero
  int status;
  std::string err;
};

TEST(Run, CommandLineTable) {
  // Port 61003 has no group: "delete" of it succeeds without a command.
  testing_support::ScratchGroup absent(61003);
  const DriverCase cases[] = {
      {{}, 1, kListing},
      {{"-port", "80", "-action", "delete"}, 1, kListing},
      {{"-port", "1", "-port", "2", "-port", "3"}, 1, kListing},
      {{"-port", "80", "extra", "-action", "add", "-cpu_nums", "2"}, 1, kListing},
      {{"-h"}, 0, kUsage},
      {{"-help", "-bogus", "-cpu_nums", "x"}, 0, kUsage},
      {{"--h=1"}, 0, kUsage},
      {{"-bogus", "-h"}, 2, "flag provided but not defined: -bogus\n" + kUsage},
      {{"-Port", "80"}, 2, "flag provided but not defined: -Port\n" + kUsage},
      {{"---port", "80"}, 2, "bad flag syntax: ---port\n" + kUsage},
      {{"-=80"}, 2, "bad flag syntax: -=80\n" + kUsage},
      {{"-port", "80", "-action"}, 2, "flag needs an argument: -action\n" + kUsage},
      {{"-cpu_nums="}, 2, "invalid value \"\" for flag -cpu_nums: parse error\n" + kUsage},
      {{"-cpu_nums", "1_"}, 2, "invalid value \"1_\" for flag -cpu_nums: parse error\n" + kUsage},
      {{"-cpu_nums", "99999999999999999999"},
       2,
       "invalid value \"99999999999999999999\" for flag -cpu_nums: value out of range\n" + kUsage},
      {{"-cpu_nums", "92233720368548", "-port", "80", "-action", "add"},
       1,
       "-cpu_nums is too large: at most 92233720368547\n"},
      {{"-port", "61003", "-action", "delete", "-resource_type", "cpu"}, 0, ""},
      {{"--port=61003", "-action=delete", "-cpu_nums", "92233720368547"}, 0, ""},
      {{"-port", "61003", "-action", "delete", "-resource_type", "memory"},
       1,
       "resource controller not support\n"},
      {{"-port", "80a", "-action", "delete", "-resource_type", "cpu"},
       1,
       "-port may hold only the digits 0 to 9\n"},
      {{"-port", "8 0", "-action", "delete", "-resource_type", "memory"},
       1,
       "resource controller not support\n"},
      {{"-port", "61003", "-action", "delete", "-pidFile", "/nonexistent"}, 0, ""},
      {{"-port", "80", "-action", "add", "-pidFile", ""},
       1,
       "open pid file faild: open : no such file or directory"},
      {{"-port", "80", "-action", "Delete", "-resource_type", "memory"},
       1,
       "open pid file faild: open : no such file or directory"},
  };
  for (const DriverCase& c : cases) {
    std::vector<std::string> args = {"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    syserr::StringOutput err;
    std::string shown;
    for (const auto& a : c.args)
      shown += "[" + a + "]";
    EXPECT_EQ(orvane::Run(args, err), c.status) << shown;
    EXPECT_EQ(err.text, c.err) << shown;
  }
}

TEST(Run, ProgramNameIsShownAsInvoked) {
  syserr::StringOutput err;
  EXPECT_EQ(orvane::Run({"./odd %s name", "-help"}, err), 0);
  EXPECT_EQ(err.text, "Usage of ./odd %s name:\n" + kListing);
}

TEST(Run, ChecksAfterThePidFileInOrder) {
  testing_support::TempDir dir;
  const std::string good = dir.Write("self.pid", std::to_string(getpid()) + "\n");
  const DriverCase cases[] = {
      {{"-pidFile", good, "-action", "ADD", "-resource_type", "memory", "-port", "x"},
       1,
       "resource controller not support\n"},
      {{"-pidFile", good, "-action", "ADD", "-port", "x"},
       1,
       "-port may hold only the digits 0 to 9\n"},
      {{"-pidFile", good, "-action", "add ", "-port", "80"},
       1,
       "-action need to be specified, add or delete\n"},
      {{"-pidFile", good, "-port", "80", "-cpu_nums", "3"},
       1,
       "-action need to be specified, add or delete\n"},
  };
  for (const DriverCase& c : cases) {
    std::vector<std::string> args = {"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    syserr::StringOutput err;
    EXPECT_EQ(orvane::Run(args, err), c.status) << c.err;
    EXPECT_EQ(err.text, c.err);
  }
}

TEST(ParseControlMode, OnlyExactlyQuotaIsQuotaMode) {
  EXPECT_EQ(parseControlMode("quota"), cgroup::TypeCPUQuotaMode);
  for (const char* text : {"share", "Quota", "quota ", "", "QUOTA", "quotas"}) {
    EXPECT_EQ(parseControlMode(text), cgroup::TypeCPUShareMode) << text;
  }
}

}  // namespace
}  // namespace orvane
