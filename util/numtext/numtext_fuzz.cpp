// Fuzz target: the integer conversions agree with an independent reading of
// the same text, and quoting is printable and reversible.
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/numtext/numtext.h"

namespace {

// What a plain signed decimal must give, read with std::from_chars.
struct Expected {
  // When `ok` is false, `range` tells the two failures apart: true for a value out of range, false
  // for invalid syntax. `value` counts only when `ok` is true.
  bool ok = false;
  bool range = false;
  int64_t value = 0;
};

// Finds the run of digits first and converts it afterwards, unlike ParseDecimal, which does both
// in one pass, so that a slip in one is unlikely to be shared by the other.
Expected ReadDecimal(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  uint64_t magnitude = 0;
  if (digits > 0) {
    // Overflow of 64 bits is reported before the text after the digits is looked at, as
    // ParseDecimal meets it first: "99999999999999999999x" is out of range. "9223372036854775808x"
    // still fits in 64 unsigned bits, so there the "x" decides and the syntax is invalid.
    auto [end, err] = std::from_chars(text.data(), text.data() + digits, magnitude);
    if (err == std::errc::result_out_of_range) return {false, true, 0};
  }
  if (digits == 0 || digits != text.size()) return {};
  // The negative side reaches one further: 2^63 is accepted after "-" and refused without it.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return {false, true, 0};
  return {true, false,
          negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude)};
}

void CheckDecimal(std::string_view text) {
  errors::Result<int64_t> got = numtext::ParseDecimal(text);
  Expected want = ReadDecimal(text);
  if (want.ok) {
    if (!got.ok() || got.value() != want.value) std::abort();
    return;
  }
  if (got.ok()) std::abort();
  const std::string_view reason = want.range ? ": value out of range" : ": invalid syntax";
  // Only the ending is compared, since the quoted input stands in the middle of the message.
  if (!got.error().text.ends_with(reason)) std::abort();
}

void CheckLiteral(std::string_view text) {
  numtext::ParsedInt parsed = numtext::ParseIntLiteral(text);
  // Refused text is not judged here; the checks below concern accepted values only.
  if (!parsed.ok()) return;
  // A value read in any base reads back the same from its decimal form.
  numtext::ParsedInt again = numtext::ParseIntLiteral(std::to_string(parsed.value));
  if (!again.ok() || again.value != parsed.value) std::abort();
  // Plain decimal text (no leading zero) means the same to both conversions.
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // "010" is left out because the literal reads it as octal 8 and ParseDecimal as 10. `digits`
  // cannot be empty here, since an accepted literal has at least one digit, so digits[0] exists.
  const bool plain = digits.find_first_not_of("0123456789") == std::string_view::npos &&
                     (digits.size() == 1 || digits[0] != '0');
  if (plain) {
    errors::Result<int64_t> decimal = numtext::ParseDecimal(text);
    if (!decimal.ok() || decimal.value() != parsed.value) std::abort();
  }
}

// Uppercase digits abort too: the quoting writes lowercase hex only.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  std::abort();
}

void AppendUtf8(std::string* out, uint32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// Reverses the quoting; aborts on anything the quoting never writes.
std::string Unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') std::abort();
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    const auto byte = static_cast<unsigned char>(q[i]);
    // Bytes from 0x80 up pass here; CheckQuote has IsValidUtf8 look at them. A bare quote inside
    // would end the quoted text early.
    if (byte < 0x20 || byte == 0x7F || q[i] == '"') std::abort();
    if (q[i] != '\\') {
      out.push_back(q[i]);
      continue;
    }
    if (++i >= q.size()) std::abort();
    const char kind = q[i];
    // The two strings are matched by position and must stay in step: "n" is at index 3 in the
    // first, and the newline is at index 3 in the second.
    const std::string_view simple = "abfnrtv\"\\";
    const std::string_view meaning = "\a\b\f\n\r\t\v\"\\";
    if (size_t at = simple.find(kind); at != std::string_view::npos) {
      out.push_back(meaning[at]);
      continue;
    }
    const size_t width = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    // `i` is on the kind letter, so the last hex digit is at i + width and must lie inside `q`.
    // For \x1b alone, i is 1, width 2 and the size 4, so index 3 is the last one allowed.
    if (width == 0 || i + width >= q.size()) std::abort();
    uint32_t value = 0;
    for (size_t k = 1; k <= width; ++k)
      value = value * 16 + static_cast<uint32_t>(HexValue(q[i + k]));
    i += width;
    if (kind == 'x') {
      out.push_back(static_cast<char>(value));
    } else {
      AppendUtf8(&out, value);
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80                 ? 1
                 : b >= 0xC2 && b <= 0xDF ? 2
                 : b >= 0xE0 && b <= 0xEF ? 3
                 : b >= 0xF0 && b <= 0xF4 ? 4
                                          : 0;
    // The length test also keeps the loop below from reading past the end.
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

void CheckQuote(std::string_view text) {
  const std::string quoted = numtext::Quote(text);
  if (!IsValidUtf8(quoted)) std::abort();
  // Getting the input back byte for byte also shows that no two inputs share a quoted form.
  if (Unquote(quoted) != text) std::abort();
}

}  // namespace

// A failed check calls std::abort, which stops the run whether or not NDEBUG is defined; returning
// 0 means the input passed all three. The view keeps NUL bytes, as its length comes from `size`.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckDecimal(text);
  CheckLiteral(text);
  CheckQuote(text);
  return 0;
}
