/*
 * Pins down which texts make a port and which names hold one. The second test reaches Port::Parse
 * through PortInName, so a change to the digit rule shows up in both.
 */
#include "util/port/port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace port {
namespace {

// A port keeps its digits as given: leading zeros name another group than
// the number would.
TEST(Port, KeepsItsDigitsAsGiven) {
  // The last text does not fit 64 bits; it passes because no number is made of it.
  for (const char* text : {"80", "080", "", "99999999999999999999"}) {
    const std::optional<Port> port = Port::Parse(text);
    ASSERT_TRUE(port.has_value()) << text;
    EXPECT_EQ(port->text(), text);
  }
  EXPECT_EQ(Port::Parse("80"), Port::Parse("80"));
  EXPECT_NE(Port::Parse("80"), Port::Parse("080"));
  // The NUL case needs its explicit length: without it the string would end after "8", which
  // parses.
  for (const std::string& text : {std::string(" 80"), std::string("80 "), std::string("8\n"),
                                  std::string("8\0", 2), std::string("\xd9\xa1")}) {
    EXPECT_FALSE(Port::Parse(text).has_value()) << text;
  }
}

TEST(PortInName, Table) {
  struct Case {
    std::string name;
    std::string prefix;
    std::string suffix;
    std::optional<std::string> port;
  };
  // An empty suffix ends every name, so "orvane_8080.conf" leaves "8080.conf" to parse, which is
  // not all digits.
  const Case cases[] = {
      {"orvane_8080", "orvane_", "", "8080"},
      {"orvane_", "orvane_", "", ""},
      {"orvane-8080.conf", "orvane-", ".conf", "8080"},
      {"orvane-.conf", "orvane-", ".conf", ""},
      {"orvane_80a", "orvane_", "", std::nullopt},
      {"orvane_+80", "orvane_", "", std::nullopt},
      {"orvane_8080.conf", "orvane_", "", std::nullopt},
      {"orvane-8080.conf.bak", "orvane-", ".conf", std::nullopt},
      {"xorvane_80", "orvane_", "", std::nullopt},
      // The prefix and the suffix do not overlap.
      {"orvane-.con", "orvane-.", ".con", std::nullopt},
      {"orvane", "orvane_", "", std::nullopt},
      {"", "orvane_", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PortInName(c.name, c.prefix, c.suffix), c.port) << c.name;
  }
}

}  // namespace
}  // namespace port
