/*
 * Implements the file layer on POSIX: whole-file reads, replacement through a temporary file and a
 * rename, stat stamps, absolute path text, and AppendFile, which owns one descriptor for adding
 * records. Most operations return an errno value, 0 for success; ReadWholeFile throws instead and
 * ReplaceFile names the step that failed. Calls that a signal can interrupt are retried on EINTR.
 * ReadAllFrom and ReadPieces read with pread at explicit offsets, so they leave the descriptor's
 * position alone, and AppendFile's O_APPEND writes always land at the end of the file regardless
 * of what was read.
 */
#include "platform/file_io.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error_text.h"
#include "platform/exception.h"

namespace tolvanix::platform {
namespace {

// Buffer size for ReadPieces: 1 MiB per call to the visitor.
constexpr std::size_t kPieceSize = 1 << 20;

// Returns the descriptor, or -1 with errno left from the failing open so callers can return errno
// directly.
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Loops over partial writes, dropping the written prefix each time; returns 0 or the errno of the
// first non-EINTR failure, after which some leading bytes may already be in the file.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Reads from offset until the end of the file, one piece at a time.
int ReadPieces(int fd, const std::function<void(std::string_view)>& visit) {
  std::vector<char> buffer(kPieceSize);
  off_t offset = 0;
  for (;;) {
    // The offset is tracked here rather than relying on the file position, so interleaved appends
    // on the same descriptor do not disturb the read.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // The view points into the reused buffer and is only valid during the call.
    visit(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    offset += n;
  }
}

// Reads the whole file straight into out, sized by the file's size (it may still grow or
// shrink while being read).
int ReadAllFrom(int fd, std::string& out) {
  out.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // One byte more than the size lets a single pread both fill the file and show it is not longer;
  // e.g. size 10 gives capacity 11, pread returns 10 and the check below stops. A size of 0, as
  // reported by some special files, starts at 4096 and reads until pread returns 0.
  std::size_t capacity = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
  std::size_t used = 0;
  out.resize(capacity);
  for (;;) {
    // Doubling keeps growth amortised when the file turns out larger than stat said.
    if (used == capacity) {
      capacity *= 2;
      out.resize(capacity);
    }
    const ssize_t n = ::pread(fd, out.data() + used, capacity - used, static_cast<off_t>(used));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // On failure out is left empty rather than holding a partial read.
      out.clear();
      return error;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    // A regular file that gave exactly the size it had a moment ago, short of the room asked
    // for, has been read to its end: no second call to find that out.
    if (S_ISREG(st.st_mode) && used < capacity && used == static_cast<std::size_t>(st.st_size))
      break;
  }
  // Trims the unused tail of the buffer, e.g. capacity 11 down to 10.
  out.resize(used);
  return 0;
}

FileStamp StampFrom(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::int64_t>(st.st_size);
  // Combines seconds and nanoseconds into one nanosecond count, e.g. 2 s and 5 ns give 2000000005.
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

// "name" gives ".", "/name" gives "/", "a/b/c" gives "a/b".
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Builds the path text without touching the file system beyond getcwd: ".." and "." are resolved
// lexically, so symbolic links are not followed.
std::string FullPath(const std::string& path) {
  std::string joined;
  if (!path.empty() && path[0] == '/') {
    joined = path;
  } else {
    std::vector<char> cwd(PATH_MAX);
    // getcwd fails with ERANGE when the buffer is too small, so the buffer doubles until it fits;
    // any other failure returns the input unchanged.
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return path;
      cwd.resize(cwd.size() * 2);
    }
    joined = std::string(cwd.data()) + "/" + path;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Using <= makes the text after the last separator a part too; empty parts from "//" and "." are
  // dropped.
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(start, end - start);
    if (part == "..") {
      // ".." at the root is dropped, so "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const auto& part : parts) result += "/" + part;
  if (result.empty()) result = "/";
  // A path that named a directory with a trailing separator keeps it.
  if (joined.size() > 1 && joined.back() == '/' && result != "/") result += '/';
  return result;
}

int ReadFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ReadAllFrom(fd, out);
  ::close(fd);
  return error;
}

std::string ReadWholeFile(const std::string& path) {
  std::string content;
  const int error = ReadFile(path, content);
  if (error != 0) {
    throw Exception("Cannot open file \"" + FullPath(path) + "\". " + SystemErrorText(error));
  }
  return content;
}

// Writes content to a new file beside the target and renames it over the target, so the name leads
// to the old or the new content and never to a half-written file.
std::optional<WriteFailure> ReplaceFile(const std::string& path, std::string_view content) {
  std::string target = path;
  struct stat link_st {};
  // A symbolic link is resolved so the rename replaces the file it points to instead of the link
  // itself; if realpath fails the link name is used.
  if (::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  struct stat old_st {};
  // Only an existing regular file supplies a mode and owner to copy.
  const bool existed = ::stat(target.c_str(), &old_st) == 0 && S_ISREG(old_st.st_mode);

  static std::atomic<unsigned> counter{0};
  // The temporary file sits in the target's own directory, as rename cannot move across file
  // systems; the process id and the shared counter keep names distinct between processes and
  // threads.
  const std::string prefix =
      DirectoryOf(target) + "/." + BaseNameOf(target) + "." + std::to_string(::getpid()) + ".";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = prefix + std::to_string(counter.fetch_add(1)) + ".tmp";
    // O_EXCL makes creation fail on an existing name rather than reuse it; only EEXIST moves on to
    // the next counter value, up to 100 tries.
    fd = OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return WriteFailure{WriteFailure::Create, errno};

  // Closes the descriptor if still open and removes the temporary file, so a failed replace leaves
  // the target untouched.
  auto fail = [&](WriteFailure::Step step, int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return WriteFailure{step, error};
  };
  if (existed) {
    // Keep the replaced file's mode and, as far as we may, its owner.
    (void)::fchmod(fd, old_st.st_mode & 07777);
    if (old_st.st_uid != ::geteuid() || old_st.st_gid != ::getegid()) {
      (void)::fchown(fd, old_st.st_uid, old_st.st_gid);
    }
  }
  if (const int error = WriteAll(fd, content)) return fail(WriteFailure::Write, error);
  // The content must reach the disk before the rename, or a crash could leave the name pointing at
  // an empty file.
  if (::fsync(fd) != 0) return fail(WriteFailure::Write, errno);
  const int closed = ::close(fd);
  // Cleared before checking so fail does not close the descriptor a second time.
  fd = -1;
  if (closed != 0) return fail(WriteFailure::Write, errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(WriteFailure::Replace, errno);
  // Make the rename itself durable; a failure here leaves a correct file in either state.
  const int dir = OpenRetrying(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

int StampOf(const std::string& path, FileStamp& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  out = StampFrom(st);
  return 0;
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() { Close(); }

// Close first so an AppendFile reopened on another path does not leak its old descriptor.
int AppendFile::OpenExisting(const std::string& path) {
  Close();
  fd_ = OpenRetrying(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  return fd_ < 0 ? errno : 0;
}

int AppendFile::CreateNew(const std::string& path) {
  Close();
  // O_EXCL makes this fail with EEXIST when the file is already there.
  fd_ = OpenRetrying(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd_ < 0 ? errno : 0;
}

int AppendFile::Stamp(FileStamp& out) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno;
  out = StampFrom(st);
  return 0;
}

int AppendFile::ReadAll(std::string& out) const { return ReadAllFrom(fd_, out); }

int AppendFile::ReadInPieces(const std::function<void(std::string_view)>& visit) const {
  return ReadPieces(fd_, visit);
}

// Takes the current size first so a failed write can be cut back to it.
int AppendFile::Append(std::string_view bytes) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno;
  return Append(bytes, static_cast<std::int64_t>(st.st_size));
}

// size_before lets a caller that already knows the file's length skip the fstat.
int AppendFile::Append(std::string_view bytes, std::int64_t size_before) {
  const int error = WriteAll(fd_, bytes);
  if (error != 0) {
    // Take back whatever part of the record reached the file.
    while (::ftruncate(fd_, static_cast<off_t>(size_before)) != 0 && errno == EINTR) {
    }
  }
  return error;
}

void AppendFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace tolvanix::platform
