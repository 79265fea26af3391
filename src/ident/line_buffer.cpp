#include "ident/line_buffer.h"

#include <cstring>

#include "platform/exception.h"

namespace tolvanix {

void LineBuffer::Append(std::string_view bytes) {
  // Drop consumed bytes before growing, so the buffer holds at most one line limit of unread
  // bytes plus one receive.
  if (start_ > 0 && (start_ == data_.size() || start_ >= 4096)) {
    data_.erase(0, start_);
    start_ = 0;
  }
  data_.append(bytes);
}

std::optional<std::string> LineBuffer::TakeLine() {
  const std::size_t unread = data_.size() - start_;
  // Look for an LF among the first kMaxLineLength + 1 unread bytes, skipping what was scanned.
  const std::size_t window = std::min(unread, kMaxLineLength + 1);
  if (scanned_ < window) {
    const char* base = data_.data() + start_;
    const void* lf = std::memchr(base + scanned_, '\n', window - scanned_);
    if (lf != nullptr) {
      std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
      std::string line(base, length);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start_ += length + 1;
      scanned_ = 0;
      return line;
    }
    scanned_ = window;
  }
  if (unread > kMaxLineLength) throw Exception("Max line length exceeded.");
  return std::nullopt;
}

}  // namespace tolvanix
