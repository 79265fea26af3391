// The service log's normalisation of line ends: NormalizeLineEnds gives the lines the text held
// (a line ends at CR LF, a lone CR or an LF; a last line without an ending is a line), each
// ended by CR LF, and nothing else. A normalised text is left as it is.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "service/service_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content = tolvanix::fuzz::AsText(data, size);
  const std::string normalized = tolvanix::NormalizeLineEnds(content);
  std::string expected;
  for (std::string_view line : tolvanix::fuzz::SplitLines(content)) {
    expected.append(line);
    expected += "\r\n";
  }
  FUZZ_CHECK(normalized == expected);
  FUZZ_CHECK(tolvanix::NormalizeLineEnds(normalized) == normalized);
  return 0;
}
