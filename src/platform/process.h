// Facts about the running process: where its executable lies and which account it runs as.
#pragma once

#include <optional>
#include <string>

namespace tolvanix::platform {

// The directory of the executable's real path (/proc/self/exe), ending in '/'. Throws
// tolvanix::Exception when the path cannot be read.
std::string ProgramDirectory();

// The name of the effective user (getpwuid_r of geteuid()), or nothing when the system cannot
// report one.
std::optional<std::string> EffectiveUserName();

}  // namespace tolvanix::platform
