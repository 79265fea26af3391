/*
 * Hosts one service under the Windows service manager and provides the registration, event log and
 * message box helpers. RunServiceDispatcher starts a dispatcher thread that connects to the
 * service manager, then pumps the calling thread's window messages until that thread ends. The
 * service manager calls ServiceMain, which registers ControlHandler and runs ServiceThread.
 * ControlHandler only queues each control code in the shared ServiceState, and ServiceThread takes
 * the codes one at a time, so the start step and all control handling happen on that one thread.
 * g_service must be set before the dispatcher starts, and g_start_failed carries a failed start
 * back to ServiceMain and to the caller.
 */
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/error_text.h"
#include "platform/service_win32.h"

namespace tolvanix::platform::win32 {
namespace {

// Sent as the wait hint with every report, pending or not.
constexpr DWORD kWaitHintMs = 5000;
// The exit code reported with the final stopped state after a failed start.
constexpr DWORD kStartFailedExitCode = 1;

// Only ASCII letters are raised; used to compare service names without regard to case.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string LastErrorText() { return SystemErrorText(static_cast<int>(::GetLastError())); }

std::string FileNameOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  // With no separator, the whole path is taken as the file name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The state of the one hosted service: its status as last reported and the control requests
// that the dispatcher thread hands to the service thread.
class ServiceState {
 public:
  // Must come before Report or Service, since both use the service pointer and Report also uses
  // the handle.
  void Begin(const HostedService& service, SERVICE_STATUS_HANDLE handle) {
    service_ = &service;
    handle_ = handle;
  }
  const HostedService& Service() const { return *service_; }

  // Reports state to the service manager; a failed report goes to the event log.
  void Report(DWORD state, DWORD win32_exit_code = NO_ERROR, DWORD service_exit_code = 0) {
    std::lock_guard lock(status_mutex_);
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // No control is accepted while starting; every other reported state accepts stop, pause and
    // continue, and shutdown.
    status.dwControlsAccepted =
        state == SERVICE_START_PENDING
            ? 0
            : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    status.dwWin32ExitCode = win32_exit_code;
    status.dwServiceSpecificExitCode = service_exit_code;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                         state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
    // Each pending report raises the checkpoint by one (1, 2, 3 over a run of pending states). A
    // settled state sends 0 and resets the count, so the next pending state starts again at 1.
    status.dwCheckPoint = pending ? ++check_point_ : 0;
    if (!pending) check_point_ = 0;
    status.dwWaitHint = kWaitHintMs;
    state_ = state;
    if (!::SetServiceStatus(handle_, &status))
      ReportEventLogError(service_->name, LastErrorText());
  }
  DWORD State() {
    std::lock_guard lock(status_mutex_);
    return state_;
  }

  // Called on the dispatcher thread: hands the code to the service thread.
  void Post(DWORD control) {
    {
      std::lock_guard lock(queue_mutex_);
      controls_.push_back(control);
    }
    // The waiter is woken after the lock is released, so it can take the lock at once.
    queue_changed_.notify_one();
  }
  // Called on the service thread: waits for the next control request.
  DWORD Next() {
    std::unique_lock lock(queue_mutex_);
    // The predicate covers spurious wakes and a code that was posted before the wait began.
    queue_changed_.wait(lock, [this] { return !controls_.empty(); });
    const DWORD control = controls_.front();
    controls_.pop_front();
    return control;
  }

 private:
  const HostedService* service_ = nullptr;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  std::mutex status_mutex_;  // guards state_ and check_point_, and orders the reports
  DWORD state_ = SERVICE_STOPPED;
  DWORD check_point_ = 0;
  std::mutex queue_mutex_;  // guards controls_
  std::condition_variable queue_changed_;
  std::deque<DWORD> controls_;
};

const HostedService* g_service = nullptr;  // set before the dispatcher starts
ServiceState g_state;
// Written by the service thread and read only after that thread or the dispatcher thread has
// ended.
std::atomic<bool> g_start_failed{false};

// Names the standard codes for failure messages; any other code gives nullptr, and its number is
// shown instead.
const char* ControlWord(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return "stop";
    case SERVICE_CONTROL_PAUSE: return "pause";
    case SERVICE_CONTROL_CONTINUE: return "continue";
    case SERVICE_CONTROL_INTERROGATE: return "interrogate";
    case SERVICE_CONTROL_SHUTDOWN: return "shutdown";
    default: return nullptr;
  }
}

// Acts on one control request. Returns false when the service thread is to end.
bool HandleControl(DWORD control) {
  // Stop and shutdown report only stop pending here; ServiceMain reports stopped once this thread
  // has ended. Pause and continue pass through their pending state to the settled one at once.
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      g_state.Report(SERVICE_STOP_PENDING);
      return false;
    case SERVICE_CONTROL_PAUSE:
      g_state.Report(SERVICE_PAUSE_PENDING);
      g_state.Report(SERVICE_PAUSED);
      return true;
    case SERVICE_CONTROL_CONTINUE:
      g_state.Report(SERVICE_CONTINUE_PENDING);
      g_state.Report(SERVICE_RUNNING);
      return true;
    case SERVICE_CONTROL_INTERROGATE:
      // Repeats the last reported state; for a pending state, this also advances the checkpoint.
      g_state.Report(g_state.State());
      return true;
    default:
      return true;  // accepted; nothing to do
  }
}

// The service thread: the start step, then the control requests until stop or shutdown.
void ServiceThread() {
  const HostedService& service = g_state.Service();
  // ServiceMain has already reported start pending, so this second report raises the checkpoint
  // from 1 to 2 before start runs.
  g_state.Report(SERVICE_START_PENDING);
  try {
    service.start();
  } catch (const std::exception& e) {
    ReportEventLogError(service.name, std::string("Service failed on start: ") + e.what());
    // Returning without reporting running leaves ServiceMain to report stopped with the
    // service-specific exit code.
    g_start_failed = true;
    return;
  }
  g_state.Report(SERVICE_RUNNING);
  for (;;) {
    const DWORD control = g_state.Next();
    // If handling throws, this earlier state is reported again and the loop goes on, except on
    // shutdown, where the thread ends.
    const DWORD before = g_state.State();
    try {
      if (!HandleControl(control)) return;
    } catch (const std::exception& e) {
      const char* word = ControlWord(control);
      ReportEventLogError(service.name,
                          word != nullptr
                              ? std::string("Service failed on ") + word + ": " + e.what()
                              : "Service failed in custom message(" + std::to_string(control) +
                                    "): " + e.what());
      if (control == SERVICE_CONTROL_SHUTDOWN) return;
      g_state.Report(before);
    }
  }
}

// Runs on the dispatcher thread and returns at once; the code is acted on by the service thread.
void WINAPI ControlHandler(DWORD control) { g_state.Post(control); }

// Run by the service manager on a thread of its own when it starts the service.
void WINAPI ServiceMain(DWORD argc, LPSTR* argv) {
  const HostedService& service = *g_service;
  // The name passed in argv[0] is used when present; otherwise the hosted service's own name is
  // used.
  const std::string name = argc > 0 && argv[0] != nullptr ? argv[0] : service.name;
  SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerA(name.c_str(), ControlHandler);
  if (handle == nullptr) {
    ReportEventLogError(service.name, LastErrorText());
    return;
  }
  g_state.Begin(service, handle);
  if (Upper(name) != Upper(service.name)) {
    // Registered under a name this program does not serve: end the start at once instead of
    // leaving the service manager waiting.
    g_state.Report(SERVICE_STOPPED, ERROR_SERVICE_NOT_IN_EXE);
    return;
  }
  g_state.Report(SERVICE_START_PENDING);
  // ServiceMain waits here, so the stopped report below is sent only after the service thread has
  // ended, whether by stop, shutdown or a failed start.
  std::thread service_thread(ServiceThread);
  service_thread.join();
  if (g_start_failed)
    g_state.Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, kStartFailedExitCode);
  else
    g_state.Report(SERVICE_STOPPED);
}

// Read by RunServiceDispatcher only after it has waited for the thread to end.
DWORD g_dispatch_error = 0;  // written by the dispatcher thread before it ends

DWORD WINAPI DispatcherThread(void*) {
  // The table takes a writable, terminated name, so the name is copied into a char buffer; the
  // all-null entry ends the table.
  std::vector<char> name(g_service->name.begin(), g_service->name.end());
  name.push_back('\0');
  SERVICE_TABLE_ENTRYA table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  // StartServiceCtrlDispatcherA returns when the service has stopped, or fails at once when the
  // process was not started by the service manager; that error is kept for RunServiceDispatcher.
  if (!::StartServiceCtrlDispatcherA(table)) g_dispatch_error = ::GetLastError();
  return 0;
}

// A log-off of the interactive user must not end the service.
BOOL WINAPI ConsoleControl(DWORD event) { return event == CTRL_LOGOFF_EVENT ? TRUE : FALSE; }

}  // namespace

// The message holds both the numeric code and the system's text for it, and the code itself is
// also kept.
ESystemError::ESystemError(unsigned long code)
    : Exception("System Error.  Code: " + std::to_string(code) + ".\r\n" +
                SystemErrorText(static_cast<int>(code))),
      code_(code) {}

DispatchResult RunServiceDispatcher(const HostedService& service) {
  g_service = &service;
  ::SetConsoleCtrlHandler(ConsoleControl, TRUE);
  HANDLE dispatcher = ::CreateThread(nullptr, 0, DispatcherThread, nullptr, 0, nullptr);
  if (dispatcher == nullptr) {
    ReportEventLogError(FileNameOf(ExecutablePath()), LastErrorText());
    return DispatchResult::NotConnected;
  }
  // The program's message loop, until the dispatcher thread has ended.
  for (;;) {
    const DWORD woken = ::MsgWaitForMultipleObjects(1, &dispatcher, FALSE, INFINITE, QS_ALLINPUT);
    // WAIT_OBJECT_0 means the dispatcher thread ended; WAIT_OBJECT_0 + 1 means input arrived in
    // this thread's message queue.
    if (woken != WAIT_OBJECT_0 + 1) break;  // the thread ended (or the wait failed)
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      // End-session messages are taken off the queue without being dispatched.
      if (message.message == WM_QUERYENDSESSION || message.message == WM_ENDSESSION) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
    }
  }
  ::WaitForSingleObject(dispatcher, INFINITE);
  ::CloseHandle(dispatcher);
  // The failure is logged under the executable's file name, and the caller gets NotConnected.
  if (g_dispatch_error != 0) {
    ReportEventLogError(FileNameOf(ExecutablePath()),
                        SystemErrorText(static_cast<int>(g_dispatch_error)));
    return DispatchResult::NotConnected;
  }
  return g_start_failed ? DispatchResult::StartFailed : DispatchResult::Stopped;
}

void ReportEventLogError(const std::string& source, const std::string& text) {
  // A source is registered and deregistered for each entry; when registration fails, the text is
  // dropped without notice.
  HANDLE log = ::RegisterEventSourceA(nullptr, source.c_str());
  if (log == nullptr) return;
  const char* strings[] = {text.c_str()};
  ::ReportEventA(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  ::DeregisterEventSource(log);
}

ServiceManager::ServiceManager()
    : handle_(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
  if (handle_ == nullptr) throw ESystemError(::GetLastError());
}

ServiceManager::~ServiceManager() { ::CloseServiceHandle(static_cast<SC_HANDLE>(handle_)); }

void ServiceManager::CreateAutoStartService(const std::string& name,
                                            const std::string& display_name,
                                            const std::string& command_line) {
  // The command line goes to the service manager unchanged, so any quoting of the path is up to
  // the caller; the new service's handle is used only to confirm that the service was created.
  SC_HANDLE service = ::CreateServiceA(
      static_cast<SC_HANDLE>(handle_), name.c_str(), display_name.c_str(), SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command_line.c_str(),
      nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr) throw ESystemError(::GetLastError());
  ::CloseServiceHandle(service);
}

void ServiceManager::DeleteServiceNamed(const std::string& name) {
  SC_HANDLE service =
      ::OpenServiceA(static_cast<SC_HANDLE>(handle_), name.c_str(), SERVICE_ALL_ACCESS);
  if (service == nullptr) throw ESystemError(::GetLastError());
  const BOOL deleted = ::DeleteService(service);
  // The error code is read before CloseServiceHandle, which may change the last error.
  const DWORD error = ::GetLastError();
  ::CloseServiceHandle(service);
  if (!deleted) throw ESystemError(error);
}

void ShowMessageBox(const std::string& caption, const std::string& text, MessageKind kind) {
  const char* target = std::getenv("TOLVANIX_MESSAGE_BOX");
  // With TOLVANIX_MESSAGE_BOX set to "stdout", the message is written as one "caption: text" line
  // to standard output instead of shown in a dialog.
  if (target != nullptr && std::string(target) == "stdout") {
    const std::string line = caption + ": " + text + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                &written, nullptr);
    return;
  }
  ::MessageBoxA(nullptr, text.c_str(), caption.c_str(),
                MB_OK | (kind == MessageKind::Error ? MB_ICONERROR : MB_ICONINFORMATION));
}

std::string ExecutablePath() {
  std::vector<char> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw ESystemError(::GetLastError());
    // A result equal to the size means the path was cut; the room grows fourfold from MAX_PATH
    // (260, 1040, 4160, and so on) for up to 8 tries.
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 4);
  }
  throw ESystemError(ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace tolvanix::platform::win32
