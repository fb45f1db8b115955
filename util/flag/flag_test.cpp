#include "util/flag/flag.h"

#include <gtest/gtest.h>

#include "testing/subprocess.h"

namespace flag {
namespace {

using testing_support::Label;

// A small set with one option of each kind.
struct Fixture {
  FlagSet flags;
  std::string mode;
  std::string name;
  int64_t count = 0;
  Fixture() {
    flags.StringVar(&mode, "mode", "fast", "how to run");
    flags.StringVar(&name, "name", "", "what to call it");
    flags.Int64Var(&count, "count", 1, "how many");
  }
};

// Command lines that are read to their end, or to where reading stops.
struct AssignCase {
  std::vector<std::string> args;
  std::string mode, name;
  int64_t count;
  int set;
};

TEST(FlagSet, AssignmentTable) {
  const AssignCase cases[] = {
      {{}, "fast", "", 1, 0},
      {{"-name", "x"}, "fast", "x", 1, 1},
      {{"--name", "x"}, "fast", "x", 1, 1},
      {{"-name=x"}, "fast", "x", 1, 1},
      {{"--name=x"}, "fast", "x", 1, 1},
      {{"-name=a=b"}, "fast", "a=b", 1, 1},
      {{"-name="}, "fast", "", 1, 1},
      {{"-name", ""}, "fast", "", 1, 1},
      {{"-mode", "fast"}, "fast", "", 1, 1},  // the default still counts
      {{"-name", "1", "-name", "2", "-name", "3"}, "fast", "3", 1, 1},
      {{"-name", "-mode", "x"}, "fast", "-mode", 1, 1},
      {{"-name", "--"}, "fast", "--", 1, 1},
      {{"-name", "a", "word", "-mode", "slow"}, "fast", "a", 1, 1},
      {{"-name", "a", "-", "-mode", "slow"}, "fast", "a", 1, 1},
      {{"-name", "a", "", "-mode", "slow"}, "fast", "a", 1, 1},
      {{"-name", "a", "--", "-mode", "slow"}, "fast", "a", 1, 1},
      {{"-count", "010", "-mode", "m", "-name", "n"}, "m", "n", 8, 3},
      {{"-count=0x10"}, "fast", "", 16, 1},
      {{"-count", "-3"}, "fast", "", -3, 1},
  };
  for (const AssignCase& c : cases) {
    Fixture f;
    ParseOutcome outcome = f.flags.Parse(c.args);
    EXPECT_EQ(outcome.kind, ParseOutcome::kDone) << Label(c.args);
    EXPECT_EQ(f.mode, c.mode) << Label(c.args);
    EXPECT_EQ(f.name, c.name) << Label(c.args);
    EXPECT_EQ(f.count, c.count) << Label(c.args);
    EXPECT_EQ(f.flags.SetCount(), c.set) << Label(c.args);
  }
}

TEST(FlagSet, HelpStopsReadingAtOnce) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--help=1", "-bogus"}, {"-help", "-count", "x"}}) {
    Fixture f;
    EXPECT_EQ(f.flags.Parse(args).kind, ParseOutcome::kHelp) << Label(args);
    EXPECT_EQ(f.flags.SetCount(), 0) << Label(args);
  }
}

// Command lines that are rejected, with the message that says why.
struct RejectCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(FlagSet, RejectionTable) {
  const RejectCase cases[] = {
      {{"-bogus", "-h"}, "flag provided but not defined: -bogus"},
      {{"-Name", "x"}, "flag provided but not defined: -Name"},
      {{"-bogus=1"}, "flag provided but not defined: -bogus"},
      {{"---name", "x"}, "bad flag syntax: ---name"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-name"}, "flag needs an argument: -name"},
      {{"-name", "a", "-count"}, "flag needs an argument: -count"},
      {{"-count="}, R"(invalid value "" for flag -count: parse error)"},
      {{"-count", "08"}, R"(invalid value "08" for flag -count: parse error)"},
      {{"-count", "5 "}, R"(invalid value "5 " for flag -count: parse error)"},
      {{"-count", "\t\"\x01\xff"}, R"(invalid value "\t\"\x01\xff" for flag -count: parse error)"},
      {{"-count", "12345678901234567890"},
       R"(invalid value "12345678901234567890" for flag -count: value out of range)"},
  };
  for (const RejectCase& c : cases) {
    Fixture f;
    ParseOutcome outcome = f.flags.Parse(c.args);
    EXPECT_EQ(outcome.kind, ParseOutcome::kRejected) << Label(c.args);
    EXPECT_EQ(outcome.message, c.message) << Label(c.args);
    EXPECT_EQ(f.count, 1) << Label(c.args);  // a rejected value is never stored
  }
}

// The fixture's listing, byte for byte.
const std::string kFixtureListing =
    "  -count int\n"
    "    \thow many (default 1)\n"
    "  -mode string\n"
    "    \thow to run (default \"fast\")\n"
    "  -name string\n"
    "    \twhat to call it\n";

TEST(FlagSet, ListingIsSortedWithDefaultsOnlyWhereTheyDiffer) {
  Fixture f;
  EXPECT_EQ(f.flags.Listing(), kFixtureListing);
}

TEST(FlagSet, ListingQuotesDefaultsAndHidesZero) {
  FlagSet flags;
  std::string text;
  int64_t zero = 0;
  int64_t negative = 0;
  flags.StringVar(&text, "b", "say \"hi\"\n", "text");
  flags.Int64Var(&zero, "a", 0, "zero");
  flags.Int64Var(&negative, "Z", -2, "neg");
  EXPECT_EQ(flags.Listing(),
            "  -Z int\n    \tneg (default -2)\n"
            "  -a int\n    \tzero\n"
            "  -b string\n    \ttext (default \"say \\\"hi\\\"\\n\")\n");
}

TEST(FlagSet, UsageNamesTheProgramAsInvoked) {
  Fixture f;
  EXPECT_EQ(f.flags.Usage("./bin/tool %s"), "Usage of ./bin/tool %s:\n" + kFixtureListing);
}

}  // namespace
}  // namespace flag
