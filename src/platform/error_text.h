// The operating system's description of an error number, as put into the messages that reach a
// user or a log ("Cannot open file "%s". %s" and the like).
#pragma once

#include <string>

namespace tolvanix::platform {

// The system's text for an errno value ("No such file or directory"). On Windows the numbers
// are the system's error codes (GetLastError, WSAGetLastError), and the text is the system's
// message for the code; EEXIST and EISDIR, which the file functions give for a file that exists
// and for a directory, stand for ERROR_FILE_EXISTS and ERROR_ACCESS_DENIED. Safe on any thread.
std::string SystemErrorText(int error);

}  // namespace tolvanix::platform
