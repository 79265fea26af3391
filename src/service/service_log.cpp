/*
 * Appends timestamped lines to the service log so that every line in the file ends in CR LF. Log
 * works under the log's mutex. It opens the file, or creates it, and then decides whether it can
 * append in place. It trusts a file it just created, an empty file, or one whose stamp equals
 * clean_stamp_ from the previous append; any other file is scanned piece by piece by LineEndCheck.
 * A clean file gets the line written at its old size; any other file is read whole, passed through
 * NormalizeLineEnds and replaced. After a successful write, clean_stamp_ holds the new stamp so
 * the next call can skip the scan.
 */
#include "service/service_log.h"

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/exception.h"

namespace tolvanix {
namespace {

// Whether a text, seen piece by piece, ends every line with CR LF (and is empty or ends in
// CR LF), so that appending to it needs no rewrite.
class LineEndCheck {
 public:
  void Feed(std::string_view piece) {
    if (piece.empty() || !ok_) return;
    // A CR that ended the previous piece must be met by an LF at the start of this one.
    if (pending_cr_ && piece.front() != '\n') ok_ = false;
    // Every LF must follow a CR, and every CR must be followed by an LF.
    for (const char* p = piece.data(), *end = piece.data() + piece.size(); ok_;) {
      const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (lf == nullptr) break;
      const char* at = static_cast<const char*>(lf);
      // An LF at the very start of a piece is checked against the last byte of the previous piece.
      const char before = at == piece.data() ? last_ : at[-1];
      if (before != '\r') ok_ = false;
      p = at + 1;
    }
    for (const char* p = piece.data(), *end = piece.data() + piece.size(); ok_;) {
      const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(end - p));
      if (cr == nullptr) break;
      const char* at = static_cast<const char*>(cr);
      // A CR at the end of the piece is not judged here; pending_cr_ hands it to the next Feed.
      if (at + 1 < end && at[1] != '\n') ok_ = false;
      p = at + 1;
    }
    pending_cr_ = piece.back() == '\r';
    last_ = piece.back();
    any_ = true;
  }
  // Example: "a\r\nb" is not clean, because an append would join the new line onto "b"; "" and
  // "a\r\n" are clean.
  bool Clean() const { return ok_ && (!any_ || (last_ == '\n')); }

 private:
  bool ok_ = true;
  bool any_ = false;
  bool pending_cr_ = false;
  char last_ = 0;
};

[[noreturn]] void ThrowOpen(const std::string& file_name, int error) {
  throw Exception("Cannot open file \"" + platform::FullPath(file_name) + "\". " +
                  platform::SystemErrorText(error));
}

[[noreturn]] void ThrowCreate(const std::string& file_name, int error) {
  throw Exception("Cannot create file \"" + platform::FullPath(file_name) + "\". " +
                  platform::SystemErrorText(error));
}

[[noreturn]] void ThrowWrite() { throw Exception("Stream write error"); }

}  // namespace

// Example: "a\rb\n\r\nc" becomes "a\r\nb\r\n\r\nc\r\n"; empty text stays empty.
std::string NormalizeLineEnds(std::string_view text) {
  std::string result;
  result.reserve(text.size() + text.size() / 16 + 2);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      result.append(text.substr(start));
      result += "\r\n";
      break;
    }
    result.append(text.substr(start, end - start));
    result += "\r\n";
    start = end + 1;
    // CR LF counts as one ending, so "a\r\nb" gives two lines, while "a\n\rb" gives three because
    // the LF and the CR each end a line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return result;
}

ServiceLog::ServiceLog(std::string program_directory, Clock clock)
    : file_name_(std::move(program_directory) + std::string(kFileName)), clock_(std::move(clock)) {}

void ServiceLog::Log(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);

  platform::AppendFile file;
  bool created = false;
  int error = file.OpenExisting(file_name_);
  // ENOENT leads to an exclusive create; EEXIST means the file appeared in between, so it is
  // opened again.
  if (error == ENOENT) {
    error = file.CreateNew(file_name_);
    if (error == 0) {
      created = true;
    } else if (error == EEXIST) {
      error = file.OpenExisting(file_name_);  // made by someone else a moment ago
    } else {
      ThrowCreate(file_name_, error);
    }
  }
  if (error != 0) {
    // A file that can be read but not written fails where the rewrite would: at the create.
    std::string ignored;
    if (error != EISDIR && platform::ReadFile(file_name_, ignored) == 0) {
      ThrowCreate(file_name_, error);
    }
    ThrowOpen(file_name_, error);
  }

  platform::FileStamp stamp;
  if ((error = file.Stamp(stamp)) != 0) ThrowOpen(file_name_, error);
  bool clean = created || stamp.size == 0 || (clean_stamp_ && *clean_stamp_ == stamp);
  // The stamp is dropped before any later step can throw, so a failed call leaves no stamp that
  // might not match the file, and the next call scans instead.
  clean_stamp_.reset();
  if (!clean) {
    LineEndCheck check;
    if ((error = file.ReadInPieces([&check](std::string_view piece) { check.Feed(piece); }))) {
      ThrowOpen(file_name_, error);
    }
    clean = check.Clean();
  }

  std::string line = platform::DateTimeText(clock_());
  line += ": ";
  line.append(text);
  line += "\r\n";

  if (clean) {
    // The line goes at the size just stamped, which is the end of the file as it was checked.
    if (file.Append(line, stamp.size) != 0) ThrowWrite();
    if (file.Stamp(stamp) == 0) clean_stamp_ = stamp;
    return;
  }

  std::string content;
  if ((error = file.ReadAll(content)) != 0) ThrowOpen(file_name_, error);
  file.Close();
  std::string rewritten = NormalizeLineEnds(content);
  // The original text is released before the rewritten copy grows by the new line, so the two
  // copies are not both held longer than needed.
  content.clear();
  content.shrink_to_fit();
  rewritten += line;
  if (const auto failure = platform::ReplaceFile(file_name_, rewritten)) {
    if (failure->step == platform::WriteFailure::Write) ThrowWrite();
    ThrowCreate(file_name_, failure->error);
  }
  // The stamp is taken by name after the replace; if that fails, the next call scans the file.
  if (platform::StampOf(file_name_, stamp) == 0) clean_stamp_ = stamp;
}

}  // namespace tolvanix
