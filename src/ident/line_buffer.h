// The unread bytes of one connection and the rule that cuts a line out of them: a line ends at
// LF, one CR right before the LF is dropped, and at most kMaxLineLength bytes may stand before
// the LF. Pure logic, no I/O, so it can be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanix {

class LineBuffer {
 public:
  static constexpr std::size_t kMaxLineLength = 16384;

  void Append(std::string_view bytes);
  // Takes the next complete line out of the buffer. Returns nothing when no LF is buffered yet.
  // Throws Exception "Max line length exceeded." when the LF lies more than kMaxLineLength
  // bytes in, or more than kMaxLineLength bytes are held without any LF.
  std::optional<std::string> TakeLine();
  std::size_t Size() const { return data_.size() - start_; }

 private:
  std::string data_;
  std::size_t start_ = 0;    // first unread byte
  std::size_t scanned_ = 0;  // bytes from start_ already known to hold no LF
};

}  // namespace tolvanix
