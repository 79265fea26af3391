// What a Windows service program needs from the system: the connection to the service manager
// with the service's states and control requests, the application event log, registering and
// removing the service, and message boxes. Windows only.
#pragma once

#include <functional>
#include <string>

#include "platform/exception.h"

namespace tolvanix::platform::win32 {

// A failed system call: "System Error.  Code: %d." CR LF and the system's text of the code.
class ESystemError : public Exception {
 public:
  explicit ESystemError(unsigned long code);
  unsigned long Code() const { return code_; }

 private:
  unsigned long code_;
};

// The one service that the program hosts.
struct HostedService {
  std::string name;             // the service name; the service manager's name is matched to it
                                // ignoring letter case
  std::function<void()> start;  // the start step, on the service thread; an error that leaves
                                // it fails the start
};

enum class DispatchResult {
  Stopped,       // the service ran and was stopped
  StartFailed,   // the start step failed; the event log has the error
  NotConnected,  // not started by the service manager; the event log has the system's text
};

// Runs the program as the service under the service manager and returns when the service has
// been reported stopped:
// - a dispatcher thread connects to the service manager while the calling thread runs a message
//   loop; the system's log-off notice is ignored;
// - when the service manager starts the service, it is reported start-pending, the service
//   thread runs the start step and reports running, and then handles control requests: stop and
//   shutdown (stop-pending, then the thread ends), pause (pause-pending, then paused), continue
//   (continue-pending, then running), interrogate (the status again); other codes do nothing;
// - every status report carries the own-process type, the wait hint of 5000 ms and the controls
//   accepted: none while start-pending, otherwise stop, pause and continue, and shutdown;
// - failures go to the event log: "Service failed on start: %s" (the start step's error; the
//   service is then reported stopped with the service-specific exit code 1), the system's text
//   when registering the control handler or a status report fails (source: the service name),
//   and when the process cannot connect to the service manager (source: the executable's file
//   name).
DispatchResult RunServiceDispatcher(const HostedService& service);

// Writes an error entry to the application event log: category 0, event ID 0, text as the one
// insertion string, source as the event source.
void ReportEventLogError(const std::string& source, const std::string& text);

// The service manager, opened with full access for the life of the object. Throws ESystemError
// when it cannot be opened.
class ServiceManager {
 public:
  ServiceManager();
  ~ServiceManager();
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  // Registers a Win32 service in its own process, started automatically with normal error
  // control, under the LocalSystem account, with no group, tag or dependencies. Throws
  // ESystemError.
  void CreateAutoStartService(const std::string& name, const std::string& display_name,
                              const std::string& command_line);
  // Removes the service's registration; a running service is not stopped. Throws ESystemError.
  void DeleteServiceNamed(const std::string& name);

 private:
  void* handle_;
};

enum class MessageKind { Information, Error };

// Shows a message box with one OK button and the kind's icon, and waits until it is closed.
// When the environment variable TOLVANIX_MESSAGE_BOX is "stdout", the box is not shown: its
// caption, ": " and its text are written as one line (ended by LF) to standard output instead,
// so that tests and scripts can see what the user would have been shown.
void ShowMessageBox(const std::string& caption, const std::string& text, MessageKind kind);

// The full path of the running executable. Throws ESystemError.
std::string ExecutablePath();

}  // namespace tolvanix::platform::win32
