// Facts about the running process: where its executable lies and which account it runs as.
#pragma once

#include <optional>
#include <string>

namespace tolvanix::platform {

// The directory of the executable's real path (/proc/self/exe), ending in '/'. Throws
// tolvanix::Exception when the path cannot be read. On Windows: the directory part of the
// executable's full path (GetModuleFileNameA), ending in '\'.
std::string ProgramDirectory();

// The name of the effective user (getpwuid_r of geteuid()), or nothing when the system cannot
// report one. On Windows: the account the process runs as (GetUserNameA, room for 252
// characters), or nothing when the call fails or the name is longer.
std::optional<std::string> EffectiveUserName();

}  // namespace tolvanix::platform
