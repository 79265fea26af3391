// A small blocking TCP client for tests: connects to loopback, sends bytes, reads lines with a
// time limit, and tells whether the server closed the connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvanix::test {

class LoopbackClient {
 public:
  // Connects to host (an IPv4 or IPv6 literal, loopback only) and port; check Connected().
  LoopbackClient(const std::string& host, int port);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  void ShutdownSend();
  // Resets the connection (RST instead of FIN).
  void Reset();
  // The next line including its CR LF, or nothing when none came within timeout_ms or the
  // connection ended first.
  std::optional<std::string> ReadLine(int timeout_ms = 5000);
  // Waits until the server closes (read gives 0 or an error) and returns every byte that came
  // before; nothing when the connection was still open after timeout_ms.
  std::optional<std::string> ReadUntilClosed(int timeout_ms = 5000);

 private:
  int fd_ = -1;
  std::string buffer_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

}  // namespace tolvanix::test
