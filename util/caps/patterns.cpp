/*
 * Turns the pieces of a Line into patterns: fixed text is escaped, each hole becomes a list of
 * patterns, and Combinations multiplies the lists out. Regular expressions and wildcards differ in
 * the two functions handed to Combinations, and where a hole is described by forms both take its
 * fixed text from Head and Tail. Match goes the other way: it joins a line into one expression
 * with a capturing group around each hole and reads the captured text back.
 */
#include "util/caps/patterns.h"

#include <algorithm>
#include <functional>
#include <regex>

namespace caps {
namespace {

// Takes the empty text too, so a line whose port is empty still matches.
constexpr std::string_view kAnyPort = "[0-9]*";
constexpr std::string_view kDigit = "[0-9]";
// The fixed text of a form before its number, or all of it for a form
// without one; and the text after its number.
std::string Head(const Form& form) {
  std::string head(form.before);
  head += form.name;
  // A name is joined to its number by "=", as in "CPUShares="; without a name the digits follow
  // `before` directly.
  if (form.number) {
    if (!form.name.empty()) head += '=';
  } else {
    head += form.after;
  }
  return head;
}
std::string_view Tail(const Form& form) { return form.number ? form.after : ""; }

std::string NumberRegex(const Number& number) {
  const std::string more = std::to_string(number.more);
  // A lone digit may have a narrower range than the first of several: "[2-9]", "[1-9]" and 6 give
  // "([2-9]|[1-9][0-9]{1,6})", which takes 2 to 9999999. Neither `fewest` nor `suffix` is read
  // here.
  if (!number.one_digit.empty()) {
    std::string out = "(";
    out.append(number.one_digit).append("|").append(number.first);
    out.append("[0-9]{1,").append(more).append("})");
    return out;
  }
  // The counts leave out the first digit, so {3,6} takes numbers of four to seven digits.
  std::string out(number.first);
  out.append("[0-9]{").append(std::to_string(number.fewest)).append(",").append(more);
  out.append("}").append(number.suffix);
  return out;
}

size_t CommonPrefix(const std::vector<std::string>& texts) {
  // `texts` must not be empty: the first text is the one the others are measured against.
  size_t n = texts.front().size();
  for (const std::string& text : texts)
    n = std::min(n, static_cast<size_t>(std::ranges::mismatch(texts.front(), text).in1 -
                                        texts.front().begin()));
  return n;
}

size_t CommonSuffix(const std::vector<std::string>& texts) {
  size_t n = texts.front().size();
  for (const std::string& text : texts) {
    size_t same = 0;
    // The length test has to come first, or the index would wrap below zero once the shorter text
    // is used up.
    while (same < std::min(text.size(), texts.front().size()) &&
           text[text.size() - 1 - same] == texts.front()[texts.front().size() - 1 - same])
      ++same;
    n = std::min(n, same);
  }
  return n;
}

// The forms of a hole as one expression: the fixed text they all begin or
// end with is taken out of the alternation.
std::string FormsRegex(std::span<const Form> forms, bool optional) {
  std::vector<std::string> heads;
  std::vector<std::string> tails;
  for (const Form& form : forms) {
    heads.push_back(Head(form));
    tails.emplace_back(Tail(form));
  }
  const size_t prefix = forms.size() > 1 ? CommonPrefix(heads) : 0;
  // The prefix is cut off before the endings are compared, so prefix and suffix cannot claim the
  // same characters. The property files share "50-CPU", and what remains, "Quota.conf" to
  // "Shares.conf", shares ".conf". A form with a number offers its tail alone, since its digits
  // are not fixed text.
  std::vector<std::string> ends;
  for (size_t i = 0; i < forms.size(); ++i)
    ends.push_back(forms[i].number ? tails[i] : heads[i].substr(prefix));
  const size_t suffix = forms.size() > 1 ? CommonSuffix(ends) : 0;
  std::string middle;
  for (size_t i = 0; i < forms.size(); ++i) {
    if (i > 0) middle += '|';
    if (forms[i].number) {
      middle += RegexLiteral(std::string_view(heads[i]).substr(prefix));
      middle += NumberRegex(*forms[i].number);
      middle += RegexLiteral(std::string_view(tails[i]).substr(0, tails[i].size() - suffix));
    } else {
      middle += RegexLiteral(std::string_view(ends[i]).substr(0, ends[i].size() - suffix));
    }
  }
  // A lone form needs a group only for "?" to apply to; prefix and suffix are then 0, so the group
  // holds its whole text.
  if (forms.size() == 1 && !optional) return middle;
  std::string out = RegexLiteral(std::string_view(heads.front()).substr(0, prefix));
  out.append("(").append(middle).append(")");
  if (optional) out += '?';
  out += RegexLiteral(std::string_view(ends.front()).substr(ends.front().size() - suffix));
  return out;
}

// An alternation of `items`; an empty item makes the whole optional (POSIX
// leaves an empty alternative undefined), and no item but empty ones gives
// the empty text.
std::string Choice(std::span<const std::string> items) {
  std::string out;
  bool optional = false;
  for (const std::string& item : items) {
    if (item.empty()) {
      optional = true;
      continue;
    }
    if (!out.empty()) out += '|';
    out += RegexLiteral(item);
  }
  if (out.empty()) return out;
  std::string choice = "(";
  choice.append(out).append(")");
  if (optional) choice += '?';
  return choice;
}

std::vector<std::string> Choices(const std::vector<std::string>& items, size_t parts) {
  // Rounded up, so there may be fewer expressions than `parts`: four items in three parts make two
  // pairs. `parts` must be at least 1.
  const size_t size = (items.size() + parts - 1) / parts;
  std::vector<std::string> out;
  for (size_t i = 0; i < items.size(); i += size)
    out.push_back(Choice(std::span(items).subspan(i, std::min(size, items.size() - i))));
  return out;
}

std::vector<std::string> NumberWildcards(const Number& number) {
  std::vector<std::string> out;
  std::string digits;
  for (int i = 0; i < number.fewest; ++i)
    digits += kDigit;
  // Wildcards cannot repeat a digit a given number of times, so each length gets its own pattern;
  // `digits` grows by one each round.
  for (int i = number.fewest; i <= number.more; ++i) {
    if (i == 0 && !number.one_digit.empty()) {
      out.emplace_back(number.one_digit);
    } else {
      std::string pattern(number.first);
      pattern.append(digits).append(number.suffix);
      out.push_back(pattern);
    }
    digits += kDigit;
  }
  return out;
}

// Every combination of one option of each piece, the first piece's options
// varying slowest.
std::vector<std::string> Combinations(const Line& line,
                                      const std::function<std::vector<std::string>(Hole)>& hole,
                                      const std::function<std::string(std::string_view)>& literal) {
  std::vector<std::string> out = {line.program == kBash ? literal(kScriptOption) : ""};
  for (const Piece& piece : line.pieces) {
    const auto* text = std::get_if<std::string_view>(&piece);
    // A hole without options empties `out` for good, so the line then has no pattern at all. An
    // option of "" is different: it keeps the line and leaves the hole blank.
    const std::vector<std::string> options =
        text ? std::vector<std::string>{literal(*text)} : hole(std::get<Hole>(piece));
    std::vector<std::string> longer;
    for (const std::string& head : out)
      for (const std::string& option : options)
        longer.push_back(head + option);
    out = std::move(longer);
  }
  return out;
}

// The opening parentheses of an expression, each a group.
size_t Groups(std::string_view regex) {
  size_t groups = 0;
  bool in_class = false;
  for (size_t i = 0; i < regex.size(); ++i) {
    // Skips the escaped character, so "\(" is not counted as a group.
    if (regex[i] == '\\') {
      ++i;
    } else if (in_class) {
      in_class = regex[i] != ']';
    } else if (regex[i] == '[') {
      in_class = true;
      if (i + 1 < regex.size() && regex[i + 1] == ']') ++i;
    } else if (regex[i] == '(') {
      ++groups;
    }
  }
  return groups;
}

}  // namespace

bool PassesUnitRule(std::string_view unit) {
  // Compiled once, on the first call.
  static const std::regex rule(kUnitStemRegex + RegexLiteral(kServiceSuffix), std::regex::extended);
  return std::regex_match(unit.begin(), unit.end(), rule);
}

std::string RegexLiteral(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("[]\\.^$*+?(){}|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> HoleRegexes(Hole hole, const Given& given, size_t parts) {
  if (hole == Hole::kPort) {
    if (given.ports.empty()) return {std::string(kAnyPort)};
    return Choices(given.ports, parts);
  }
  if (hole == Hole::kUnit) {
    if (given.units.empty()) return {kUnitStemRegex + RegexLiteral(kServiceSuffix)};
    return Choices(given.units, parts);
  }
  // Any slice a service may be put in, nested too; a slice is named as a
  // unit is.
  if (hole == Hole::kSlices) {
    // Each part brings its own leading slash, so "/a.slice/a-b.slice" matches but a trailing slash
    // does not.
    std::string slices = "(/";
    slices.append(kUnitStemRegex).append(RegexLiteral(kSliceSuffix)).append(")+");
    return {slices};
  }
  return {FormsRegex(ShapeOf(hole).forms, ShapeOf(hole).optional)};
}

std::vector<std::string> LineRegexes(const Line& line, const Given& given, size_t parts) {
  return Combinations(
      line, [&](Hole hole) { return HoleRegexes(hole, given, parts); }, RegexLiteral);
}

std::string WildcardLiteral(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += R"(\\\\)";
      continue;
    }
    if (std::string_view("[]*?!,:=#").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> HoleWildcards(Hole hole, const Given& given) {
  std::vector<std::string> out;
  // With no value given the list is empty, where HoleRegexes would take any value.
  if (hole == Hole::kPort || hole == Hole::kUnit) {
    for (const std::string& value : hole == Hole::kPort ? given.ports : given.units)
      out.push_back(WildcardLiteral(value));
    return out;
  }
  const HoleShape& shape = ShapeOf(hole);
  // Added before the `in_wildcards` test, so an optional hole that wildcards leave out can still
  // be absent.
  if (shape.optional) out.emplace_back();
  if (!shape.in_wildcards) return out;
  for (const Form& form : shape.forms) {
    const std::string head = WildcardLiteral(Head(form));
    if (!form.number) {
      out.push_back(head);
      continue;
    }
    // The number goes in unescaped because its brackets must keep their meaning.
    for (const std::string& number : NumberWildcards(*form.number))
      out.push_back(head + number + WildcardLiteral(Tail(form)));
  }
  return out;
}

std::vector<std::string> LineWildcards(const Line& line, const Given& given) {
  return Combinations(
      line, [&](Hole hole) { return HoleWildcards(hole, given); }, WildcardLiteral);
}

std::string Placeholders(const Line& line) {
  Values values;
  // Fills every hole, whether or not `line` uses it; this relies on the Hole values running from 0
  // to kHoles - 1.
  for (size_t i = 0; i < kHoles; ++i)
    values[static_cast<Hole>(i)] = std::string(ShapeOf(static_cast<Hole>(i)).placeholder);
  return SudoLine(line, values);
}

std::optional<Values> Match(const Line& line, std::string_view sudo_line) {
  std::string regex = RegexLiteral("sudo ");
  regex += RegexLiteral(line.program);
  regex += RegexLiteral(line.program == kBash ? " -c '" : " ");
  std::vector<std::pair<Hole, size_t>> groups;
  // Group 0 is the whole match, so the first hole is group 1.
  size_t group = 1;
  for (const Piece& piece : line.pieces) {
    if (const auto* text = std::get_if<std::string_view>(&piece)) {
      regex += RegexLiteral(*text);
      continue;
    }
    const Hole hole = std::get<Hole>(piece);
    // With nothing given and one part, each hole yields exactly one expression.
    const std::string inner = HoleRegexes(hole, {}, 1).front();
    groups.emplace_back(hole, group);
    regex.append("(").append(inner).append(")");
    // Steps over the hole's own group and those inside it: a unit's expression holds two, so a
    // unit at group 1 puts the next hole at 4.
    group += 1 + Groups(inner);
  }
  if (line.program == kBash) regex += '\'';
  std::match_results<std::string_view::const_iterator> found;
  if (!std::regex_match(sudo_line.begin(), sudo_line.end(), found,
                        std::regex(regex, std::regex::extended))) {
    return std::nullopt;
  }
  Values values;
  // An absent optional hole is stored as "", and a line without holes gives empty Values rather
  // than nullopt.
  for (const auto& [hole, index] : groups)
    values[hole] = found[index].str();
  return values;
}

}  // namespace caps
