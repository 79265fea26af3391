#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/error_text.h"

namespace tolvanix::platform {

std::string SystemErrorText(int error) {
  DWORD code = static_cast<DWORD>(error);
  // The two errno names the file functions use for conditions the callers test by name.
  if (error == EEXIST) code = ERROR_FILE_EXISTS;
  if (error == EISDIR) code = ERROR_ACCESS_DENIED;
  char buffer[1024];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
  // The system's messages end in CR LF.
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) --n;
  if (n == 0) return "Unknown error " + std::to_string(error);
  return std::string(buffer, n);
}

}  // namespace tolvanix::platform
