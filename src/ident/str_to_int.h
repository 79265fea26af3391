// The strict integer conversion used for query lines and for the "Port" setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvanix {

// Converts a text already trimmed by the caller: an optional "+" or "-", then decimal digits in
// the 32-bit signed range, or a hexadecimal marker ("$", "x", "X", "0x", "0X") and hex digits
// whose value fits in 32 bits (read as signed, then negated by a leading "-"). Nothing may
// follow the digits. Returns nothing when the text does not convert.
std::optional<std::int32_t> TryStrToInt(std::string_view text);

// As TryStrToInt, but throws EConvertError "'%s' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

// Removes every byte of value 0x20 or less from both ends.
std::string_view TrimControls(std::string_view text);

}  // namespace tolvanix
