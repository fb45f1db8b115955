// The parser stops at the first argument that is not an option, so whatever
// follows it is never looked at. Every kind of option is a function that
// takes its value: the kinds differ only in whether a value must, must not
// or may follow the name.
#include "util/flag/flag.h"

#include <cassert>
#include <utility>

#include "util/numtext/numtext.h"

namespace flag {
namespace {

ParseOutcome Rejected(ParseOutcome::Fault fault, std::string message, const std::string& arg,
                      std::string name = {}) {
  return {.kind = ParseOutcome::kRejected,
          .message = std::move(message),
          .fault = fault,
          .arg = arg,
          .name = std::move(name)};
}

}  // namespace

void FlagSet::StringVar(std::string* target, std::string name, const std::string& default_value,
                        std::string usage) {
  *target = default_value;
  // An empty default yields no default text, and Listing then prints no "(default ...)" part.
  std::string shown = default_value.empty() ? "" : numtext::Quote(default_value);
  // The target is held by pointer, so it must outlive every Parse. The value can be dereferenced
  // because Read rejects a kNeeded option without one before calling this.
  const auto take = [target](const std::optional<std::string>& value) {
    *target = *value;
    return errors::Status();
  };
  Define(std::move(name), {Value::kNeeded, "string", take, std::move(shown), std::move(usage)});
}

void FlagSet::Int64Var(int64_t* target, std::string name, int64_t default_value,
                       std::string usage) {
  *target = default_value;
  std::string shown = default_value == 0 ? "" : std::to_string(default_value);
  // The name is copied into the function because Define takes the original by move below.
  const auto take = [target, name](const std::optional<std::string>& value) -> errors::Status {
    const numtext::ParsedInt parsed = numtext::ParseIntLiteral(*value);
    if (!parsed.ok()) {
      const char* reason =
          parsed.status == numtext::ParseStatus::kOutOfRange ? "value out of range" : "parse error";
      // Returning here leaves the target as it was: with default 1, "-count 08" is a parse error
      // and the count stays 1.
      return errors::Error{"invalid value " + numtext::Quote(*value) + " for flag -" + name + ": " +
                           reason};
    }
    *target = parsed.value;
    return {};
  };
  Define(std::move(name), {Value::kNeeded, "int", take, std::move(shown), std::move(usage)});
}

void FlagSet::BoolVar(bool* target, std::string name, std::string usage) {
  *target = false;
  const auto take = [target](const std::optional<std::string>& /*none*/) {
    *target = true;
    return errors::Status();
  };
  Define(std::move(name), {Value::kNone, "", take, "", std::move(usage)});
}

void FlagSet::Func(std::string name, std::string usage, Take take) {
  // Wraps the caller's function in the one signature that Option stores; being kNeeded, the option
  // never reaches it without a value.
  const auto take_given = [take = std::move(take)](const std::optional<std::string>& value) {
    return take(*value);
  };
  Define(std::move(name), {Value::kNeeded, "value", take_given, "", std::move(usage)});
}

void FlagSet::OptionalFunc(std::string name, std::string usage, TakeIfGiven take) {
  Define(std::move(name), {Value::kOptional, "[value]", std::move(take), "", std::move(usage)});
}

void FlagSet::Define(std::string name, Option option) {
  // emplace keeps the existing entry when a name is defined twice. The assert catches that, but it
  // vanishes under NDEBUG, where the second definition is dropped.
  [[maybe_unused]] bool inserted = options_.emplace(std::move(name), std::move(option)).second;
  assert(inserted);
}

ParseOutcome FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  // Read leaves i on the last argument it consumed and the loop steps past it: for "-name x word",
  // i goes 0, 1, 2, and next is 2.
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    // The "--" itself is not consumed, so next points at it.
    if (arg == "--") break;
    ParseOutcome read = Read(args, &i);
    if (!read.ok()) return read;
  }
  return {.next = i};
}

ParseOutcome FlagSet::Read(const std::vector<std::string>& args, size_t* i) {
  // This reference stays on the option when *i moves to its value, so a refused "-count x" reports
  // "-count" as the argument at fault.
  const std::string& arg = args[*i];
  // Parse passes only arguments of two or more characters, so arg[1] exists. "---name" leaves
  // "-name", which the check below rejects.
  std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Rejected(ParseOutcome::kBadSyntax, "bad flag syntax: " + arg, arg);
  }
  // Only the first "=" splits: "-name=a=b" gives the value "a=b", and "-name=" gives an empty
  // value, which still counts as given.
  const size_t equals = name.find('=', 1);
  std::optional<std::string> value;
  if (equals != std::string::npos) {
    value = name.substr(equals + 1);
    name.resize(equals);
  }

  auto found = options_.find(name);
  if (found == options_.end()) {
    // Looked at only after the lookup fails, so a program's own "h" or "help" wins. "--help=1"
    // lands here too, its value already cut off.
    if (name == "h" || name == "help") return {.kind = ParseOutcome::kHelp};
    return Rejected(ParseOutcome::kUndefined, "flag provided but not defined: -" + name, arg, name);
  }
  Option& option = found->second;
  if (value && option.value == Value::kNone) {
    return Rejected(ParseOutcome::kValueGiven, "flag takes no value: -" + name, arg, name);
  }
  if (!value && option.value == Value::kNeeded) {
    if (*i + 1 == args.size()) {
      return Rejected(ParseOutcome::kNoValue, "flag needs an argument: -" + name, arg, name);
    }
    // Taken whatever it looks like, so "-name -mode" stores "-mode" as the name.
    value = args[++*i];
  }
  if (!value && option.value == Value::kOptional && *i + 1 < args.size() &&
      !args[*i + 1].starts_with('-')) {
    value = args[++*i];
  }
  if (errors::Status taken = option.take(value); !taken.ok()) {
    return Rejected(ParseOutcome::kValueRefused, taken.error().text, arg, name);
  }
  // Counts an option once however often it is repeated, and only after its value was accepted.
  if (!option.set) {
    option.set = true;
    ++set_count_;
  }
  return {};
}

std::string FlagSet::Listing() const {
  std::string listing;
  for (const auto& [name, option] : options_) {
    listing += "  -" + name + (option.kind.empty() ? "" : " " + option.kind) + "\n";
    listing += "    \t" + option.usage;
    if (!option.default_text.empty()) listing += " (default " + option.default_text + ")";
    listing += '\n';
  }
  return listing;
}

std::string FlagSet::Usage(std::string_view program) const {
  std::string usage = "Usage of ";
  usage += program;
  usage += ":\n";
  return usage + Listing();
}

}  // namespace flag
