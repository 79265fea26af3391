#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ident/line_buffer.h"
#include "platform/exception.h"

namespace tolvanix {
namespace {

std::vector<std::string> Lines(const std::vector<std::string>& chunks) {
  LineBuffer b;
  std::vector<std::string> out;
  for (const auto& c : chunks) {
    b.Append(c);
    while (auto line = b.TakeLine()) out.push_back(*line);
  }
  return out;
}

TEST(LineBuffer, CutsLinesAtLfAndDropsOneCr) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Lines({"a\r\nb\n"}), (V{"a", "b"}));
  EXPECT_EQ(Lines({"a\r\r\n"}), (V{"a\r"}));
  EXPECT_EQ(Lines({"a\rb\n"}), (V{"a\rb"}));
  EXPECT_EQ(Lines({"\r\n", "\n"}), (V{"", ""}));
  EXPECT_EQ(Lines({"6193, ", "23\r", "\n61", "93,23\n"}), (V{"6193, 23", "6193,23"}));
  EXPECT_EQ(Lines({"no end"}), V{});
}

TEST(LineBuffer, EnforcesTheLineLimit) {
  const std::size_t max = LineBuffer::kMaxLineLength;
  {  // exactly the limit before the LF, CR included, even when it arrives in one piece
    LineBuffer b;
    b.Append(std::string(max - 1, 'x') + "\r\nnext\n");
    auto line = b.TakeLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), max - 1);
    EXPECT_EQ(b.TakeLine(), "next");
  }
  {  // one byte more, with the LF
    LineBuffer b;
    b.Append(std::string(max + 1, 'x') + "\n");
    EXPECT_THROW(b.TakeLine(), Exception);
  }
  {  // the limit without an LF is still waiting; one byte more fails
    LineBuffer b;
    b.Append(std::string(max, 'x'));
    EXPECT_FALSE(b.TakeLine());
    b.Append("y");
    try {
      b.TakeLine();
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Max line length exceeded.");
    }
  }
}

TEST(LineBuffer, KeepsBytesAfterTheLineAcrossManyChunks) {
  LineBuffer b;
  std::string expected;
  for (int i = 0; i < 3000; ++i) b.Append("1,2\n");
  int count = 0;
  while (auto line = b.TakeLine()) {
    EXPECT_EQ(*line, "1,2");
    ++count;
  }
  EXPECT_EQ(count, 3000);
  EXPECT_EQ(b.Size(), 0u);
}

}  // namespace
}  // namespace tolvanix
