/*
 * Converts query text to 32-bit integers: TrimControls strips blanks and control bytes from both
 * ends, TryStrToInt accepts an optional sign followed by a decimal number or a hexadecimal one
 * marked by $, x, X or 0x, and StrToInt throws EConvertError wherever TryStrToInt returns nothing.
 */
#include "ident/str_to_int.h"

#include <string>

#include "platform/exception.h"

namespace tolvanix {

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Every byte at or below 0x20 counts, so spaces, tabs, CR and NUL are removed from the ends while
// inner ones stay and later fail conversion.
std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

std::optional<std::int32_t> TryStrToInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool hex = false;
  // The sign must come before the hex marker: "-$10" parses, "$-10" does not.
  if (!text.empty() && (text.front() == '$' || text.front() == 'x' || text.front() == 'X')) {
    hex = true;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    hex = true;
    text.remove_prefix(2);
  }
  // A bare sign or marker, such as "-" or "0x", has no digits left and fails.
  if (text.empty()) return std::nullopt;

  std::uint64_t value = 0;
  if (hex) {
    for (char c : text) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint64_t>(d);
      // Checked after each digit, so the 64-bit value cannot overflow however many hex digits
      // follow.
      if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    // The 32 bits are a signed number; a leading "-" negates it (with 32-bit wrap-around).
    auto bits = static_cast<std::uint32_t>(value);
    // Example: "$FFFFFFFF" gives -1, and "-$FFFFFFFF" gives 0 - 0xFFFFFFFF, which wraps to 1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  // The negative limit is one larger, so "-2147483648" fits while "2147483648" fails.
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return std::nullopt;
  }
  // Negating in 64 bits keeps -2147483648 from overflowing before it is narrowed to 32 bits.
  return negative ? static_cast<std::int32_t>(0 - static_cast<std::int64_t>(value))
                  : static_cast<std::int32_t>(value);
}

std::int32_t StrToInt(std::string_view text) {
  if (auto v = TryStrToInt(text)) return *v;
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace tolvanix
