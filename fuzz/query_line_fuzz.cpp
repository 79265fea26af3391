// Query lines and the integer conversion: every input either parses into the two numbers an
// independent reading of the rules gives, or fails with the conversion's message and nothing
// else. A number printed in decimal converts back to itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "ident/ident_server.h"
#include "ident/str_to_int.h"
#include "platform/exception.h"

namespace {

using tolvanix::fuzz::AsText;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The integer text rules read a second time, independently: sign, then decimal digits in the
// 32-bit signed range, or "$", "x", "X", "0x", "0X" and hex digits that fit in 32 bits.
std::optional<std::int32_t> Reference(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::string_view digits = text;
  bool hex = false;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    hex = true;
    digits = text.substr(2);
  } else if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    hex = true;
    digits = text.substr(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (hex) {
    const std::int64_t as_signed = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    // Negating the lowest value wraps around to itself.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(
        negative ? -static_cast<std::uint64_t>(as_signed) : static_cast<std::uint64_t>(as_signed)));
  }
  const std::int64_t signed_value =
      negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  if (signed_value < INT32_MIN || signed_value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(signed_value);
}

bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// An error's message as what() gives it: up to its first NUL byte.
bool SameMessage(const std::exception& e, const std::string& message) {
  return e.what() == message.substr(0, message.find('\0'));
}

void CheckConversion(std::string_view text) {
  const auto expected = Reference(text);
  const auto got = tolvanix::TryStrToInt(text);
  FUZZ_CHECK(got == expected);
  try {
    const std::int32_t value = tolvanix::StrToInt(text);
    FUZZ_CHECK(expected && value == *expected);
    FUZZ_CHECK(tolvanix::TryStrToInt(std::to_string(value)) == value);
  } catch (const tolvanix::EConvertError& e) {
    FUZZ_CHECK(!expected);
    FUZZ_CHECK(SameMessage(e, "'" + std::string(text) + "' is not a valid integer value"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = AsText(data, size);

  const std::string_view trimmed = tolvanix::TrimControls(line);
  FUZZ_CHECK(trimmed.empty() || (!IsControlOrBlank(trimmed.front()) &&
                                 !IsControlOrBlank(trimmed.back())));
  FUZZ_CHECK(line.find(trimmed) != std::string_view::npos);
  CheckConversion(line);
  CheckConversion(trimmed);

  // The line: split at the first comma, each side trimmed and converted, first then second.
  const std::size_t comma = line.find(',');
  const std::string_view first = comma == std::string_view::npos ? line : line.substr(0, comma);
  const std::string_view second =
      comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
  const auto expected_server = Reference(tolvanix::TrimControls(first));
  const auto expected_client = Reference(tolvanix::TrimControls(second));
  std::int32_t server_port = 0;
  std::int32_t client_port = 0;
  try {
    tolvanix::TIdIdentServer::ParseQueryLine(line, server_port, client_port);
    FUZZ_CHECK(expected_server && expected_client);
    FUZZ_CHECK(server_port == *expected_server && client_port == *expected_client);
  } catch (const tolvanix::EConvertError& e) {
    // The message names the first text that failed, trimmed.
    const std::string_view failed =
        expected_server ? tolvanix::TrimControls(second) : tolvanix::TrimControls(first);
    FUZZ_CHECK(!expected_server || !expected_client);
    FUZZ_CHECK(SameMessage(e, "'" + std::string(failed) + "' is not a valid integer value"));
  }
  return 0;
}
