// Errors as values: every layer of the tool returns one of these instead of
// printing or ending the process. Both outcome types mean success by ok(), and
// neither may be dropped unread.
#ifndef UTIL_ERRORS_ERRORS_H_
#define UTIL_ERRORS_ERRORS_H_

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace errors {

// A failure, carrying the exact text that the tool reports for it.
struct Error {
  std::string text;
  // The system's error number when a system call failed, else 0: callers
  // tell "missing" from other failures by it, never by the text.
  int number = 0;
  // What the operator can do about it, for a line after the text's; empty
  // when there is nothing to say.
  std::string advice{};
  // The bytes a failed step's command wrote, relayed as they are ahead of
  // the text; empty for any other failure.
  std::string relayed{};
};

// Success, or the error that ended an operation that yields no value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  // Implicit, so that a function simply returns its Error.
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  // Only for a status that is not ok(); on an ok() one it throws
  // std::bad_optional_access, as Result's does std::bad_variant_access.
  const Error& error() const { return error_.value(); }

 private:
  std::optional<Error> error_;
};

// A value, or the error that kept it from being produced.
template <typename T>
class [[nodiscard]] Result {
 public:
  // Implicit, so that a function simply returns its value or its Error.
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T& value() { return std::get<T>(state_); }
  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

// `first`, the failure a run reports, with the bytes that a step run after
// it relayed as well, in the order they came.
inline Status WithLaterRelay(Status first, const Status& later) {
  if (first.ok() || later.ok() || later.error().relayed.empty()) return first;
  Error error = first.error();
  error.relayed += later.error().relayed;
  return error;
}

}  // namespace errors

#endif  // UTIL_ERRORS_ERRORS_H_
