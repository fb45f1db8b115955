// Ports and unit names are checked where they are found (digits, and the
// safe unit names of util/cgroup/unit_name); every other text that came from
// the host goes through numtext::Escaped() before it reaches an output.
#include "cmd/cgroup2orvane-status/report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cgroup2orvane-status/texts.h"
#include "util/caps/lines.h"
#include "util/numtext/numtext.h"

namespace status {
namespace {

using JsonValue = nlohmann::ordered_json;
using numtext::Escaped;

using Line = std::vector<std::string>;

// A number with `decimals` decimals, its trailing zeros and point dropped
// when `trim`.
std::string Decimal(double value, int decimals, bool trim) {
  std::array<char, 64> text{};
  const int n = std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  std::string shown(text.data(), n > 0 ? static_cast<size_t>(n) : 0);
  if (trim && shown.find('.') != std::string::npos) {
    while (shown.ends_with('0'))
      shown.pop_back();
    if (shown.ends_with('.')) shown.pop_back();
  }
  return shown;
}

// The quota in CPUs; none without a quota or a period.
std::optional<double> QuotaCPUs(const Reading& reading) {
  if (!reading.quota_us || reading.period_us <= 0) return std::nullopt;
  return static_cast<double>(*reading.quota_us) / static_cast<double>(reading.period_us);
}

std::string Unit(const PortCap& cap) { return cap.service ? cap.service->unit : ""; }

std::string WeightText(const Reading& reading) {
  if (reading.shares) return "shares " + std::to_string(*reading.shares);
  if (reading.weight) return "weight " + std::to_string(*reading.weight);
  return "-";
}

// The lines in columns two spaces apart, each as wide as its widest cell
// but the last, which is not padded; under each line after the header, what
// `under` gives for it (counted from 0 after the header), where there is an
// `under`.
std::string Columns(const std::vector<Line>& lines,
                    const std::function<std::string(size_t)>& under = nullptr) {
  std::vector<size_t> widths;
  for (const Line& line : lines) {
    widths.resize(std::max(widths.size(), line.size()));
    for (size_t i = 0; i < line.size(); ++i)
      widths[i] = std::max(widths[i], line[i].size());
  }
  std::string text;
  for (size_t row = 0; row < lines.size(); ++row) {
    const Line& line = lines[row];
    for (size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      if (i + 1 < line.size()) text.append(widths[i] - line[i].size() + 2, ' ');
    }
    text += '\n';
    if (row > 0 && under) text += under(row - 1);
  }
  return text;
}

Line TableLine(const PortCap& cap) {
  const Reading& shown = Shown(cap);
  const std::optional<double> cpus = QuotaCPUs(shown);
  return {cap.port,
          Where(cap),
          cap.service ? cap.service->unit : "-",
          cpus ? Decimal(*cpus, 2, true) : "none",
          WeightText(shown),
          std::to_string(shown.processes),
          std::to_string(shown.periods),
          std::to_string(shown.throttled_periods),
          Decimal(static_cast<double>(shown.throttled_usec) / 1e6, 3, false) + " s",
          StateName(cap.state)};
}

// A share in hundredths of a percent, as the kernel shows it ("1.05%").
std::string Percent(uint64_t hundredths) {
  std::string text = std::to_string(hundredths / 100);
  text.append(hundredths % 100 < 10 ? ".0" : ".").append(std::to_string(hundredths % 100));
  return text.append("%");
}

// The seconds of `usec` with 6 decimals, trailing zeros dropped.
std::string Seconds(uint64_t usec) { return Decimal(static_cast<double>(usec) / 1e6, 6, true); }

// A share with one decimal, in percent ("12.5%").
std::string PercentOf(double part, double whole) {
  return Decimal(100 * part / whole, 1, false).append("%");
}

// The reading of the row of `previous` with `cap`'s port and unit, read
// from the same folder (a row shown from its group one time and from its
// service the next gives no delta); none where there is no such row.
const Reading* Before(const std::vector<PortCap>& previous, const PortCap& cap) {
  for (const PortCap& each : previous) {
    if (each.port == cap.port && Unit(each) == Unit(cap) && Shown(each).folder == Shown(cap).folder)
      return &Shown(each);
  }
  return nullptr;
}

// The CPUs used over `elapsed_seconds` since `before`; none where either
// usage is unknown, they come from two sources, or the usage dropped (a
// process summed from /proc ended).
std::optional<double> UsedCPUs(const Reading* before, const Reading& now, double elapsed_seconds) {
  if (before == nullptr || elapsed_seconds <= 0 || !before->usage || !now.usage ||
      before->usage->source != now.usage->source || now.usage->usec < before->usage->usec) {
    return std::nullopt;
  }
  return static_cast<double>(now.usage->usec - before->usage->usec) / 1e6 / elapsed_seconds;
}

// The share of the periods since `before` in which the cap was throttled;
// "-" when none elapsed or the counters went back (the cgroup was made
// again).
std::string ThrottledShare(const Reading* before, const Reading& now) {
  if (before == nullptr || now.periods <= before->periods ||
      now.throttled_periods < before->throttled_periods) {
    return "-";
  }
  return PercentOf(static_cast<double>(now.throttled_periods - before->throttled_periods),
                   static_cast<double>(now.periods - before->periods));
}

Line WatchLine(const Reading* before, const PortCap& cap, double elapsed_seconds) {
  const Reading& now = Shown(cap);
  const std::optional<double> used = UsedCPUs(before, now, elapsed_seconds);
  const std::optional<double> quota = QuotaCPUs(now);
  return {cap.port,
          cap.service ? Escaped(cap.service->unit) : "-",
          used ? Decimal(*used, 2, false) : "-",
          quota ? Decimal(*quota, 2, true) : "none",
          used && quota && *quota > 0 ? PercentOf(*used, *quota) : "-",
          ThrottledShare(before, now),
          now.pressure ? Percent(now.pressure->some.avg10) : "-",
          StateName(cap.state)};
}

// The line of the CPU time the processes shown used and of how long they
// waited for a CPU; empty when neither is known. Appended in steps: GCC 12
// at -O3 takes "..." + std::string(...) for copies that may overlap, and
// warns.
std::string UsageLine(const Reading& reading) {
  std::string line;
  if (reading.usage) {
    line.append("usage: ")
        .append(Decimal(static_cast<double>(reading.usage->usec) / 1e6, 3, false))
        .append(" s (")
        .append(UsageSourceName(reading.usage->source))
        .append(")");
  }
  if (reading.pressure) {
    line.append(line.empty() ? "" : "; ")
        .append("pressure over 10 s: some ")
        .append(Percent(reading.pressure->some.avg10));
    if (reading.pressure->full)
      line.append(", full ").append(Percent(reading.pressure->full->avg10));
  }
  return line.empty() ? line : line.insert(0, "  ").append("\n");
}

// The line of a period other than the default and of a burst, with the
// bursts taken; empty for a cap with neither.
std::string BurstLine(const Reading& reading) {
  const bool burst = reading.burst_us.value_or(0) > 0 || reading.bursts > 0;
  if (!burst && (reading.period_us == caps::kPeriodUs || reading.period_us <= 0)) return "";
  std::string line = "  period ";
  line.append(std::to_string(reading.period_us)).append(" us");
  if (burst) {
    line.append(", burst ").append(std::to_string(reading.burst_us.value_or(0))).append(" us: ");
    line.append(std::to_string(reading.bursts)).append(" bursts, ");
    line.append(Decimal(static_cast<double>(reading.burst_usec) / 1e6, 3, false)).append(" s");
  }
  return line.append("\n");
}

// The lines under a cap's own: what its processes used, its period and
// burst, what differs, who is outside, and who is in it but not the
// instance's.
std::string Details(const PortCap& cap) {
  std::string details = UsageLine(Shown(cap));
  details += BurstLine(Shown(cap));
  if (cap.service) {
    for (const ControlCheck& check : cap.service->checks) {
      if (check.want == check.found) continue;
      details += "  differs: " + check.file + " holds \"" + Escaped(check.found) + "\", " +
                 texts::MarkNamed(cap.service->mark, cap.service->earlier_drop_in) + " says \"" +
                 check.want + "\"\n";
    }
  }
  for (const Outside& outside : cap.outside) {
    details += "  outside: pid " + std::to_string(outside.pid) + " \"" + Escaped(outside.name) +
               "\" in \"" + Escaped(outside.cgroup) + "\"\n";
  }
  for (const Foreign& foreign : cap.foreign) {
    details +=
        "  foreign: pid " + std::to_string(foreign.pid) + " \"" + Escaped(foreign.name) + "\"\n";
  }
  return details;
}

JsonValue NumberOrNull(const std::optional<int64_t>& value) {
  return value ? JsonValue(*value) : JsonValue(nullptr);
}

// A line of cpu.pressure: its shares in percent, its total in microseconds.
JsonValue StallJson(const Stall& stall) {
  return {{"avg10", static_cast<double>(stall.avg10) / 100},
          {"avg60", static_cast<double>(stall.avg60) / 100},
          {"avg300", static_cast<double>(stall.avg300) / 100},
          {"total_usec", stall.total_usec}};
}

// The usage and the pressure of a reading, added to `object` where they are
// known.
void AddUsage(const Reading& reading, JsonValue* object) {
  if (reading.usage) {
    (*object)["usage_usec"] = reading.usage->usec;
    (*object)["usage_source"] = UsageSourceName(reading.usage->source);
  }
  if (reading.pressure) {
    const std::optional<Stall>& full = reading.pressure->full;
    (*object)["pressure"] = {{"some", StallJson(reading.pressure->some)},
                             {"full", full ? StallJson(*full) : JsonValue(nullptr)}};
  }
}

// The burst and the bursts taken, added to `object` where the kernel has a
// burst.
void AddBurst(const Reading& reading, JsonValue* object) {
  if (!reading.burst_us) return;
  (*object)["burst_us"] = *reading.burst_us;
  (*object)["bursts"] = reading.bursts;
  (*object)["burst_usec"] = reading.burst_usec;
}

// The fields of a reading, added to `object`.
void AddReading(const Reading& reading, JsonValue* object) {
  (*object)["folder"] = reading.folder;
  (*object)["quota_us"] = NumberOrNull(reading.quota_us);
  (*object)["period_us"] = reading.period_us;
  (*object)["shares"] = NumberOrNull(reading.shares);
  (*object)["weight"] = NumberOrNull(reading.weight);
  (*object)["processes"] = reading.processes;
  (*object)["periods"] = reading.periods;
  (*object)["throttled_periods"] = reading.throttled_periods;
  (*object)["throttled_usec"] = reading.throttled_usec;
  AddBurst(reading, object);
  AddUsage(reading, object);
}

JsonValue GroupJson(const std::optional<Group>& group) {
  if (!group) return nullptr;
  JsonValue object = {{"path", group->path}};
  AddReading(group->reading, &object);
  return object;
}

JsonValue ServiceJson(const std::optional<CappedService>& service) {
  if (!service) return nullptr;
  // "drop_in" for the mark and for what it says, as the keys were named
  // when a drop-in held the cap: scripts read them by these names.
  JsonValue checks = JsonValue::array();
  for (const ControlCheck& check : service->checks) {
    checks.push_back({{"file", check.file},
                      {"drop_in", check.want},
                      {"found", Escaped(check.found)},
                      {"holds", check.want == check.found}});
  }
  JsonValue object = {
      {"unit", service->unit},
      {"drop_in", service->mark},
      {"cgroup", service->cgroup ? JsonValue(*service->cgroup) : JsonValue(nullptr)},
      {"control_files", checks}};
  AddReading(service->reading, &object);
  return object;
}

JsonValue CapJson(const PortCap& cap) {
  const Reading& shown = Shown(cap);
  const std::optional<double> cpus = QuotaCPUs(shown);
  JsonValue outside = JsonValue::array();
  for (const Outside& each : cap.outside) {
    outside.push_back(
        {{"pid", each.pid}, {"name", Escaped(each.name)}, {"cgroup", Escaped(each.cgroup)}});
  }
  JsonValue foreign = JsonValue::array();
  for (const Foreign& each : cap.foreign)
    foreign.push_back({{"pid", each.pid}, {"name", Escaped(each.name)}});
  JsonValue object = {{"port", cap.port},
                      {"unit", cap.service ? JsonValue(cap.service->unit) : JsonValue(nullptr)},
                      {"cap", Where(cap)},
                      {"state", StateName(cap.state)},
                      {"quota_cpus", cpus ? JsonValue(*cpus) : JsonValue(nullptr)},
                      {"shares", NumberOrNull(shown.shares)},
                      {"weight", NumberOrNull(shown.weight)},
                      {"processes", shown.processes},
                      {"periods", shown.periods},
                      {"throttled_periods", shown.throttled_periods},
                      {"throttled_usec", shown.throttled_usec}};
  AddBurst(shown, &object);
  AddUsage(shown, &object);
  object["group"] = GroupJson(cap.group);
  object["service"] = ServiceJson(cap.service);
  object["outside"] = outside;
  object["foreign"] = foreign;
  return object;
}

// A label value of the exposition format; `text` is printable already.
std::string LabelValue(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c == '\\' || c == '"') value += '\\';
    value += c;
  }
  return value;
}

std::string Labels(const PortCap& cap) {
  return "port=\"" + cap.port + "\",unit=\"" + Unit(cap) + "\"";
}

// Whether a family's HELP and TYPE lines come without a sample: a family
// that only some hosts know is left out whole where no cap has a value.
enum class Header { kAlways, kWithSamples };

// One metric family: its HELP and TYPE lines, then a sample per cap that
// has a value for it.
void AddFamily(std::string* out, const std::string& name, const char* type, const char* help,
               const std::vector<PortCap>& caps,
               const std::function<std::optional<std::string>(const PortCap&)>& value,
               Header header = Header::kAlways) {
  std::string samples;
  for (const PortCap& cap : caps) {
    if (std::optional<std::string> text = value(cap)) {
      samples.append(name).append("{").append(Labels(cap)).append("} ").append(*text).append("\n");
    }
  }
  if (samples.empty() && header == Header::kWithSamples) return;
  *out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  *out += samples;
}

// The labels pid and name of a process.
std::string ProcessLabels(cgroup::PidType pid, const std::string& name) {
  // Appended in steps: GCC 12 at -O3 takes "..." + std::string(...) for
  // copies that may overlap, and warns.
  std::string labels = "pid=\"";
  labels.append(std::to_string(pid)).append("\",name=\"").append(LabelValue(Escaped(name)));
  return labels.append("\"");
}

// A gauge family with a sample of 1 for each process that `labels` gives
// its own labels for, cap by cap.
void AddProcessFamily(std::string* out, const std::string& name, const char* help,
                      const std::vector<PortCap>& caps,
                      const std::function<std::vector<std::string>(const PortCap&)>& labels) {
  *out += "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
  for (const PortCap& cap : caps) {
    for (const std::string& own : labels(cap))
      out->append(name).append("{").append(Labels(cap)).append(",").append(own).append("} 1\n");
  }
}

}  // namespace

std::string Table(const std::vector<PortCap>& caps) {
  std::vector<Line> lines = {{"PORT", "CAP", "UNIT", "QUOTA", "WEIGHT", "PROCS", "PERIODS",
                              "THROTTLED", "THROTTLED TIME", "STATE"}};
  for (const PortCap& cap : caps)
    lines.push_back(TableLine(cap));
  return Columns(lines, [&](size_t row) { return Details(caps[row]); });
}

std::string WatchBlock(const std::vector<PortCap>& previous, const std::vector<PortCap>& current,
                       double elapsed_seconds) {
  std::vector<Line> lines = {
      {"PORT", "UNIT", "CPU", "QUOTA", "OF QUOTA", "THROTTLED", "PRESSURE", "STATE"}};
  for (const PortCap& cap : current)
    lines.push_back(WatchLine(Before(previous, cap), cap, elapsed_seconds));
  return Columns(lines);
}

std::string Json(const std::vector<PortCap>& caps) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const PortCap& cap : caps)
    array.push_back(CapJson(cap));
  return array.dump(2) + "\n";
}

std::string Prometheus(const std::vector<PortCap>& caps) {
  using Value = std::optional<std::string>;
  std::string out =
      "# HELP cgroup2orvane_state The state of the port's cap: 1 for the one it is in.\n"
      "# TYPE cgroup2orvane_state gauge\n";
  for (const PortCap& cap : caps) {
    for (State state :
         {State::kInForce, State::kEmpty, State::kDiffers, State::kLapsed, State::kShared}) {
      out += "cgroup2orvane_state{" + Labels(cap) + ",state=\"" + StateName(state) + "\"} " +
             (state == cap.state ? "1" : "0") + "\n";
    }
  }
  AddFamily(&out, "cgroup2orvane_quota_cpus", "gauge", "The CFS quota in CPUs; absent for none.",
            caps, [](const PortCap& cap) -> Value {
              const std::optional<double> cpus = QuotaCPUs(Shown(cap));
              return cpus ? Value(Decimal(*cpus, 6, true)) : std::nullopt;
            });
  AddFamily(&out, "cgroup2orvane_shares", "gauge", "The v1 CPU shares.", caps,
            [](const PortCap& cap) -> Value {
              const std::optional<int64_t> shares = Shown(cap).shares;
              return shares ? Value(std::to_string(*shares)) : std::nullopt;
            });
  AddFamily(&out, "cgroup2orvane_weight", "gauge", "The cgroup v2 CPU weight.", caps,
            [](const PortCap& cap) -> Value {
              const std::optional<int64_t> weight = Shown(cap).weight;
              return weight ? Value(std::to_string(*weight)) : std::nullopt;
            });
  AddFamily(&out, "cgroup2orvane_processes", "gauge", "The processes in the cap.", caps,
            [](const PortCap& cap) { return Value(std::to_string(Shown(cap).processes)); });
  AddFamily(&out, "cgroup2orvane_periods_total", "counter", "The CFS periods that have elapsed.",
            caps, [](const PortCap& cap) { return Value(std::to_string(Shown(cap).periods)); });
  AddFamily(&out, "cgroup2orvane_throttled_periods_total", "counter",
            "The CFS periods in which the cap was throttled.", caps,
            [](const PortCap& cap) { return Value(std::to_string(Shown(cap).throttled_periods)); });
  AddFamily(&out, "cgroup2orvane_throttled_seconds_total", "counter",
            "The time the cap's processes were throttled.", caps,
            [](const PortCap& cap) { return Value(Seconds(Shown(cap).throttled_usec)); });
  AddFamily(
      &out, "cgroup2orvane_period_seconds", "gauge", "The CFS period.", caps,
      [](const PortCap& cap) -> Value {
        const int64_t period = Shown(cap).period_us;
        return period > 0 ? Value(Seconds(static_cast<uint64_t>(period))) : std::nullopt;
      },
      Header::kWithSamples);
  AddFamily(
      &out, "cgroup2orvane_burst_cpus", "gauge",
      "The CFS burst in CPUs: quota saved in earlier periods that a later one may spend.", caps,
      [](const PortCap& cap) -> Value {
        const Reading& shown = Shown(cap);
        if (!shown.burst_us || shown.period_us <= 0) return std::nullopt;
        return {Decimal(static_cast<double>(*shown.burst_us) / static_cast<double>(shown.period_us),
                        6, true)};
      },
      Header::kWithSamples);
  AddFamily(
      &out, "cgroup2orvane_bursts_total", "counter",
      "The CFS periods in which the cap spent quota saved from earlier ones.", caps,
      [](const PortCap& cap) -> Value {
        const Reading& shown = Shown(cap);
        return shown.burst_us ? Value(std::to_string(shown.bursts)) : std::nullopt;
      },
      Header::kWithSamples);
  AddFamily(
      &out, "cgroup2orvane_burst_seconds_total", "counter",
      "The quota saved from earlier periods that the cap spent.", caps,
      [](const PortCap& cap) -> Value {
        const Reading& shown = Shown(cap);
        return shown.burst_us ? Value(Seconds(shown.burst_usec)) : std::nullopt;
      },
      Header::kWithSamples);
  AddFamily(
      &out, "cgroup2orvane_cpu_usage_seconds_total", "counter",
      "The CPU time the cap's processes used.", caps,
      [](const PortCap& cap) -> Value {
        const std::optional<CPUUsage>& usage = Shown(cap).usage;
        return usage ? Value(Seconds(usage->usec)) : std::nullopt;
      },
      Header::kWithSamples);
  AddFamily(
      &out, "cgroup2orvane_cpu_pressure_some_seconds_total", "counter",
      "The time in which some of the cap's tasks waited for a CPU.", caps,
      [](const PortCap& cap) -> Value {
        const std::optional<Pressure>& pressure = Shown(cap).pressure;
        return pressure ? Value(Seconds(pressure->some.total_usec)) : std::nullopt;
      },
      Header::kWithSamples);
  AddFamily(
      &out, "cgroup2orvane_cpu_pressure_full_seconds_total", "counter",
      "The time in which all of the cap's tasks waited for a CPU.", caps,
      [](const PortCap& cap) -> Value {
        const std::optional<Pressure>& pressure = Shown(cap).pressure;
        return pressure && pressure->full ? Value(Seconds(pressure->full->total_usec))
                                          : std::nullopt;
      },
      Header::kWithSamples);
  AddProcessFamily(&out, "cgroup2orvane_process_outside",
                   "A process of the instance outside the cap.", caps, [](const PortCap& cap) {
                     std::vector<std::string> labels;
                     for (const Outside& each : cap.outside) {
                       labels.push_back(ProcessLabels(each.pid, each.name) + ",cgroup=\"" +
                                        LabelValue(Escaped(each.cgroup)) + "\"");
                     }
                     return labels;
                   });
  AddProcessFamily(&out, "cgroup2orvane_process_foreign",
                   "A process in the cap that is not the instance's.", caps,
                   [](const PortCap& cap) {
                     std::vector<std::string> labels;
                     for (const Foreign& each : cap.foreign) {
                       labels.push_back(ProcessLabels(each.pid, each.name));
                     }
                     return labels;
                   });
  return out;
}

}  // namespace status
