/*
 * Implements LoopbackClient on POSIX sockets: a blocking connect, sends that loop over partial
 * writes, and reads through a private buffer_. The buffer lets ReadLine hand out one line at a
 * time, while ReadUntilClosed returns everything left. ReadSome is the one read path, and each
 * call to it is bounded by the caller's deadline.
 */
#include "support/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace tolvanix::test {

LoopbackClient::LoopbackClient(const std::string& host, int port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  // A ':' marks an IPv6 literal and anything else is parsed as IPv4; a literal that does not parse
  // leaves the client unconnected.
  if (host.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return;
    len = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return;
    len = sizeof(*a);
  }
  int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) close(fd_);
}

bool LoopbackClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into a false return instead of SIGPIPE; after a
    // partial send the loop continues from where it stopped.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Sends FIN but keeps the socket readable, so the server's reply can still be collected.
void LoopbackClient::ShutdownSend() { shutdown(fd_, SHUT_WR); }

void LoopbackClient::Reset() {
  // Linger on with a zero time makes close drop unsent data and send RST; fd_ becomes -1, so reads
  // afterwards return nothing.
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd_);
  fd_ = -1;
}

namespace {
// Reads what is available within the remaining time. Returns bytes read, 0 on close, -1 on
// time-out or error.
ssize_t ReadSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  if (left < 0) left = 0;
  pollfd p{fd, POLLIN, 0};
  // A time-out and a poll error both give -1; a deadline that has already passed still checks once
  // with a zero wait.
  if (poll(&p, 1, static_cast<int>(left)) <= 0) return -1;
  char buf[4096];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n > 0) into.append(buf, static_cast<size_t>(n));
  return n < 0 ? 0 : n;  // a reset counts as closed
}
}  // namespace

std::optional<std::string> LoopbackClient::ReadLine(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto pos = buffer_.find('\n');
    if (pos != std::string::npos) {
      // Lines already buffered are returned first without reading, so several lines that arrived
      // in one read come out one per call.
      std::string line = buffer_.substr(0, pos + 1);
      buffer_.erase(0, pos + 1);
      return line;
    }
    // One deadline covers the whole call, and when nullopt is returned a partial line stays in
    // buffer_.
    if (fd_ < 0 || ReadSome(fd_, buffer_, deadline) <= 0) return std::nullopt;
  }
}

std::optional<std::string> LoopbackClient::ReadUntilClosed(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (fd_ < 0) return std::nullopt;
    ssize_t n = ReadSome(fd_, buffer_, deadline);
    if (n == 0) {
      // Includes bytes that earlier ReadLine calls read but did not return.
      std::string all = std::move(buffer_);
      buffer_.clear();
      return all;
    }
    // On a time-out the buffered bytes are kept for a later call.
    if (n < 0) return std::nullopt;
  }
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 lets the system pick a port; the port is free only as of the moment this socket
  // closes.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

}  // namespace tolvanix::test
