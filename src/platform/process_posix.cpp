/*
 * Finds the executable's directory through the /proc/self/exe link and the effective user's
 * account name through the password database. Both grow their buffer and try again whenever the
 * system reports it too small.
 */
#include "platform/process.h"

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/error_text.h"
#include "platform/exception.h"

namespace tolvanix::platform {

std::string ProgramDirectory() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      throw Exception("Cannot find the program's directory. " + SystemErrorText(errno));
    }
    // readlink adds no terminator and fills the whole buffer when the path may have been cut, so
    // only a shorter result is known to be complete; otherwise the buffer doubles, 256 to 512 to
    // 1024, and the read is repeated.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      const std::string path(buffer.data(), static_cast<std::size_t>(n));
      return path.substr(0, path.rfind('/') + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> EffectiveUserName() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit: the buffer grows fourfold, for example from 1024 to
    // 4096, for at most 8 tries.
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
    return std::string(found->pw_name);
  }
  return std::nullopt;
}

}  // namespace tolvanix::platform
