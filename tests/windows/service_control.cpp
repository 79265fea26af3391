// A helper for the end-to-end test of TolvanixSvc.exe under Wine, whose "sc" has no pause,
// continue or interrogate: sends a control request to a service and prints its status, prints
// a service's registration, or prints the system's message for an error code.
//
//   service_control <service> status | pause | continue | interrogate
//       one line: STATE=<n> CONTROLS=0x<hex> WIN32_EXIT=<n> SERVICE_EXIT=<n> WAIT_HINT=<n>
//       (after pause and continue: once the service reports paused or running, at most 10 s
//       later; otherwise the state it is in then)
//   service_control <service> config
//       TYPE=0x<hex> START=<n> ERROR=<n> ACCOUNT=<name> DISPLAY=<name> PATH=<command line>
//   service_control message <code>
//       the system's text for the code
// Exit status 0, or 1 with the system's text of the failure on standard error.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Message(DWORD code) {
  char buffer[1024];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) --n;
  return std::string(buffer, n);
}

int Fail(const char* what) {
  const DWORD code = ::GetLastError();
  std::fprintf(stderr, "%s failed: %lu %s\n", what, code, Message(code).c_str());
  return 1;
}

void PrintStatus(const SERVICE_STATUS& s) {
  std::printf("STATE=%lu CONTROLS=0x%lx WIN32_EXIT=%lu SERVICE_EXIT=%lu WAIT_HINT=%lu\n",
              s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
              s.dwServiceSpecificExitCode, s.dwWaitHint);
}

}  // namespace

int main(int argc, char** argv) {
  // Lines end in LF alone, as the shell that reads them expects.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc == 3 && std::string(argv[1]) == "message") {
    std::printf("%s\n", Message(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10))).c_str());
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: service_control <service> status|pause|continue|interrogate|config\n");
    return 2;
  }
  const std::string command = argv[2];
  SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return Fail("OpenSCManager");
  SC_HANDLE service = ::OpenServiceA(manager, argv[1], SERVICE_ALL_ACCESS);
  if (service == nullptr) return Fail("OpenService");

  if (command == "config") {
    DWORD needed = 0;
    ::QueryServiceConfigA(service, nullptr, 0, &needed);
    std::vector<char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!::QueryServiceConfigA(service, config, needed, &needed)) return Fail("QueryServiceConfig");
    std::printf("TYPE=0x%lx START=%lu ERROR=%lu ACCOUNT=%s DISPLAY=%s PATH=%s\n",
                config->dwServiceType, config->dwStartType, config->dwErrorControl,
                config->lpServiceStartName ? config->lpServiceStartName : "",
                config->lpDisplayName ? config->lpDisplayName : "",
                config->lpBinaryPathName ? config->lpBinaryPathName : "");
    return 0;
  }

  SERVICE_STATUS status{};
  DWORD control = 0;
  DWORD goal = 0;  // the state the request leads to; the service reports it a moment later
  if (command == "pause") {
    control = SERVICE_CONTROL_PAUSE;
    goal = SERVICE_PAUSED;
  }
  if (command == "continue") {
    control = SERVICE_CONTROL_CONTINUE;
    goal = SERVICE_RUNNING;
  }
  if (command == "interrogate") control = SERVICE_CONTROL_INTERROGATE;
  if (control != 0 && !::ControlService(service, control, &status)) return Fail("ControlService");
  if (!::QueryServiceStatus(service, &status)) return Fail("QueryServiceStatus");
  for (int i = 0; i < 100 && goal != 0 && status.dwCurrentState != goal; ++i) {
    ::Sleep(100);
    if (!::QueryServiceStatus(service, &status)) return Fail("QueryServiceStatus");
  }
  PrintStatus(status);
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return 0;
}
