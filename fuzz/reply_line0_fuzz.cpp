// Line 0 of the reply file: the bytes before the first CR or LF of the text before the first
// NUL, nothing trimmed; a text with no line fails with "List index out of bounds (0)".
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "reply/answering.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content = tolvanix::fuzz::AsText(data, size);
  std::string_view text = content.substr(0, content.find('\0'));
  try {
    const std::string line0 = tolvanix::ReplyFileLine0(content);
    FUZZ_CHECK(!text.empty());
    FUZZ_CHECK(text.starts_with(line0));
    FUZZ_CHECK(line0.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    FUZZ_CHECK(line0.size() == text.size() || text[line0.size()] == '\r' ||
               text[line0.size()] == '\n');
  } catch (const tolvanix::EStringListError& e) {
    FUZZ_CHECK(text.empty());
    FUZZ_CHECK(std::string_view(e.what()) == "List index out of bounds (0)");
  }
  return 0;
}
