#include "cmd/cgroup2orvane-status/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "testing/account.h"
#include "testing/fake_host.h"
#include "testing/scratch_group.h"
#include "testing/subprocess.h"
#include "util/cgroup/proc_files.h"
#include "util/numtext/numtext.h"

namespace status {
namespace {

using numtext::Escaped;
using testing_support::FakeHost;

// Names that would forge a table line, end a JSON string or a label, or add
// a metric if they were written as they are; and every byte but NUL.
std::vector<std::string> HostileNames() {
  std::string every_byte;
  for (int byte = 1; byte < 256; ++byte)
    every_byte += static_cast<char>(byte);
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
  FakeHost fake;
  const std::string group = "/sys/fs/cgroup/cpu/orvane_8080";
  fake.world[group + "/cpu.cfs_quota_us"] = "100000\n";
  fake.world[group + "/cpu.cfs_period_us"] = "100000\n";
  fake.world[group + "/cpu.shares"] = "950\n";
  fake.world[group + "/cpu.stat"] = "nr_periods 1\nnr_throttled 0\nthrottled_time 0\n";
  fake.world[group + "/cgroup.procs"] = "";
  std::vector<int64_t> pids;
  for (const std::string& name : HostileNames()) {
    const int64_t pid = 100 + static_cast<int64_t>(pids.size());
    fake.AddProcess(pid, 1, {}, "4:cpu,cpuacct:" + kHostileCgroup + "\n");
    fake.world["/proc/" + std::to_string(pid) + "/comm"] = name + "\n";
    pids.push_back(pid);
  }
  cgroup::PassedOver passed_over;
  std::vector<PortCap> caps = Survey(fake.Host(), {}, &passed_over);
  EXPECT_EQ(passed_over, cgroup::PassedOver{});
  if (!caps.empty()) JudgeInstance(fake.Host(), FakeHost::Members(pids), caps.data());
  return caps;
}

TEST(HostileNames, TableKeepsOneLinePerProcess) {
  const std::vector<PortCap> caps = HostileCaps();
  ASSERT_EQ(caps.size(), 1U);
  ASSERT_EQ(caps[0].outside.size(), HostileNames().size());
  const std::string table = Table(caps);
  const std::vector<std::string_view> lines = cgroup::Lines(table);
  ASSERT_EQ(lines.size(), 2 + HostileNames().size()) << table;
  EXPECT_TRUE(lines[1].starts_with("8080  group")) << table;
  EXPECT_TRUE(lines[1].ends_with("lapsed")) << table;
  for (size_t i = 2; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with("  outside: pid " + std::to_string(98 + i))) << lines[i];
  for (char c : table)
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
}

TEST(HostileNames, JsonParsesAndHoldsTheEscapedNames) {
  const std::vector<PortCap> caps = HostileCaps();
  const nlohmann::json parsed = nlohmann::json::parse(Json(caps), nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  ASSERT_TRUE(parsed.is_array());
  ASSERT_EQ(parsed.size(), 1U);
  const nlohmann::json& outside = parsed[0]["outside"];
  const std::vector<std::string> names = HostileNames();
  ASSERT_EQ(outside.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(outside[i]["name"], Escaped(names[i]));
    EXPECT_EQ(outside[i]["cgroup"], Escaped(kHostileCgroup));
  }
  EXPECT_EQ(parsed[0]["state"], "lapsed");
  EXPECT_EQ(parsed[0]["quota_cpus"], 1.0);
}

TEST(HostileNames, PrometheusAddsNoMetric) {
  const std::string text = Prometheus(HostileCaps());
  size_t outside = 0;
  for (std::string_view line : cgroup::Lines(text)) {
    EXPECT_TRUE(line.starts_with("# HELP cgroup2orvane_") ||
                line.starts_with("# TYPE cgroup2orvane_") || line.starts_with("cgroup2orvane_"))
        << line;
    EXPECT_FALSE(line.starts_with("cgroup2orvane_forged")) << line;
    if (line.starts_with("cgroup2orvane_process_outside{")) ++outside;
  }
  EXPECT_EQ(outside, HostileNames().size());
}

// Prometheus's own checker, from Debian's prometheus package.
TEST(HostileNames, PromtoolPassesThePrometheusOutput) {
  SKIP_OR_FAIL_UNDER_CI(::access("/usr/bin/promtool", X_OK) == 0
                            ? std::nullopt
                            : std::optional<std::string>("no /usr/bin/promtool"));
  testing_support::TempDir dir;
  const std::string file = dir.Write("metrics.prom", Prometheus(HostileCaps()));
  testing_support::RunRequest request;
  request.argv = {"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < \"$0\"", file};
  const testing_support::Outcome checked = testing_support::Run(request);
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
}

// Every key of the JSON, nested ones included, has its entry in the manual
// page's JSON FIELDS.
TEST(Json, EveryKeyIsDocumented) {
  const PortCap cap{
      .port = "8080",
      .group = Group{.path = "/g"},
      .service = CappedService{.unit = "app.service",
                               .drop_in = "/d",
                               .cgroup = "/system.slice/app.service",
                               .checks = {{.file = "cpu.weight", .want = "46", .found = "46"}}},
      .outside = {{.pid = 7, .name = "app", .cgroup = "/"}},
  };
  const std::string page =
      testing_support::ReadAll(CGROUP2ORVANE_SOURCE_DIR "/dist/cgroup2orvane-status.1");
  const std::string fields = page.substr(page.find(".SH JSON FIELDS"));
  std::vector<std::string> keys;
  const std::function<void(const nlohmann::json&)> collect = [&](const nlohmann::json& value) {
    if (value.is_array()) {
      for (const nlohmann::json& each : value)
        collect(each);
    }
    if (!value.is_object()) return;
    for (const auto& [key, each] : value.items()) {
      keys.push_back(key);
      collect(each);
    }
  };
  collect(nlohmann::json::parse(Json({cap})));
  EXPECT_GE(keys.size(), 40U);
  for (const std::string& key : keys) {
    EXPECT_TRUE(fields.find("\n.B " + key + "\n") != std::string::npos ||
                fields.find("\n.BR " + key + " ") != std::string::npos)
        << key;
  }
}

}  // namespace
}  // namespace status
