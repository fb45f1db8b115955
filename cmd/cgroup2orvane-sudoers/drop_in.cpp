/*
 * Renders the whole sudoers drop-in for one account as a string, touching no file. DropIn has Body
 * build the command aliases first, since that step can fail and also collects the alias names; the
 * explanatory comments, the umbrella alias over those names, the Defaults and the single rule are
 * then put together around it. Patterns come from the caps description in one of two forms, and
 * the form steers the surrounding comments and the rule too. The alias names share one prefix made
 * from the account, so definitions and uses match.
 */
#include "cmd/cgroup2orvane-sudoers/drop_in.h"

#include <algorithm>

#include "cmd/cgroup2orvane-sudoers/install.h"
#include "util/caps/lines.h"

namespace sudoers {
namespace {

using caps::Section;

// What the file says of each kind of line: its heading, and what the
// account can do as root through it.
struct SectionText {
  Section section;
  std::string_view heading;
  std::string_view power;
};
// Explanation prints the powers in the order of these rows, while the order of the headings in the
// file is that of caps::Sections(). Each heading and power is already a sudoers comment, "#"
// included.
constexpr SectionText kSectionTexts[] = {
    {Section::kGroup,
     "# --- the CPU group of a port, on the cgroup v1 CPU controller ---------------",
     "#   - put any process into a CPU group orvane_<port> of the v1 CPU\n"
     "#     controller, with any shares and quota.\n"},
    {Section::kUnified,
     "# --- the CPU group of a port, on the unified hierarchy without systemd -------",
     "#   - put any process into a group orvane_<port> of the unified hierarchy,\n"
     "#     with any weight and quota: that also takes it out of the memory, pids\n"
     "#     and io limits of its unit or container, and out of the BPF programs of\n"
     "#     its cgroup (device filter, IP rules).\n"},
    {Section::kService,
     "# --- the CPU properties of one system service, set at run time by systemd --",
     "#   - set or remove the CPU quota and weight of a system service at run\n"
     "#     time, reload systemd, and write or remove the service's mark in\n"
     "#     /run/cgroup2orvane, for the ports and units above.\n"},
    {Section::kV1ServiceBurst,
     "# --- the CPU burst of one system service, on the v1 CPU controller ----------",
     "#   - set the CPU burst of such a service's cgroup in the v1 CPU controller.\n"},
    {Section::kUnifiedServiceBurst,
     "# --- the CPU burst of one system service, on the unified hierarchy ----------",
     "#   - set the CPU burst of such a service's cgroup.\n"},
};

// The result of the search is dereferenced unchecked, so every Section that caps::Sections() can
// give needs a row in kSectionTexts.
const SectionText& TextOf(Section section) {
  return *std::ranges::find(kSectionTexts, section, &SectionText::section);
}

// sudo matches the path it resolved: on a host whose /bin is not merged
// into /usr/bin that is /bin, so every pattern is listed with both.
constexpr std::string_view kProgramFolders[] = {"/usr/bin/", "/bin/"};

constexpr size_t kUmbrellaColumns = 90;
// A list comma, then a backslash that continues the sudoers line, then an indent of two, which is
// why UmbrellaAlias restarts its column at 2.
constexpr std::string_view kEntrySeparator = ", \\\n  ";

// The first entry of the regex form's rule (see Rule).
constexpr std::string_view kRegexGuard = "!/usr/bin/false ^\\.$";

// A bare comma would end the entry in a sudoers list, so "[0-9]{1,3}" becomes "^[0-9]{1\,3}$". The
// anchors bind tighter than "|", so an alternation in `regex` has to stand inside parentheses to
// be anchored whole.
std::string Anchored(std::string_view regex) {
  std::string anchored = "^";
  for (char c : regex) {
    if (c == ',') anchored += '\\';
    anchored += c;
  }
  anchored += '$';
  return anchored;
}

// Measures the patterns after Anchored, so the anchors and the added backslashes count towards
// kRegexLimit. No patterns give 0.
size_t Longest(const std::vector<std::string>& patterns) {
  size_t longest = 0;
  for (const std::string& pattern : patterns)
    longest = std::max(longest, pattern.size());
  return longest;
}

std::string TooLong(const caps::Line& line, size_t longest) {
  std::string why = "a pattern of ";
  why.append(std::to_string(longest)).append(" characters for the line \"");
  why.append(caps::Placeholders(line)).append("\", past the ").append(std::to_string(kRegexLimit));
  why.append(
      " that sudo matches, even with one port and one unit an entry: give shorter --unit names");
  return why;
}

// Tries the fewest entries first and splits further only when a pattern is too long. With 5 ports
// and 3 units `most` is 5, and the tries use 1, 2, 4 and 5 parts.
errors::Result<std::vector<std::string>> RegexPatterns(const caps::Line& line,
                                                       const caps::Given& given) {
  const size_t most = std::max(given.ports.size(), given.units.size());
  // No end condition is needed: the std::min makes `parts` land exactly on `most`, where the body
  // returns one way or the other. With neither ports nor units `most` is 0 and the first try is
  // the last.
  for (size_t parts = 1;; parts = std::min(parts * 2, most)) {
    std::vector<std::string> patterns;
    for (const std::string& regex : caps::LineRegexes(line, given, parts))
      patterns.push_back(Anchored(regex));
    const size_t longest = Longest(patterns);
    if (longest <= kRegexLimit) return patterns;
    // Tested after the try, so the finest split is itself tried before the line is refused.
    if (parts >= most) return errors::Error{TooLong(line, longest)};
  }
}

// "Cmnd_Alias NAME = " and the entries, one a line.
std::string AliasDefinition(std::string_view name, const std::vector<std::string>& entries) {
  std::string out = "Cmnd_Alias ";
  out.append(name).append(" = \\\n  ");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += kEntrySeparator;
    out += entries[i];
  }
  return out;
}

// "ORVANE_", the account, "_": the beginning of every alias name.
std::string AliasPrefix(std::string_view account) {
  // For "web-1" this is "ORVANE_WEB_2D1_". Body adds a line's kind to it and DropIn adds
  // "COMMANDS".
  std::string prefix = "ORVANE_";
  prefix.append(AliasAccount(account)).append("_");
  return prefix;
}

// The kinds of line of the request's sections, each an alias of its own
// with the line as the tool runs it above; the aliases' names go into
// `granted`.
errors::Result<std::string> Body(const Request& request, std::vector<std::string>* granted) {
  // One line that cannot be written fails the whole body. `granted` may then hold the names of
  // earlier lines, and DropIn returns without using them.
  const std::string prefix = AliasPrefix(request.account);
  std::string body;
  for (const caps::SectionLines& section : caps::Sections()) {
    if (!request.Has(section.section)) continue;
    body.append("\n").append(TextOf(section.section).heading).append("\n");
    for (const caps::Line* line : section.lines) {
      errors::Result<std::vector<std::string>> patterns =
          LinePatterns(*line, request.given, request.form);
      if (!patterns.ok()) return patterns.error();
      std::vector<std::string> entries;
      for (const std::string& pattern : patterns.value()) {
        // Each pattern gives one entry per folder, so 3 patterns make an alias of 6 entries.
        for (std::string_view folder : kProgramFolders) {
          std::string entry(folder);
          entry.append(line->program).append(" ").append(pattern);
          entries.push_back(std::move(entry));
        }
      }
      std::string name = prefix;
      name += line->kind;
      body.append("\n# ").append(caps::Placeholders(*line)).append("\n");
      body.append(AliasDefinition(name, entries)).append("\n");
      // Added in the same pass that defines the alias, so the umbrella names exactly the aliases
      // in the file. The name is moved from here, hence after its last use.
      granted->push_back(std::move(name));
    }
  }
  return body;
}

// The items for the file's top, the empty port by name.
std::string Listed(const std::vector<std::string>& items) {
  // The empty port is spelled out, so `listed` is never empty after the first item and can decide
  // the comma: "" and "5432" give "(the empty port), 5432".
  std::string listed;
  for (const std::string& item : items) {
    if (!listed.empty()) listed += ", ";
    listed += item.empty() ? "(the empty port)" : item;
  }
  return listed;
}

std::string UnitList(const Request& request) {
  // The layout is asked before the units: without a service section no unit is listed, even if
  // some were given.
  if (std::ranges::find(request.layout->sections, Section::kService) ==
      request.layout->sections.end()) {
    return "none: the tool caps no service without systemd";
  }
  if (!request.given.units.empty()) return Listed(request.given.units);
  // An empty unit list means opposite things in the two forms: regular expressions can describe
  // every name the rule passes, while the wildcard form grants no service at all.
  return request.form == Form::kRegex ? "any service that passes the unit-name rule"
                                      : "none: no service may be capped";
}

// What the file is for, at its top.
std::string Top(const Request& request) {
  // Every line added here has to begin with "#", as sudo reads the result. The account, ports,
  // units and version are put in as they stand, so none may hold a line break.
  std::string top = "# sudoers drop-in for cgroup2orvane, written by cgroup2orvane-sudoers.\n";
  top.append("#   account:      ").append(request.account).append("\n");
  top.append("#   ports:        ")
      .append(request.given.ports.empty() ? "any (digits)" : Listed(request.given.ports))
      .append("\n");
  top.append("#   units:        ").append(UnitList(request)).append("\n");
  top.append("#   layout:       ").append(request.layout->name).append(" (");
  top.append(request.layout->text).append(")\n");
  top.append("#   sudo version: ").append(request.sudo_version);
  top.append(request.form == Form::kRegex
                 ? " (1.9.10 or later: regular expressions, each matched whole)\n"
                 : " (before 1.9.10: wildcards only, one entry per length of each number)\n");
  top += "#\n";
  // Only this form can be misread by an older sudo, so only it carries the warning; the wildcard
  // file goes without.
  if (request.form == Form::kRegex) {
    top +=
        "# For sudo 1.9.10 or later only: an older sudo takes the rule at the end for\n"
        "# a syntax error, drops it whole and lets the account run nothing (printing\n"
        "# the errors with every answer). For such a sudo, write the file on its host.\n"
        "#\n";
  }
  return top;
}

// What the lines let the account do, and how the file is installed.
std::string Explanation(const Request& request) {
  std::string text =
      "# It lets the account above, and no other, run without a password exactly\n"
      "# the lines cgroup2orvane runs through sudo, each allowed whole, and nothing\n"
      "# else: only the port digits, the numbers and the unit name may vary. Other\n"
      "# commands, options, arguments, files and drop-in keys are refused.\n"
      "#\n"
      "# What the account can still do as root through this file, and no more:\n";
  // Only the powers of the requested sections are listed, by the same request.Has test that Body
  // uses, so the comment and the grants agree.
  for (const SectionText& section : kSectionTexts) {
    if (request.Has(section.section)) text += section.power;
  }
  text +=
      "# That can slow a host down, but cannot run a command of the account's\n"
      "# choosing. Keep the instances' pid files writable only by root or by the\n"
      "# instance's own account, since they decide which processes get capped.\n"
      "#\n"
      "# Install: as root, \"cgroup2orvane-sudoers --install\" with the same arguments\n"
      "# checks it with \"visudo -c\" and puts it in place as\n"
      "#   ";
  // InstalledPath is also what Install uses for its target, so the path printed here is the one
  // the file gets.
  text.append(InstalledPath(request.account)).append("\n");
  text +=
      "# A second account's file goes beside it under its own name: the alias names\n"
      "# below hold the account, so the two never clash.\n";
  return text;
}

// The Defaults the lines depend on.
std::string Settings(const Request& request) {
  // The one source of the settings for both Defaults lines, the account's and the commands'. The
  // quote opened here is closed at the start of the next literal, and no newline is added at the
  // end, so the callers end the line.
  std::string settings = "secure_path=\"";
  settings.append(caps::kSecurePath)
      .append(
          "\", env_reset, !env_keep, \\\n"
          "  !env_check, !env_file, !setenv, !exempt_group, umask=0022, !umask_override, \\\n"
          "  !requiretty");
  // Named only from kRunchrootSudo on. SettingsExplained tests the same bound, and the two have to
  // change together or the file would explain settings it does not make.
  if (request.version_number >= kRunchrootSudo) settings += ", !runchroot, !runcwd";
  return settings;
}

std::string SettingsExplained(const Request& request) {
  std::string text =
      "\n"
      "# The settings these lines depend on, whatever the host's own defaults are:\n"
      "#   secure_path     sudo finds bash, mkdir, rmdir, rm and systemctl, and the\n"
      "#                   root bash finds rm, cat and xargs, in the system folders\n"
      "#                   only, never in a folder of the account's PATH;\n"
      "#   env_reset, !env_keep, !env_check, !env_file\n"
      "#                   the root bash starts from a clean environment: no BASH_ENV,\n"
      "#                   SHELLOPTS or exported function of the account's, nor of\n"
      "#                   a file of variables that the host names;\n"
      "#   !setenv         the account may set no variable for the command either,\n"
      "#                   nor keep its own environment (sudo -E);\n"
      "#   !exempt_group   no group of the account's is let off secure_path;\n"
      "#   umask=0022, !umask_override\n"
      "#                   what root makes (a drop-in, its folder) is never writable\n"
      "#                   by other accounts;\n"
      "#   !requiretty     the tool runs sudo without a terminal.\n";
  if (request.version_number >= kRunchrootSudo) {
    text +=
        "#   !runchroot, !runcwd\n"
        "#                   the account may choose no root folder (sudo -R) and no\n"
        "#                   working folder (sudo -D) for the commands: the bash of a\n"
        "#                   root folder of its own would run as root.\n";
  }
  text +=
      "# They are set for the account, and again for its commands below: sudo\n"
      "# applies the Defaults of a command after all others, so they hold even when\n"
      "# a host file read after this one turns them off for everyone.\n";
  // "Defaults:" followed by a user name limits the settings to that account; other users of the
  // host keep theirs.
  text.append("Defaults:").append(request.account).append(" ").append(Settings(request));
  text += "\n";
  return text;
}

std::string PatternsExplained(Form form) {
  if (form == Form::kRegex) {
    return "\n"
           "# Every pattern is a POSIX extended regular expression anchored whole, matched\n"
           "# against the arguments joined by single spaces.\n";
  }
  // Backslashes are doubled in these literals, so the file shows half as many as stand here.
  return "\n"
         "# Every pattern is a wildcard pattern matched against the arguments joined by\n"
         "# single spaces: \"[0-9]\" is one digit; \"\\[\", \"\\]\" and \"\\\\\\\\\" stand for "
         "\"[\",\n"
         "# \"]\" and \"\\\"; \"\\:\", \"\\=\" and \"\\,\" for \":\", \"=\" and \",\".\n";
}

// The one rule, granting the umbrella alias `commands`.
std::string Rule(const Request& request, std::string_view commands) {
  // For account "web" the regex form ends in "web ALL = (root) NOPASSWD: !/usr/bin/false ^\.$,
  // ORVANE_WEB_COMMANDS".
  std::string rule;
  if (request.form == Form::kRegex) {
    rule =
        "# The rule opens by denying a command no one runs, written as a regular\n"
        "# expression with an escape that only sudo 1.9.10 and later know: an older\n"
        "# sudo takes the whole rule for a syntax error and grants nothing, where it\n"
        "# would keep what it could read of the entries (a \"[0-9]*\" taken as a\n"
        "# wildcard for anything, a pattern cut off at its first escape).\n";
  }
  rule.append(request.account).append(" ALL = (root) NOPASSWD: ");
  // The guard has to come first, so that an older sudo stops at it before reading any grant. For a
  // newer one the last matching entry decides, so the denial takes nothing from the umbrella alias
  // after it.
  if (request.form == Form::kRegex) rule.append(kRegexGuard).append(", ");
  rule.append(commands).append("\n");
  return rule;
}

}  // namespace

std::string AliasAccount(std::string_view account) {
  std::string out;
  for (char c : account) {
    // Capitals are not kept as they are: "A" becomes "_41", since a plain "A" would be the same as
    // the result for "a".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
      continue;
    }
    constexpr std::string_view kHex = "0123456789ABCDEF";
    // Made unsigned before the shift, so that a byte of 0x80 or more gives an index from 8 to 15
    // and not a negative one.
    const auto byte = static_cast<unsigned char>(c);
    out.append("_").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
  }
  return out;
}

// `granted` has to hold at least one name, or nothing would follow the "=" of the definition.
std::string UmbrellaAlias(std::string_view name, std::span<const std::string> granted) {
  std::string out = "Cmnd_Alias ";
  out.append(name).append(" = ");
  size_t column = out.size();
  for (size_t i = 0; i < granted.size(); ++i) {
    // The 2 stands for the ", " that would join the name to the line. At column 70 a name of 18
    // makes 90 and stays, while one of 19 makes 91 and starts a new line. The first name stays on
    // the opening line whatever its length.
    if (i > 0 && column + granted[i].size() + 2 > kUmbrellaColumns) {
      out += kEntrySeparator;
      column = 2;
    } else if (i > 0) {
      out += ", ";
      column += 2;
    }
    out += granted[i];
    column += granted[i].size();
  }
  return out;
}

errors::Result<std::vector<std::string>> LinePatterns(const caps::Line& line,
                                                      const caps::Given& given, Form form) {
  // kRegexLimit and the splitting into parts concern this form only; wildcard patterns are passed
  // on without a length check here.
  if (form == Form::kRegex) return RegexPatterns(line, given);
  return caps::LineWildcards(line, given);
}

errors::Result<std::string> DropIn(const Request& request) {
  std::vector<std::string> granted;
  errors::Result<std::string> body = Body(request, &granted);
  if (!body.ok()) return body.error();
  const std::string commands = AliasPrefix(request.account).append("COMMANDS");
  std::string text = Top(request);
  text += Explanation(request);
  text += SettingsExplained(request);
  text += PatternsExplained(request.form);
  text += body.value();
  text.append("\n").append(UmbrellaAlias(commands, granted)).append("\n\n");
  // "Defaults!" ties the settings to commands, and the umbrella alias names all of them at once.
  // The text is the same Settings(request) as in the account's line, so the two cannot drift
  // apart.
  text.append("Defaults!").append(commands).append(" ").append(Settings(request)).append("\n\n");
  text += Rule(request, commands);
  return text;
}

}  // namespace sudoers
