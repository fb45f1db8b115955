/*
 * Pins down the integer conversions, the digits-only check and the escaping with tables of inputs
 * and exact results. The rows gather around the edges where a result changes: the ends of the
 * 64-bit range, misplaced underscores, malformed UTF-8, and both sides of the hidden character
 * ranges. Failure messages often pass the input through Quote, which has tables of its own here.
 * Utf8 builds the input for the range test from code points, so that its rows can be read as
 * numbers.
 */
#include "util/numtext/numtext.h"

#include <gtest/gtest.h>

namespace numtext {
namespace {

using S = ParseStatus;

// `value` is compared only when `status` is kOk; the rows that fail carry 0 as a filler. `text` is
// a std::string so that a row can hold a NUL.
struct LiteralCase {
  std::string text;
  S status;
  int64_t value;
};

TEST(ParseIntLiteral, Table) {
  // Some rows take a path that is easy to miss. "0_7" has no prefix letter, so the zero stays as
  // an octal digit and the underscore stands between two digits. "0b" is too short for a prefix
  // and is read as octal, where "b" is no digit. "18446744073709551615" fits the unsigned
  // magnitude and is refused only when the sign is applied, while "99999999999999999999x" already
  // overflows at its twentieth digit.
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
  // EXPECT lets the remaining rows run after a mismatch, and the quoted text tells which row
  // failed.
  for (const LiteralCase& c : cases) {
    ParsedInt parsed = ParseIntLiteral(c.text);
    EXPECT_EQ(parsed.status, c.status) << Quote(c.text);
    EXPECT_EQ(parsed.ok(), c.status == S::kOk) << Quote(c.text);
    if (c.status == S::kOk) {
      EXPECT_EQ(parsed.value, c.value) << Quote(c.text);
    }
  }
}

// Leading zeros do not select octal here: "000812" is 812, where ParseIntLiteral would refuse the
// 8.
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
    errors::Result<int64_t> parsed = ParseDecimal(text);
    // ASSERT ends the test at once, so value() is not asked of a failed result.
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(parsed.value(), value) << text;
  }
}

TEST(ParseDecimal, ErrorTextQuotesTheWholeText) {
  // In the last row the literal is split after \0 because "\012" would be read as a single octal
  // escape, a newline. The explicit length 4 keeps the NUL, and the expected \x0012 is the escape
  // \x00 followed by the digits 12. "99999999999999999999abc" is out of range, not invalid,
  // because the overflow comes before the "a".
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
    errors::Result<int64_t> parsed = ParseDecimal(text);
    // error() is read below, so a conversion that wrongly succeeded has to stop the test first.
    ASSERT_FALSE(parsed.ok()) << message;
    EXPECT_EQ(parsed.error().text, message);
  }
}

TEST(AllDigits, OnlyTheDigitsZeroToNine) {
  // The twenty nines are too large for 64 bits and still pass: only the characters are looked at,
  // no number is formed.
  for (const char* digits : {"0", "0123456789", "99999999999999999999"}) {
    EXPECT_TRUE(AllDigits(digits)) << digits;
  }
  // No text at all, signs, blanks, a newline, other bases, a separator, the
  // bytes on either side of "0" and "9", another script's digit, a NUL.
  for (const std::string& text :
       {std::string(), std::string("+1"), std::string("-1"), std::string(" 1"), std::string("1 "),
        std::string("1\n"), std::string("0x1"), std::string("1_0"), std::string("/"),
        std::string(":"), std::string("\xd9\xa1"), std::string("1\0", 2)}) {
    EXPECT_FALSE(AllDigits(text)) << Quote(text);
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
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},             // printable UTF-8 stays
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},           // euro sign
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},   // emoji
      {"\xff", R"("\xff")"},                          // not UTF-8
      {"\xc3", R"("\xc3")"},                          // cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong in three bytes
      {"\xe0\x9f\xbf", R"("\xe0\x9f\xbf")"},          // the largest of them
      {"\xe0\xa0\x80", "\"\xe0\xa0\x80\""},           // the smallest true one stays
      {"\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},  // overlong in four bytes
      {"\xf0\x8f\xbf\xbf", R"("\xf0\x8f\xbf\xbf")"},  // the largest of them
      {"\xf0\x90\x80\x80", "\"\xf0\x90\x80\x80\""},   // the smallest true one stays
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xc2\x85", R"("\u0085")"},                    // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                    // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},                // zero width space
      {"\xef\xbb\xbf", R"("\ufeff")"},                // byte order mark
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},        // language tag
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(Quote(text), quoted);
  }
}

// What the tool's messages and the status program show of outside text: a
// terminal's escape sequences, line breaks, NUL and DEL become escapes;
// printable text, UTF-8 included, stays byte for byte.
TEST(Escaped, Rows) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"/system.slice/app.service", "/system.slice/app.service"},
      {"4242", "4242"},
      {" 42 x", " 42 x"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"\x1b[2J\x1b[31mred\x1b[0m", R"(\x1b[2J\x1b[31mred\x1b[0m)"},
      {"\x1b]0;title\x07", R"(\x1b]0;title\a)"},
      {"\x9b"
       "31m",
       R"(\x9b31m)"},  // a lone 8-bit CSI byte
      {"\xc2\x9b"
       "31m",
       R"(\u009b31m)"},  // the CSI character in UTF-8
      {"a\nb\rc", R"(a\nb\rc)"},
      {std::string("a\0b", 3), R"(a\x00b)"},
      {"\x7f", R"(\x7f)"},
      {"\xff\xfe", R"(\xff\xfe)"},
      {"a\"b\\x1b", R"(a\"b\\x1b)"},  // an escape written out is told apart
  };
  for (const auto& [text, shown] : rows) {
    EXPECT_EQ(Escaped(text), shown) << Quote(text);
  }
}

// The UTF-8 bytes of code point `r`.
std::string Utf8(uint32_t r) {
  // Takes the shortest form for each size and does not reject surrogates. For example 0x20AC gives
  // E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 2 and the low six are 0x2C.
  std::string out;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
  return out;
}

// The rows step from 0xD7FF to 0xE000 because surrogates do not decode and would show as three
// byte escapes. 0x7F is hidden by the ASCII rule, not by the range table. 0xFFFE, 0x1FFFE and
// 0xDFFFF lie in no range: they are caught by the test on their low 16 bits, which hides the last
// two code points of each plane. A range added to or changed in IsPrintableBeyondAscii needs its
// rows here.
TEST(Quote, BothEndsOfEveryInvisibleRange) {
  // Each hidden range by its first and last character, with the neighbours
  // outside it, which show as themselves (an empty escape below).
  const std::pair<uint32_t, std::string> cases[] = {
      {0x7F, R"(\x7f)"},
      {0x80, R"(\u0080)"},
      {0xA0, R"(\u00a0)"},
      {0xA1, ""},
      {0xAC, ""},
      {0xAD, R"(\u00ad)"},
      {0xAE, ""},
      {0x061B, ""},
      {0x061C, R"(\u061c)"},
      {0x061D, ""},
      {0x167F, ""},
      {0x1680, R"(\u1680)"},
      {0x1681, ""},
      {0x180D, ""},
      {0x180E, R"(\u180e)"},
      {0x180F, ""},
      {0x1FFF, ""},
      {0x2000, R"(\u2000)"},
      {0x200F, R"(\u200f)"},
      {0x2010, ""},
      {0x2027, ""},
      {0x2028, R"(\u2028)"},
      {0x202F, R"(\u202f)"},
      {0x2030, ""},
      {0x205E, ""},
      {0x205F, R"(\u205f)"},
      {0x206F, R"(\u206f)"},
      {0x2070, ""},
      {0x2FFF, ""},
      {0x3000, R"(\u3000)"},
      {0x3001, ""},
      {0xD7FF, ""},
      {0xE000, R"(\ue000)"},
      {0xF8FF, R"(\uf8ff)"},
      {0xF900, ""},
      {0xFDCF, ""},
      {0xFDD0, R"(\ufdd0)"},
      {0xFDEF, R"(\ufdef)"},
      {0xFDF0, ""},
      {0xFEFE, ""},
      {0xFEFF, R"(\ufeff)"},
      {0xFF00, ""},
      {0xFFEF, ""},
      {0xFFF0, R"(\ufff0)"},
      {0xFFFB, R"(\ufffb)"},
      {0xFFFC, ""},
      {0xFFFE, R"(\ufffe)"},
      {0xFFFF, R"(\uffff)"},
      {0x1FFFE, R"(\U0001fffe)"},
      {0xDFFFD, ""},
      {0xDFFFF, R"(\U000dffff)"},
      {0xE0000, R"(\U000e0000)"},
      {0xE0FFF, R"(\U000e0fff)"},
      {0xE1000, ""},
      {0xEFFFD, ""},
      {0xF0000, R"(\U000f0000)"},
      {0x10FFFF, R"(\U0010ffff)"},
  };
  for (const auto& [rune, escaped] : cases) {
    const std::string text = Utf8(rune);
    // An empty `escaped` means that the character is expected unchanged between the quotes.
    // std::hex affects only the code point printed on failure.
    EXPECT_EQ(Quote(text), "\"" + (escaped.empty() ? text : escaped) + "\"") << std::hex << rune;
  }
}

}  // namespace
}  // namespace numtext
