// The sudoers writer's own parts: its command line and refusals, what it
// settles from the host, the alias names, the umbrella alias, the split of
// long regular expressions, and the whole file against the shipped example.
// What the files allow is asked of the real sudo in dist/sudoers_test.cpp.
#include <gtest/gtest.h>
#include <linux/magic.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/cgroup2orvane-sudoers/driver.h"
#include "cmd/cgroup2orvane-sudoers/drop_in.h"
#include "cmd/cgroup2orvane-sudoers/options.h"
#include "cmd/cgroup2orvane-sudoers/request.h"

namespace sudoers {
namespace {

using Args = std::vector<std::string>;

// ParseOptions only splits the command line and judges no value: an empty account or a port named
// "--install" parses here, and the rules on values are left to CheckValues.
TEST(ParseOptions, TakesEachFormOfTheCommandLine) {
  struct Case {
    Args args;
    std::string account;
    Args ports;
    Args units;
    // Kept optional because a layout given as "" is not the same as none given: Settle looks "" up
    // among the layouts and refuses it, while nullopt makes it ask the host. The sudo version has
    // no such difference, since an empty one means asking "sudo -V".
    std::optional<std::string> layout;
    std::string sudo_version;
    bool install;
  };
  // An option that needs a value takes the next argument whatever it looks like, so in the last
  // case "--install" is a port and install stays false. Both spellings of an empty port count, and
  // repeats stay: "--port=8080", "--port" with "" and "--port=" give three entries. Dropping
  // repeats is Settle's work.
  const Case cases[] = {
      {{"--account", "orvane"}, "orvane", {}, {}, std::nullopt, "", false},
      {{"--account=orvane", "--port=8080", "--port", "", "--port=", "--unit", "a.service",
        "--layout=all", "--sudo-version", "1.9.5", "--install"},
       "orvane",
       {"8080", "", ""},
       {"a.service"},
       "all",
       "1.9.5",
       true},
      // The last of a value wins; a value may hold "=" or look like an option.
      {{"--account", "a", "--account=b=c", "--layout", "v1", "--layout=", "--sudo-version", "-h"},
       "b=c",
       {},
       {},
       "",
       "-h",
       false},
      {{"--account=", "--port", "--install"}, "", {"--install"}, {}, std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const errors::Result<Options> parsed = ParseOptions(c.args);
    // ASSERT leaves the test here on a refusal, so value() below is not read from a result that
    // holds an error.
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    const Options& options = parsed.value();
    EXPECT_EQ(options.account, c.account);
    EXPECT_EQ(options.ports, c.ports);
    EXPECT_EQ(options.units, c.units);
    EXPECT_EQ(options.layout, c.layout);
    EXPECT_EQ(options.sudo_version, c.sudo_version);
    EXPECT_EQ(options.install, c.install);
    EXPECT_FALSE(options.help);
  }
}

// Help is asked for by -h or --help before anything malformed, whatever
// follows; anything malformed before it is refused first.
TEST(ParseOptions, HelpOrTheFirstMalformedArgument) {
  struct Case {
    Args args;
    std::string why;  // empty: help
  };
  // The missing account is found only after all arguments are read, which is why "-h" without an
  // account is still help. In the third case "-h" ends the parse before the "--account" that lacks
  // its value. "--install" and "-h" take no value, so with "=1" the whole argument is unknown.
  const Case cases[] = {
      {{"-h"}, ""},
      {{"--help", "--frobnicate"}, ""},
      {{"--port", "x", "-h", "--account"}, ""},
      {{}, "--account is required"},
      {{"--port", "1"}, "--account is required"},
      {{"--frobnicate", "-h"}, "unknown argument \"--frobnicate\""},
      {{"--account", "a", "--install=1"}, "unknown argument \"--install=1\""},
      {{"-h=1"}, "unknown argument \"-h=1\""},
      {{"-account", "a"}, "unknown argument \"-account\""},
      {{"--account", "a", "extra"}, "unknown argument \"extra\""},
      {{"--account"}, "--account needs a value"},
      {{"--account", "a", "--layout"}, "--layout needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const errors::Result<Options> parsed = ParseOptions(c.args);
    if (c.why.empty()) {
      ASSERT_TRUE(parsed.ok()) << parsed.error().text;
      EXPECT_TRUE(parsed.value().help);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().text, c.why);
    }
  }
}

// The messages are compared whole, so a change to the wording or to the order of the checks shows
// up here. The order is root for --install, then the account, the ports and the units.
TEST(CheckValues, RefusesWhatTheDropInCannotHold) {
  const std::string account_rule =
      "an account name here is a lower-case letter or \"_\", then lower-case letters, digits, "
      "\"_\" or \"-\", at most 32 in all";
  const std::string unit_rule =
      "not one service's own name (NAME.service: letters, digits and \"_ @ : -\" in parts joined "
      "by single dots, not beginning or ending with \"-\" or \"@\")";
  struct Case {
    Options options;
    bool root;
    std::string why;  // empty: taken
  };
  // The account's length is tried on both sides of its limit, 32 letters taken and 33 refused. The
  // empty port is a valid one. A comma must not pass in an account, since sudoers separates the
  // users of a list with it and "orvane,root" would name two. "getty@.service" is a template and
  // no single service, so it falls under the rule on a part's end.
  const Case cases[] = {
      {{.account = "orvane", .ports = {"8080", ""}, .units = {"a-b@c:d_e.f.service"}}, false, ""},
      {{.account = "_a-0_"}, false, ""},
      {{.account = std::string(32, 'a')}, false, ""},
      {{.account = "orvane", .install = true}, true, ""},
      // Not root comes first, whatever else is wrong.
      {{.account = "A", .ports = {"x"}, .install = true},
       false,
       "--install writes into /etc/sudoers.d, which only root may: run it as root"},
      {{.account = std::string(33, 'a')},
       false,
       "--account \"" + std::string(33, 'a') + "\": " + account_rule},
      {{.account = ""}, false, "--account \"\": " + account_rule},
      {{.account = "0a"}, false, "--account \"0a\": " + account_rule},
      {{.account = "a.b", .ports = {"x"}}, false, "--account \"a.b\": " + account_rule},
      {{.account = "orvane,root"}, false, "--account \"orvane,root\": " + account_rule},
      // The first refused port, before any unit.
      {{.account = "a", .ports = {"1", " 80", "x"}, .units = {"-.service"}},
       false,
       "--port \" 80\": a port is digits only (the tool refuses any other)"},
      {{.account = "a", .units = {"a.service", "getty@.service"}},
       false,
       "--unit \"getty@.service\": " + unit_rule},
      {{.account = "a", .units = {"app.socket"}}, false, "--unit \"app.socket\": " + unit_rule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.account);
    const errors::Status checked = CheckValues(c.options, c.root);
    // A taken case reads as the empty string, so one comparison covers both outcomes and a failure
    // prints the unexpected reason.
    EXPECT_EQ(checked.ok() ? "" : checked.error().text, c.why);
  }
}

// These numbers decide the form of the patterns, since Settle compares them with kRegexSudo.
// "1.9.10" is 1 * 1000000 + 9 * 1000 + 10 = 1009010, the first number that gets regular
// expressions.
TEST(VersionNumber, CountsAsTheFormsNeedIt) {
  struct Case {
    std::string version;
    std::optional<int64_t> number;
  };
  // A missing patch counts as 0 and "p2" adds nothing, so "1.9p2" is 1009000. "1.9." is refused
  // because the last dot has no digits after it and stays in the rest, which must end up empty;
  // "1.9p" because a "p" needs digits. The count that wraps to a negative number is below
  // kRegexSudo and so would mean wildcards.
  const Case cases[] = {
      {"1.9.10", 1009010},
      {"1.9.13p3", 1009013},
      {"1.9", 1009000},
      {"1.9p2", 1009000},
      {"01.009.010", 1009010},
      {"2.0", 2000000},
      // As a 64-bit count that wraps: 2^64 + 1 is 1.
      {"18446744073709551617.9.10", 1009010},
      {"99999999999999999999.0", -2537764290116403776},
      {"1", std::nullopt},
      {"1.", std::nullopt},
      {"1.9.", std::nullopt},
      {"1.9.13.1", std::nullopt},
      {"1.9p", std::nullopt},
      {"1.9.x", std::nullopt},
      {" 1.9", std::nullopt},
      {"nine", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const errors::Result<int64_t> number = VersionNumber(c.version);
    if (c.number) {
      ASSERT_TRUE(number.ok()) << c.version;
      EXPECT_EQ(number.value(), *c.number) << c.version;
    } else {
      ASSERT_FALSE(number.ok()) << c.version;
      EXPECT_EQ(number.error().text,
                "--sudo-version \"" + c.version + "\": not a version X.Y or X.Y.Z");
    }
  }
}

TEST(VersionOfSudo, TheVersionOfTheFirstLine) {
  struct Case {
    std::string line;
    std::string version;  // empty: refused
  };
  const Case cases[] = {
      {"Sudo version 1.9.13p3", "1.9.13"},
      {"Sudo version 1.8.31", "1.8.31"},
      {"Sudo version 1.9 and more", "1.9"},
      {"Sudo version 1.9.", "1.9"},
      {"Sudo version 1.9.13.4", "1.9.13"},
      {"Sudo version 1.", ""},
      {"sudo version 1.9.13", ""},
      {" Sudo version 1.9.13", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const errors::Result<std::string> version = VersionOfSudo(c.line);
    if (!c.version.empty()) {
      ASSERT_TRUE(version.ok()) << c.line;
      EXPECT_EQ(version.value(), c.version);
    } else {
      ASSERT_FALSE(version.ok()) << c.line;
      EXPECT_EQ(version.error().text, "cannot read sudo's version from \"sudo -V\" (\"" + c.line +
                                          "\"): give --sudo-version");
    }
  }
}

// A host whose facts fail the test when they are asked for.
HostFacts Unasked() {
  // Tests replace just the facts their case may ask for. The others stay as they are here, which
  // proves that a value from the command line keeps Settle from asking the host.
  return {
      .root = true,
      .cgroup_fs_type = []() -> errors::Result<int64_t> {
        // ADD_FAILURE records the failure without ending the test, so each of these functions must
        // still return something.
        ADD_FAILURE() << "the layout was asked of the host";
        return errors::Error{"unasked"};
      },
      .systemd =
          [] {
            ADD_FAILURE() << "systemd was asked of the host";
            return false;
          },
      .sudo_first_line =
          [] {
            ADD_FAILURE() << "sudo -V was run";
            return std::string();
          },
  };
}

TEST(Settle, TheHostsLayoutUnlessOneIsNamed) {
  struct Case {
    errors::Result<int64_t> fs_type;
    bool systemd;
    std::string want;  // the layout, or the refusal
  };
  // Any file system other than cgroup2 counts as v1, with tmpfs as the usual one, and systemd adds
  // the suffix to either name. The error of statfs itself does not reach the message, which names
  // the mount and the option to give instead.
  const Case cases[] = {
      {int64_t{CGROUP2_SUPER_MAGIC}, false, "unified"},
      {int64_t{CGROUP2_SUPER_MAGIC}, true, "unified-systemd"},
      {int64_t{TMPFS_MAGIC}, false, "v1"},
      {int64_t{TMPFS_MAGIC}, true, "v1-systemd"},
      {errors::Error{"statfs /sys/fs/cgroup: no such file or directory"}, false,
       "cannot read the file-system type of /sys/fs/cgroup, which tells the host's cgroup layout: "
       "give --layout"},
  };
  for (const Case& c : cases) {
    HostFacts host = Unasked();
    // These functions hold the case by reference, which is enough because Settle calls them before
    // it returns.
    host.cgroup_fs_type = [&] { return c.fs_type; };
    host.systemd = [&] { return c.systemd; };
    const errors::Result<Request> request =
        Settle({.account = "a", .sudo_version = "1.9.13"}, host);
    EXPECT_EQ(request.ok() ? std::string(request.value().layout->name) : request.error().text,
              c.want);
  }
  // Naming a layout must settle it without the host, for every entry of the table. "all" can be
  // had in this way only, since HostLayout never builds that name.
  for (const Layout& layout : Layouts()) {
    const errors::Result<Request> request = Settle(
        {.account = "a", .layout = std::string(layout.name), .sudo_version = "1.9.13"}, Unasked());
    ASSERT_TRUE(request.ok()) << layout.name;
    // The address is compared, not the name: a request points into the static table and owns no
    // layout of its own.
    EXPECT_EQ(request.value().layout, &layout);
  }
  const errors::Result<Request> refused =
      Settle({.account = "a", .layout = "v2", .sudo_version = "1.9.13"}, Unasked());
  ASSERT_FALSE(refused.ok());
  // The names come in the table's order, so a layout added or moved there changes this text and
  // the same refusal in the driver's test.
  EXPECT_EQ(refused.error().text,
            "--layout \"v2\": not one of v1, v1-systemd, unified, unified-systemd, all");
}

TEST(Settle, TheFormOfTheSudoAndWhatItsWildcardsTake) {
  using caps::Section;
  struct Case {
    Options options;
    std::string first_line;  // of "sudo -V", when no version is given
    // Each section is written as the number of its enumerator, in the order the request holds
    // them: 0 is kGroup, 1 kUnified, 2 kService, 3 kV1ServiceBurst and 4 kUnifiedServiceBurst.
    std::string want;        // the refusal, or the version, the form and the sections
  };
  // With wildcards "all" starts as 01234. Both bursts go, leaving 012, and without a unit the
  // service goes too, leaving 01. "unified-systemd" is 24, so without a unit nothing is left and
  // it is refused. The missing port is checked before that, which is why the case with a unit but
  // no port is refused for the port. An empty port counts as one given.
  const Case cases[] = {
      {{.layout = "all", .sudo_version = "1.9.10"}, "", "1.9.10 regex 01234"},
      {{.layout = "all"}, "Sudo version 1.9.13p3", "1.9.13 regex 01234"},
      {{.layout = "v1-systemd", .sudo_version = "1.9.13"}, "", "1.9.13 regex 023"},
      {{.layout = "unified-systemd", .sudo_version = "1.9.13"}, "", "1.9.13 regex 24"},
      {{.layout = "all"},
       "Sudo version 1.9.5p2",
       "sudo 1.9.5 matches with wildcards only, which cannot take any port: give each --port"},
      {{.layout = "all"},
       "",
       "cannot read sudo's version from \"sudo -V\" (\"\"): give --sudo-version"},
      {{.ports = {"1"}, .layout = "all", .sudo_version = "1.9.9"}, "", "1.9.9 wildcard 01"},
      {{.ports = {"1"}, .units = {"a.service"}, .layout = "all", .sudo_version = "1.9.9"},
       "",
       "1.9.9 wildcard 012"},
      {{.layout = "v1", .sudo_version = "1.9.9"},
       "",
       "sudo 1.9.9 matches with wildcards only, which cannot take any port: give each --port"},
      {{.units = {"a.service"}, .layout = "v1-systemd", .sudo_version = "1.9"},
       "",
       "sudo 1.9 matches with wildcards only, which cannot take any port: give each --port"},
      {{.ports = {""}, .layout = "unified-systemd", .sudo_version = "1.9.5"},
       "",
       "the unified-systemd layout caps services only, which the wildcards of sudo 1.9.5 cannot "
       "take any of: give each --unit"},
  };
  for (Case c : cases) {
    // Not from a literal: GCC's -O3 takes that copy for an overlapping one here.
    c.options.account.assign(1, 'a');
    HostFacts host = Unasked();
    // The function is replaced only when no version is given. In the other cases the one from
    // Unasked stays and fails the test if "sudo -V" is run.
    if (c.options.sudo_version.empty()) host.sudo_first_line = [&] { return c.first_line; };
    const errors::Result<Request> request = Settle(c.options, host);
    std::string got;
    if (!request.ok()) {
      got = request.error().text;
    } else {
      got = request.value().sudo_version;
      got += request.value().form == Form::kRegex ? " regex " : " wildcard ";
      for (Section section : request.value().sections)
        got += std::to_string(static_cast<int>(section));
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(Settle, EachPortAndUnitOnceInTheOrderGiven) {
  // 1.9.5 counts as 1009005 and so means wildcards, which need the port and the units given here.
  // The empty port is an item like any other: it keeps its second place and its repeat is dropped.
  const errors::Result<Request> request = Settle({.account = "a",
                                                  .ports = {"8080", "", "1", "8080", ""},
                                                  .units = {"b.service", "a.service", "b.service"},
                                                  .layout = "all",
                                                  .sudo_version = "1.9.5"},
                                                 Unasked());
  ASSERT_TRUE(request.ok()) << request.error().text;
  // The parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(request.value().given.ports, (Args{"8080", "", "1"}));
  EXPECT_EQ(request.value().given.units, (Args{"b.service", "a.service"}));
}

TEST(AliasAccount, NoTwoAccountsGiveOneName) {
  struct Case {
    std::string account;
    std::string alias;
  };
  // Letters become capitals, and "-" and "_" become "_" with their ASCII code in hex, 2D and 5F.
  // The "_" has to be escaped as well: left as it is, "a_2d" would give A_2D, the name that "a-"
  // already has.
  const Case cases[] = {
      {"orvane", "ORVANE"}, {"a-b", "A_2DB"},   {"a_b", "A_5FB"},
      {"a-", "A_2D"},       {"a_2d", "A_5F2D"}, {"_x9", "_5FX9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AliasAccount(c.account), c.alias) << c.account;
}

// A name goes on the line while the line stays within 90 columns, and on a
// line of its own, indented, once it would not.
TEST(UmbrellaAlias, WrapsBeforeTheNinetiethColumn) {
  const std::string a(20, 'A');
  struct Case {
    std::vector<std::string> granted;
    std::string want;
  };
  // In the fourth case the second line holds 2 + 54 + 2 + 32 = 90 columns and is full, so "D"
  // moves on. The ", \" that ends a wrapped line is not counted in the 90. A first name stays on
  // the first line even when it is too long by itself, as the last case shows.
  const Case cases[] = {
      {{a}, "Cmnd_Alias X = " + a},
      // "Cmnd_Alias X = " is 15 columns: 15 + 20 + 2 + 53 is 90.
      {{a, std::string(53, 'B')}, "Cmnd_Alias X = " + a + ", " + std::string(53, 'B')},
      {{a, std::string(54, 'B')}, "Cmnd_Alias X = " + a + ", \\\n  " + std::string(54, 'B')},
      {{a, std::string(54, 'B'), std::string(32, 'C'), "D"},
       "Cmnd_Alias X = " + a + ", \\\n  " + std::string(54, 'B') + ", " + std::string(32, 'C') +
           ", \\\n  D"},
      {{std::string(100, 'L'), "S"}, "Cmnd_Alias X = " + std::string(100, 'L') + ", \\\n  S"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UmbrellaAlias("X", c.granted), c.want);
}

// The units of the patterns of `line`, one string per pattern: the units in
// it, by their numbers.
std::vector<std::string> UnitsPerPattern(const std::vector<std::string>& patterns, size_t units,
                                         const std::string& stem) {
  std::vector<std::string> per_pattern;
  for (const std::string& pattern : patterns) {
    std::string numbers;
    for (size_t i = 0; i < units; ++i) {
      // The search includes the escaped dot that follows the number, as the regular expression
      // holds it. The numbers are joined without a separator, so the result reads clearly only for
      // fewer than ten units.
      if (pattern.find(stem + std::to_string(i) + "\\.service") != std::string::npos)
        numbers += std::to_string(i);
    }
    per_pattern.push_back(numbers);
  }
  return per_pattern;
}

// Past sudo's limit, the units are split over twice as many entries, then
// twice as many again, up to one each; no pattern is longer than the limit,
// and every unit is in one of each port's.
TEST(LinePatterns, LongAlternationsSplitUntilEachFits) {
  struct Case {
    size_t units;
    size_t length;  // of each unit's stem
    std::vector<std::string> want;
  };
  // A pattern is 26 characters around its units, each unit its length plus 9 for "\.service", and
  // a "|" between two. Three units of 400 make 1255, past 1024, and halves of two and one fit.
  // Five of 350 in halves still put three together, 1105, so they go by twos. Two of 500 make
  // 1045, so each stands alone. One of 980 makes 1015 and just fits.
  const Case cases[] = {
      {3, 300, {"012"}},           {3, 400, {"01", "2"}},
      {5, 350, {"01", "23", "4"}}, {5, 500, {"0", "1", "2", "3", "4"}},
      {3, 980, {"0", "1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // One character short, because the unit's number completes the stem to the case's length.
    const std::string stem(c.length - 1, 'u');
    caps::Given given;
    for (size_t i = 0; i < c.units; ++i)
      given.units.push_back(stem + std::to_string(i) + ".service");
    const errors::Result<std::vector<std::string>> patterns =
        LinePatterns(caps::kMarkRm, given, Form::kRegex);
    ASSERT_TRUE(patterns.ok()) << patterns.error().text;
    EXPECT_EQ(UnitsPerPattern(patterns.value(), c.units, stem), c.want);
    for (const std::string& pattern : patterns.value()) {
      EXPECT_LE(pattern.size(), kRegexLimit);
      // Every part of a split needs both anchors: sudo reads arguments as a regular expression
      // only when they begin with "^" and end with "$".
      EXPECT_TRUE(pattern.starts_with("^-- /run/cgroup2orvane/(")) << pattern;
      EXPECT_TRUE(pattern.ends_with(")$")) << pattern;
    }
  }
}

// "^-- /run/cgroup2orvane/(", the unit's 1,009 characters with its escape, ")$".
TEST(LinePatterns, OneUnitPastTheLimitIsRefused) {
  // The length is 24 + 1009 + 2 = 1035. One unit cannot be split any further, so the result is a
  // refusal and not a pattern that sudo would not match.
  const caps::Given given{.ports = {"1", "2"}, .units = {std::string(1000, 'a') + ".service"}};
  const errors::Result<std::vector<std::string>> patterns =
      LinePatterns(caps::kMarkRm, given, Form::kRegex);
  ASSERT_FALSE(patterns.ok());
  EXPECT_EQ(patterns.error().text,
            "a pattern of 1035 characters for the line \"sudo rm -- /run/cgroup2orvane/<unit>\", "
            "past the 1024 that sudo matches, even with one port and one unit an entry: give "
            "shorter --unit names");
}

// Sudoers takes a "," as the end of an entry: the regular expressions
// escape it; the wildcards are the description's own.
TEST(LinePatterns, EachFormAsTheFileHoldsIt) {
  const caps::Given given{.ports = {"8080"}, .units = {"a.service"}};
  // With nothing given the pattern takes any port, and "[0-9]*" lets the empty one through as
  // well. The doubled backslashes are C++ escapes, so the file itself holds "{0\,16}" and
  // "cpu\.shares".
  EXPECT_EQ(
      LinePatterns(caps::kGroupShares, {}, Form::kRegex).value(),
      std::vector<std::string>{
          "^-c echo \"(0|[1-9][0-9]{0\\,16})\" > /sys/fs/cgroup/cpu/orvane_[0-9]*/cpu\\.shares$"});
  // The expected value comes from the same description, so this checks only that the wildcards
  // pass through unchanged.
  EXPECT_EQ(LinePatterns(caps::kSetProperty, given, Form::kWildcard).value(),
            caps::LineWildcards(caps::kSetProperty, given));
}

TEST(DropIn, IsTheShippedExampleForItsAccount) {
  // These options must stay those the example was made with. The version is the first that takes
  // regular expressions, and no port or unit is given.
  const errors::Result<Request> request =
      Settle({.account = "cgroup2orvane", .layout = "unified-systemd", .sudo_version = "1.9.10"},
             Unasked());
  ASSERT_TRUE(request.ok()) << request.error().text;
  const errors::Result<std::string> text = DropIn(request.value());
  ASSERT_TRUE(text.ok()) << text.error().text;
  // The comparison is byte for byte, so a change to the drop-in's text needs the example changed
  // with it. A file that cannot be opened reads as empty text and fails the comparison.
  std::ifstream example(CGROUP2ORVANE_SOURCE_DIR "/dist/sudoers.d/cgroup2orvane");
  std::stringstream want;
  want << example.rdbuf();
  EXPECT_EQ(text.value(), want.str());
}

// What the driver writes where, and its status: the drop-in or help on
// standard output, a refusal as one line, a malformed command line as a line
// and the usage.
TEST(Driver, WritesAndEndsAsTheCaseIs) {
  // One of these stands for each stream, so a case sees what was written and also that nothing
  // went to the other stream.
  struct Recorded : syserr::Output {
    void Write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
  };
  // The expected drop-in is made by the same functions that the driver uses, so the first case
  // checks where it goes and not what it says.
  const std::string drop_in =
      DropIn(Settle({.account = "a", .layout = "v1", .sudo_version = "1.9.13"}, Unasked()).value())
          .value();
  struct Case {
    Args args;
    int status;
    std::string out;
    std::string err;
  };
  // The status is 0 for the drop-in or help, 1 for a well-formed request that is refused and 2 for
  // a malformed command line. Only a refusal ends with "nothing was written"; the malformed one is
  // followed by the usage. The --install case names neither layout nor version and must still not
  // ask the host, because CheckValues comes first in Settle.
  const Case cases[] = {
      {{"--account", "a", "--layout", "v1", "--sudo-version", "1.9.13"}, 0, drop_in, ""},
      {{"--help", "--frobnicate"}, 0, Usage(), ""},
      {{"--account", "a", "--layout", "v2", "--sudo-version", "1.9.13"},
       1,
       "",
       "cgroup2orvane-sudoers: --layout \"v2\": not one of v1, v1-systemd, unified, "
       "unified-systemd, all; nothing was written\n"},
      {{"--account", "a", "--layout", "all", "--unit", std::string(1100, 'a') + ".service",
        "--sudo-version", "1.9.13"},
       1,
       "",
       "cgroup2orvane-sudoers: a pattern of 1261 characters for the line \"sudo systemctl "
       "set-property --runtime <unit> [CPUQuota=<percent>%] [CPUQuotaPeriodSec=<period>us] "
       "CPUWeight=<weight>\", past the 1024 "
       "that sudo matches, even with one port and one unit an entry: give shorter --unit names; "
       "nothing was written\n"},
      {{"--account", "a", "--install"},
       1,
       "",
       "cgroup2orvane-sudoers: --install writes into /etc/sudoers.d, which only root may: run it "
       "as root; nothing was written\n"},
      {{"--account"}, 2, "", "cgroup2orvane-sudoers: --account needs a value\n" + Usage()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    HostFacts host = Unasked();
    // Unasked says root, which would let the --install case past its check and on to the host's
    // facts.
    host.root = false;
    Recorded out;
    Recorded err;
    // The namespace is spelled out because inside a TEST body a plain Run would find the member of
    // testing::Test first.
    EXPECT_EQ(sudoers::Run(c.args, host, out, err), c.status);
    EXPECT_EQ(out.text, c.out);
    EXPECT_EQ(err.text, c.err);
  }
}

}  // namespace
}  // namespace sudoers
