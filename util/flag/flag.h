// Command-line options: named text and integer options with defaults and
// usage texts, parsed from "-name value", "-name=value" and the two-dash forms,
// with the listing that help and rejections print.
#ifndef UTIL_FLAG_FLAG_H_
#define UTIL_FLAG_FLAG_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace flag {

struct ParseOutcome {
  enum Kind {
    kDone,      // options read; the rest of the arguments is left alone
    kHelp,      // -h or -help was given
    kRejected,  // the command line is malformed; message says why
  };
  Kind kind = kDone;
  std::string message;  // without a newline
};

class FlagSet {
 public:
  // Defines an option whose value is stored in *target, which is set to the
  // default at once. Names must be distinct.
  void StringVar(std::string* target, std::string name, const std::string& default_value,
                 std::string usage);
  void Int64Var(int64_t* target, std::string name, int64_t default_value, std::string usage);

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
  struct Option {
    std::string* text = nullptr;  // set for a text option
    int64_t* number = nullptr;    // set for an integer option
    std::string default_text;     // the default as the listing shows it
    std::string usage;
    bool set = false;
  };

  void Define(std::string name, Option option);
  ParseOutcome Assign(const std::string& name, Option* option, const std::string& value);

  std::map<std::string, Option> options_;
  int set_count_ = 0;
};

}  // namespace flag

#endif  // UTIL_FLAG_FLAG_H_
