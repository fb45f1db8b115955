/*
 * Keeps a port as text, never as a number, and finds one in a name by parsing what lies between
 * prefix and suffix.
 */
#include "util/port/port.h"

#include "util/numtext/numtext.h"

namespace port {

std::optional<Port> Port::Parse(std::string_view text) {
  if (!text.empty() && !numtext::AllDigits(text)) return std::nullopt;
  return Port(text);
}

std::optional<std::string> PortInName(std::string_view name, std::string_view prefix,
                                      std::string_view suffix) {
  // Keeps the length computed below from wrapping around when prefix and suffix overlap in a short
  // name.
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  const std::optional<Port> port =
      Port::Parse(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
  if (!port) return std::nullopt;
  return port->text();
}

}  // namespace port
