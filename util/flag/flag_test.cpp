#include "util/flag/flag.h"

#include <gtest/gtest.h>

namespace flag {
namespace {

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

struct ParseCase {
  std::vector<std::string> args;
  ParseOutcome::Kind kind;
  std::string message;
  std::string mode, name;
  int64_t count;
  int set;
};

TEST(FlagSet, ParseTable) {
  using K = ParseOutcome;
  const ParseCase cases[] = {
      {{}, K::kDone, "", "fast", "", 1, 0},
      {{"-name", "x"}, K::kDone, "", "fast", "x", 1, 1},
      {{"--name", "x"}, K::kDone, "", "fast", "x", 1, 1},
      {{"-name=x"}, K::kDone, "", "fast", "x", 1, 1},
      {{"--name=x"}, K::kDone, "", "fast", "x", 1, 1},
      {{"-name=a=b"}, K::kDone, "", "fast", "a=b", 1, 1},
      {{"-name="}, K::kDone, "", "fast", "", 1, 1},
      {{"-name", ""}, K::kDone, "", "fast", "", 1, 1},
      {{"-mode", "fast"}, K::kDone, "", "fast", "", 1, 1},  // the default still counts
      {{"-name", "1", "-name", "2", "-name", "3"}, K::kDone, "", "fast", "3", 1, 1},
      {{"-name", "-mode", "x"}, K::kDone, "", "fast", "-mode", 1, 1},
      {{"-name", "--"}, K::kDone, "", "fast", "--", 1, 1},
      {{"-name", "a", "word", "-mode", "slow"}, K::kDone, "", "fast", "a", 1, 1},
      {{"-name", "a", "-", "-mode", "slow"}, K::kDone, "", "fast", "a", 1, 1},
      {{"-name", "a", "", "-mode", "slow"}, K::kDone, "", "fast", "a", 1, 1},
      {{"-name", "a", "--", "-mode", "slow"}, K::kDone, "", "fast", "a", 1, 1},
      {{"-count", "010", "-mode", "m", "-name", "n"}, K::kDone, "", "m", "n", 8, 3},
      {{"-count=0x10"}, K::kDone, "", "fast", "", 16, 1},
      {{"-count", "-3"}, K::kDone, "", "fast", "", -3, 1},
      {{"-h"}, K::kHelp, "", "fast", "", 1, 0},
      {{"--help=1", "-bogus"}, K::kHelp, "", "fast", "", 1, 0},
      {{"-bogus", "-h"}, K::kRejected, "flag provided but not defined: -bogus", "fast", "", 1, 0},
      {{"-Name", "x"}, K::kRejected, "flag provided but not defined: -Name", "fast", "", 1, 0},
      {{"-bogus=1"}, K::kRejected, "flag provided but not defined: -bogus", "fast", "", 1, 0},
      {{"---name", "x"}, K::kRejected, "bad flag syntax: ---name", "fast", "", 1, 0},
      {{"-=x"}, K::kRejected, "bad flag syntax: -=x", "fast", "", 1, 0},
      {{"--=x"}, K::kRejected, "bad flag syntax: --=x", "fast", "", 1, 0},
      {{"-name"}, K::kRejected, "flag needs an argument: -name", "fast", "", 1, 0},
      {{"-name", "a", "-count"}, K::kRejected, "flag needs an argument: -count", "fast", "a", 1, 1},
      {{"-count="},
       K::kRejected,
       R"(invalid value "" for flag -count: parse error)",
       "fast",
       "",
       1,
       0},
      {{"-count", "08"},
       K::kRejected,
       R"(invalid value "08" for flag -count: parse error)",
       "fast",
       "",
       1,
       0},
      {{"-count", "5 "},
       K::kRejected,
       R"(invalid value "5 " for flag -count: parse error)",
       "fast",
       "",
       1,
       0},
      {{"-count", "\t\"\x01\xff"},
       K::kRejected,
       R"(invalid value "\t\"\x01\xff" for flag -count: parse error)",
       "fast",
       "",
       1,
       0},
      {{"-count", "12345678901234567890"},
       K::kRejected,
       R"(invalid value "12345678901234567890" for flag -count: value out of range)",
       "fast",
       "",
       1,
       0},
  };
  for (const ParseCase& c : cases) {
    Fixture f;
    ParseOutcome outcome = f.flags.Parse(c.args);
    std::string shown;
    for (const auto& a : c.args)
      shown += "[" + a + "]";
    EXPECT_EQ(outcome.kind, c.kind) << shown;
    EXPECT_EQ(outcome.message, c.message) << shown;
    EXPECT_EQ(f.mode, c.mode) << shown;
    EXPECT_EQ(f.name, c.name) << shown;
    EXPECT_EQ(f.count, c.count) << shown;
    EXPECT_EQ(f.flags.SetCount(), c.set) << shown;
  }
}

TEST(FlagSet, ListingIsSortedWithDefaultsOnlyWhereTheyDiffer) {
  Fixture f;
  EXPECT_EQ(f.flags.Listing(),
            "  -count int\n"
            "    \thow many (default 1)\n"
            "  -mode string\n"
            "    \thow to run (default \"fast\")\n"
            "  -name string\n"
            "    \twhat to call it\n");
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
  EXPECT_EQ(f.flags.Usage("./bin/tool %s"), "Usage of ./bin/tool %s:\n" + f.flags.Listing());
}

}  // namespace
}  // namespace flag
