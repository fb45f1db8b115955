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
    const ParseOutcome outcome = f.flags.Parse(c.args);
    EXPECT_EQ(outcome.kind, ParseOutcome::kDone) << Label(c.args);
    EXPECT_TRUE(outcome.ok()) << Label(c.args);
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
    const ParseOutcome outcome = f.flags.Parse(args);
    EXPECT_EQ(outcome.kind, ParseOutcome::kHelp) << Label(args);
    EXPECT_FALSE(outcome.ok()) << Label(args);
    EXPECT_EQ(f.flags.SetCount(), 0) << Label(args);
  }
}

// Command lines that are rejected, with the message that says why.
struct RejectCase {
  std::vector<std::string> args;
  std::string message;
  ParseOutcome::Fault fault;
  std::string arg, name;  // the argument at fault and the name in it
};

TEST(FlagSet, RejectionTable) {
  using F = ParseOutcome;
  const RejectCase cases[] = {
      {{"-bogus", "-h"}, "flag provided but not defined: -bogus", F::kUndefined, "-bogus", "bogus"},
      {{"-Name", "x"}, "flag provided but not defined: -Name", F::kUndefined, "-Name", "Name"},
      {{"-bogus=1"}, "flag provided but not defined: -bogus", F::kUndefined, "-bogus=1", "bogus"},
      {{"---name", "x"}, "bad flag syntax: ---name", F::kBadSyntax, "---name", ""},
      {{"-=x"}, "bad flag syntax: -=x", F::kBadSyntax, "-=x", ""},
      {{"--=x"}, "bad flag syntax: --=x", F::kBadSyntax, "--=x", ""},
      {{"-name"}, "flag needs an argument: -name", F::kNoValue, "-name", "name"},
      {{"-name", "a", "-count"}, "flag needs an argument: -count", F::kNoValue, "-count", "count"},
      {{"-count="},
       R"(invalid value "" for flag -count: parse error)",
       F::kValueRefused,
       "-count=",
       "count"},
      {{"-count", "08"},
       R"(invalid value "08" for flag -count: parse error)",
       F::kValueRefused,
       "-count",
       "count"},
      {{"-count", "5 "},
       R"(invalid value "5 " for flag -count: parse error)",
       F::kValueRefused,
       "-count",
       "count"},
      {{"-count", "\t\"\x01\xff"},
       R"(invalid value "\t\"\x01\xff" for flag -count: parse error)",
       F::kValueRefused,
       "-count",
       "count"},
      {{"-count", "12345678901234567890"},
       R"(invalid value "12345678901234567890" for flag -count: value out of range)",
       F::kValueRefused,
       "-count",
       "count"},
  };
  for (const RejectCase& c : cases) {
    Fixture f;
    const ParseOutcome outcome = f.flags.Parse(c.args);
    EXPECT_EQ(outcome.kind, ParseOutcome::kRejected) << Label(c.args);
    EXPECT_FALSE(outcome.ok()) << Label(c.args);
    EXPECT_EQ(outcome.message, c.message) << Label(c.args);
    EXPECT_EQ(outcome.fault, c.fault) << Label(c.args);
    EXPECT_EQ(outcome.arg, c.arg) << Label(c.args);
    EXPECT_EQ(outcome.name, c.name) << Label(c.args);
    EXPECT_EQ(f.count, 1) << Label(c.args);  // a rejected value is never stored
  }
}

// A set with a switch, an option given any number of times, and one whose
// value may be left out; the functions note what they were given, and
// refuse "bad".
struct Taken {
  FlagSet flags;
  bool verbose = true;
  std::vector<std::string> added;
  std::vector<std::string> every;  // "(none)" for no value
  Taken() {
    flags.BoolVar(&verbose, "verbose", "say more");
    flags.Func("add", "add one", [this](const std::string& value) -> errors::Status {
      if (value == "bad") return errors::Error{"no bad additions"};
      added.push_back(value);
      return {};
    });
    flags.OptionalFunc("every", "how often",
                       [this](const std::optional<std::string>& value) -> errors::Status {
                         if (value == "bad") return errors::Error{"no bad intervals"};
                         every.push_back(value.value_or("(none)"));
                         return {};
                       });
  }
};

struct TakeCase {
  std::vector<std::string> args;
  bool verbose;
  std::vector<std::string> added, every;
  int set;
  size_t next;  // the first argument not read
};

TEST(FlagSet, SwitchesAndFunctionsTable) {
  const TakeCase cases[] = {
      {{}, false, {}, {}, 0, 0},
      {{"-verbose"}, true, {}, {}, 1, 1},
      {{"--verbose", "-verbose"}, true, {}, {}, 1, 2},
      // A switch takes no argument after it.
      {{"-verbose", "yes"}, true, {}, {}, 1, 1},
      // Each value in turn, the next argument whatever it looks like.
      {{"-add", "a", "--add=b", "-add", "-verbose"}, false, {"a", "b", "-verbose"}, {}, 1, 5},
      {{"-add="}, false, {""}, {}, 1, 1},
      // An optional value: after "=", or the next argument unless it is
      // an option; the empty argument is one.
      {{"-every"}, false, {}, {"(none)"}, 1, 1},
      {{"-every", "5"}, false, {}, {"5"}, 1, 2},
      {{"-every=5", "6"}, false, {}, {"5"}, 1, 1},
      {{"-every="}, false, {}, {""}, 1, 1},
      {{"-every", ""}, false, {}, {""}, 1, 2},
      {{"-every", "-verbose"}, true, {}, {"(none)"}, 2, 2},
      {{"-every", "--", "x"}, false, {}, {"(none)"}, 1, 1},
      {{"-every", "-", "x"}, false, {}, {"(none)"}, 1, 1},
      {{"-every", "a", "b"}, false, {}, {"a"}, 1, 2},
      {{"-every", "-every", "3"}, false, {}, {"(none)", "3"}, 1, 3},
      // Where reading stops.
      {{"-verbose", "word", "-add", "a"}, true, {}, {}, 1, 1},
      {{"-verbose", "--", "-add", "a"}, true, {}, {}, 1, 1},
  };
  for (const TakeCase& c : cases) {
    Taken t;
    const ParseOutcome outcome = t.flags.Parse(c.args);
    EXPECT_TRUE(outcome.ok()) << Label(c.args) << outcome.message;
    EXPECT_EQ(t.verbose, c.verbose) << Label(c.args);
    EXPECT_EQ(t.added, c.added) << Label(c.args);
    EXPECT_EQ(t.every, c.every) << Label(c.args);
    EXPECT_EQ(t.flags.SetCount(), c.set) << Label(c.args);
    EXPECT_EQ(outcome.next, c.next) << Label(c.args);
  }
}

TEST(FlagSet, SwitchesAndFunctionsRejectionTable) {
  using F = ParseOutcome;
  const RejectCase cases[] = {
      {{"-verbose=1"}, "flag takes no value: -verbose", F::kValueGiven, "-verbose=1", "verbose"},
      {{"--verbose="}, "flag takes no value: -verbose", F::kValueGiven, "--verbose=", "verbose"},
      {{"-add"}, "flag needs an argument: -add", F::kNoValue, "-add", "add"},
      // The function's own text, as it is.
      {{"-add", "bad"}, "no bad additions", F::kValueRefused, "-add", "add"},
      {{"--every=bad"}, "no bad intervals", F::kValueRefused, "--every=bad", "every"},
      {{"-every", "bad"}, "no bad intervals", F::kValueRefused, "-every", "every"},
  };
  for (const RejectCase& c : cases) {
    Taken t;
    const ParseOutcome outcome = t.flags.Parse(c.args);
    EXPECT_EQ(outcome.kind, ParseOutcome::kRejected) << Label(c.args);
    EXPECT_EQ(outcome.message, c.message) << Label(c.args);
    EXPECT_EQ(outcome.fault, c.fault) << Label(c.args);
    EXPECT_EQ(outcome.arg, c.arg) << Label(c.args);
    EXPECT_EQ(outcome.name, c.name) << Label(c.args);
    EXPECT_FALSE(t.verbose) << Label(c.args);
  }
}

// Reading stops at the first refused value: what came before stays taken,
// nothing after is read.
TEST(FlagSet, ARefusedValueStopsReading) {
  Taken t;
  EXPECT_EQ(t.flags.Parse({"-add", "a", "-add", "bad", "-add", "c", "-verbose"}).fault,
            ParseOutcome::kValueRefused);
  EXPECT_EQ(t.added, std::vector<std::string>{"a"});
  EXPECT_FALSE(t.verbose);
}

// A program that names an option "h" or "help" has it as any other: help
// is then the program's to give, and reading goes on after it.
TEST(FlagSet, HelpOfTheProgramsOwn) {
  FlagSet flags;
  bool help = false;
  flags.BoolVar(&help, "h", "help");
  flags.BoolVar(&help, "help", "help");
  const ParseOutcome read = flags.Parse({"-h", "--help"});
  EXPECT_TRUE(read.ok());
  EXPECT_TRUE(help);
  EXPECT_EQ(flags.Parse({"--help", "-bogus"}).fault, ParseOutcome::kUndefined);
  EXPECT_EQ(flags.Parse({"--help=1"}).fault, ParseOutcome::kValueGiven);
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

// A switch shows no kind, the functions' options "value" and "[value]".
TEST(FlagSet, ListingOfSwitchesAndFunctions) {
  Taken t;
  EXPECT_EQ(t.flags.Listing(),
            "  -add value\n    \tadd one\n"
            "  -every [value]\n    \thow often\n"
            "  -verbose\n    \tsay more\n");
}

TEST(FlagSet, UsageNamesTheProgramAsInvoked) {
  Fixture f;
  EXPECT_EQ(f.flags.Usage("./bin/tool %s"), "Usage of ./bin/tool %s:\n" + kFixtureListing);
}

}  // namespace
}  // namespace flag
