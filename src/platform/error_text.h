// The operating system's description of an error number, as put into the messages that reach a
// user or a log ("Cannot open file "%s". %s" and the like).
#pragma once

#include <string>

namespace tolvanix::platform {

// The system's text for an errno value ("No such file or directory"). Safe on any thread.
std::string SystemErrorText(int error);

}  // namespace tolvanix::platform
