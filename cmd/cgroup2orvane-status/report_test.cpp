/*
 * Tests the four renderings of surveyed caps by building rows of PortCap and comparing the text
 * that comes out. Most rows are written by hand with their state already set, so just the
 * rendering is on trial; the hostile-name tests instead run Survey and JudgeInstance over a fake
 * host. The rows of UsageCaps and BurstCaps go through the table, JSON and metrics alike, so a
 * changed number there must be followed through several expected texts. The watch tests pair two
 * samples made by small builders. Two tests hand the metrics to promtool where it is installed.
 */
#include "cmd/cgroup2orvane-status/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "testing/account.h"
#include "testing/fake_host.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"
#include "util/numtext/numtext.h"
#include "util/proc/proc_files.h"

namespace status {
namespace {

using numtext::Escaped;
using testing_support::FakeHost;

// Names that would forge a table line, end a JSON string or a label, or add
// a metric if they were written as they are; and every byte but NUL.
std::vector<std::string> HostileNames() {
  // The counter is an int because an unsigned char could not reach 256 and the loop would not end.
  // The result holds 255 bytes, among them the newline, the quote, the backslash and byte
  // sequences that are not UTF-8.
  std::string every_byte;
  for (int byte = 1; byte < 256; ++byte)
    every_byte += static_cast<char>(byte);
  // The first forges a table row for port 8081, the second a metric with its TYPE line, the third
  // closes a label and starts a new sample. The fourth tries backslash and quote together, the
  // fifth control characters, the sixth invalid UTF-8.
  return {"\n8081  group  -  1  shares 2  1  0  0  0.000 s  in force",
          "\n# TYPE cgroup2orvane_forged counter\ncgroup2orvane_forged 1",
          "\"} 1\ncgroup2orvane_forged{port=\"",
          R"(back\slash\"quote)",
          "\x1b[2J\r\t\v",
          "\xff\xfe\xc0\x80 not UTF-8",
          every_byte};
}

// A cgroup whose name holds what a name may: anything but "/" and a newline.
const std::string kHostileCgroup = "/a\"} 1\\ \x01\xff:b";

// A v1 host whose group for port 8080 is empty, and whose instance's
// processes, 100 and up, have the hostile names and sit in a hostile cgroup.
std::vector<PortCap> HostileCaps() {
  // The caps come from the real survey and judgement rather than by hand, so the names travel the
  // same road as on a live host: file text, PortCap, output.
  FakeHost fake;
  const std::string group = "/sys/fs/cgroup/cpu/orvane_8080";
  // Quota and period are equal, so the cap is 1 CPU; the JSON test relies on that for its
  // quota_cpus of 1.0.
  fake.world[group + "/cpu.cfs_quota_us"] = "100000\n";
  fake.world[group + "/cpu.cfs_period_us"] = "100000\n";
  fake.world[group + "/cpu.shares"] = "950\n";
  fake.world[group + "/cpu.stat"] = "nr_periods 1\nnr_throttled 0\nthrottled_time 0\n";
  // With no process in the group, each one of the instance counts as outside it. That is what
  // makes the cap lapsed and puts every hostile name in the output.
  fake.world[group + "/cgroup.procs"] = "";
  std::vector<int64_t> pids;
  for (const std::string& name : HostileNames()) {
    // The size before the push gives 100 for the first name, 101 for the second and so on. The
    // table test computes the same pids from its line numbers, so the two must change together.
    const int64_t pid = 100 + static_cast<int64_t>(pids.size());
    // The cgroup itself holds a colon, so this line has three of them, besides a quote, a
    // backslash and raw bytes. The path must come back whole, ":b" included, for the JSON test to
    // pass.
    fake.AddProcess(pid, 1, {}, "4:cpu,cpuacct:" + kHostileCgroup + "\n");
    // The newline added here ends the file, as in a real comm file. Newlines inside a name stay
    // part of it: the JSON test expects the full name back, escaped.
    fake.world["/proc/" + std::to_string(pid) + "/comm"] = name + "\n";
    pids.push_back(pid);
  }
  cgroup::PassedOver passed_over;
  std::vector<PortCap> caps = Survey(fake.Queries(), {}, &passed_over);
  // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_EQ(passed_over, cgroup::PassedOver{});
  // Judges the first row in place, which fills its list of outside processes and its state. The
  // guard keeps an empty survey from handing over a pointer to no row; the tests that index the
  // row assert the size first.
  if (!caps.empty()) JudgeInstance(fake.Queries(), FakeHost::Members(pids), caps.data());
  return caps;
}

// Counts lines rather than comparing the whole text: a header, the cap's row and one line per
// process. A newline let through from a name would raise the count above 2 + 7 = 9.
TEST(HostileNames, TableKeepsOneLinePerProcess) {
  const std::vector<PortCap> caps = HostileCaps();
  ASSERT_EQ(caps.size(), 1U);
  ASSERT_EQ(caps[0].outside.size(), HostileNames().size());
  // Kept in a variable because the lines below are views into it; splitting a temporary would
  // leave them dangling.
  const std::string table = Table(caps);
  const std::vector<std::string_view> lines = proc::Lines(table);
  ASSERT_EQ(lines.size(), 2 + HostileNames().size()) << table;
  EXPECT_TRUE(lines[1].starts_with("8080  group")) << table;
  EXPECT_TRUE(lines[1].ends_with("lapsed")) << table;
  for (size_t i = 2; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with("  outside: pid " + std::to_string(98 + i))) << lines[i];
  // The cast matters where char is signed: a byte such as 0xff would be negative there and fail
  // the comparison. The newline is the one control character below 0x20 that may appear.
  for (char c : table)
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
}

TEST(HostileNames, JsonParsesAndHoldsTheEscapedNames) {
  const std::vector<PortCap> caps = HostileCaps();
  // The false turns exceptions off, so bad JSON gives a discarded value that the next line can
  // assert on. The parser also refuses strings that are not UTF-8, so a raw 0xff from a name would
  // fail here.
  const nlohmann::json parsed = nlohmann::json::parse(Json(caps), nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  ASSERT_TRUE(parsed.is_array());
  ASSERT_EQ(parsed.size(), 1U);
  const nlohmann::json& outside = parsed[0]["outside"];
  const std::vector<std::string> names = HostileNames();
  ASSERT_EQ(outside.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // What a reader gets after parsing is still the escaped text, not the raw name. A newline in a
    // name is a backslash and an n in the parsed value, so the JSON itself must carry that
    // backslash doubled.
    EXPECT_EQ(outside[i]["name"], Escaped(names[i]));
    EXPECT_EQ(outside[i]["cgroup"], Escaped(kHostileCgroup));
  }
  EXPECT_EQ(parsed[0]["state"], "lapsed");
  EXPECT_EQ(parsed[0]["quota_cpus"], 1.0);
}

TEST(HostileNames, PrometheusAddsNoMetric) {
  // Held for the loop, whose lines are views into it.
  const std::string text = Prometheus(HostileCaps());
  size_t outside = 0;
  for (std::string_view line : proc::Lines(text)) {
    // The prefix alone is not enough. The second hostile name, written raw, would give lines that
    // start with "# TYPE cgroup2orvane_" and "cgroup2orvane_" and pass, which is why the next
    // check looks for the forged name itself.
    EXPECT_TRUE(line.starts_with("# HELP cgroup2orvane_") ||
                line.starts_with("# TYPE cgroup2orvane_") || line.starts_with("cgroup2orvane_"))
        << line;
    EXPECT_FALSE(line.starts_with("cgroup2orvane_forged")) << line;
    // The brace leaves out the family's HELP and TYPE lines, so just samples are counted. One per
    // process shows that escaping dropped or merged none of them.
    if (line.starts_with("cgroup2orvane_process_outside{")) ++outside;
  }
  EXPECT_EQ(outside, HostileNames().size());
}

// Prometheus's own checker, from Debian's prometheus package.
TEST(HostileNames, PromtoolPassesThePrometheusOutput) {
  // The macro is given nullopt when promtool can be executed and the reason text when it cannot,
  // so it must come before anything that needs the program.
  SKIP_OR_FAIL_UNDER_CI(::access("/usr/bin/promtool", X_OK) == 0
                            ? std::nullopt
                            : std::optional<std::string>("no /usr/bin/promtool"));
  testing_support::TempDir dir;
  const std::string file = dir.Write("metrics.prom", Prometheus(HostileCaps()));
  testing_support::RunRequest request;
  // The shell is there for the redirection, as promtool reads the metrics from standard input. The
  // file comes in as $0, the first argument after the script, so its path is never parsed as shell
  // text. With exec the exit status is promtool's own.
  request.argv = {"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < \"$0\"", file};
  const testing_support::Outcome checked = testing_support::Run(request);
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
}

// A raw text whose first line break only opens it.
std::string Text(std::string_view raw) { return std::string(raw.substr(1)); }

// Three rows: a v1 group whose usage is its processes', a v2 service with
// its usage and pressure, and a group of which nothing more is known.
std::vector<PortCap> UsageCaps() {
  // The quota is 200000 / 100000 = 2 CPUs. The usage of 1234567 microseconds shows the rounding:
  // 1.235 s in the table, 1.234567 in the metrics, the integer unchanged in the JSON. The weight
  // stays unset, which the JSON writes as null and the metrics leave out.
  const Reading v1{.folder = "/sys/fs/cgroup/cpu/orvane_8080",
                   .quota_us = 200000,
                   .period_us = 100000,
                   .shares = 475,
                   .processes = 2,
                   .periods = 50,
                   .throttled_periods = 7,
                   .throttled_usec = 2500000,
                   .usage = CPUUsage{.usec = 1234567, .source = UsageSource::kProc}};
  // Pressure averages are hundredths of a percent: 123 is 1.23% and 1000 is 10.0. The usage does
  // not fit in 32 bits, and the 40 microseconds throttled vanish in the table (0.000 s) but must
  // stay 0.00004 in the metrics, without an exponent.
  const Reading v2{.folder = "/sys/fs/cgroup/system.slice/app.service",
                   .quota_us = 200000,
                   .period_us = 100000,
                   .weight = 46,
                   .processes = 3,
                   .periods = 3,
                   .throttled_periods = 2,
                   .throttled_usec = 40,
                   .usage = CPUUsage{.usec = 98765432100, .source = UsageSource::kCPUStat},
                   .pressure = Pressure{
                       .some = {.avg10 = 123, .avg60 = 5, .avg300 = 1000, .total_usec = 7654321},
                       .full = Stall{.avg10 = 50, .total_usec = 1000000}}};
  // No quota, usage or pressure is set. A missing quota is shown as "none" in the table and null
  // in the JSON, while missing usage and pressure leave no trace.
  const Reading plain{.folder = "/sys/fs/cgroup/cpu/orvane_9090",
                      .period_us = 100000,
                      .shares = 1024,
                      .processes = 1,
                      .periods = 4,
                      .throttled_periods = 0,
                      .throttled_usec = 0};
  // The last row must stay the one without usage, since NothingKnownAddsNothing takes it with
  // back(). The check of 8081 lists file, wanted text and found text in that order; the two texts
  // agree, so no "differs" line follows its row.
  return {
      {.port = "8080", .group = Group{.path = v1.folder, .reading = v1}, .state = State::kInForce},
      {.port = "8081",
       .service = CappedService{.unit = "app.service",
                                .mark = "/run/cgroup2orvane/app.service",
                                .cgroup = "/system.slice/app.service",
                                .reading = v2,
                                .checks = {{"cpu.max", "200000 100000", "200000 100000"}}},
       .state = State::kInForce},
      {.port = "9090",
       .group = Group{.path = plain.folder, .reading = plain},
       .state = State::kInForce}};
}

// The lines under a row stand outside the columns: the long usage line of 8081 widens none of
// them. Pressure is appended to the usage line and shows just the 10 second averages, though the
// reading has longer ones.
TEST(Usage, TableHasALineForEachCapWhoseUsageIsKnown) {
  EXPECT_EQ(Table(UsageCaps()), Text(R"(
PORT  CAP      UNIT         QUOTA  WEIGHT       PROCS  PERIODS  THROTTLED  THROTTLED TIME  STATE
8080  group    -            2      shares 475   2      50       7          2.500 s         in force
  usage: 1.235 s (proc)
8081  service  app.service  2      weight 46    3      3        2          0.000 s         in force
  usage: 98765.432 s (cpu.stat); pressure over 10 s: some 1.23%, full 0.50%
9090  group    -            none   shares 1024  1      4        0          0.000 s         in force
)"));
}

// Compares the full text, so key order and indentation are fixed as well as values. The top level
// of a row repeats the reading it is shown from, and the group or service object holds it again
// beside its own keys. Usage and pressure keys are left out when unknown, whereas quota, shares
// and weight are written as null.
TEST(Usage, JsonHasTheCountersWhereTheyAreKnown) {
  EXPECT_EQ(Json(UsageCaps()), Text(R"(
[
  {
    "port": "8080",
    "unit": null,
    "cap": "group",
    "state": "in force",
    "quota_cpus": 2.0,
    "shares": 475,
    "weight": null,
    "processes": 2,
    "periods": 50,
    "throttled_periods": 7,
    "throttled_usec": 2500000,
    "usage_usec": 1234567,
    "usage_source": "proc",
    "group": {
      "path": "/sys/fs/cgroup/cpu/orvane_8080",
      "folder": "/sys/fs/cgroup/cpu/orvane_8080",
      "quota_us": 200000,
      "period_us": 100000,
      "shares": 475,
      "weight": null,
      "processes": 2,
      "periods": 50,
      "throttled_periods": 7,
      "throttled_usec": 2500000,
      "usage_usec": 1234567,
      "usage_source": "proc"
    },
    "service": null,
    "outside": [],
    "foreign": []
  },
  {
    "port": "8081",
    "unit": "app.service",
    "cap": "service",
    "state": "in force",
    "quota_cpus": 2.0,
    "shares": null,
    "weight": 46,
    "processes": 3,
    "periods": 3,
    "throttled_periods": 2,
    "throttled_usec": 40,
    "usage_usec": 98765432100,
    "usage_source": "cpu.stat",
    "pressure": {
      "some": {
        "avg10": 1.23,
        "avg60": 0.05,
        "avg300": 10.0,
        "total_usec": 7654321
      },
      "full": {
        "avg10": 0.5,
        "avg60": 0.0,
        "avg300": 0.0,
        "total_usec": 1000000
      }
    },
    "group": null,
    "service": {
      "unit": "app.service",
      "drop_in": "/run/cgroup2orvane/app.service",
      "cgroup": "/system.slice/app.service",
      "control_files": [
        {
          "file": "cpu.max",
          "drop_in": "200000 100000",
          "found": "200000 100000",
          "holds": true
        }
      ],
      "folder": "/sys/fs/cgroup/system.slice/app.service",
      "quota_us": 200000,
      "period_us": 100000,
      "shares": null,
      "weight": 46,
      "processes": 3,
      "periods": 3,
      "throttled_periods": 2,
      "throttled_usec": 40,
      "usage_usec": 98765432100,
      "usage_source": "cpu.stat",
      "pressure": {
        "some": {
          "avg10": 1.23,
          "avg60": 0.05,
          "avg300": 10.0,
          "total_usec": 7654321
        },
        "full": {
          "avg10": 0.5,
          "avg60": 0.0,
          "avg300": 0.0,
          "total_usec": 1000000
        }
      }
    },
    "outside": [],
    "foreign": []
  },
  {
    "port": "9090",
    "unit": null,
    "cap": "group",
    "state": "in force",
    "quota_cpus": null,
    "shares": 1024,
    "weight": null,
    "processes": 1,
    "periods": 4,
    "throttled_periods": 0,
    "throttled_usec": 0,
    "group": {
      "path": "/sys/fs/cgroup/cpu/orvane_9090",
      "folder": "/sys/fs/cgroup/cpu/orvane_9090",
      "quota_us": null,
      "period_us": 100000,
      "shares": 1024,
      "weight": null,
      "processes": 1,
      "periods": 4,
      "throttled_periods": 0,
      "throttled_usec": 0
    },
    "service": null,
    "outside": [],
    "foreign": []
  }
]
)"));
}

// The samples of one family stand together under its HELP and TYPE, as the format requires, so the
// output runs family by family and not cap by cap. Each cap has five state samples with a single
// 1. Counters kept in microseconds come out in seconds: 2500000 becomes 2.5. The families for
// outside and foreign processes keep their headers even with no sample.
TEST(Usage, PrometheusHasTheFamiliesWhereTheyAreKnown) {
  EXPECT_EQ(Prometheus(UsageCaps()), Text(R"(
# HELP cgroup2orvane_state The state of the port's cap: 1 for the one it is in.
# TYPE cgroup2orvane_state gauge
cgroup2orvane_state{port="8080",unit="",state="in force"} 1
cgroup2orvane_state{port="8080",unit="",state="empty"} 0
cgroup2orvane_state{port="8080",unit="",state="differs"} 0
cgroup2orvane_state{port="8080",unit="",state="lapsed"} 0
cgroup2orvane_state{port="8080",unit="",state="shared"} 0
cgroup2orvane_state{port="8081",unit="app.service",state="in force"} 1
cgroup2orvane_state{port="8081",unit="app.service",state="empty"} 0
cgroup2orvane_state{port="8081",unit="app.service",state="differs"} 0
cgroup2orvane_state{port="8081",unit="app.service",state="lapsed"} 0
cgroup2orvane_state{port="8081",unit="app.service",state="shared"} 0
cgroup2orvane_state{port="9090",unit="",state="in force"} 1
cgroup2orvane_state{port="9090",unit="",state="empty"} 0
cgroup2orvane_state{port="9090",unit="",state="differs"} 0
cgroup2orvane_state{port="9090",unit="",state="lapsed"} 0
cgroup2orvane_state{port="9090",unit="",state="shared"} 0
# HELP cgroup2orvane_quota_cpus The CFS quota in CPUs; absent for none.
# TYPE cgroup2orvane_quota_cpus gauge
cgroup2orvane_quota_cpus{port="8080",unit=""} 2
cgroup2orvane_quota_cpus{port="8081",unit="app.service"} 2
# HELP cgroup2orvane_shares The v1 CPU shares.
# TYPE cgroup2orvane_shares gauge
cgroup2orvane_shares{port="8080",unit=""} 475
cgroup2orvane_shares{port="9090",unit=""} 1024
# HELP cgroup2orvane_weight The cgroup v2 CPU weight.
# TYPE cgroup2orvane_weight gauge
cgroup2orvane_weight{port="8081",unit="app.service"} 46
# HELP cgroup2orvane_processes The processes in the cap.
# TYPE cgroup2orvane_processes gauge
cgroup2orvane_processes{port="8080",unit=""} 2
cgroup2orvane_processes{port="8081",unit="app.service"} 3
cgroup2orvane_processes{port="9090",unit=""} 1
# HELP cgroup2orvane_periods_total The CFS periods that have elapsed.
# TYPE cgroup2orvane_periods_total counter
cgroup2orvane_periods_total{port="8080",unit=""} 50
cgroup2orvane_periods_total{port="8081",unit="app.service"} 3
cgroup2orvane_periods_total{port="9090",unit=""} 4
# HELP cgroup2orvane_throttled_periods_total The CFS periods in which the cap was throttled.
# TYPE cgroup2orvane_throttled_periods_total counter
cgroup2orvane_throttled_periods_total{port="8080",unit=""} 7
cgroup2orvane_throttled_periods_total{port="8081",unit="app.service"} 2
cgroup2orvane_throttled_periods_total{port="9090",unit=""} 0
# HELP cgroup2orvane_throttled_seconds_total The time the cap's processes were throttled.
# TYPE cgroup2orvane_throttled_seconds_total counter
cgroup2orvane_throttled_seconds_total{port="8080",unit=""} 2.5
cgroup2orvane_throttled_seconds_total{port="8081",unit="app.service"} 0.00004
cgroup2orvane_throttled_seconds_total{port="9090",unit=""} 0
# HELP cgroup2orvane_period_seconds The CFS period.
# TYPE cgroup2orvane_period_seconds gauge
cgroup2orvane_period_seconds{port="8080",unit=""} 0.1
cgroup2orvane_period_seconds{port="8081",unit="app.service"} 0.1
cgroup2orvane_period_seconds{port="9090",unit=""} 0.1
# HELP cgroup2orvane_cpu_usage_seconds_total The CPU time the cap's processes used.
# TYPE cgroup2orvane_cpu_usage_seconds_total counter
cgroup2orvane_cpu_usage_seconds_total{port="8080",unit=""} 1.234567
cgroup2orvane_cpu_usage_seconds_total{port="8081",unit="app.service"} 98765.4321
# HELP cgroup2orvane_cpu_pressure_some_seconds_total The time in which some of the cap's tasks waited for a CPU.
# TYPE cgroup2orvane_cpu_pressure_some_seconds_total counter
cgroup2orvane_cpu_pressure_some_seconds_total{port="8081",unit="app.service"} 7.654321
# HELP cgroup2orvane_cpu_pressure_full_seconds_total The time in which all of the cap's tasks waited for a CPU.
# TYPE cgroup2orvane_cpu_pressure_full_seconds_total counter
cgroup2orvane_cpu_pressure_full_seconds_total{port="8081",unit="app.service"} 1
# HELP cgroup2orvane_process_outside A process of the instance outside the cap.
# TYPE cgroup2orvane_process_outside gauge
# HELP cgroup2orvane_process_foreign A process in the cap that is not the instance's.
# TYPE cgroup2orvane_process_foreign gauge
)"));
}

// Where nothing new is known, every output is as it was without usage and
// pressure: no line, no key, no family.
TEST(Usage, NothingKnownAddsNothing) {
  // Copies the 9090 row out of the temporary vector. Without the other two rows the columns shrink
  // too: CAP is now only as wide as "group".
  const std::vector<PortCap> plain = {UsageCaps().back()};
  EXPECT_EQ(
      Table(plain),
      "PORT  CAP    UNIT  QUOTA  WEIGHT       PROCS  PERIODS  THROTTLED  THROTTLED TIME  STATE\n"
      "9090  group  -     none   shares 1024  1      4        0          0.000 s         in "
      "force\n");
  const std::string json = Json(plain);
  // A plain substring search, so it also catches longer keys such as usage_usec and usage_source,
  // at the top level and inside the group.
  for (const char* key : {"usage", "pressure"})
    EXPECT_EQ(json.find(key), std::string::npos) << key;
  // This prefix is shared by the usage family and both pressure families, and it occurs in their
  // HELP and TYPE lines as well, so a header without samples would fail too.
  EXPECT_EQ(Prometheus(plain).find("cgroup2orvane_cpu_"), std::string::npos);
}

// The new families pass Prometheus's own checker, as the others do.
TEST(Usage, PromtoolPassesTheFamilies) {
  SKIP_OR_FAIL_UNDER_CI(::access("/usr/bin/promtool", X_OK) == 0
                            ? std::nullopt
                            : std::optional<std::string>("no /usr/bin/promtool"));
  testing_support::TempDir dir;
  // These rows give samples to the usage and pressure counters, which the hostile caps are not
  // there to cover.
  const std::string file = dir.Write("metrics.prom", Prometheus(UsageCaps()));
  testing_support::RunRequest request;
  request.argv = {"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < \"$0\"", file};
  const testing_support::Outcome checked = testing_support::Run(request);
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
}

// Under a row whose service differs, each control file that does not hold
// what the service's mark says, with both texts: the file's escaped, and
// the mark named, or the drop-in of an earlier release that stands for it.
TEST(Differs, EachFileUnderItsRowWithWhatTheMarkSays) {
  // Builds a row whose cpu.max differs and whose cpu.weight holds, so that the test sees both a
  // file that must be listed and one that must not. The state is set by hand; the output is not
  // asked to work it out.
  const auto differing = [](const std::string& port, const std::string& mark, bool earlier,
                            const std::string& found) {
    return PortCap{.port = port,
                   .service = CappedService{.unit = "app.service",
                                            .mark = mark,
                                            .earlier_drop_in = earlier,
                                            .cgroup = "/system.slice/app.service",
                                            .reading = Reading{.processes = 1},
                                            .checks = {{"cpu.max", "200000 100000", found},
                                                       {"cpu.weight", "46", "46"}}},
                   .state = State::kDiffers};
  };
  // Held here: the lines are views into it.
  const std::string table =
      Table({differing("8080", "/run/cgroup2orvane/app.service", false, "max 100000"),
             differing("8081", "/run/systemd/system/app.service.d/orvane-8081.conf", true,
                       "max\n100000")});
  // Strings of their own rather than views, so they can be compared with the expected list
  // directly.
  std::vector<std::string> lines;
  for (const std::string_view line : proc::Lines(table)) {
    // Lines under a row are indented by two spaces, while the header and the rows start in the
    // first column, so this keeps just the details.
    if (line.starts_with("  ")) lines.emplace_back(line);
  }
  // One line per row: the cpu.weight that holds 46 is not mentioned. The newline in the second
  // file's text is shown as a backslash and an n, which keeps it to one line, and the earlier flag
  // changes "the mark" to "the drop-in".
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "  differs: cpu.max holds \"max 100000\", the mark "
                       "/run/cgroup2orvane/app.service says \"200000 100000\"",
                       "  differs: cpu.max holds \"max\\n100000\", the drop-in "
                       "/run/systemd/system/app.service.d/orvane-8081.conf says \"200000 100000\"",
                   }));
}

// Every key of the JSON, nested ones included, has its entry in the manual
// page's JSON FIELDS.
TEST(Json, EveryKeyIsDocumented) {
  // Sets both a group and a service, with usage, pressure, a check and an outside process, so that
  // the nested objects are written out in full rather than as null or an empty list. The values
  // hardly matter; the keys do.
  const PortCap cap{
      .port = "8080",
      .group = Group{.path = "/g"},
      .service = CappedService{.unit = "app.service",
                               .mark = "/d",
                               .cgroup = "/system.slice/app.service",
                               .reading = Reading{.usage = CPUUsage{.usec = 1},
                                                  .pressure = Pressure{.full = Stall{}}},
                               .checks = {{.file = "cpu.weight", .want = "46", .found = "46"}}},
      .outside = {{.pid = 7, .name = "app", .cgroup = "/"}},
  };
  const std::string page =
      testing_support::ReadAll(CGROUP2ORVANE_SOURCE_DIR "/dist/cgroup2orvane-status.1");
  // If the heading is missing, find gives npos and substr throws, so the test fails instead of
  // searching other sections, where a key might turn up by chance.
  const std::string fields = page.substr(page.find(".SH JSON FIELDS"));
  std::vector<std::string> keys;
  // A std::function because the lambda calls itself, which a variable declared with auto could not
  // do in its own initializer. It captures itself by reference and so must be called while this
  // variable lives.
  const std::function<void(const nlohmann::json&)> collect = [&](const nlohmann::json& value) {
    if (value.is_array()) {
      // An array has no keys of its own, but its elements may be objects, as the rows, the control
      // files and the outside processes are.
      for (const nlohmann::json& each : value)
        collect(each);
    }
    if (!value.is_object()) return;
    for (const auto& [key, each] : value.items()) {
      // Repeated keys are kept, so a key that stands both at the top level and in the service
      // counts twice.
      keys.push_back(key);
      collect(each);
    }
  };
  collect(nlohmann::json::parse(Json({cap})));
  // Guards the loop below, which would pass without checking anything if the output were empty or
  // the walk stopped early. The number counts repeats, not distinct keys.
  EXPECT_GE(keys.size(), 60U);
  for (const std::string& key : keys) {
    // An entry is either the key alone on a .B line or a .BR line where more text follows the key.
    // The newline or space after it makes the match whole, so a longer key that merely begins with
    // this one does not count as its entry.
    EXPECT_TRUE(fields.find("\n.B " + key + "\n") != std::string::npos ||
                fields.find("\n.BR " + key + " ") != std::string::npos)
        << key;
  }
}

// A cap with a period and a burst of its own: a line under it in the table,
// the burst's counters in the JSON and the metrics. A kernel with a burst
// shows a cap without one as such; a kernel without one, not at all.
std::vector<PortCap> BurstCaps() {
  // A period of 50000 makes the same 100000 of quota worth 2 CPUs rather than 1, and the burst of
  // 100000 is likewise 2 CPUs. The burst time of 929485 microseconds appears as 0.929 s in the
  // table and in full elsewhere.
  const Reading burst{.folder = "/sys/fs/cgroup/cpu/orvane_8080",
                      .quota_us = 100000,
                      .period_us = 50000,
                      .shares = 475,
                      .processes = 1,
                      .periods = 80,
                      .throttled_periods = 3,
                      .throttled_usec = 1000,
                      .burst_us = 100000,
                      .bursts = 21,
                      .burst_usec = 929485};
  // A burst of 0 is not the same as one left unset: it says that the kernel has the feature and
  // the cap does not use it. So the JSON and the metrics carry the 0, and the table, with the
  // period at 100000 as well, adds no line.
  const Reading none{.folder = "/sys/fs/cgroup/cpu/orvane_9090",
                     .quota_us = 100000,
                     .period_us = 100000,
                     .shares = 950,
                     .processes = 1,
                     .burst_us = 0};
  return {{.port = "8080",
           .group = Group{.path = burst.folder, .reading = burst},
           .state = State::kInForce},
          {.port = "9090",
           .group = Group{.path = none.folder, .reading = none},
           .state = State::kInForce}};
}

// The line under 8080 names the period and the burst together, with the number of bursts and their
// time. The row of 9090 has neither of its own, and its unset counters are shown as 0.
TEST(Burst, TheTableShowsAPeriodOrABurstOfTheCapsOwn) {
  EXPECT_EQ(Table(BurstCaps()), Text(R"(
PORT  CAP    UNIT  QUOTA  WEIGHT      PROCS  PERIODS  THROTTLED  THROTTLED TIME  STATE
8080  group  -     2      shares 475  1      80       3          0.001 s         in force
  period 50000 us, burst 100000 us: 21 bursts, 0.929 s
9090  group  -     1      shares 950  1      0        0          0.000 s         in force
)"));
}

TEST(Burst, JsonAndMetricsCarryTheBurstWhereTheKernelHasOne) {
  const nlohmann::json caps = nlohmann::json::parse(Json(BurstCaps()));
  EXPECT_EQ(caps[0]["burst_us"], 100000);
  EXPECT_EQ(caps[0]["bursts"], 21);
  EXPECT_EQ(caps[0]["burst_usec"], 929485);
  EXPECT_EQ(caps[0]["group"]["burst_us"], 100000);
  // Zero has to be present as a key here, while the next line but one after it tests the opposite:
  // a reading with burst_us unset must not have the key.
  EXPECT_EQ(caps[1]["burst_us"], 0);
  EXPECT_FALSE(nlohmann::json::parse(Json(UsageCaps()))[0].contains("burst_us"));
  const std::string metrics = Prometheus(BurstCaps());
  // Each expected line ends with its newline so that the value is matched whole; without it "} 2"
  // would also be found in "} 21". The period is 50000 / 1000000 = 0.05 s and the burst 100000 /
  // 50000 = 2 CPUs.
  for (const char* line : {"cgroup2orvane_period_seconds{port=\"8080\",unit=\"\"} 0.05\n",
                           "cgroup2orvane_burst_cpus{port=\"8080\",unit=\"\"} 2\n",
                           "cgroup2orvane_burst_cpus{port=\"9090\",unit=\"\"} 0\n",
                           "cgroup2orvane_bursts_total{port=\"8080\",unit=\"\"} 21\n",
                           "cgroup2orvane_burst_seconds_total{port=\"8080\",unit=\"\"} 0.929485\n"})
    EXPECT_NE(metrics.find(line), std::string::npos) << line;
  // The prefix covers the burst size, count and time families, headers included.
  EXPECT_EQ(Prometheus(UsageCaps()).find("cgroup2orvane_burst"), std::string::npos);
}

// A reading with the counters that a --watch block takes deltas of.
Reading Counters(const std::string& folder, std::optional<int64_t> quota_us,
                 std::optional<CPUUsage> usage, uint64_t periods, uint64_t throttled_periods,
                 std::optional<uint64_t> pressure_avg10 = std::nullopt) {
  // The period is fixed at 100000, so a quota of 200000 reads as 2 CPUs. One process is set
  // because a group without any is not what its row is shown from. Pressure left out stays unknown
  // and shows as "-", unlike an average of 0, which shows as 0.00%.
  return {.folder = folder,
          .quota_us = quota_us,
          .period_us = 100000,
          .processes = 1,
          .periods = periods,
          .throttled_periods = throttled_periods,
          .usage = usage,
          .pressure = pressure_avg10 ? std::optional(Pressure{.some = {.avg10 = *pressure_avg10}})
                                     : std::nullopt};
}

// Names the source along with the time because a delta is taken only between two readings of the
// same source.
CPUUsage Used(uint64_t usec, UsageSource source = UsageSource::kCPUStat) {
  return {.usec = usec, .source = source};
}

// A row shown from its group, of the tool's own, at `folder`.
PortCap GroupRow(const std::string& port, const Reading& reading, State state = State::kInForce) {
  // Without a service the row has no unit, which the block shows as "-". Such a row is matched by
  // its port and that absence, so it stays apart from a service on the same port.
  return {.port = port, .group = Group{.path = reading.folder, .reading = reading}, .state = state};
}

// A row shown from the service `unit`; with `group`, a group beside it that
// the row is shown from while it holds processes.
PortCap ServiceRow(const std::string& port, const std::string& unit, const Reading& reading,
                   State state = State::kInForce, std::optional<Reading> group = std::nullopt) {
  // Both readings live in the one row when a group is given, and the output has to choose between
  // them.
  PortCap row{.port = port,
              .service = CappedService{.unit = unit,
                                       .mark = "/run/cgroup2orvane/" + unit,
                                       .cgroup = "/system.slice/" + unit,
                                       .reading = reading},
              .state = state};
  if (group) row.group = Group{.path = group->folder, .reading = *group};
  return row;
}

// Two samples and the block they must give. The name is printed with a failure, since the cases
// share one test; the fields are filled by position, so their order matters.
struct WatchCase {
  std::string name;
  std::vector<PortCap> previous;
  std::vector<PortCap> current;
  double elapsed_seconds;
  std::string block;
};

// The first case has no earlier sample and 0 seconds elapsed, so a usage of 1 s must show "-"
// rather than a division by zero, while the quota of 2 and the pressure of 105, or 1.05%, need no
// delta. The last case shows that the header does not depend on having rows.
TEST(Watch, BlocksFromTwoSamples) {
  const std::string g = "/sys/fs/cgroup/orvane_";
  const std::string s = "/sys/fs/cgroup/system.slice/";
  std::optional<CPUUsage> unknown;
  // The group of 8084 after its processes left: its usage is as before, but with 0 processes the
  // row is now shown from the service. Subtracting the group's 1 s from the service's 3 s over 2 s
  // would give 1.00 CPU, a number that belongs to neither, so the block shows "-".
  Reading emptied = Counters(g + "8084", 100000, Used(1000000), 0, 0);
  emptied.processes = 0;
  // In the second case 8080 used 1 s more in 2 s: 0.50 CPU, 25.0% of its quota of 2, throttled in
  // 5 of 20 new periods. Its neighbour other.service used 4 s, so 2.00 CPUs and 200.0% of 1, with
  // no new period to take a share of. The usage of 8082 falls, which gives "-" and not a negative
  // number. 8083 is new and has no delta, and 9000 is gone and has no line.
  const WatchCase cases[] = {
      {"the first sample: no delta yet, the quota and the pressure already",
       {},
       {GroupRow("8080", Counters(g + "8080", 200000, Used(1000000), 100, 10, 105)),
        ServiceRow("8081", "app.service", Counters(s + "app.service", {}, unknown, 0, 0),
                   State::kEmpty)},
       0,
       Text(R"(
PORT  UNIT         CPU  QUOTA  OF QUOTA  THROTTLED  PRESSURE  STATE
8080  -            -    2      -         -          1.05%     in force
8081  app.service  -    none   -         -          -         empty
)")},
      {"two seconds later",
       {GroupRow("8080", Counters(g + "8080", 200000, Used(1000000), 100, 10, 105)),
        ServiceRow("8080", "other.service", Counters(s + "other.service", 100000, Used(0), 7, 0)),
        ServiceRow("8081", "app.service", Counters(s + "app.service", {}, unknown, 50, 3),
                   State::kEmpty),
        GroupRow("8082", Counters(g + "8082", 50000, Used(3000000, UsageSource::kProc), 10, 0)),
        // Its group held the processes, and the row was shown from it.
        ServiceRow("8084", "moved.service", Counters(s + "moved.service", 100000, Used(0), 0, 0),
                   State::kInForce, Counters(g + "8084", 100000, Used(1000000), 0, 0)),
        GroupRow("9000", Counters(g + "9000", 100000, Used(0), 0, 0))},
       {GroupRow("8080", Counters(g + "8080", 200000, Used(2000000), 120, 15, 105)),
        // The same port in another service: its own delta, not the group's.
        ServiceRow("8080", "other.service",
                   Counters(s + "other.service", 100000, Used(4000000), 7, 0)),
        ServiceRow("8081", "app.service", Counters(s + "app.service", {}, unknown, 50, 3),
                   State::kEmpty),
        // Summed from /proc, the time dropped as a process ended.
        GroupRow("8082", Counters(g + "8082", 50000, Used(2500000, UsageSource::kProc), 30, 0),
                 State::kLapsed),
        GroupRow("8083", Counters(g + "8083", 100000, Used(500000), 20, 20, 0)),
        // Its group is empty now, so the row is shown from the service: no
        // delta between the two cgroups.
        ServiceRow("8084", "moved.service",
                   Counters(s + "moved.service", 100000, Used(3000000), 0, 0), State::kInForce,
                   emptied)},
       2,
       Text(R"(
PORT  UNIT           CPU   QUOTA  OF QUOTA  THROTTLED  PRESSURE  STATE
8080  -              0.50  2      25.0%     25.0%      1.05%     in force
8080  other.service  2.00  1      200.0%    -          -         in force
8081  app.service    -     none   -         -          -         empty
8082  -              -     0.5    -         0.0%       -         lapsed
8083  -              -     1      -         -          0.00%     in force
8084  moved.service  -     1      -         -          -         in force
)")},
      {"a usage read from another source than before is no delta",
       {GroupRow("8080", Counters(g + "8080", 100000, Used(1000000, UsageSource::kProc), 10, 1))},
       {GroupRow("8080",
                 Counters(g + "8080", 100000, Used(2000000, UsageSource::kCPUAcct), 14, 4))},
       1.5,
       Text(R"(
PORT  UNIT  CPU  QUOTA  OF QUOTA  THROTTLED  PRESSURE  STATE
8080  -     -    1      -         75.0%      -         in force
)")},
      {"no cap at all: the header alone",
       {},
       {},
       0,
       "PORT  UNIT  CPU  QUOTA  OF QUOTA  THROTTLED  PRESSURE  STATE\n"},
  };
  // In the third case the usage changes source, from proc to cpuacct, so CPU and share are "-",
  // yet the periods still compare: 3 throttled of 4 new ones is 75.0%. One unknown delta does not
  // blank the others.
  for (const WatchCase& each : cases)
    EXPECT_EQ(WatchBlock(each.previous, each.current, each.elapsed_seconds), each.block)
        << each.name;
}

// The interval actually elapsed divides the usage, whatever it was asked to
// be; a unit is shown escaped, as every text from the host.
TEST(Watch, TheElapsedTimeDividesTheUsage) {
  // The usage grows by 750000 microseconds in half a second, so 1.50 CPUs; the quota is 150000 /
  // 100000 = 1.5, hence 100.0%. The periods stay at 0, which leaves no share to show under
  // THROTTLED.
  const Reading before = Counters("/sys/fs/cgroup/a", 150000, Used(1000000), 0, 0);
  const Reading after = Counters("/sys/fs/cgroup/a", 150000, Used(1750000), 0, 0);
  // Holds a real escape byte and a real newline. The expected text is a raw string, so the same
  // sequences there are plain characters, and the column is 18 wide, the length of the escaped
  // unit and not of the raw one.
  const std::string unit = "a\x1b[2J\n.service";
  EXPECT_EQ(WatchBlock({ServiceRow("1", unit, before)}, {ServiceRow("1", unit, after)}, 0.5),
            Text(R"(
PORT  UNIT                CPU   QUOTA  OF QUOTA  THROTTLED  PRESSURE  STATE
1     a\x1b[2J\n.service  1.50  1.5    100.0%    -          -         in force
)"));
}

}  // namespace
}  // namespace status
