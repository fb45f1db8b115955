// Every parser here takes the kernel's text as it is and judges nothing
// beyond the fields it returns.
#include "util/proc/proc_files.h"

#include <algorithm>
#include <cerrno>

#include "util/numtext/numtext.h"

namespace proc {
namespace {

using numtext::Split;

// The kernel's flag for its own threads (PF_KTHREAD).
constexpr uint64_t kKernelThreadFlag = 0x00200000;

// Fields after the command name: field 3 (the state) comes first.
constexpr size_t kStateField = 3 - 3;
constexpr size_t kParentField = 4 - 3;
constexpr size_t kFlagsField = 9 - 3;
constexpr size_t kUserTimeField = 14 - 3;
constexpr size_t kSystemTimeField = 15 - 3;
// Index 19, so a line needs at least 20 fields after the name to have a start time.
constexpr size_t kStartTimeField = 22 - 3;

// The fields of a stat line after its command name; none without a name.
std::optional<std::vector<std::string_view>> FieldsAfterName(std::string_view stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // The newline is cut only once the name is gone, since a name may hold one: "812 (new\nline) S
  // 802 5\n" still gives S, 802 and 5.
  rest = rest.substr(0, rest.find('\n'));
  // Also keeps substr(1) from throwing when nothing follows the name, as in "812 (a)\n".
  if (!rest.starts_with(' ')) return std::nullopt;
  return Split(rest.substr(1), ' ');
}

// AllDigits goes first because ParseDecimal takes signs. The value passes through int64_t, so one
// too large for that, such as twenty nines, gives none.
std::optional<uint64_t> Unsigned(std::string_view text) {
  if (!numtext::AllDigits(text)) return std::nullopt;
  errors::Result<int64_t> value = numtext::ParseDecimal(text);
  if (!value.ok()) return std::nullopt;
  return static_cast<uint64_t>(value.value());
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// A mountinfo field with its octal escapes ("\040" for a blank) undone.
std::string Unescaped(std::string_view field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape may end on the field's last byte: in "/a\134" the backslash is at 2 and the size
    // is 6, so 2 + 3 < 6 holds. A cut one such as "\04" is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// Compares whole options, so "cpu" is not found in "cpuset" or "cpuacct".
bool HasOption(std::string_view options, std::string_view name) {
  const std::vector<std::string_view> all = Split(options, ',');
  return std::ranges::find(all, name) != all.end();
}

// The first mount of `mountinfo` whose file system type and super options
// `wanted` takes.
template <typename Wanted>
std::optional<HierarchyMount> FindMount(std::string_view mountinfo, Wanted wanted) {
  for (std::string_view line : Split(mountinfo, '\n')) {
    // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const std::vector<std::string_view> fields = Split(line, ' ');
    const auto dash = std::ranges::find(fields, "-");
    // The optional fields vary in number, so the dash is searched for and both sides are counted.
    // At least six fields before it make fields[3] and fields[4] valid; exactly four from it on
    // make dash[1] and dash[3] valid. Without a dash the second count is 0 and the line is
    // skipped.
    if (dash - fields.begin() < 6 || fields.end() - dash != 4) continue;
    if (!wanted(dash[1], dash[3])) continue;
    return HierarchyMount{.point = Unescaped(fields[4]), .root = Unescaped(fields[3])};
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines = Split(text, '\n');
  // Relies on Split giving at least one piece, even for an empty text. Only one empty piece is
  // dropped, so "\n\n" still counts as two empty lines.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

std::string ProcPath(PidType pid, const std::string& tail) {
  return "/proc/" + std::to_string(pid) + tail;
}

std::optional<StatFields> ParseStat(std::string_view stat) {
  const std::optional<std::vector<std::string_view>> fields = FieldsAfterName(stat);
  // The start time has the highest index read here, so this check covers the other fields too.
  if (!fields || fields->size() <= kStartTimeField) return std::nullopt;
  const std::optional<uint64_t> flags = Unsigned((*fields)[kFlagsField]);
  const std::optional<uint64_t> start_time = Unsigned((*fields)[kStartTimeField]);
  const std::string_view state = (*fields)[kStateField];
  // Two blanks in a row give an empty state and "SS" one of two letters; both are refused, so
  // front() below has its character.
  if (!flags || !start_time || state.size() != 1) return std::nullopt;
  return StatFields{.state = state.front(),
                    .parent = std::string((*fields)[kParentField]),
                    .flags = *flags,
                    .start_time = *start_time};
}

std::optional<uint64_t> CPUTicksOfStat(std::string_view stat) {
  const std::optional<std::vector<std::string_view>> fields = FieldsAfterName(stat);
  if (!fields || fields->size() <= kSystemTimeField) return std::nullopt;
  const std::optional<uint64_t> user = Unsigned((*fields)[kUserTimeField]);
  const std::optional<uint64_t> system = Unsigned((*fields)[kSystemTimeField]);
  if (!user || !system) return std::nullopt;
  // Both terms fit int64_t, so their sum cannot overflow uint64_t.
  return *user + *system;
}

std::vector<PidType> ParseChildren(std::string_view text) {
  std::vector<PidType> children;
  // Each round takes the piece before the next blank and drops both. In "815 816" no blank follows
  // 816, so it is left out: a pid cut short is not taken for a whole one.
  for (size_t blank = text.find(' '); blank != std::string_view::npos; blank = text.find(' ')) {
    errors::Result<int64_t> child = numtext::ParseDecimal(text.substr(0, blank));
    if (child.ok()) children.push_back(child.value());
    text.remove_prefix(blank + 1);
  }
  return children;
}

std::string ParentField(std::string_view stat) {
  const std::optional<std::vector<std::string_view>> fields = FieldsAfterName(stat);
  if (!fields || fields->size() <= kParentField) return "";
  return std::string((*fields)[kParentField]);
}

bool IsKernelThread(uint64_t flags) { return (flags & kKernelThreadFlag) != 0; }

bool HasEnded(char state) { return state == 'Z' || state == 'X'; }

errors::Result<std::optional<std::string>> StatUnlessGone(errors::Result<std::string> read) {
  // An empty stat line is still a value here, distinct from the empty optional that means the
  // process is gone.
  if (read.ok()) return std::optional<std::string>(std::move(read.value()));
  if (read.error().number == ENOENT || read.error().number == ESRCH) {
    return std::optional<std::string>();
  }
  return read.error();
}

std::string UnifiedPathIn(std::string_view text) {
  for (std::string_view line : Lines(text)) {
    // Matched at the line's start, so "10::/x" is not taken for the unified line.
    if (line.starts_with("0::")) return std::string(line.substr(3));
  }
  return "";
}

std::string SystemdPathIn(std::string_view text) {
  for (std::string_view line : Lines(text)) {
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && line.substr(colon + 1).starts_with("name=systemd:")) {
      // 14 is the colon and the 13 characters of "name=systemd:". In "1:name=systemd:/b" the colon
      // is at 1 and the path starts at 15.
      return std::string(line.substr(colon + 14));
    }
  }
  // Reached only after every line was tried, so a named line wins even when the unified one comes
  // before it.
  return UnifiedPathIn(text);
}

std::optional<HierarchyMount> CPUHierarchyMount(std::string_view mountinfo) {
  return FindMount(mountinfo, [](std::string_view type, std::string_view options) {
    return type == "cgroup" && HasOption(options, "cpu");
  });
}

bool CPUAccountingBesideCPU(std::string_view mountinfo) {
  return FindMount(mountinfo,
                   [](std::string_view type, std::string_view options) {
                     return type == "cgroup" && HasOption(options, "cpu") &&
                            HasOption(options, "cpuacct");
                   })
      .has_value();
}

std::optional<HierarchyMount> SystemdHierarchyMount(std::string_view mountinfo) {
  // Searches the whole table for the named hierarchy before looking for cgroup2, so the order of
  // the mounts does not matter.
  if (auto named = FindMount(mountinfo, [](std::string_view type, std::string_view options) {
        return type == "cgroup" && HasOption(options, "name=systemd");
      })) {
    return named;
  }
  return FindMount(mountinfo,
                   [](std::string_view type, std::string_view) { return type == "cgroup2"; });
}

std::string CPUPathIn(std::string_view text) {
  for (std::string_view line : Lines(text)) {
    const std::vector<std::string_view> fields = Split(line, ':');
    if (fields.size() >= 3 && HasOption(fields[1], "cpu")) {
      // Cut from the line, not taken from fields[2], since a path may hold colons: in
      // "4:cpuacct,cpu:/b:c" it starts at 1 + 11 + 2 = 14 and stays "/b:c".
      return std::string(line.substr(fields[0].size() + fields[1].size() + 2));
    }
  }
  return "";
}

std::string FolderUnderMount(const HierarchyMount& mount, const std::string& cgroup_path) {
  // Needs its own case: the prefix test below would look for "//" and miss ordinary paths.
  if (mount.root == "/") return mount.point + cgroup_path;
  if (cgroup_path == mount.root) return mount.point;
  // The added slash keeps "/system.slicex/a.service" from counting as a group under
  // "/system.slice".
  if (cgroup_path.starts_with(mount.root + "/")) {
    return mount.point + cgroup_path.substr(mount.root.size());
  }
  return "";
}

}  // namespace proc
