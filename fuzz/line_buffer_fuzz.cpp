// The line reader fed the input in chunks whose sizes the input's first bytes choose: the lines
// it gives, the bytes it holds and the point where it fails with "Max line length exceeded."
// are those of a plain model of the line rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "ident/line_buffer.h"
#include "platform/exception.h"

namespace {

using tolvanix::LineBuffer;

// The model: every byte received, and how far the lines taken reach.
struct Model {
  std::string received;
  std::size_t taken = 0;
  std::size_t Unread() const { return received.size() - taken; }
  // The next line, nothing when none is complete yet; sets failed for an overlong line.
  std::optional<std::string> Take(bool& failed) {
    failed = false;
    const std::size_t lf = received.find('\n', taken);
    if (lf != std::string::npos && lf - taken <= LineBuffer::kMaxLineLength) {
      std::string line = received.substr(taken, lf - taken);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      taken = lf + 1;
      return line;
    }
    failed = lf != std::string::npos || Unread() > LineBuffer::kMaxLineLength;
    return std::nullopt;
  }
};

// A chunk size from one byte: small sizes often, sizes around the line limit sometimes.
std::size_t ChunkSize(std::uint8_t b) {
  if (b < 128) return 1u + b;
  return static_cast<std::size_t>(b - 127) * 137u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how many of the next bytes give the chunk sizes (1 to 8).
  const std::size_t header = std::min<std::size_t>(1u + data[0] % 8u, size - 1);
  const std::uint8_t* sizes = data + 1;
  std::string_view stream = tolvanix::fuzz::AsText(data + 1 + header, size - 1 - header);

  LineBuffer buffer;
  Model model;
  for (std::size_t chunk = 0; !stream.empty(); ++chunk) {
    const std::size_t n =
        std::min(stream.size(), header == 0 ? stream.size() : ChunkSize(sizes[chunk % header]));
    buffer.Append(stream.substr(0, n));
    model.received.append(stream.substr(0, n));
    stream.remove_prefix(n);
    // Take every complete line, as a reader does before waiting for more bytes.
    for (;;) {
      bool model_failed = false;
      const auto expected = model.Take(model_failed);
      std::optional<std::string> got;
      bool failed = false;
      try {
        got = buffer.TakeLine();
      } catch (const tolvanix::Exception& e) {
        failed = true;
        FUZZ_CHECK(std::string_view(e.what()) == "Max line length exceeded.");
      }
      FUZZ_CHECK(failed == model_failed);
      if (failed) return 0;  // the connection ends here
      FUZZ_CHECK(got == expected);
      FUZZ_CHECK(buffer.Size() == model.Unread());
      if (!got) break;
    }
  }
  return 0;
}
