/*
 * Pins the exact text of the patterns and, for regular expressions, what they accept. Hole
 * expressions are compared as strings first and then run through std::regex with the extended
 * grammar, while wildcard patterns are compared as text only. The later tests put whole lines
 * together: the order of combinations, the placeholder form, and the round trip from SudoLine
 * through Match.
 */
#include "util/caps/patterns.h"

#include <gtest/gtest.h>

#include <regex>

namespace caps {
namespace {

// The expressions sudo is given for each hole.
TEST(HoleRegexes, EachHoleAtItsBounds) {
  // Left empty, so the port case expects the expression for any port.
  const Given any;
  struct Case {
    Hole hole;
    std::string want;
  };
  // The last cases show how forms are merged: the text they share, such as "CPU" or "\\.conf",
  // stands outside the group, and an optional hole is one group followed by "?".
  const Case cases[] = {
      {Hole::kPort, "[0-9]*"},
      {Hole::kPid, "([2-9]|[1-9][0-9]{1,6})"},
      {Hole::kShares, "(0|[1-9][0-9]{0,16})"},
      {Hole::kQuota, "(-1|[1-9][0-9]{3,18})"},
      {Hole::kMax, "(max|[1-9][0-9]{3,18})"},
      {Hole::kPeriod, "[1-9][0-9]{3,6}"},
      {Hole::kBurst, "(0|[1-9][0-9]{0,18})"},
      {Hole::kWeight, "[1-9][0-9]{0,4}"},
      {Hole::kQuotaProperty, "(CPUQuota=[1-9][0-9]{0,5}00% )?"},
      {Hole::kCPUProperty, "CPU(Shares=[1-9][0-9]{0,5}|Weight=[1-9][0-9]{0,4})"},
      {Hole::kPropertyFile, "50-CPU(Quota|QuotaPeriodSec|Weight|Shares)\\.conf"},
      {Hole::kPeriodProperty, "(CPUQuotaPeriodSec=[1-9][0-9]{3,6}us )?"},
      {Hole::kBurstMark, "( burst_us=[1-9][0-9]{0,18})?"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HoleRegexes(c.hole, any, 1), std::vector<std::string>{c.want}) << c.want;
}

// What a hole's expression takes, as the real sudo would match it: the first
// and last allowed value, one past each, a sign, a leading zero, a blank.
TEST(HoleRegexes, TakeWhatTheToolWritesAndNothingElse) {
  struct Case {
    Hole hole;
    std::vector<std::string> taken;
    std::vector<std::string> refused;
  };
  // The bounds are on the number of digits, not on the value. A pid has at most seven, so
  // "9999999" is taken and "12345678" is not; a quota has four to nineteen, which admits the
  // largest int64_t. CPUQuota must end in "00%", so 50% fails, and 21474800% is the digit 2, five
  // more digits and "00".
  const Case cases[] = {
      {Hole::kPid,
       {"2", "9", "10", "4194304", "9999999"},
       {"1", "0", "02", "-2", "+2", "12345678", " 2", ""}},
      {Hole::kShares,
       {"0", "1", "87622034350119650", "99999999999999999"},
       {"00", "01", "100000000000000000", "-1", ""}},
      {Hole::kQuota,
       {"-1", "1000", "100000", "100001", "9223372036854775807"},
       {"0", "-2", "999", "10000000000000000000", "0100000"}},
      {Hole::kPeriod, {"1000", "100000", "1000000"}, {"999", "0", "01000", "10000000", "-1000"}},
      {Hole::kBurst,
       {"0", "1", "9223372036854775807"},
       {"00", "01", "-1", "10000000000000000000", " 0"}},
      {Hole::kMax, {"max", "100000"}, {"-1", "max ", "maxx"}},
      {Hole::kWeight, {"1", "10000", "99999"}, {"0", "100000", "01"}},
      {Hole::kQuotaProperty,
       {"", "CPUQuota=100% ", "CPUQuota=21474800% "},
       {"CPUQuota=100%", "CPUQuota=50% ", "CPUQuota=0100% ", "CPUQuota=100000000% "}},
      {Hole::kCPUProperty,
       {"CPUShares=2", "CPUShares=262144", "CPUWeight=10000"},
       {"CPUShares=1000000", "CPUWeight=100000", "CPUWeight=0", "CPUQuota=100%", "CPUShares=2 x"}},
      {Hole::kPeriodProperty,
       {"", "CPUQuotaPeriodSec=1000us ", "CPUQuotaPeriodSec=1000000us "},
       {"CPUQuotaPeriodSec=999us ", "CPUQuotaPeriodSec=1000ms ", "CPUQuotaPeriodSec=1000us",
        "CPUQuotaPeriodSec=10000000us "}},
      {Hole::kPropertyFile,
       {"50-CPUQuota.conf", "50-CPUShares.conf"},
       {"50-CPUQuotaxconf", "50-MemoryMax.conf", "50-CPUQuota.conf/x"}},
      {Hole::kSlices,
       {"/system.slice", "/a.slice/a-b.slice", "/x@y.slice"},
       {"", "/", "/system.slice/", "/system.slice/..", "/../x.slice", "/.slice", "/a b.slice",
        "system.slice", "/init.scope", "/system.slice/app.service/x.slice"}},
      {Hole::kBurstMark,
       {"", " burst_us=1", " burst_us=9223372036854775807"},
       {"burst_us=1", " burst_us=0", " burst_us=01", " burst_us=-1", " burst_us=1 x",
        " burst_us="}},
  };
  for (const Case& c : cases) {
    // regex_match has to consume the whole value, which is why a trailing blank or an extra "/x"
    // counts as refused.
    const std::regex regex(HoleRegexes(c.hole, {}, 1).front(), std::regex::extended);
    for (const std::string& value : c.taken)
      EXPECT_TRUE(std::regex_match(value, regex)) << value;
    for (const std::string& value : c.refused)
      EXPECT_FALSE(std::regex_match(value, regex)) << value;
  }
}

TEST(HoleRegexes, GivenPortsAndUnitsSplitIntoParts) {
  // Three ports in two parts make groups of two and one. The empty port falls in the first, so
  // only that expression gets "?"; an empty port on its own gives the empty text, not "()".
  const Given given{.ports = {"80", "", "8.1"}, .units = {"a.service"}};
  EXPECT_EQ(HoleRegexes(Hole::kPort, given, 1), std::vector<std::string>{"(80|8\\.1)?"});
  EXPECT_EQ(HoleRegexes(Hole::kPort, given, 2), (std::vector<std::string>{"(80)?", "(8\\.1)"}));
  EXPECT_EQ(HoleRegexes(Hole::kUnit, given, 1), std::vector<std::string>{"(a\\.service)"});
  EXPECT_EQ(HoleRegexes(Hole::kPort, {.ports = {""}}, 1), std::vector<std::string>{""});
}

// The names a command line may give: each kind of byte at each place, and
// near misses.
TEST(PassesUnitRule, ServicesOwnNamesOnly) {
  // Between them these cover both ends of each character range, a single dot inside the stem, and
  // "@" in the middle of it.
  for (const char* name : {"AZaz09_:.service", "Z.0.service", "getty@tty1.service"})
    EXPECT_TRUE(PassesUnitRule(name)) << name;
  // Strings rather than character pointers, because one name holds a NUL byte; its length of 10 is
  // passed so that the text is not cut off there.
  const std::string refused[] = {"a.service.",  "a.servic",    "a.socket",
                                 "a.Service",   ".service",    "a",
                                 "a.service\n", "a b.service", std::string("a\0.service", 10),
                                 "a-.service",  "@a.service",  "a..b.service"};
  for (const std::string& name : refused) {
    EXPECT_FALSE(PassesUnitRule(name)) << name;
  }
}

TEST(HoleWildcards, OnePatternForEachLength) {
  EXPECT_EQ(
      HoleWildcards(Hole::kPid, {}),
      (std::vector<std::string>{"[2-9]", "[1-9][0-9]", "[1-9][0-9][0-9]", "[1-9][0-9][0-9][0-9]",
                                "[1-9][0-9][0-9][0-9][0-9]", "[1-9][0-9][0-9][0-9][0-9][0-9]",
                                "[1-9][0-9][0-9][0-9][0-9][0-9][0-9]"}));
  // Seven patterns: the empty one, because the hole is optional, and one for each count of zero to
  // five digits after the first.
  const std::vector<std::string> quota = HoleWildcards(Hole::kQuotaProperty, {});
  ASSERT_EQ(quota.size(), 7U);
  EXPECT_EQ(quota[0], "");
  EXPECT_EQ(quota[1], "CPUQuota\\=[1-9]00% ");
  // Wildcards have no alternation, so each file name is written out in full, and the dot needs no
  // escape.
  EXPECT_EQ(HoleWildcards(Hole::kPropertyFile, {}),
            (std::vector<std::string>{"50-CPUQuota.conf", "50-CPUQuotaPeriodSec.conf",
                                      "50-CPUWeight.conf", "50-CPUShares.conf"}));
  EXPECT_EQ(HoleWildcards(Hole::kUnit, {.units = {"a:b.service"}}),
            std::vector<std::string>{"a\\:b.service"});
}

// An older sudo takes a service's default period only, and no burst of a
// service at all.
TEST(HoleWildcards, OnlyTheAbsenceOfAServicesPeriodAndBurst) {
  // A list holding "" and an empty list are not the same: the first keeps a line with the hole
  // left blank, the second leaves the line without any pattern.
  EXPECT_EQ(HoleWildcards(Hole::kPeriodProperty, {}), std::vector<std::string>{""});
  EXPECT_EQ(HoleWildcards(Hole::kBurstMark, {}), std::vector<std::string>{""});
  EXPECT_TRUE(HoleWildcards(Hole::kSlices, {}).empty());
}

TEST(WildcardLiteral, SpecialCharactersLoseTheirMeaning) {
  // The input holds one backslash before the "n" and the result four; quotes, blanks and "%" pass
  // through unchanged.
  EXPECT_EQ(WildcardLiteral("printf \"%s\\n\" [x]*?!,:=#"),
            "printf \"%s\\\\\\\\n\" \\[x\\]\\*\\?\\!\\,\\:\\=\\#");
}

TEST(LineRegexes, EveryCombinationOfTheHolesParts) {
  // Two values in two parts put one value in each expression, so two units and two ports give four
  // lines. The unit comes first in the line and therefore varies slowest.
  const Given given{.ports = {"1", "2"}, .units = {"a.service", "b.service"}};
  EXPECT_EQ(LineRegexes(kDropInRm, given, 2),
            (std::vector<std::string>{
                "-c rm -- /run/systemd/system/(a\\.service)\\.d/orvane-(1)\\.conf",
                "-c rm -- /run/systemd/system/(a\\.service)\\.d/orvane-(2)\\.conf",
                "-c rm -- /run/systemd/system/(b\\.service)\\.d/orvane-(1)\\.conf",
                "-c rm -- /run/systemd/system/(b\\.service)\\.d/orvane-(2)\\.conf"}));
}

TEST(Placeholders, AsTheDropInComments) {
  // Optional holes show their brackets even though no value was chosen, since each hole is filled
  // with its placeholder.
  EXPECT_EQ(Placeholders(kSetProperty),
            "sudo systemctl set-property --runtime <unit> [CPUQuota=<percent>%] "
            "[CPUQuotaPeriodSec=<period>us] CPUWeight=<weight>");
  EXPECT_EQ(Placeholders(kPropertyRm),
            "sudo rm -- /run/systemd/system.control/<unit>.d/"
            "50-CPU{Quota,QuotaPeriodSec,Weight,Shares}.conf");
}

// Every line, rendered and read back, gives its values; a line of another
// kind, or with a value out of bounds, gives none.
TEST(Match, ReadsBackWhatSudoLineRenders) {
  // The unit, quota and CPU expressions contain groups of their own, so these values come back in
  // the right holes only if Match counts the inner groups. The blank after "300%" belongs to the
  // value and must survive.
  const Values mark = {{Hole::kUnit, "a-b@c:d.service"},
                       {Hole::kPort, "8080"},
                       {Hole::kQuotaProperty, "CPUQuota=300% "},
                       {Hole::kCPUProperty, "CPUWeight=46"}};
  EXPECT_EQ(Match(kMarkWrite, SudoLine(kMarkWrite, mark)), mark);
  // An empty port has to come back as an entry holding "", not as a missing one.
  const Values shares = {{Hole::kShares, "0"}, {Hole::kPort, ""}};
  EXPECT_EQ(Match(kGroupShares, SudoLine(kGroupShares, shares)), shares);
  EXPECT_EQ(Match(kGroupQuota, SudoLine(kGroupShares, shares)), std::nullopt);
  // SudoLine is given a pid that the hole's expression refuses, since pids start at 2 there; the
  // refusal comes from Match.
  EXPECT_EQ(Match(kGroupAttach, SudoLine(kGroupAttach, {{Hole::kPid, "1"}})), std::nullopt);
  // A line without holes that matches gives empty Values, which differs from the nullopt expected
  // when a further argument follows.
  EXPECT_EQ(Match(kReload, "sudo systemctl daemon-reload"), Values{});
  EXPECT_EQ(Match(kReload, "sudo systemctl daemon-reload x"), std::nullopt);
}

}  // namespace
}  // namespace caps
