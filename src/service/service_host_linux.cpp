// The service program on Linux: run in the foreground under systemd (or by hand), or, with a
// switch, register or remove the systemd unit.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/service.h"
#include "service/service_app.h"
#include "service/switches.h"

namespace {

using tolvanix::TTolvanixSvc;
namespace platform = tolvanix::platform;

int Install(bool silent) {
  try {
    platform::RegisterService({TTolvanixSvc::kServiceName, TTolvanixSvc::kDisplayName,
                               platform::ExecutablePath()});
  } catch (const std::exception& e) {
    std::cerr << "Service \"" << TTolvanixSvc::kDisplayName
              << "\" failed to install with error: \"" << e.what() << "\"" << std::endl;
    return 1;
  }
  if (!silent) std::cout << "Service installed successfully" << std::endl;
  return 0;
}

int Uninstall(bool silent) {
  try {
    platform::UnregisterService(TTolvanixSvc::kServiceName);
  } catch (const std::exception& e) {
    std::cerr << "Service \"" << TTolvanixSvc::kDisplayName
              << "\" failed to uninstall with error: \"" << e.what() << "\"" << std::endl;
    return 1;
  }
  if (!silent) std::cout << "Service uninstalled successfully" << std::endl;
  return 0;
}

// Runs until a stop request. A start that fails is reported to the system log and ends the
// program with a failure status, so that the service manager sees the failed start.
int RunService() {
  // Before any thread exists, so that every thread leaves the stop signals to the main thread.
  platform::PrepareStopRequests();
  try {
    TTolvanixSvc service(platform::ProgramDirectory());
    try {
      service.ServiceStart();
    } catch (const std::exception& e) {
      platform::ReportServiceError(TTolvanixSvc::kServiceName,
                                   std::string("Service failed on start: ") + e.what());
      return 1;
    }
    platform::NotifyServiceReady();
    platform::WaitForStopRequest();
    platform::NotifyServiceStopping();
    // Leaving the scope switches the server off: listening ends, connections are closed.
  } catch (const std::exception& e) {
    platform::ReportServiceError(TTolvanixSvc::kServiceName,
                                 std::string("Service failed on start: ") + e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto switches =
      tolvanix::ParseServiceSwitches(std::vector<std::string>(argv + 1, argv + argc));
  if (switches.install) return Install(switches.silent);
  if (switches.uninstall) return Uninstall(switches.silent);
  return RunService();
}
