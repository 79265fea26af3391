// Whole-file operations on the file system. Every function opens the file for its one operation
// and closes it before returning; no handle is kept.
//
// On Windows the error numbers are the system's codes (see error_text.h), files are opened with
// every sharing mode, and ReplaceFile differs where the system does: the new file keeps the old
// one's hidden, system and archive attributes, a read-only file is not replaced, links are not
// followed, and where the system cannot rename over a file that a reader holds open (before
// Windows 10) the replace waits up to 5 s for the reader to let go.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanix::platform {

// The absolute form of path: a relative path is taken from the current directory; "." and ".."
// components and repeated separators are resolved by text, without following links.
std::string FullPath(const std::string& path);

// Reads the whole file into out. Returns 0, or the errno of the failed open or read (a
// directory gives EISDIR); out is then left empty.
int ReadFile(const std::string& path, std::string& out);

// As ReadFile, but throws tolvanix::Exception "Cannot open file "%s". %s" with the full path
// and the system's text of the error.
std::string ReadWholeFile(const std::string& path);

// How a write of a whole file failed: at which step, and the errno.
struct WriteFailure {
  enum Step { Create, Write, Replace } step;
  int error;
};

// Replaces the file's content with content so that a reader sees the old or the new content,
// never a mix: writes a temporary file beside it, flushes it to the disk, then renames it over
// the file (a symbolic link is followed and its target replaced). A new file gets mode 0666 less
// the umask; an existing file keeps its mode and, where allowed, its owner. On failure the file
// is left as it was, the temporary file is removed, and the failure is returned.
std::optional<WriteFailure> ReplaceFile(const std::string& path, std::string_view content);

// The identity of a file's current content as the file system reports it: a change of any
// field means the file was replaced or written.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path (links followed). Returns 0 or the errno.
int StampOf(const std::string& path, FileStamp& out);

// An open file for appending whole records at its end (O_APPEND). Moves only; closes on
// destruction.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Opens an existing file for reading and appending. Returns 0 or the errno.
  int OpenExisting(const std::string& path);
  // Creates a file that does not exist yet (mode 0666 less the umask). Returns 0 or the errno;
  // EEXIST when it exists after all.
  int CreateNew(const std::string& path);

  bool IsOpen() const { return fd_ >= 0; }
  // The stamp of the open file. Returns 0 or the errno.
  int Stamp(FileStamp& out) const;
  // Reads the whole file from its start. Returns 0 or the errno.
  int ReadAll(std::string& out) const;
  // Appends bytes at the end, in full. On failure the file is cut back to the size it had
  // before, so that it holds no part of bytes. Returns 0 or the errno.
  int Append(std::string_view bytes);
  // The same, for a caller that knows the file's size before the append.
  int Append(std::string_view bytes, std::int64_t size_before);
  // Reads the file from its start in pieces of at most 1 MiB, handing each to visit in order.
  // Returns 0 or the errno.
  int ReadInPieces(const std::function<void(std::string_view)>& visit) const;
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace tolvanix::platform
