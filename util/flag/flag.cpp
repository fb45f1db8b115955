// The parser stops at the first argument that is not an option, so whatever
// follows it is never looked at.
#include "util/flag/flag.h"

#include <cassert>
#include <utility>

#include "util/numtext/numtext.h"

namespace flag {

void FlagSet::StringVar(std::string* target, std::string name, const std::string& default_value,
                        std::string usage) {
  *target = default_value;
  std::string shown = default_value.empty() ? "" : numtext::Quote(default_value);
  Define(std::move(name), Option{target, nullptr, std::move(shown), std::move(usage)});
}

void FlagSet::Int64Var(int64_t* target, std::string name, int64_t default_value,
                       std::string usage) {
  *target = default_value;
  std::string shown = default_value == 0 ? "" : std::to_string(default_value);
  Define(std::move(name), Option{nullptr, target, std::move(shown), std::move(usage)});
}

void FlagSet::Define(std::string name, Option option) {
  [[maybe_unused]] bool inserted = options_.emplace(std::move(name), std::move(option)).second;
  assert(inserted);
}

ParseOutcome FlagSet::Parse(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {ParseOutcome::kRejected, "bad flag syntax: " + arg};
    }
    const size_t equals = name.find('=', 1);
    const bool inline_value = equals != std::string::npos;
    std::string value = inline_value ? name.substr(equals + 1) : "";
    if (inline_value) name.resize(equals);

    auto found = options_.find(name);
    if (found == options_.end()) {
      if (name == "h" || name == "help") return {ParseOutcome::kHelp, ""};
      return {ParseOutcome::kRejected, "flag provided but not defined: -" + name};
    }
    if (!inline_value) {
      if (i + 1 == args.size()) {
        return {ParseOutcome::kRejected, "flag needs an argument: -" + name};
      }
      value = args[++i];
    }
    ParseOutcome assigned = Assign(name, &found->second, value);
    if (assigned.kind != ParseOutcome::kDone) return assigned;
  }
  return {};
}

ParseOutcome FlagSet::Assign(const std::string& name, Option* option, const std::string& value) {
  if (option->text != nullptr) {
    *option->text = value;
  } else {
    numtext::ParsedInt parsed = numtext::ParseIntLiteral(value);
    if (parsed.status != numtext::ParseStatus::kOk) {
      const char* reason =
          parsed.status == numtext::ParseStatus::kOutOfRange ? "value out of range" : "parse error";
      return {ParseOutcome::kRejected,
              "invalid value " + numtext::Quote(value) + " for flag -" + name + ": " + reason};
    }
    *option->number = parsed.value;
  }
  if (!option->set) {
    option->set = true;
    ++set_count_;
  }
  return {};
}

std::string FlagSet::Listing() const {
  std::string listing;
  for (const auto& [name, option] : options_) {
    listing += "  -" + name + (option.text != nullptr ? " string\n" : " int\n");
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
