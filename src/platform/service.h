// What a background service needs from the system: the system log, the service manager's
// readiness and stopping notices, the stop request, and registering the service with the
// service manager.
#pragma once

#include <string>

namespace tolvanix::platform {

// Writes an error entry to the system log under the given identity (facility daemon) and the
// same text, on a line of its own, to standard error.
void ReportServiceError(const std::string& identity, const std::string& text);

// Tells the service manager that the service is running / stopping. Does nothing when the
// program was not started by a service manager that listens for such notices.
void NotifyServiceReady();
void NotifyServiceStopping();

// Stop requests (SIGTERM, SIGINT) are taken by WaitForStopRequest; a hang-up (SIGHUP) is
// ignored. Call before any other thread starts, so that every thread inherits the mask.
void PrepareStopRequests();
// Blocks the calling thread until a stop request arrives.
void WaitForStopRequest();

struct ServiceRegistration {
  std::string name;          // the service's name ("TolvanixSvc")
  std::string display_name;  // shown by the service manager
  std::string executable;    // full path of the program the service manager starts
};

// Registers the service to start with the system. Throws tolvanix::Exception with the system's
// text for the failure.
void RegisterService(const ServiceRegistration& service);
// Removes the registration; a running service is not stopped. Throws as RegisterService.
void UnregisterService(const std::string& name);

// The full path of the running executable. Throws tolvanix::Exception.
std::string ExecutablePath();

}  // namespace tolvanix::platform
