#include "util/numtext/numtext.h"

#include <gtest/gtest.h>

namespace numtext {
namespace {

using S = ParseStatus;

struct LiteralCase {
  std::string text;
  S status;
  int64_t value;
};

TEST(ParseIntLiteral, Table) {
  const LiteralCase cases[] = {
      {"0", S::kOk, 0},
      {"1", S::kOk, 1},
      {"+5", S::kOk, 5},
      {"-7", S::kOk, -7},
      {"010", S::kOk, 8},
      {"0x10", S::kOk, 16},
      {"0X1f", S::kOk, 31},
      {"0b11", S::kOk, 3},
      {"0B101", S::kOk, 5},
      {"0o17", S::kOk, 15},
      {"0O17", S::kOk, 15},
      {"-0x10", S::kOk, -16},
      {"1_0", S::kOk, 10},
      {"0x_1", S::kOk, 1},
      {"0_7", S::kOk, 7},
      {"1_000_000", S::kOk, 1000000},
      {"9223372036854775807", S::kOk, INT64_MAX},
      {"-9223372036854775808", S::kOk, INT64_MIN},
      {"0x7fffffffffffffff", S::kOk, INT64_MAX},
      {"9223372036854775808", S::kOutOfRange, 0},
      {"-9223372036854775809", S::kOutOfRange, 0},
      {"18446744073709551615", S::kOutOfRange, 0},
      {"12345678901234567890", S::kOutOfRange, 0},
      // The overflow is reported before the junk after it is looked at.
      {"99999999999999999999x", S::kOutOfRange, 0},
      {"", S::kInvalidSyntax, 0},
      {"+", S::kInvalidSyntax, 0},
      {"-", S::kInvalidSyntax, 0},
      {"08", S::kInvalidSyntax, 0},
      {"09", S::kInvalidSyntax, 0},
      {"0x", S::kInvalidSyntax, 0},
      {"0b", S::kInvalidSyntax, 0},
      {"0b2", S::kInvalidSyntax, 0},
      {"0xg", S::kInvalidSyntax, 0},
      {"0a", S::kInvalidSyntax, 0},
      {"1_", S::kInvalidSyntax, 0},
      {"_1", S::kInvalidSyntax, 0},
      {"1__0", S::kInvalidSyntax, 0},
      {"0x_", S::kInvalidSyntax, 0},
      {"5 ", S::kInvalidSyntax, 0},
      {" 5", S::kInvalidSyntax, 0},
      {"++5", S::kInvalidSyntax, 0},
      {"1e3", S::kInvalidSyntax, 0},
      {std::string("1\0", 2), S::kInvalidSyntax, 0},
  };
  for (const LiteralCase& c : cases) {
    ParsedInt parsed = ParseIntLiteral(c.text);
    EXPECT_EQ(parsed.status, c.status) << Quote(c.text);
    if (c.status == S::kOk) {
      EXPECT_EQ(parsed.value, c.value) << Quote(c.text);
    }
  }
}

TEST(ParseDecimal, AcceptsSignsAndLeadingZeros) {
  const std::pair<std::string, int64_t> cases[] = {
      {"0", 0},
      {"812", 812},
      {"+812", 812},
      {"-1", -1},
      {"000812", 812},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, value] : cases) {
    syserr::Result<int64_t> parsed = ParseDecimal(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(parsed.value(), value) << text;
  }
}

TEST(ParseDecimal, ErrorTextQuotesTheWholeText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(ParseDecimal: parsing "": invalid syntax)"},
      {"+", R"(ParseDecimal: parsing "+": invalid syntax)"},
      {"self", R"(ParseDecimal: parsing "self": invalid syntax)"},
      {"0x10", R"(ParseDecimal: parsing "0x10": invalid syntax)"},
      {"1_0", R"(ParseDecimal: parsing "1_0": invalid syntax)"},
      {" 812", R"(ParseDecimal: parsing " 812": invalid syntax)"},
      {"812\r", R"(ParseDecimal: parsing "812\r": invalid syntax)"},
      {"9223372036854775808", R"(ParseDecimal: parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809",
       R"(ParseDecimal: parsing "-9223372036854775809": value out of range)"},
      {"99999999999999999999abc",
       R"(ParseDecimal: parsing "99999999999999999999abc": value out of range)"},
      {std::string("8\0"
                   "12",
                   4),
       R"(ParseDecimal: parsing "8\x0012": invalid syntax)"},
  };
  for (const auto& [text, message] : cases) {
    syserr::Result<int64_t> parsed = ParseDecimal(text);
    ASSERT_FALSE(parsed.ok()) << message;
    EXPECT_EQ(parsed.error().text, message);
  }
}

TEST(Quote, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"quota", R"("quota")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"%s %d %%", R"("%s %d %%")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // printable UTF-8 stays
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},          // euro sign
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji
      {"\xff", R"("\xff")"},                         // not UTF-8
      {"\xc3", R"("\xc3")"},                         // cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},                 // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // surrogate
      {"\xc2\x85", R"("\u0085")"},                   // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero width space
      {"\xef\xbb\xbf", R"("\ufeff")"},               // byte order mark
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(Quote(text), quoted);
  }
}

}  // namespace
}  // namespace numtext
