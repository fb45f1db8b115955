// Fuzz target: the option parser on argument vectors cut from the input at
// NUL bytes, with the kinds of options the programs define.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "util/flag/flag.h"

namespace {

// What the checks need from one parse; the text options' values are not kept.
struct Parsed {
  flag::ParseOutcome outcome;
  int64_t number = 0;
  int set_count = 0;
};

// Builds a new set on each call, so that no parse sees values or counts left by another.
Parsed ParseWithToolOptions(const std::vector<std::string>& args) {
  flag::FlagSet flags;
  std::string a, b, c, d, e;
  int64_t number = 0;
  flags.StringVar(&a, "resource_type", "cpu", "resource controller type");
  flags.StringVar(&b, "port", "", "instance port");
  flags.StringVar(&c, "pidFile", "", "instance pid file path");
  flags.Int64Var(&number, "cpu_nums", 1, "cpu resources reserving account");
  flags.StringVar(&d, "control_mode", "quota", "resource control type, share or quota");
  flags.StringVar(&e, "action", "", "'add' or 'delete'");
  // The status program's kinds: a switch, a repeatable option, and one whose
  // value may be left out.
  bool json = false;
  flags.BoolVar(&json, "json", "one JSON array");
  // Refusing the empty value lets the input reach the path where a caller's function rejects.
  flags.Func("ports", "a port", [](const std::string& value) -> errors::Status {
    if (value.empty()) return errors::Error{"no port"};
    return {};
  });
  flags.OptionalFunc("watch", "an interval", [](const std::optional<std::string>& value) {
    return value && value->empty() ? errors::Status(errors::Error{"no interval"})
                                   : errors::Status();
  });
  flag::ParseOutcome outcome = flags.Parse(args);
  return Parsed{outcome, number, flags.SetCount()};
}

// There is always at least one piece: empty input gives one empty argument, and "a", NUL, "b"
// gives two. The caller relies on this when it reads args[0].
std::vector<std::string> SplitAtNul(const std::string& input) {
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t nul; (nul = input.find('\0', start)) != std::string::npos; start = nul + 1) {
    args.push_back(input.substr(start, nul - start));
  }
  args.push_back(input.substr(start));
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built with an explicit size, so NUL bytes survive to be split on.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> args = SplitAtNul(input);
  const Parsed parsed = ParseWithToolOptions(args);
  // Nine options are defined above, and each counts once at most.
  if (parsed.set_count < 0 || parsed.set_count > 9) std::abort();
  const bool rejected = parsed.outcome.kind == flag::ParseOutcome::kRejected;
  // A rejection must carry a message and any other outcome must not; the next check asks the same
  // of the fault.
  if (rejected == parsed.outcome.message.empty()) std::abort();
  if (rejected == (parsed.outcome.fault == flag::ParseOutcome::kNoFault)) std::abort();
  if (parsed.outcome.ok() != (parsed.outcome.kind == flag::ParseOutcome::kDone)) std::abort();
  // Equality is allowed: it means that every argument was read.
  if (parsed.outcome.next > args.size()) std::abort();

  // "-cpu_nums=X" and "-cpu_nums X" are one and the same.
  const Parsed joined = ParseWithToolOptions({"-cpu_nums=" + args[0]});
  // The value is needed, so even "--" or "-h" is taken as one here. The outcomes' arg is not
  // compared, since a rejection reports "-cpu_nums=X" in one form and "-cpu_nums" in the other.
  const Parsed separate = ParseWithToolOptions({"-cpu_nums", args[0]});
  if (joined.outcome.kind != separate.outcome.kind ||
      joined.outcome.message != separate.outcome.message || joined.number != separate.number) {
    std::abort();
  }
  return 0;
}
