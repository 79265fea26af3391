// The service program's log file, "ServiceLog.log" in the program directory.
//
// Log(text) appends one line: the date-time text of the moment, ": ", the text byte for byte,
// CR LF. The effect of each append is that of rewriting the file from its lines: every earlier
// line is kept, in order, ending in CR LF (lines ended by a lone CR or LF, and a last line
// without an ending, get CR LF), then the new line. An empty file gets exactly one line; a
// missing file is created by the first append. NUL bytes are carried over like any other byte.
//
// Cost: when the file is as this log last left it (same file, size and times) or holds only CR
// LF line ends, the line is appended in place; only a file that needs new line ends is
// rewritten, through a temporary file beside it that then replaces it, so a failed append never
// loses what the file held. A failed in-place append is cut back, leaving the file as it was.
//
// Errors reach the caller: "Cannot open file "%s". %s", "Cannot create file "%s". %s" (full
// path, system text) and "Stream write error"; the line is then not in the file.
//
// Threads: appends are serialised by the log's own lock, the innermost lock of the program (it
// calls only the clock and the file system while holding it); lines stand in the file in the
// order in which their appends took it. One ServiceLog per file per process.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exception.h"
#include "platform/file_io.h"

namespace tolvanix {

class ServiceLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr std::string_view kFileName = "ServiceLog.log";

  // program_directory ends in '/'. clock gives the moment of each line (tests set it).
  explicit ServiceLog(std::string program_directory, Clock clock = &std::chrono::system_clock::now);

  void Log(std::string_view text);

  // program directory + "ServiceLog.log".
  const std::string& FileName() const { return file_name_; }

 private:
  const std::string file_name_;
  const Clock clock_;
  std::mutex mutex_;
  // The file as the last append left it, when it ended with only CR LF line ends.
  std::optional<platform::FileStamp> clean_stamp_;  // guarded by mutex_
};

// The text a file holds after its lines are each ended by CR LF: line ends at CR LF, a lone CR
// or LF; a last line without an ending is a line too.
std::string NormalizeLineEnds(std::string_view text);

}  // namespace tolvanix
