/*
 * Finds the executable's directory through GetModuleFileNameA and the account name through
 * GetUserNameA, as the Windows versions of the process facts.
 */
#include <windows.h>

#include <vector>

#include "platform/error_text.h"
#include "platform/exception.h"
#include "platform/process.h"

namespace tolvanix::platform {

std::string ProgramDirectory() {
  std::vector<char> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      throw Exception("Cannot find the program's directory. " +
                      SystemErrorText(static_cast<int>(::GetLastError())));
    }
    // A result equal to the buffer size means the path was cut. The room grows fourfold from
    // MAX_PATH for up to 8 tries before ERROR_INSUFFICIENT_BUFFER is thrown.
    if (n < buffer.size()) {
      const std::string path(buffer.data(), n);
      // Either separator ends the directory; with none, npos + 1 wraps to 0 and the result is
      // empty.
      return path.substr(0, path.find_last_of("\\/") + 1);
    }
    buffer.resize(buffer.size() * 4);  // the path was cut: try again with more room
  }
  throw Exception("Cannot find the program's directory. " +
                  SystemErrorText(ERROR_INSUFFICIENT_BUFFER));
}

std::optional<std::string> EffectiveUserName() {
  // Room for 252 characters and the terminator.
  char buffer[253];
  DWORD size = sizeof buffer;
  if (!::GetUserNameA(buffer, &size) || size == 0) return std::nullopt;
  return std::string(buffer, size - 1);  // size counts the terminator
}

}  // namespace tolvanix::platform
