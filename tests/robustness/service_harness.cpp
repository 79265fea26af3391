/*
 * Runs one copy of the service executable for robustness tests. The constructor prepares a private
 * directory, an ini file and a free loopback port. Start launches the process and waits for its
 * first log line, and Stop sends SIGTERM. While the process runs, Ask talks to it over TCP, and
 * the log accessors read ServiceLog.log again from disk on every call. Threads, OpenDescriptors
 * and CpuMillis read /proc for the current Pid, and each returns -1 once that entry cannot be
 * read.
 */
#include "service_harness.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/loopback_client.h"

namespace tolvanix::test {

// Relies on dir_ being declared before program_ and port_, so the temporary directory exists when
// the executable is copied into it.
RunningService::RunningService(const std::string& ini_body)
    : program_(dir_.CopyExecutable(TOLVANIX_SVC_PATH)), port_(FreeLoopbackPort()) {
  // The listen address and the chosen port come first, and the ini_body lines follow them inside
  // the same section.
  dir_.Write("Tolvanix.ini", "[Tolvanix]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port_) +
                                 "\r\n" + ini_body);
}

RunningService::~RunningService() {
  // Wait(0) has no value while the child still runs, and only then is it stopped, so an already
  // ended process is not signalled.
  if (process_ && !process_->Wait(0)) Stop();
}

bool RunningService::Start(int nofile_limit, const std::map<std::string, std::string>& env) {
  if (nofile_limit > 0) {
    const std::string limit = std::to_string(nofile_limit);
    // prlimit sets the soft and the hard RLIMIT_NOFILE to the same number before it runs the
    // service, so the limit holds from the service's first descriptor.
    process_ = std::make_unique<ChildProcess>(
        "/usr/bin/prlimit",
        std::vector<std::string>{"--nofile=" + limit + ":" + limit, "--", program_}, env);
  } else {
    process_ = std::make_unique<ChildProcess>(program_, std::vector<std::string>{}, env);
  }
  if (!process_->Started()) return false;
  // The predicate also ends the wait when the child exits, and the trailing Wait(0) check turns
  // that early exit into false; only the first log line is compared.
  return WaitUntil([&] {
    if (process_->Wait(0)) return true;  // ended: failed start
    const auto texts = LogTexts();
    return !texts.empty() && texts.front() == "Service started";
  }) && !process_->Wait(0);
}

std::optional<int> RunningService::Stop(int timeout_ms) {
  if (!process_) return std::nullopt;
  // No stronger signal follows, so a service that does not end shows up as an empty result after
  // timeout_ms.
  process_->Signal(SIGTERM);
  return process_->Wait(timeout_ms);
}

std::string RunningService::Ask(const std::string& query, int timeout_ms) const {
  LoopbackClient c("127.0.0.1", port_);
  // Each failure stage yields its own marker text, so a compared reply shows where it failed.
  if (!c.Connected()) return "<not connected>";
  if (!c.Send(query)) return "<send failed>";
  return c.ReadLine(timeout_ms).value_or("<no reply>");
}

std::vector<std::string> RunningService::LogLines() const {
  std::vector<std::string> lines;
  const auto log = dir_.Read("ServiceLog.log");
  if (!log) return lines;
  std::size_t pos = 0;
  while (pos < log->size()) {
    // Example: "a\r\nb" gives "a" and then "b<no CR LF>"; a missing or empty file gives no lines.
    auto end = log->find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(log->substr(pos) + "<no CR LF>");
      break;
    }
    lines.push_back(log->substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

std::vector<std::string> RunningService::LogTexts() const {
  std::vector<std::string> texts;
  for (const auto& line : LogLines()) {
    // The first ": " ends the time stamp, so later ": " in the text, as in the ident query line,
    // stay in it.
    const auto sep = line.find(": ");
    texts.push_back(sep == std::string::npos ? "<no time stamp> " + line : line.substr(sep + 2));
  }
  return texts;
}

std::size_t RunningService::CountLogText(const std::string& text) const {
  std::size_t n = 0;
  for (const auto& t : LogTexts()) n += t == text;
  return n;
}

int RunningService::Threads() const {
  std::ifstream status("/proc/" + std::to_string(Pid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stoi skips the whitespace after the label.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

int RunningService::OpenDescriptors() const {
  std::error_code error;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(Pid()) + "/fd", error), end;
       !error && it != end; it.increment(error))
    ++n;
  return error ? -1 : n;
}

std::int64_t RunningService::CpuMillis() const {
  std::ifstream stat("/proc/" + std::to_string(Pid()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which is in parentheses): state is field 3, utime 14, stime 15.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // close + 2 skips ") ", which leaves the state as the first token, hence the index starts at 3;
  // the last ")" is used because the command name may itself contain one.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  std::int64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  // utime and stime are in clock ticks: with 100 ticks per second, 120 + 30 ticks give 150 * 1000
  // / 100 = 1500 ms.
  return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

bool IsWholeServiceLine(const std::string& line) {
  const auto sep = line.find(": ");
  // The line needs a non-empty time stamp before its first ": ".
  if (sep == std::string::npos || sep == 0) return false;
  const std::string text = line.substr(sep + 2);
  // A CR or LF inside a line means it was not one CR-LF-terminated record, which LogLines leaves
  // visible.
  if (line.find_first_of("\r\n") != std::string::npos) return false;
  return text == "Service started" || text == "Client connected: 127.0.0.1" ||
         text == "Client disconnected: 127.0.0.1" ||
         text.rfind("Ident query by 127.0.0.1: ", 0) == 0;
}

}  // namespace tolvanix::test
