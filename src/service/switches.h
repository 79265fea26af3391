// The service program's command-line switches.
#pragma once

#include <string>
#include <vector>

namespace tolvanix {

struct ServiceSwitches {
  bool install = false;    // "INSTALL": register the service, then exit
  bool uninstall = false;  // "UNINSTALL": remove the registration, then exit
  bool silent = false;     // "SILENT": no message on success
};

// A switch is an argument that begins with "/" or "-" followed by the switch's name in any
// letter case; switches may stand anywhere among the arguments, other arguments are ignored.
ServiceSwitches ParseServiceSwitches(const std::vector<std::string>& args);

}  // namespace tolvanix
