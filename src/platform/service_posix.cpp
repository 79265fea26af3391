/*
 * Carries out the service interface on a systemd system. Errors go to syslog and to standard
 * error, and readiness and stopping notices go through sd_notify. Stop requests are caught by
 * blocking SIGTERM and SIGINT and taking them with sigwait. Registering writes a unit file and
 * then runs systemctl to reload and enable it. Unregistering undoes these steps in order: disable,
 * remove the file, reload.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/error_text.h"
#include "platform/exception.h"
#include "platform/file_io.h"
#include "platform/service.h"

extern char** environ;

namespace tolvanix::platform {

namespace {

// The unit directory and the systemctl program; tests point both elsewhere.
std::string UnitDirectory() {
  const char* dir = std::getenv("TOLVANIX_UNIT_DIR");
  // An unset or empty variable falls back to the default.
  return dir && *dir ? dir : "/etc/systemd/system";
}
std::string SystemctlProgram() {
  const char* p = std::getenv("TOLVANIX_SYSTEMCTL");
  return p && *p ? p : "systemctl";
}

// Only ASCII capitals are lowered and other bytes pass through, so "TolvanixSvc" becomes
// "tolvanixsvc.service".
std::string UnitName(const std::string& service_name) {
  std::string unit;
  for (char c : service_name)
    unit += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return unit + ".service";
}

std::string UnitPath(const std::string& service_name) {
  std::string dir = UnitDirectory();
  // The separator is added only when missing, so "/tmp/units" and "/tmp/units/" both give
  // "/tmp/units/tolvanixsvc.service"; an empty directory gives the bare unit name.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + UnitName(service_name);
}

// A path as one quoted word of a unit file's command line.
std::string QuoteForUnit(const std::string& path) {
  // Backslash and double quote get a backslash in front, while % and $ are doubled so systemd does
  // not expand them; "/opt/a%b" becomes "\"/opt/a%%b\"".
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // specifier escape
    if (c == '$') out += '$';  // variable escape
    out += c;
  }
  return out + "\"";
}

// Type=notify means systemd counts the service as started only once NotifyServiceReady sends
// READY=1.
std::string UnitText(const ServiceRegistration& s) {
  return "[Unit]\n"
         "Description=" + s.display_name + "\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + QuoteForUnit(s.executable) + "\n"
         "# Runs as root so that it can bind port 113 and read a reply file anywhere; the\n"
         "# sandbox keeps the rest of the system out of its reach. The program directory\n"
         "# stays writable for ServiceLog.log.\n"
         "NoNewPrivileges=yes\n"
         "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_DAC_READ_SEARCH\n"
         "ProtectSystem=full\n"
         "ProtectHome=read-only\n"
         "PrivateDevices=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "SystemCallArchitectures=native\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

// Runs systemctl with the arguments (no shell). Throws with systemctl's own complaint, or the
// system's text when it cannot be run.
void RunSystemctl(const std::vector<std::string>& args) {
  std::vector<std::string> all{SystemctlProgram()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings held by all, so all must stay alive until the spawn is done.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int err_pipe[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The only exception is the write end that the
  // file action copies onto its standard error.
  if (pipe2(err_pipe, O_CLOEXEC) != 0) throw Exception(SystemErrorText(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end is closed here; while it stays open, the read loop below
  // would never see end of file.
  close(err_pipe[1]);
  if (e != 0) {
    close(err_pipe[0]);
    throw Exception(SystemErrorText(e));
  }
  std::string complaint;
  char buf[512];
  // The child's error output is gathered until end of file, a read error, or about 4096 bytes
  // collected.
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0 && complaint.size() < 4096;)
    complaint.append(buf, static_cast<size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  // waitpid is retried only when a signal interrupted it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  while (!complaint.empty() && (complaint.back() == '\n' || complaint.back() == '\r'))
    complaint.pop_back();
  // With no text from the child, a message is built from the program, the first argument and the
  // exit status, -1 when the child did not exit normally, such as "systemctl enable failed with
  // status 1".
  if (complaint.empty())
    complaint = all[0] + " " + args.front() + " failed with status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  throw Exception(complaint);
}

}  // namespace

void ReportServiceError(const std::string& identity, const std::string& text) {
  // The log is opened with the given identity for this one entry and closed again after it.
  openlog(identity.c_str(), LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s", text.c_str());
  closelog();
  std::cerr << text << std::endl;
}

void NotifyServiceReady() { sd_notify(0, "READY=1"); }
void NotifyServiceStopping() { sd_notify(0, "STOPPING=1"); }

void PrepareStopRequests() {
  signal(SIGHUP, SIG_IGN);
  // SIGPIPE is ignored too, so a write to a closed connection returns an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Only the calling thread's mask changes here; threads created after this inherit it, and the
  // blocked signals stay pending until sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForStopRequest() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  int signal_number = 0;
  // sigwait returns nonzero only on error, and the wait then starts again; which of the two
  // signals arrived is not used.
  while (sigwait(&set, &signal_number) != 0) {
  }
}

void RegisterService(const ServiceRegistration& service) {
  const std::string path = UnitPath(service.name);
  struct stat st {};
  // An existing unit file is refused with the text for EEXIST rather than overwritten.
  if (stat(path.c_str(), &st) == 0) throw Exception(SystemErrorText(EEXIST));
  if (auto failure = ReplaceFile(path, UnitText(service))) {
    throw Exception(SystemErrorText(failure->error));
  }
  // If the reload or the enable throws, the unit file just written is removed before the exception
  // goes on.
  try {
    RunSystemctl({"daemon-reload"});
    RunSystemctl({"enable", UnitName(service.name)});
  } catch (...) {
    unlink(path.c_str());  // leave nothing half registered
    throw;
  }
}

void UnregisterService(const std::string& name) {
  const std::string path = UnitPath(name);
  struct stat st {};
  // A missing unit file throws with stat's error before systemctl is run at all.
  if (stat(path.c_str(), &st) != 0) throw Exception(SystemErrorText(errno));
  // Disabling runs while the unit file still exists; the reload after the removal makes systemd
  // forget the unit.
  RunSystemctl({"disable", UnitName(name)});
  if (unlink(path.c_str()) != 0) throw Exception(SystemErrorText(errno));
  RunSystemctl({"daemon-reload"});
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n < 0) throw Exception(SystemErrorText(errno));
  // readlink adds no terminator, so the returned length sets the string's size.
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace tolvanix::platform
