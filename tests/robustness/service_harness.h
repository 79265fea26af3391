// The service program under load: a copy of the built tolvanixsvc in a temporary program
// directory with its own Tolvanix.ini, started (optionally with a descriptor limit), queried over
// loopback, and looked at from outside through /proc (threads, descriptors, CPU time) and its
// ServiceLog.log.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tolvanix::test {

class RunningService {
 public:
  // ini_body: the lines after the "[Tolvanix]" header (the IP and Port keys are added).
  explicit RunningService(const std::string& ini_body = "");
  ~RunningService();

  // Starts the service and waits until it has logged "Service started". With nofile_limit > 0
  // the service runs with that soft and hard RLIMIT_NOFILE. env is added to the environment.
  bool Start(int nofile_limit = 0, const std::map<std::string, std::string>& env = {});
  // SIGTERM; the exit status once it ended within timeout_ms.
  std::optional<int> Stop(int timeout_ms = 10000);

  int Port() const { return port_; }
  pid_t Pid() const { return process_ ? process_->Pid() : -1; }
  ChildProcess& Process() { return *process_; }
  const TempDir& Dir() const { return dir_; }

  // Connects, sends query, returns the first line read (with CR LF), or "<...>" on failure.
  std::string Ask(const std::string& query, int timeout_ms = 5000) const;

  // The log's lines, split at CR LF only (so that a line with a stray CR or LF shows).
  std::vector<std::string> LogLines() const;
  // The log's lines without their time stamps.
  std::vector<std::string> LogTexts() const;
  // How many log lines have exactly this text.
  std::size_t CountLogText(const std::string& text) const;

  // From /proc/<pid>: threads, open descriptors, CPU time used (user + system, milliseconds).
  int Threads() const;
  int OpenDescriptors() const;
  std::int64_t CpuMillis() const;

 private:
  TempDir dir_;
  std::string program_;
  int port_;
  std::unique_ptr<ChildProcess> process_;
};

// Whether a log line is a time stamp, ": " and one of the texts the service writes for
// connections from 127.0.0.1 (or "Service started").
bool IsWholeServiceLine(const std::string& line);

}  // namespace tolvanix::test
