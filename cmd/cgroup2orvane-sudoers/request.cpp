#include "cmd/cgroup2orvane-sudoers/request.h"

#include <linux/magic.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace sudoers {
namespace {

using caps::Section;

constexpr Section kV1[] = {Section::kGroup};
constexpr Section kV1Systemd[] = {Section::kGroup, Section::kService, Section::kV1ServiceBurst};
constexpr Section kUnified[] = {Section::kUnified};
constexpr Section kUnifiedSystemd[] = {Section::kService, Section::kUnifiedServiceBurst};
constexpr Section kAll[] = {Section::kGroup, Section::kUnified, Section::kService,
                            Section::kV1ServiceBurst, Section::kUnifiedServiceBurst};

// The v1 CPU controller's group, the unified hierarchy's group of the tool's
// own, a system service's properties: on a unified host with systemd no
// group at all, since a move into one takes a process out of its unit's
// limits.
constexpr Layout kLayouts[] = {
    {"v1", kV1, "cgroup v1 without systemd: the tool's CPU group"},
    {"v1-systemd", kV1Systemd,
     "cgroup v1 with systemd: the tool's CPU group, the service's properties"},
    {"unified", kUnified, "the unified hierarchy alone, without systemd: the tool's group"},
    {"unified-systemd", kUnifiedSystemd,
     "the unified hierarchy alone, with systemd: the service's properties, no group"},
    {"all", kAll, "every layout, for a host that boots into more than one"},
};
// The layouts of hosts, as the tool tells them apart.
constexpr std::string_view kV1Name = "v1";
constexpr std::string_view kUnifiedName = "unified";
constexpr std::string_view kSystemdSuffix = "-systemd";

constexpr std::string_view kSudoVersionPrefix = "Sudo version ";

constexpr std::string_view kDigits = "0123456789";

bool Digit(char c) { return kDigits.find(c) != std::string_view::npos; }

// The digits at the start of `text`, taken off it.
std::string_view TakeDigits(std::string_view* text) {
  const std::string_view digits = text->substr(0, text->find_first_not_of(kDigits));
  text->remove_prefix(digits.size());
  return digits;
}

// "." and digits at the start of `text`, taken off it; none (and nothing
// taken) unless both are there.
std::string_view TakeDotDigits(std::string_view* text) {
  if (!text->starts_with('.') || text->size() < 2 || !Digit((*text)[1])) return {};
  std::string_view rest = text->substr(1);
  const std::string_view digits = TakeDigits(&rest);
  *text = rest;
  return digits;
}

// The digits' value in 64-bit arithmetic that wraps, as bash counts.
uint64_t WrappedValue(std::string_view digits) {
  uint64_t value = 0;
  for (char c : digits)
    value = value * 10 + static_cast<uint64_t>(c - '0');
  return value;
}

// `text` in quotes, after `before`.
std::string Quoted(std::string_view before, std::string_view text) {
  std::string quoted(before);
  quoted.append("\"").append(text).append("\"");
  return quoted;
}

errors::Error NoVersionIn(std::string_view first_line) {
  return errors::Error{Quoted("cannot read sudo's version from \"sudo -V\" (", first_line)
                           .append("): give --sudo-version")};
}

// The host's layout: the unified hierarchy alone where the cgroup mount is
// a cgroup2 file system itself (a tmpfs there holds the v1 controllers, with
// or without systemd's own hierarchy beside them), and systemd where its
// folder of run-time units is.
errors::Result<std::string> HostLayout(const HostFacts& host) {
  const errors::Result<int64_t> type = host.cgroup_fs_type();
  if (!type.ok()) {
    std::string why = "cannot read the file-system type of ";
    return errors::Error{why.append(caps::kCgroupMount)
                             .append(", which tells the host's cgroup layout: give --layout")};
  }
  std::string name(type.value() == CGROUP2_SUPER_MAGIC ? kUnifiedName : kV1Name);
  if (host.systemd()) name += kSystemdSuffix;
  return name;
}

errors::Result<const Layout*> LayoutNamed(std::string_view name) {
  for (const Layout& layout : kLayouts) {
    if (layout.name == name) return &layout;
  }
  std::string why = Quoted("--layout ", name).append(": not one of ");
  for (const Layout& layout : kLayouts) {
    if (&layout != kLayouts) why += ", ";
    why += layout.name;
  }
  return errors::Error{why};
}

// Each item once, at its first place.
std::vector<std::string> Once(const std::vector<std::string>& items) {
  std::vector<std::string> once;
  std::unordered_set<std::string> seen;
  for (const std::string& item : items) {
    if (seen.insert(item).second) once.push_back(item);
  }
  return once;
}

// The wildcards take no port but those given, with no unit given no service
// line at all, and no service's burst.
errors::Status NarrowToWildcards(const Options& options, Request* request) {
  if (options.ports.empty()) {
    return errors::Error{"sudo " + request->sudo_version +
                         " matches with wildcards only, which cannot take any port: give each "
                         "--port"};
  }
  if (options.units.empty()) std::erase(request->sections, Section::kService);
  std::erase(request->sections, Section::kV1ServiceBurst);
  std::erase(request->sections, Section::kUnifiedServiceBurst);
  if (request->sections.empty()) {
    std::string why = "the ";
    why.append(request->layout->name)
        .append(" layout caps services only, which the wildcards of sudo ")
        .append(request->sudo_version)
        .append(" cannot take any of: give each --unit");
    return errors::Error{why};
  }
  return {};
}

}  // namespace

std::span<const Layout> Layouts() { return kLayouts; }

errors::Result<int64_t> VersionNumber(std::string_view version) {
  std::string_view rest = version;
  const std::string_view major = TakeDigits(&rest);
  const std::string_view minor = TakeDotDigits(&rest);
  const std::string_view patch = TakeDotDigits(&rest);
  // A patch level ("p2") counts for nothing.
  bool level = true;
  if (rest.starts_with('p')) {
    rest.remove_prefix(1);
    level = !TakeDigits(&rest).empty();
  }
  if (major.empty() || minor.empty() || !level || !rest.empty()) {
    return errors::Error{Quoted("--sudo-version ", version).append(": not a version X.Y or X.Y.Z")};
  }
  const uint64_t number =
      WrappedValue(major) * 1000000 + WrappedValue(minor) * 1000 + WrappedValue(patch);
  return static_cast<int64_t>(number);
}

errors::Result<std::string> VersionOfSudo(std::string_view first_line) {
  if (!first_line.starts_with(kSudoVersionPrefix)) return NoVersionIn(first_line);
  const std::string_view version = first_line.substr(kSudoVersionPrefix.size());
  std::string_view rest = version;
  const bool major = !TakeDigits(&rest).empty();
  const bool minor = !TakeDotDigits(&rest).empty();
  if (!major || !minor) return NoVersionIn(first_line);
  TakeDotDigits(&rest);
  return std::string(version.substr(0, version.size() - rest.size()));
}

bool Request::Has(caps::Section section) const {
  return std::ranges::find(sections, section) != sections.end();
}

errors::Result<Request> Settle(const Options& options, const HostFacts& host) {
  if (errors::Status checked = CheckValues(options, host.root); !checked.ok()) {
    return checked.error();
  }
  Request request{.account = options.account, .install = options.install};
  errors::Result<std::string> layout_name =
      options.layout ? errors::Result<std::string>(*options.layout) : HostLayout(host);
  if (!layout_name.ok()) return layout_name.error();
  errors::Result<const Layout*> layout = LayoutNamed(layout_name.value());
  if (!layout.ok()) return layout.error();
  request.layout = layout.value();
  request.sections.assign(request.layout->sections.begin(), request.layout->sections.end());

  request.sudo_version = options.sudo_version;
  if (request.sudo_version.empty()) {
    errors::Result<std::string> found = VersionOfSudo(host.sudo_first_line());
    if (!found.ok()) return found.error();
    request.sudo_version = std::move(found.value());
  }
  errors::Result<int64_t> number = VersionNumber(request.sudo_version);
  if (!number.ok()) return number.error();
  request.version_number = number.value();
  request.form = request.version_number >= kRegexSudo ? Form::kRegex : Form::kWildcard;
  if (request.form == Form::kWildcard) {
    if (errors::Status narrowed = NarrowToWildcards(options, &request); !narrowed.ok()) {
      return narrowed.error();
    }
  }
  request.given = {.ports = Once(options.ports), .units = Once(options.units)};
  return request;
}

}  // namespace sudoers
