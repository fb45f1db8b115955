// Command-line options: named text and integer options with defaults and
// usage texts, switches, and options whose every value goes to a function
// of the caller's, parsed from "-name value", "-name=value" and the two-dash
// forms, with the listing that help and rejections print.
#ifndef UTIL_FLAG_FLAG_H_
#define UTIL_FLAG_FLAG_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors/errors.h"

namespace flag {

struct [[nodiscard]] ParseOutcome {
  enum Kind {
    kDone,      // options read; the rest of the arguments is left alone
    kHelp,      // -h or -help was given, and no option has that name
    kRejected,  // the command line is malformed; message says why
  };
  // What a rejected command line got wrong, for a program that words its
  // own messages.
  enum Fault {
    kNoFault,
    kBadSyntax,     // a name that begins with "-" or "=", or none
    kUndefined,     // a name that no option has
    kNoValue,       // the last argument, an option that needs a value
    kValueGiven,    // "-name=value" of a switch, which takes none
    kValueRefused,  // a value the option does not take
  };
  Kind kind = kDone;
  std::string message = {};  // without a newline
  Fault fault = kNoFault;
  std::string arg = {};   // the argument at fault, as given
  std::string name = {};  // the option's name in it, without dashes and value
  size_t next = 0;        // once done, the first argument not read
  bool ok() const { return kind == kDone; }
};

class FlagSet {
 public:
  // What an option of the caller's does with a value given to it; an error
  // refuses the value, its text the outcome's message as it is.
  using Take = std::function<errors::Status(const std::string& value)>;
  // The same for an option whose value may be left out: none then.
  using TakeIfGiven = std::function<errors::Status(const std::optional<std::string>& value)>;

  // Defines an option whose value is stored in *target, which is set to the
  // default at once. Names must be distinct.
  void StringVar(std::string* target, std::string name, const std::string& default_value,
                 std::string usage);
  void Int64Var(int64_t* target, std::string name, int64_t default_value, std::string usage);
  // A switch: *target, false at once, becomes true when it is given.
  void BoolVar(bool* target, std::string name, std::string usage);
  // An option that may be given any number of times: each value goes to
  // `take`, in order.
  void Func(std::string name, std::string usage, Take take);
  // The same for an option whose value is "=value" or the next argument
  // unless that begins with "-"; `take` gets none when neither is there.
  void OptionalFunc(std::string name, std::string usage, TakeIfGiven take);

  // Reads the arguments that follow the program name, left to right, until a
  // plain word, a lone "-", "--" or the end.
  ParseOutcome Parse(const std::vector<std::string>& args);

  // How many distinct options received a value.
  int SetCount() const { return set_count_; }

  // Two lines per option, in byte order of the names.
  std::string Listing() const;

  // "Usage of <program>:" and the listing.
  std::string Usage(std::string_view program) const;

 private:
  enum class Value { kNeeded, kNone, kOptional };
  struct Option {
    Value value;
    std::string kind;  // as the listing shows it after the name, "" for a switch
    TakeIfGiven take;
    std::string default_text;  // the default as the listing shows it
    std::string usage;
    bool set = false;
  };

  void Define(std::string name, Option option);
  // The outcome of `arg` at `*i`, moving `*i` past any value it took; done
  // for an option that took its value.
  ParseOutcome Read(const std::vector<std::string>& args, size_t* i);

  std::map<std::string, Option> options_;
  int set_count_ = 0;
};

}  // namespace flag

#endif  // UTIL_FLAG_FLAG_H_
