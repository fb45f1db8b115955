// Number text: the two integer conversions the tool accepts, the one check
// of digits-only text, the one split of a text at a separator, and the
// escaped form in which the tool and the status program show outside text.
#ifndef UTIL_NUMTEXT_NUMTEXT_H_
#define UTIL_NUMTEXT_NUMTEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors/errors.h"

namespace numtext {

enum class ParseStatus { kOk, kInvalidSyntax, kOutOfRange };

// An integer read from text, or why it could not be.
struct [[nodiscard]] ParsedInt {
  int64_t value = 0;
  ParseStatus status = ParseStatus::kOk;
  bool ok() const { return status == ParseStatus::kOk; }
};

// Reads an integer literal as an operator may write one on a command line: an
// optional sign, a base prefix (0b, 0o, 0x in either case, or a leading 0 for
// octal), digits of that base, and underscores between digits or after the
// prefix. Range failures are reported at the first digit that overflows.
ParsedInt ParseIntLiteral(std::string_view text);

// Reads a plain signed decimal: an optional sign and one or more digits 0-9,
// nothing else. The error text is
// `ParseDecimal: parsing "<text quoted>": invalid syntax|value out of range`.
errors::Result<int64_t> ParseDecimal(std::string_view text);

// Whether `text` is one or more of the digits 0 to 9 and nothing else: no
// sign, no blank, no other script's digits. The empty text is not.
bool AllDigits(std::string_view text);

// The pieces of `text` between single `separator` bytes; two in a row give
// an empty piece, and so does an empty text.
std::vector<std::string_view> Split(std::string_view text, char separator);

// Outside text made safe to show: quotes and backslashes escaped ("\"",
// "\\"), control bytes, invalid UTF-8 and other non-printable characters
// written as escapes ("\n", "\x1b", "\xff"), so that the result holds only
// printable text; printable text stays as it is.
std::string Escaped(std::string_view text);

// Escaped(text) between double quotes.
std::string Quote(std::string_view text);

}  // namespace numtext

#endif  // UTIL_NUMTEXT_NUMTEXT_H_
