// The service program on Windows, TolvanixSvc.exe: run as the service under the service manager,
// or, with a switch, register or remove the service and tell the user in a message box.
#include <exception>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/service_win32.h"
#include "service/service_app.h"
#include "service/switches.h"

namespace {

using tolvanix::TTolvanixSvc;
namespace win32 = tolvanix::platform::win32;

// The service application's title: the caption of the box for an error nobody handled.
constexpr const char* kApplicationTitle = "TolvanixSvcApp";

// The box for an error that nothing else handled: the error icon, the application's title, and
// the message with a full stop added unless it ends in a character that sorts at or before ".".
void ShowUnhandledError(const std::exception& error) {
  std::string text = error.what();
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  win32::ShowMessageBox(kApplicationTitle, text, win32::MessageKind::Error);
}

std::string FailureText(const char* action, const std::exception& error) {
  return std::string("Service \"") + TTolvanixSvc::kDisplayName + "\" failed to " + action +
         " with error: \"" + error.what() + "\"";
}

// Returns the exit code: 0 when registered, 1 when not.
int Install(bool silent) {
  win32::ServiceManager manager;  // a failure here is an unhandled error (see main)
  try {
    manager.CreateAutoStartService(TTolvanixSvc::kServiceName, TTolvanixSvc::kDisplayName,
                                   "\"" + win32::ExecutablePath() + "\"");
  } catch (const std::exception& e) {
    win32::ShowMessageBox("Error", FailureText("install", e), win32::MessageKind::Error);
    return 1;
  }
  if (!silent)
    win32::ShowMessageBox("Information", "Service installed successfully",
                          win32::MessageKind::Information);
  return 0;
}

int Uninstall(bool silent) {
  win32::ServiceManager manager;
  try {
    manager.DeleteServiceNamed(TTolvanixSvc::kServiceName);
  } catch (const std::exception& e) {
    win32::ShowMessageBox("Error", FailureText("uninstall", e), win32::MessageKind::Error);
    return 1;
  }
  if (!silent)
    win32::ShowMessageBox("Information", "Service uninstalled successfully",
                          win32::MessageKind::Information);
  return 0;
}

// Runs under the service manager until the service is stopped. Started any other way, the
// failed connection is written to the event log and the program ends without listening.
int RunService(TTolvanixSvc& service) {
  const win32::HostedService hosted{TTolvanixSvc::kServiceName,
                                    [&service] { service.ServiceStart(); }};
  switch (win32::RunServiceDispatcher(hosted)) {
    case win32::DispatchResult::Stopped: return 0;
    case win32::DispatchResult::StartFailed: return 1;
    case win32::DispatchResult::NotConnected: return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const auto switches =
        tolvanix::ParseServiceSwitches(std::vector<std::string>(argv + 1, argv + argc));
    // The service object exists for the whole run; leaving this scope destroys it, which
    // switches its server off: listening ends and open connections are closed.
    TTolvanixSvc service(tolvanix::platform::ProgramDirectory());
    if (switches.install) return Install(switches.silent);
    if (switches.uninstall) return Uninstall(switches.silent);
    return RunService(service);
  } catch (const std::exception& e) {
    ShowUnhandledError(e);
    return 1;
  }
}
