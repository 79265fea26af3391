// Whole-file operations on Win32. Error numbers are the system's codes (GetLastError), except
// the two conditions that file_io.h names by errno: EEXIST for a file that exists when it was to
// be made, EISDIR for a directory opened as a file (ENOENT is ERROR_FILE_NOT_FOUND's own value).
// Files are opened with every sharing mode, so that a reader never stops a writer, and AppendFile
// keeps its handle as a C run-time descriptor.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
// windows.h names ReplaceFileA "ReplaceFile"; file_io.h has a ReplaceFile of its own.
#undef ReplaceFile

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/error_text.h"
#include "platform/exception.h"
#include "platform/file_io.h"

namespace tolvanix::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t kPieceSize = 1 << 20;

bool IsDirectory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The error of a failed open, in file_io.h's terms.
int OpenError(const std::string& path) {
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return EEXIST;
  if (error == ERROR_ACCESS_DENIED && IsDirectory(path)) return EISDIR;
  return static_cast<int>(error);
}

int LastError() { return static_cast<int>(::GetLastError()); }

HANDLE OpenForReading(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads size bytes or fewer at offset, without moving the file pointer's meaning for others.
int ReadAt(HANDLE h, char* buffer, DWORD size, std::uint64_t offset, DWORD& got) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  got = 0;
  if (::ReadFile(h, buffer, size, &got, &at)) return 0;
  const DWORD error = ::GetLastError();
  return error == ERROR_HANDLE_EOF ? 0 : static_cast<int>(error);
}

int ReadPieces(HANDLE h, const std::function<void(std::string_view)>& visit) {
  std::vector<char> buffer(kPieceSize);
  std::uint64_t offset = 0;
  for (;;) {
    DWORD got = 0;
    if (int e = ReadAt(h, buffer.data(), static_cast<DWORD>(buffer.size()), offset, got)) return e;
    if (got == 0) return 0;
    visit(std::string_view(buffer.data(), got));
    offset += got;
  }
}

// Reads the whole file into out, sized by the file's size (it may still grow or shrink while
// being read).
int ReadAllFrom(HANDLE h, std::string& out) {
  out.clear();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) return LastError();
  std::size_t capacity = size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) + 1 : 4096;
  std::size_t used = 0;
  out.resize(capacity);
  for (;;) {
    if (used == capacity) {
      capacity *= 2;
      out.resize(capacity);
    }
    const std::size_t room = capacity - used;
    const DWORD want = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
    DWORD got = 0;
    if (int e = ReadAt(h, out.data() + used, want, used, got)) {
      out.clear();
      return e;
    }
    if (got == 0) break;
    used += got;
  }
  out.resize(used);
  return 0;
}

int WriteAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return LastError();
    bytes.remove_prefix(written);
  }
  return 0;
}

std::int64_t Nanos(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) *
         100;
}

int StampFrom(HANDLE h, FileStamp& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return LastError();
  out.device = info.dwVolumeSerialNumber;
  out.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                       info.nFileSizeLow);
  out.mtime_ns = Nanos(info.ftLastWriteTime);
  FILE_BASIC_INFO basic{};
  out.ctime_ns = ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
                     ? basic.ChangeTime.QuadPart * 100
                     : 0;
  return 0;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Gives an open handle to a C run-time descriptor, which then owns it. Returns -1 (and closes
// the handle) when no descriptor is free.
int Adopt(HANDLE h) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

// How long a replace waits for readers that hold the file open, where the system cannot
// replace a file that is open.
constexpr ULONGLONG kReplaceRetryMs = 5000;

// FILE_RENAME_INFO with the flags of FileRenameInfoEx (Windows 10 and later).
struct RenameInfoEx {
  DWORD Flags;
  HANDLE RootDirectory;
  DWORD FileNameLength;
  WCHAR FileName[1];
};
constexpr int kFileRenameInfoEx = 22;
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames the open file h (opened with DELETE access) to target, replacing it, with POSIX
// semantics. Returns 0 or the system's code; ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED or
// ERROR_INVALID_FUNCTION when the system or the file system does not offer it.
int RenameOpenFileOver(HANDLE h, const std::string& target) {
  const int wide_length = ::MultiByteToWideChar(CP_ACP, 0, target.data(),
                                                static_cast<int>(target.size()), nullptr, 0);
  if (wide_length <= 0) return LastError();
  const std::size_t name_bytes = static_cast<std::size_t>(wide_length) * sizeof(WCHAR);
  std::vector<char> buffer(sizeof(RenameInfoEx) + name_bytes);
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  ::MultiByteToWideChar(CP_ACP, 0, target.data(), static_cast<int>(target.size()), info->FileName,
                        wide_length);
  if (::SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                   info, static_cast<DWORD>(buffer.size()))) {
    return 0;
  }
  return LastError();
}

}  // namespace

std::string FullPath(const std::string& path) {
  char buffer[MAX_PATH];
  DWORD n = ::GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0) return path;
  if (n < sizeof buffer) return std::string(buffer, n);
  std::vector<char> longer(n);
  n = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(longer.size()), longer.data(), nullptr);
  if (n == 0 || n >= longer.size()) return path;
  return std::string(longer.data(), n);
}

int ReadFile(const std::string& path, std::string& out) {
  out.clear();
  HANDLE h = OpenForReading(path);
  if (h == INVALID_HANDLE_VALUE) return OpenError(path);
  const int error = ReadAllFrom(h, out);
  ::CloseHandle(h);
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

std::optional<WriteFailure> ReplaceFile(const std::string& path, std::string_view content) {
  const std::string target = FullPath(path);
  const DWORD attributes = ::GetFileAttributesA(target.c_str());
  const bool existed =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  // A read-only file is not replaced, as it would not be written.
  if (existed && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return WriteFailure{WriteFailure::Create, static_cast<int>(ERROR_ACCESS_DENIED)};

  static std::atomic<unsigned> counter{0};
  const std::string prefix = DirectoryOf(target) + "\\." + BaseNameOf(target) + "." +
                             std::to_string(::GetCurrentProcessId()) + ".";
  // The new file keeps the attributes of the one it replaces (hidden, system, archive).
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD new_attributes = existed ? attributes & kKept : 0;
  std::string temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = prefix + std::to_string(counter.fetch_add(1)) + ".tmp";
    h = ::CreateFileA(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                      new_attributes != 0 ? new_attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (error != 0 && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return WriteFailure{WriteFailure::Create, static_cast<int>(error)};

  auto fail = [&](WriteFailure::Step step, int e) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    ::DeleteFileA(temp.c_str());
    return WriteFailure{step, e};
  };
  if (const int e = WriteAll(h, content)) return fail(WriteFailure::Write, e);
  if (!::FlushFileBuffers(h)) return fail(WriteFailure::Write, LastError());

  // A rename is atomic for readers: the name always leads to the old or the new content.
  // Renaming with POSIX semantics also replaces a file that a reader has open; where the system
  // lacks it, the plain rename is refused while a reader holds the file, and is tried again
  // until the reader has let go.
  const int renamed = RenameOpenFileOver(h, target);
  ::CloseHandle(h);  // the content is on the disk already
  h = INVALID_HANDLE_VALUE;
  if (renamed == 0) return std::nullopt;
  if (renamed != static_cast<int>(ERROR_INVALID_PARAMETER) &&
      renamed != static_cast<int>(ERROR_NOT_SUPPORTED) &&
      renamed != static_cast<int>(ERROR_INVALID_FUNCTION)) {
    return fail(WriteFailure::Replace, renamed);
  }
  const ULONGLONG give_up = ::GetTickCount64() + kReplaceRetryMs;
  for (;;) {
    if (::MoveFileExA(temp.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return std::nullopt;
    }
    const DWORD e = ::GetLastError();
    if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || ::GetTickCount64() >= give_up)
      return fail(WriteFailure::Replace, static_cast<int>(e));
    ::Sleep(1);
  }
}

int StampOf(const std::string& path, FileStamp& out) {
  HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenError(path);
  const int error = StampFrom(h, out);
  ::CloseHandle(h);
  return error;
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

int AppendFile::OpenExisting(const std::string& path) {
  Close();
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenError(path);
  fd_ = Adopt(h);
  return fd_ < 0 ? static_cast<int>(ERROR_TOO_MANY_OPEN_FILES) : 0;
}

int AppendFile::CreateNew(const std::string& path) {
  Close();
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenError(path);
  fd_ = Adopt(h);
  return fd_ < 0 ? static_cast<int>(ERROR_TOO_MANY_OPEN_FILES) : 0;
}

int AppendFile::Stamp(FileStamp& out) const { return StampFrom(HandleOf(fd_), out); }

int AppendFile::ReadAll(std::string& out) const { return ReadAllFrom(HandleOf(fd_), out); }

int AppendFile::ReadInPieces(const std::function<void(std::string_view)>& visit) const {
  return ReadPieces(HandleOf(fd_), visit);
}

int AppendFile::Append(std::string_view bytes) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(HandleOf(fd_), &size)) return LastError();
  return Append(bytes, size.QuadPart);
}

int AppendFile::Append(std::string_view bytes, std::int64_t size_before) {
  HANDLE h = HandleOf(fd_);
  if (!::SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_END)) return LastError();
  const int error = WriteAll(h, bytes);
  if (error != 0) {
    // Take back whatever part of the record reached the file.
    LARGE_INTEGER before{};
    before.QuadPart = size_before;
    if (::SetFilePointerEx(h, before, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
  }
  return error;
}

void AppendFile::Close() {
  if (fd_ >= 0) {
    ::_close(fd_);
    fd_ = -1;
  }
}

}  // namespace tolvanix::platform
