/*
 * Renders shell commands from constant tables and turns a service's CPU properties into the texts
 * those commands carry, and back. A line is an array of pieces; Append walks it, copying the fixed
 * words and looking up the holes in a Values, and Arguments, RootCommand and SudoLine each wrap
 * that text for a different reader. The forms and shapes describe the same holes by the texts they
 * may take, so a change to how a value is written has to be made on both sides. The tables are
 * constant, and the functions keep no state between calls.
 */
#include "util/caps/lines.h"

#include <charconv>

namespace caps {
namespace {

// The digits of `n`, positive.
constexpr int Digits(int64_t n) { return n < 10 ? 1 : 1 + Digits(n / 10); }

// Leaves out 0, so a number cannot start with a zero; a value that may be plain zero needs a form
// of its own, as in kSharesForms and kBurstForms.
constexpr std::string_view kAnyFirst = "[1-9]";
// Every number the tool writes is one of these: the bounds follow from its
// arithmetic (-cpu_nums at most kMaxCPUNums, at least 1 CPU, at least 1
// logical CPU) and from the kernel's and systemd's own bounds.
constexpr Number kGroupSharesNumber{kAnyFirst, Digits(kMaxCPUNums* kSharesPerCPU) - 1};
// A quota is a period for each CPU, a burst at most the quota; both stay in
// the 64-bit range.
constexpr int kMostDigits = Digits(INT64_MAX);
// `more` and `fewest` count the digits after the first, hence each - 1. The smallest quota is one
// CPU for the shortest period, 1000, and INT64_MAX has 19 digits, so this takes 4 to 19 digits.
constexpr Number kQuotaNumber{
    .first = kAnyFirst, .more = kMostDigits - 1, .fewest = Digits(kMinPeriodUs) - 1};
// A burst has no lower bound from the period, so `fewest` stays 0 and a single digit passes: 19
// lengths in all.
constexpr Number kBurstNumber{kAnyFirst, kMostDigits - 1};
constexpr Number kPeriodNumber{
    .first = kAnyFirst, .more = Digits(kMaxPeriodUs) - 1, .fewest = Digits(kMinPeriodUs) - 1};
// The narrower class for a single digit keeps out pid 1, the init process, while longer pids may
// still start with a 1.
constexpr Number kPidNumber{kAnyFirst, Digits(kMaxPid) - 1, "", "[2-9]"};
// A percent is in whole hundreds, one for each CPU, so it ends in "00"; the - 3 takes off those
// two digits and the first. 21474836 / 100 * 100 is 21474800, 8 digits, which leaves up to 5 in
// between: 3 to 8 digits in all, from 100 up.
constexpr Number kPercentNumber{kAnyFirst, Digits(kMaxQuotaPercent / 100 * 100) - 3, "00"};
constexpr Number kPropertySharesNumber{kAnyFirst, Digits(kMaxShares) - 1};
constexpr Number kWeightNumber{kAnyFirst, Digits(kMaxWeight) - 1};

// The shares are truncated, so one CPU on a host of 1000 logical CPUs gives 950 / 1000 = 0, which
// kGroupSharesNumber cannot match.
constexpr Form kSharesForms[] = {{.before = "0"}, {.number = kGroupSharesNumber}};
constexpr Form kQuotaForms[] = {{.before = kNoQuota}, {.number = kQuotaNumber}};
constexpr Form kMaxForms[] = {{.before = kNoMax}, {.number = kQuotaNumber}};
constexpr Form kWeightForms[] = {{.number = kWeightNumber}};
constexpr Form kPidForms[] = {{.number = kPidNumber}};
constexpr Form kPeriodForms[] = {{.number = kPeriodNumber}};
constexpr Form kBurstForms[] = {{.before = "0"}, {.number = kBurstNumber}};
// The blank after the "%" is part of the value: PropertyValues adds it and PropertiesOf takes it
// off, so all three must agree.
constexpr Form kQuotaPropertyForms[] = {
    {.name = kCPUQuota, .number = kPercentNumber, .after = "% "}};
constexpr Form kPeriodPropertyForms[] = {
    {.name = kCPUQuotaPeriod, .number = kPeriodNumber, .after = "us "}};
// A service's burst in its mark, after its properties.
constexpr Form kBurstMarkForms[] = {{.before = " ", .name = kMarkBurst, .number = kBurstNumber}};
// One hole serves both hierarchies, so either property fits. It ends without a blank because it is
// the last property; up to 6 digits of shares and up to 5 of weight make 11 lengths.
constexpr Form kCPUPropertyForms[] = {{.name = kCPUShares, .number = kPropertySharesNumber},
                                      {.name = kCPUWeight, .number = kWeightNumber}};
constexpr Form kPropertyFileForms[] = {
    {.before = kPropertyFilePrefix, .name = kCPUQuota, .after = kPropertyFileSuffix},
    {.before = kPropertyFilePrefix, .name = kCPUQuotaPeriod, .after = kPropertyFileSuffix},
    {.before = kPropertyFilePrefix, .name = kCPUWeight, .after = kPropertyFileSuffix},
    {.before = kPropertyFilePrefix, .name = kCPUShares, .after = kPropertyFileSuffix}};

// ShapeOf indexes this by the Hole's number, so the rows must keep the order of the enum. With a
// row too few it would still compile, and the last hole would get an empty shape.
const HoleShape kShapes[kHoles] = {
    {"<port>", {}, false},
    {"<unit>", {}, false},
    {"<pid>", kPidForms, false},
    {"<shares>", kSharesForms, false},
    {"<quota or -1>", kQuotaForms, false},
    {"<quota or max>", kMaxForms, false},
    {"<weight>", kWeightForms, false},
    {"[CPUQuota=<percent>%] ", kQuotaPropertyForms, true},
    {"CPUWeight=<weight>", kCPUPropertyForms, false},
    {"50-CPU{Quota,QuotaPeriodSec,Weight,Shares}.conf", kPropertyFileForms, false},
    {"<period>", kPeriodForms, false},
    {"<burst>", kBurstForms, false},
    // Beside the quota's 7 lengths and the weight's 11, its 4 would make a
    // wildcard drop-in five times the size: an older sudo takes a service's
    // default period only.
    {"[CPUQuotaPeriodSec=<period>us] ", kPeriodPropertyForms, true, false},
    // Given by the expression alone: an older sudo's "*" would match any
    // text, so its wildcards take no service's burst at all.
    {"<slices>", {}, false},
    // Nor a burst in the mark, whose 19 lengths would multiply the mark
    // line's patterns again.
    {"[ burst_us=<burst>]", kBurstMarkForms, true, false},
};

using H = Hole;
// Opens a double quote that kInto or kAppend closes, so that what stands between reaches echo as
// one word.
constexpr std::string_view kEcho = "echo \"";
constexpr std::string_view kInto = "\" > ";
constexpr std::string_view kAppend = "\" >> ";

// The v1 CPU group of a port.
constexpr Piece kGroupMkdirPieces[] = {kCPURoot, "/", kGroupPrefix, H::kPort, "/"};
constexpr Piece kGroupSharesPieces[] = {kEcho,        H::kShares, kInto, kCPURoot, "/",
                                        kGroupPrefix, H::kPort,   "/",   kShares};
// The v1 hierarchy keeps the period in a file apart from the quota, so each has its own line here;
// kUnifiedMaxPieces carries both.
constexpr Piece kGroupPeriodPieces[] = {kEcho,        H::kPeriod, kInto, kCPURoot,  "/",
                                        kGroupPrefix, H::kPort,   "/",   kCFSPeriod};
constexpr Piece kGroupBurstPieces[] = {kEcho,        H::kBurst, kInto, kCPURoot, "/",
                                       kGroupPrefix, H::kPort,  "/",   kCFSBurst};
constexpr Piece kGroupQuotaPieces[] = {kEcho,        H::kQuota, kInto, kCPURoot, "/",
                                       kGroupPrefix, H::kPort,  "/",   kCFSQuota};
constexpr Piece kGroupAttachPieces[] = {kEcho,        H::kPid,  kAppend, kCPURoot, "/",
                                        kGroupPrefix, H::kPort, "/",     kProcs};
// xargs -i runs one echo for each line of the tasks file, so each write carries one id, which is
// all the kernel takes at a time. The kernel refuses to remove a group that still has tasks, so
// this has to come before kGroupRmdir.
constexpr Piece kGroupEmptyPieces[] = {"cat ",   kCPURoot, "/",    kGroupPrefix,
                                       H::kPort, "/",      kTasks, " | xargs -i echo {} >> ",
                                       kCPURoot, "/",      kTasks};
constexpr Piece kGroupRmdirPieces[] = {kCPURoot, "/", kGroupPrefix, H::kPort};

// The group of a port on the unified hierarchy.
constexpr Piece kUnifiedMkdirPieces[] = {kCgroupMount, "/", kGroupPrefix, H::kPort, "/"};
// Has no hole, since it changes the root of the hierarchy and not a port's group. A child group
// has cpu.weight and cpu.max only once this has taken effect, so it must come before the lines
// that write them.
constexpr Piece kUnifiedDelegatePieces[] = {kEcho,        kDelegateCPU, kInto,
                                            kCgroupMount, "/",          kSubtreeControl};
constexpr Piece kUnifiedWeightPieces[] = {kEcho,        H::kWeight, kInto, kCgroupMount, "/",
                                          kGroupPrefix, H::kPort,   "/",   kWeight};
// cpu.max takes the quota and the period in one write: the values "max" and "100000" give echo
// "max 100000".
constexpr Piece kUnifiedMaxPieces[] = {
    kEcho, H::kMax, " ", H::kPeriod, kInto, kCgroupMount, "/", kGroupPrefix, H::kPort, "/", kMax};
constexpr Piece kUnifiedBurstPieces[] = {kEcho,        H::kBurst, kInto, kCgroupMount, "/",
                                         kGroupPrefix, H::kPort,  "/",   kMaxBurst};
constexpr Piece kUnifiedAttachPieces[] = {kEcho,        H::kPid,  kAppend, kCgroupMount, "/",
                                          kGroupPrefix, H::kPort, "/",     kProcs};
// Moves whole processes through cgroup.procs, as the unified hierarchy has no tasks file.
constexpr Piece kUnifiedEmptyPieces[] = {
    "cat ",       kCgroupMount, "/",    kGroupPrefix,
    H::kPort,     "/",          kProcs, " | xargs -i echo {} >> ",
    kCgroupMount, "/",          kProcs};
constexpr Piece kUnifiedRmdirPieces[] = {kCgroupMount, "/", kGroupPrefix, H::kPort};

// A system service.
constexpr Piece kSetPropertyPieces[] = {
    "set-property --runtime ", H::kUnit,           " ",
    H::kQuotaProperty,         H::kPeriodProperty, H::kCPUProperty};
// The "--" ends rm's options, so the path is read as an operand. The property files go before
// kPropertyRmdir runs, because rmdir removes only an empty folder.
constexpr Piece kPropertyRmPieces[] = {"-- ", kRuntimeControl, "/", H::kUnit, kUnitFolderSuffix,
                                       "/",   H::kPropertyFile};
constexpr Piece kPropertyRmdirPieces[] = {kRuntimeControl, "/", H::kUnit, kUnitFolderSuffix};
constexpr Piece kReloadPieces[] = {"daemon-reload"};
// The text goes to a staging name in the mark folder, then is renamed over
// the mark whole, so that a reader sees the old mark or the new one. The
// loop names the unit once, and no first part of the line that ends before
// "done" is one that bash runs.
constexpr Piece kMarkWritePieces[] = {"for u in ",
                                      H::kUnit,
                                      "; do cd ",
                                      kMarkFolder,
                                      R"( && umask 022 && rm -f -- .$u.new && printf "%s\n" )",
                                      kMarkPort,
                                      H::kPort,
                                      " ",
                                      H::kQuotaProperty,
                                      H::kPeriodProperty,
                                      H::kCPUProperty,
                                      H::kBurstMark,
                                      " > .$u.new && mv -f -T -- .$u.new $u; done"};
constexpr Piece kMarkRmPieces[] = {"-- ", kMarkFolder, "/", H::kUnit};
// Starts with "rm" itself because kDropInRm runs it as a script of bash; kPropertyRm and kMarkRm
// have rm as their program instead.
constexpr Piece kDropInRmPieces[] = {"rm -- ",      kRuntimeUnits,     "/",
                                     H::kUnit,      kUnitFolderSuffix, "/",
                                     kDropInPrefix, H::kPort,          kDropInSuffix};
constexpr Piece kDropInRmdirPieces[] = {kRuntimeUnits, "/", H::kUnit, kUnitFolderSuffix};
// In double quotes: systemd escapes a "-" of a template's name in its slice
// ("system-app\x2dserver.slice"), and bash keeps that backslash only there.
constexpr std::string_view kIntoQuoted = "\" > \"";
// No "/" stands between the root and the slices, because SlicesOf returns them with a leading one
// and no trailing one. The last piece closes the quote that kIntoQuoted opens around the path.
constexpr Piece kV1ServiceBurstPieces[] = {kEcho, H::kBurst, kIntoQuoted, kCPURoot,  H::kSlices,
                                           "/",   H::kUnit,  "/",         kCFSBurst, "\""};
constexpr Piece kUnifiedServiceBurstPieces[] = {
    kEcho, H::kBurst, kIntoQuoted, kCgroupMount, H::kSlices, "/", H::kUnit, "/", kMaxBurst, "\""};

// Joins the pieces with nothing in between, so every blank must come from a fixed word or from a
// value. A hole that `values` leaves out adds nothing and raises no error. Text already in `out`
// stays, which lets the callers put their prefix there first.
void Append(const Line& line, const Values& values, std::string* out) {
  for (const Piece& piece : line.pieces) {
    if (const auto* text = std::get_if<std::string_view>(&piece)) {
      out->append(*text);
    } else {
      out->append(values[std::get<Hole>(piece)]);
    }
  }
}

}  // namespace

// The header declares these extern, which gives the constants external linkage. Each one borrows
// its array of pieces through a span, so those arrays must have static storage.
const Line kGroupMkdir{"GROUP_MKDIR", "mkdir", kGroupMkdirPieces};
const Line kGroupShares{"GROUP_SHARES", kBash, kGroupSharesPieces};
const Line kGroupPeriod{"GROUP_PERIOD", kBash, kGroupPeriodPieces};
const Line kGroupQuota{"GROUP_QUOTA", kBash, kGroupQuotaPieces};
const Line kGroupBurst{"GROUP_BURST", kBash, kGroupBurstPieces};
const Line kGroupAttach{"GROUP_ATTACH", kBash, kGroupAttachPieces};
const Line kGroupEmpty{"GROUP_EMPTY", kBash, kGroupEmptyPieces};
const Line kGroupRmdir{"GROUP_RMDIR", "rmdir", kGroupRmdirPieces};

const Line kUnifiedMkdir{"UNIFIED_MKDIR", "mkdir", kUnifiedMkdirPieces};
const Line kUnifiedDelegate{"UNIFIED_CPU", kBash, kUnifiedDelegatePieces};
const Line kUnifiedWeight{"UNIFIED_WEIGHT", kBash, kUnifiedWeightPieces};
const Line kUnifiedMax{"UNIFIED_MAX", kBash, kUnifiedMaxPieces};
const Line kUnifiedBurst{"UNIFIED_BURST", kBash, kUnifiedBurstPieces};
const Line kUnifiedAttach{"UNIFIED_ATTACH", kBash, kUnifiedAttachPieces};
const Line kUnifiedEmpty{"UNIFIED_EMPTY", kBash, kUnifiedEmptyPieces};
const Line kUnifiedRmdir{"UNIFIED_RMDIR", "rmdir", kUnifiedRmdirPieces};

const Line kSetProperty{"SET_PROPERTY", kSystemctl, kSetPropertyPieces};
const Line kPropertyRm{"PROPERTY_RM", "rm", kPropertyRmPieces};
const Line kPropertyRmdir{"PROPERTY_RMDIR", "rmdir", kPropertyRmdirPieces};
// A command of its own: as "bash -c systemctl daemon-reload" it would also
// match "bash" "-c" "systemctl" "daemon-reload", a bare systemctl as root.
const Line kReload{"RELOAD", kSystemctl, kReloadPieces};
// printf repeats its format for each argument, so port=8080, CPUWeight=46 and burst_us=100000
// become three lines. The steps are joined by &&, so a failure before the mv leaves the old mark
// in place. The umask keeps the new file readable by all, and -T makes mv treat the target as a
// file name even if a folder has that name.
const Line kMarkWrite{"MARK_WRITE", kBash, kMarkWritePieces};
const Line kMarkRm{"MARK_RM", "rm", kMarkRmPieces};
const Line kDropInRm{"DROPIN_RM", kBash, kDropInRmPieces};
const Line kDropInRmdir{"DROPIN_RMDIR", "rmdir", kDropInRmdirPieces};
const Line kV1ServiceBurst{"SERVICE_CFS_BURST", kBash, kV1ServiceBurstPieces};
const Line kUnifiedServiceBurst{"SERVICE_MAX_BURST", kBash, kUnifiedServiceBurstPieces};

namespace {

// Callers of Sections() see a line only through these arrays, so a new Line has to be added to one
// of them too.
const Line* const kGroupLines[] = {&kGroupMkdir, &kGroupShares, &kGroupPeriod, &kGroupQuota,
                                   &kGroupBurst, &kGroupAttach, &kGroupEmpty,  &kGroupRmdir};
const Line* const kUnifiedLines[] = {&kUnifiedMkdir, &kUnifiedDelegate, &kUnifiedWeight,
                                     &kUnifiedMax,   &kUnifiedBurst,    &kUnifiedAttach,
                                     &kUnifiedEmpty, &kUnifiedRmdir};
const Line* const kServiceLines[] = {&kSetProperty, &kPropertyRm, &kPropertyRmdir, &kReload,
                                     &kMarkWrite,   &kMarkRm,     &kDropInRm,      &kDropInRmdir};
const Line* const kV1ServiceBurstLines[] = {&kV1ServiceBurst};
const Line* const kUnifiedServiceBurstLines[] = {&kUnifiedServiceBurst};
// The two service bursts stand apart from kService, so that the line of one hierarchy can be taken
// without the other's.
const SectionLines kSections[] = {
    {Section::kGroup, kGroupLines},
    {Section::kUnified, kUnifiedLines},
    {Section::kService, kServiceLines},
    {Section::kV1ServiceBurst, kV1ServiceBurstLines},
    {Section::kUnifiedServiceBurst, kUnifiedServiceBurstLines},
};

}  // namespace

// Does no range check. The reference points into a static table, so it stays valid.
const HoleShape& ShapeOf(Hole hole) { return kShapes[static_cast<size_t>(hole)]; }

// A hole given twice keeps the later text.
Values::Values(std::initializer_list<std::pair<Hole, std::string>> values) {
  for (const auto& [hole, text] : values)
    (*this)[hole] = text;
}

// Leaves out the single quotes that RootCommand puts around a script, because a shell strips them
// before sudo gets its arguments. For kUnifiedDelegate the text starts with -c echo "+cpu".
std::string Arguments(const Line& line, const Values& values) {
  std::string out;
  if (line.program == kBash) out = kScriptOption;
  Append(line, values, &out);
  return out;
}

std::string RootCommand(const Line& line, const Values& values) {
  std::string out(line.program);
  out += ' ';
  if (line.program != kBash) {
    Append(line, values, &out);
    return out;
  }
  // The single quotes keep the calling shell from acting on the script's redirections, double
  // quotes and $u. Nothing is escaped, so no piece or value of a bash line may hold a single
  // quote.
  out.append(kScriptOption).append("'");
  Append(line, values, &out);
  out += '\'';
  return out;
}

std::string SudoLine(const Line& line, const Values& values) {
  std::string out = "sudo ";
  out += RootCommand(line, values);
  return out;
}

std::span<const SectionLines> Sections() { return kSections; }

// The flag is false because the v1 period has its own file: for two CPUs ShownBy gives "200000"
// here and "200000 100000" with kUnifiedFiles.
const ControlFiles kV1Files{kCFSQuota, kShares, kCPUShares, false, kCFSBurst};
const ControlFiles kUnifiedFiles{kMax, kWeight, kCPUWeight, true, kMaxBurst};

// The number of `value` with `suffix`; none for any other text.
std::optional<int64_t> NumberBefore(std::string_view value, std::string_view suffix) {
  if (!value.ends_with(suffix)) return std::nullopt;
  value.remove_suffix(suffix.size());
  int64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The number must fill the whole text: "150" passes, while "20.5" stops at the point and gives
  // none. Empty text and a number beyond 64 bits give none as well.
  if (error != std::errc() || end != value.data() + value.size() || value.empty()) {
    return std::nullopt;
  }
  return number;
}

// Collects the percent and the period first and works out the quota after the loop, so the order
// of the properties does not matter. The weight is kept even when no quota can be given. A weight
// property of the other hierarchy is passed over.
Shown ShownBy(const ControlFiles& files, std::span<const std::string> properties) {
  Shown shown;
  std::optional<int64_t> percent;
  int64_t period = kPeriodUs;
  for (const std::string& property : properties) {
    const std::string_view name = PropertyName(property);
    // Each property needs its "=": for a bare name the start would lie past the end, where substr
    // throws.
    const std::string_view value = std::string_view(property).substr(name.size() + 1);
    if (name == files.weight_property) shown.weight = std::string(value);
    if (name == kCPUQuota) percent = NumberBefore(value, "%");
    // A period that cannot be read leaves the one before, at first the default, while a percent
    // that cannot be read leaves no quota.
    if (name == kCPUQuotaPeriod) period = NumberBefore(value, "us").value_or(period);
  }
  // systemd gives a percent of one CPU as that share of each period.
  if (!percent || *percent > kMaxQuotaPercent || period > kMaxPeriodUs) return shown;
  // Multiplies before dividing, as 50 / 100 would already be 0: 50 * 100000 / 100 is 50000. At the
  // upper bounds the product is 21474836 * 1000000, well within 64 bits.
  shown.quota = std::to_string(*percent * period / 100);
  if (files.period_in_quota) shown.quota->append(" ").append(std::to_string(period));
  return shown;
}

std::string GroupName(std::string_view port) {
  std::string name(kGroupPrefix);
  name += port;
  return name;
}

std::string DropInFileName(std::string_view port) {
  std::string name(kDropInPrefix);
  name.append(port).append(kDropInSuffix);
  return name;
}

// Without a "=" find gives npos and the whole text is the name, which is how PropertyFileName can
// take a bare name. The result is a view of the argument and must not outlive it.
std::string_view PropertyName(std::string_view property) {
  return property.substr(0, property.find('='));
}

std::string PropertyFileName(std::string_view property) {
  std::string name(kPropertyFilePrefix);
  name.append(PropertyName(property)).append(kPropertyFileSuffix);
  return name;
}

std::string Property(std::string_view name, std::string_view value) {
  std::string property(name);
  property.append("=").append(value);
  return property;
}

std::string QuotaProperty(int64_t percent) {
  std::string property = Property(kCPUQuota, std::to_string(percent));
  property += '%';
  return property;
}

// The unit has to be written out, since systemd reads a bare number here as seconds; ShownBy looks
// for the same "us".
std::string QuotaPeriodProperty(int64_t period_us) {
  std::string property = Property(kCPUQuotaPeriod, std::to_string(period_us));
  property += "us";
  return property;
}

// Any name other than the quota's and the period's goes to the CPU property's hole, so shares and
// weight share one and the later replaces the earlier.
Values PropertyValues(std::span<const std::string> properties) {
  Values values;
  for (const std::string& property : properties) {
    const std::string_view name = PropertyName(property);
    const Hole hole = name == kCPUQuota         ? Hole::kQuotaProperty
                      : name == kCPUQuotaPeriod ? Hole::kPeriodProperty
                                                : Hole::kCPUProperty;
    values[hole] = property;
    // The optional ones end in the blank before the next.
    if (hole != Hole::kCPUProperty) values[hole] += ' ';
  }
  return values;
}

// Undoes PropertyValues: "CPUQuota=200% " and "CPUWeight=46" give back "CPUQuota=200%" and
// "CPUWeight=46". The order is fixed here, whatever order the properties came in, and a burst in
// the mark's hole is not among them.
std::vector<std::string> PropertiesOf(const Values& values) {
  std::vector<std::string> properties;
  for (const Hole hole : {Hole::kQuotaProperty, Hole::kPeriodProperty}) {
    if (std::string_view property = values[hole]; !property.empty()) {
      // Drops the last character unseen, so a value set by hand in these two holes must end in its
      // blank too.
      property.remove_suffix(1);
      properties.emplace_back(property);
    }
  }
  if (!values[Hole::kCPUProperty].empty()) properties.push_back(values[Hole::kCPUProperty]);
  return properties;
}

std::string MarkPortLine(std::string_view port) {
  std::string line(kMarkPort);
  line += port;
  return line;
}

// Has no blank in front, while the value of Hole::kBurstMark starts with one to part it from the
// property before.
std::string MarkBurstLine(int64_t burst_us) {
  return Property(kMarkBurst, std::to_string(burst_us));
}

std::string SlicesOf(std::string_view cgroup_path, std::string_view unit) {
  if (!cgroup_path.ends_with(unit)) return "";
  const std::string_view slices = cgroup_path.substr(0, cgroup_path.size() - unit.size());
  // What is left must end in "/", or `unit` matched only the tail of a longer name:
  // "/system.slice/_cpu.service" with "cpu.service" leaves "/system.slice/_". A lone "/" means
  // that the unit lies in no slice.
  if (!slices.ends_with('/') || slices.size() == 1) return "";
  return std::string(slices.substr(0, slices.size() - 1));
}

}  // namespace caps
