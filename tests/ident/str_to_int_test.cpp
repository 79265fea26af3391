/*
 * Checks the integer parser and the Ident query-line parser against tables of accepted and
 * rejected text. StrToInt takes decimal text with an optional sign, or hexadecimal after a "$",
 * "x", "0x" or "0X" prefix, and gives a 32-bit signed value; TryStrToInt turns the same rejections
 * into an empty optional. ParseQueryLine splits a line at its first comma, trims each part and
 * converts both, and its failures carry the same EConvertError message.
 */
#include <gtest/gtest.h>

#include "ident/ident_server.h"
#include "ident/str_to_int.h"
#include "platform/exception.h"

namespace tolvanix {
namespace {

// Hex digits are read as a 32-bit pattern, so "$17" is 1*16+7 = 23 and "$FFFFFFFF" wraps to -1; a
// sign may stand before the prefix, so "-0x80000000" still reaches INT32_MIN.
TEST(StrToInt, ConvertsTheAcceptedForms) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"23", 23},           {"0023", 23},         {"+06193", 6193},    {"-1", -1},
      {"$17", 23},          {"0x17", 23},         {"0X17", 23},        {"x17", 23},
      {"X1f", 31},          {"$0000000010", 16},  {"-$10", -16},       {"+0x10", 16},
      {"2147483647", 2147483647},                 {"-2147483648", INT32_MIN},
      {"$FFFFFFFF", -1},    {"$80000000", INT32_MIN},                  {"-0x80000000", INT32_MIN},
      {"0", 0},             {"-0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInt(c.text), c.value);
  }
}

// Inner or leading whitespace, a CR, a sign after the prefix, a doubled sign, a decimal point and
// values one past either 32-bit end all fail, and the message quotes the input unchanged.
TEST(StrToInt, RejectsEverythingElseWithTheConversionMessage) {
  const char* cases[] = {"",     "+",    "-",     "$",       "0x",          "x",  "1 2",
                         "12a",  "a12",  "2147483648",       "-2147483649", "$100000000",
                         "--1",  "+-1",  "1.0",   "0x1g",    "$-1",         "1\r2", " 1"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(TryStrToInt(text).has_value());
    try {
      StrToInt(text);
      FAIL();
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

// Spaces, tabs and CRs are cut only from the ends of each part, so "61\r93" keeps its inner CR and
// fails, and everything after the first comma, later commas included, becomes the client part.
TEST(QueryLine, SplitsAtTheFirstCommaAndTrimsControlBytes) {
  const struct {
    const char* line;
    std::int32_t server, client;
  } good[] = {
      {"6193, 23", 6193, 23},
      {"6193,23", 6193, 23},
      {"  6193 , 23 ", 6193, 23},
      {"+06193, 0023", 6193, 23},
      {"$10, 0x20", 16, 32},
      {"-5, 65536", -5, 65536},
      {"\t6193\r,\r23\r", 6193, 23},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.line);
    std::int32_t s = 0, cl = 0;
    TIdIdentServer::ParseQueryLine(c.line, s, cl);
    EXPECT_EQ(s, c.server);
    EXPECT_EQ(cl, c.client);
  }
  const struct {
    const char* line;
    const char* message;
  } bad[] = {
      {"6193", "'' is not a valid integer value"},
      {"6193, 23, 5", "'23, 5' is not a valid integer value"},
      {"", "'' is not a valid integer value"},
      {"61\r93, 23", "'61\r93' is not a valid integer value"},
      {"abc, 23", "'abc' is not a valid integer value"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.line);
    std::int32_t s = 0, cl = 0;
    try {
      TIdIdentServer::ParseQueryLine(c.line, s, cl);
      FAIL();
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace tolvanix
