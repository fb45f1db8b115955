// The port of an instance as the tool takes one: digits only, the empty port
// included. It names the port's group, its lock, its drop-ins of earlier
// releases and its marks, and goes into root's shell lines, so it is checked
// once, where the command line gives it, into a value that only a port can
// be; and it is found again in the names the tool gives what it makes.
#ifndef UTIL_PORT_PORT_H_
#define UTIL_PORT_PORT_H_

#include <optional>
#include <string>
#include <string_view>

namespace port {

class Port {
 public:
  // The port `text` names; none unless it holds only the digits 0 to 9. The
  // empty text is the empty port.
  static std::optional<Port> Parse(std::string_view text);

  // The port's digits, as given.
  const std::string& text() const { return text_; }

  bool operator==(const Port&) const = default;

 private:
  explicit Port(std::string_view text) : text_(text) {}

  std::string text_;
};

// The port of a name "<prefix><digits><suffix>", the empty port included;
// none for any other name.
std::optional<std::string> PortInName(std::string_view name, std::string_view prefix,
                                      std::string_view suffix);

}  // namespace port

#endif  // UTIL_PORT_PORT_H_
