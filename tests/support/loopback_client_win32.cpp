// LoopbackClient on Winsock. The socket is kept in the header's int: Windows keeps socket
// handles within 32 bits, and INVALID_SOCKET becomes -1.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>

#include "support/loopback_client.h"

namespace tolvanix::test {
namespace {

bool StartWinsock() {
  // The static is initialised only once, even with several threads, so WSAStartup is called at
  // most once per process and its result is reused.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// The cast through unsigned zero-extends the 32-bit value into the wider SOCKET instead of
// sign-extending it.
SOCKET Native(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

// Reads what is available within the remaining time. Returns bytes read, 0 on close, -1 on
// time-out or error.
int ReadSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  if (left < 0) left = 0;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Native(fd), &readable);
  // Milliseconds are split into seconds and microseconds, e.g. 2500 ms gives {2, 500000}; select
  // ignores its first argument on Winsock.
  timeval tv{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
  if (::select(0, &readable, nullptr, nullptr, &tv) <= 0) return -1;
  char buf[4096];
  const int n = ::recv(Native(fd), buf, sizeof buf, 0);
  if (n > 0) into.append(buf, static_cast<size_t>(n));
  // recv returns SOCKET_ERROR (-1) on failure, which becomes 0 here, the same as a closed
  // connection.
  return n < 0 ? 0 : n;  // a reset counts as closed
}

}  // namespace

LoopbackClient::LoopbackClient(const std::string& host, int port) {
  // Without Winsock the client stays unconnected.
  if (!StartWinsock()) return;
  sockaddr_storage ss{};
  int len = 0;
  if (host.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return;
    len = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return;
    len = sizeof(*a);
  }
  SOCKET s = ::socket(ss.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  if (::connect(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::closesocket(s);
    return;
  }
  // The handle is stored in the header's int fd_, and the destructor and every call convert it
  // back with Native.
  fd_ = static_cast<int>(s);
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) ::closesocket(Native(fd_));
}

bool LoopbackClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Windows has no SIGPIPE, so no send flag is needed; the size is cast to int, the type send
    // takes.
    const int n = ::send(Native(fd_), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// SD_SEND sends FIN but keeps the receive side open.
void LoopbackClient::ShutdownSend() { ::shutdown(Native(fd_), SD_SEND); }

void LoopbackClient::Reset() {
  // A zero-time linger makes closesocket reset the connection and discard unsent data.
  linger l{1, 0};
  ::setsockopt(Native(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  ::closesocket(Native(fd_));
  fd_ = -1;
}

std::optional<std::string> LoopbackClient::ReadLine(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto pos = buffer_.find('\n');
    // Lines already buffered are returned before reading again, one per call.
    if (pos != std::string::npos) {
      std::string line = buffer_.substr(0, pos + 1);
      buffer_.erase(0, pos + 1);
      return line;
    }
    if (fd_ < 0 || ReadSome(fd_, buffer_, deadline) <= 0) return std::nullopt;
  }
}

std::optional<std::string> LoopbackClient::ReadUntilClosed(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (fd_ < 0) return std::nullopt;
    const int n = ReadSome(fd_, buffer_, deadline);
    if (n == 0) {
      // Returns every byte left in buffer_, including what earlier ReadLine calls read but did not
      // return.
      std::string all = std::move(buffer_);
      buffer_.clear();
      return all;
    }
    if (n < 0) return std::nullopt;
  }
}

int FreeLoopbackPort() {
  // Returns 0 when Winsock cannot start; otherwise binding port 0 on loopback lets the system pick
  // a port, which is free again once the socket is closed.
  if (!StartWinsock()) return 0;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  ::closesocket(s);
  return port;
}

}  // namespace tolvanix::test
