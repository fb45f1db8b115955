// Conversions are scanned left to right by hand: the tool's messages depend on
// which character failed first, which library conversions do not tell.
#include "util/numtext/numtext.h"

#include <algorithm>
#include <limits>

namespace numtext {
namespace {

constexpr uint64_t kMaxMagnitude = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Adds one digit to the magnitude; false when it no longer fits in 64 bits.
bool Accumulate(uint64_t* magnitude, int base, int digit) {
  const auto b = static_cast<uint64_t>(base);
  const auto d = static_cast<uint64_t>(digit);
  if (*magnitude > (kMaxMagnitude - d) / b) return false;
  *magnitude = *magnitude * b + d;
  return true;
}

ParsedInt Signed(uint64_t magnitude, bool negative) {
  if (negative) {
    if (magnitude > kMaxPositive + 1) return {0, ParseStatus::kOutOfRange};
    // Negate in unsigned arithmetic: -2^63 has no positive counterpart.
    return {static_cast<int64_t>(0 - magnitude), ParseStatus::kOk};
  }
  if (magnitude > kMaxPositive) return {0, ParseStatus::kOutOfRange};
  return {static_cast<int64_t>(magnitude), ParseStatus::kOk};
}

// Consumes an optional sign; true when it was "-".
bool TakeSign(std::string_view* text) {
  if (!text->empty() && ((*text)[0] == '+' || (*text)[0] == '-')) {
    bool negative = (*text)[0] == '-';
    text->remove_prefix(1);
    return negative;
  }
  return false;
}

// The base that a prefix letter after a leading zero selects, or 0.
int PrefixBase(char letter) {
  switch (letter) {
    case 'b':
    case 'B': return 2;
    case 'o':
    case 'O': return 8;
    case 'x':
    case 'X': return 16;
    default: return 0;
  }
}

// Consumes a base prefix and returns the base the digits are in. A leading
// zero for octal stays in place: it is a digit too.
int TakeBase(std::string_view* text, bool* after_prefix) {
  *after_prefix = false;
  if (text->size() < 2 || (*text)[0] != '0') return 10;
  const int base = text->size() >= 3 ? PrefixBase((*text)[1]) : 0;
  if (base == 0) return 8;
  text->remove_prefix(2);
  *after_prefix = true;
  return base;
}

bool IsDigitOf(char c, int base) { return DigitValue(c) < base; }

void AppendHex(std::string* out, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out->push_back(kHex[(value >> shift) & 0xF]);
  }
}

// What a UTF-8 lead byte announces: the sequence length (0 for a byte that
// cannot lead), its payload bits, and the smallest code point of that length.
struct Utf8Lead {
  size_t len;
  uint32_t bits;
  uint32_t min;
};

Utf8Lead ClassifyLead(unsigned char b) {
  if (b < 0x80) return {1, b, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, b & 0x1Fu, 0x80};
  if (b >= 0xE0 && b <= 0xEF) return {3, b & 0x0Fu, 0x800};
  if (b >= 0xF0 && b <= 0xF4) return {4, b & 0x07u, 0x10000};
  return {0, 0, 0};
}

// Length of the valid UTF-8 sequence at the start of text and its code point,
// or 0 when the first byte does not start one.
size_t DecodeUtf8(std::string_view text, uint32_t* rune) {
  const Utf8Lead lead = ClassifyLead(static_cast<unsigned char>(text[0]));
  if (lead.len == 0 || text.size() < lead.len) return 0;
  *rune = lead.bits;
  for (size_t i = 1; i < lead.len; ++i) {
    const auto cont = static_cast<unsigned char>(text[i]);
    if ((cont & 0xC0) != 0x80) return 0;
    *rune = (*rune << 6) | (cont & 0x3F);
  }
  if (*rune < lead.min || *rune > 0x10FFFF || (*rune >= 0xD800 && *rune <= 0xDFFF)) return 0;
  return lead.len;
}

// Characters beyond ASCII that would not show as themselves: controls,
// spaces other than the ASCII blank, invisible format characters, private use
// and noncharacters.
bool IsPrintableBeyondAscii(uint32_t r) {
  struct Range {
    uint32_t first, last;
  };
  static constexpr Range kHidden[] = {
      {0x80, 0xA0},     {0xAD, 0xAD},     {0x061C, 0x061C}, {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000},   {0xD800, 0xF8FF},
      {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  for (const Range& range : kHidden) {
    if (r >= range.first && r <= range.last) return false;
  }
  return (r & 0xFFFE) != 0xFFFE;  // U+xFFFE and U+xFFFF are noncharacters
}

void AppendEscaped(std::string* out, uint32_t r) {
  switch (r) {
    case '\a': *out += "\\a"; return;
    case '\b': *out += "\\b"; return;
    case '\f': *out += "\\f"; return;
    case '\n': *out += "\\n"; return;
    case '\r': *out += "\\r"; return;
    case '\t': *out += "\\t"; return;
    case '\v': *out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    *out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    *out += "\\u";
    AppendHex(out, r, 4);
  } else {
    *out += "\\U";
    AppendHex(out, r, 8);
  }
}

}  // namespace

ParsedInt ParseIntLiteral(std::string_view text) {
  const bool negative = TakeSign(&text);
  bool after_prefix;
  const int base = TakeBase(&text, &after_prefix);
  uint64_t magnitude = 0;
  bool any_digit = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      const bool after_digit_or_prefix = any_digit || after_prefix;
      const bool before_digit = i + 1 < text.size() && IsDigitOf(text[i + 1], base);
      if (!after_digit_or_prefix || !before_digit) return {0, ParseStatus::kInvalidSyntax};
      continue;
    }
    if (!IsDigitOf(c, base)) return {0, ParseStatus::kInvalidSyntax};
    if (!Accumulate(&magnitude, base, DigitValue(c))) return {0, ParseStatus::kOutOfRange};
    any_digit = true;
  }
  if (!any_digit) return {0, ParseStatus::kInvalidSyntax};
  return Signed(magnitude, negative);
}

errors::Result<int64_t> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  const bool negative = TakeSign(&digits);
  ParsedInt parsed{0, digits.empty() ? ParseStatus::kInvalidSyntax : ParseStatus::kOk};
  uint64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      parsed.status = ParseStatus::kInvalidSyntax;
      break;
    }
    if (!Accumulate(&magnitude, 10, c - '0')) {
      parsed.status = ParseStatus::kOutOfRange;
      break;
    }
  }
  if (parsed.status == ParseStatus::kOk) parsed = Signed(magnitude, negative);
  if (parsed.status == ParseStatus::kOk) return parsed.value;
  const char* reason =
      parsed.status == ParseStatus::kOutOfRange ? "value out of range" : "invalid syntax";
  return errors::Error{"ParseDecimal: parsing " + Quote(text) + ": " + reason};
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator)) {
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  pieces.push_back(text);
  return pieces;
}

std::string Escaped(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    uint32_t rune = 0;
    size_t len = DecodeUtf8(text, &rune);
    if (len == 0) {
      out += "\\x";
      AppendHex(&out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (rune < 0x80 ? (rune >= 0x20 && rune < 0x7F) : IsPrintableBeyondAscii(rune)) {
      out.append(text.substr(0, len));
    } else {
      AppendEscaped(&out, rune);
    }
    text.remove_prefix(len);
  }
  return out;
}

std::string Quote(std::string_view text) {
  // Appended in steps: GCC 12 at -O3 takes "\"" + std::string(...) for copies
  // that may overlap, and warns.
  std::string quoted = "\"";
  quoted.append(Escaped(text)).append("\"");
  return quoted;
}

}  // namespace numtext
