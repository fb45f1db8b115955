// The lines of the description as patterns: POSIX extended regular
// expressions, and wildcard patterns for sudo before 1.9.10, which match
// exactly the values each hole may take; and a line of the tool's read back
// into the values of its holes.
#ifndef UTIL_CAPS_PATTERNS_H_
#define UTIL_CAPS_PATTERNS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/caps/lines.h"

namespace caps {

// A unit's stem as the unit-name rule takes it: one or more parts of
// [A-Za-z0-9_@:-] joined by single dots, neither beginning nor ending with
// "-" or "@". That leaves out prefix folders ("foo-.service.d" serves every
// foo-*.service), bare templates ("foo@.service.d" every instance) and
// "-.service.d" (every service).
inline constexpr char kUnitStemRegex[] =
    "[A-Za-z0-9_:](([A-Za-z0-9_@:-]|\\.[A-Za-z0-9_@:-])*\\.?[A-Za-z0-9_:])?";
// Whether `unit` is a stem as kUnitStemRegex takes it, then ".service": the
// expression itself, for a name given on a command line.
bool PassesUnitRule(std::string_view unit);

// The ports and units a drop-in is for, each once; none of one kind takes
// any value of it, in the regular expressions.
struct Given {
  std::vector<std::string> ports = {};
  std::vector<std::string> units = {};
};

// `text` matched as it is.
std::string RegexLiteral(std::string_view text);
// The regular expression of a hole. The given ports or units, when there are
// some, are split into `parts` alternations, one expression each.
std::vector<std::string> HoleRegexes(Hole hole, const Given& given, size_t parts);
// The arguments of `line` as regular expressions, one for each combination
// of the holes' parts; not anchored.
std::vector<std::string> LineRegexes(const Line& line, const Given& given, size_t parts);

// `text` as a wildcard pattern inside a sudoers argument: "[", "]", "*",
// "?", "!" and "\" lose their meaning to fnmatch, and sudoers' own special
// characters are escaped ("\\\\" reaches fnmatch as "\\", one backslash).
std::string WildcardLiteral(std::string_view text);
// The wildcard patterns of a hole, one for each length of each number; none
// for a service's slices.
std::vector<std::string> HoleWildcards(Hole hole, const Given& given);
// The arguments of `line` as wildcard patterns, every combination of its
// holes' patterns.
std::vector<std::string> LineWildcards(const Line& line, const Given& given);

// The line as the drop-in's comments show it, each hole by its placeholder.
std::string Placeholders(const Line& line);

// The values of `line`'s holes in `sudo_line`, a line as SudoLine renders
// it; none when it is not a line of that kind.
std::optional<Values> Match(const Line& line, std::string_view sudo_line);

}  // namespace caps

#endif  // UTIL_CAPS_PATTERNS_H_
