/*
 * Implements the socket layer of net.h with BSD sockets on POSIX, returning errno values instead
 * of throwing. Listening sockets are opened, optionally set to reuse addresses, bound, set
 * listening and made non-blocking; WaitReadable then tells when Accept will find a connection, and
 * accepted sockets carry data through Receive and SendAll. Each call is retried on EINTR except
 * where the caller holds its own deadline, and addresses come back as text through AddressText.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/address_text.h"
#include "platform/net.h"

namespace tolvanix::platform {

namespace {

// Any family other than AF_INET is read as IPv6; port is written through the reference.
std::string FormatAddress(const sockaddr_storage& ss, int& port) {
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    port = ntohs(a.sin_port);
    return AddressText(reinterpret_cast<const unsigned char*>(&a.sin_addr), false);
  }
  const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
  port = ntohs(a.sin6_port);
  return AddressText(reinterpret_cast<const unsigned char*>(&a.sin6_addr), true);
}

// Four decimal parts separated by "." only, each 0..255 (inet_pton would accept the same).
bool ParseIPv4(const std::string& ip, in_addr& out) {
  // Empty text means every local address.
  if (ip.empty()) {
    out.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return inet_pton(AF_INET, ip.c_str(), &out) == 1;
}

bool ParseIPv6(const std::string& ip, in6_addr& out) {
  if (ip.empty()) {
    out = in6addr_any;
    return true;
  }
  return inet_pton(AF_INET6, ip.c_str(), &out) == 1;
}

}  // namespace

bool HasIPv6() {
  // Probes by opening and at once closing an IPv6 socket; failure of any kind means no IPv6.
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::string SocketErrorText(int error) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(error, buf, sizeof buf);
  // A null result falls back to a fixed text.
  return text ? text : "Unknown error";
}

int OpenStreamSocket(Family family, Socket& out) {
  int fd = socket(family == Family::IPv4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // The result of setsockopt is ignored, so a socket that cannot be made IPv6-only is still
  // returned.
  if (family == Family::IPv6) {
    // An IPv6 binding serves IPv6 only; IPv4 has bindings of its own.
    int on = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  out = fd;
  return 0;
}

int SetReuseAddress(Socket s) {
  int on = 1;
  return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : errno;
}

int BindTo(Socket s, Family family, const std::string& ip, int port) {
  // Checked before htons, which would otherwise wrap a port such as 70000 into range.
  if (port < 0 || port > 65535) return EINVAL;
  sockaddr_storage ss{};
  socklen_t len;
  if (family == Family::IPv4) {
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (!ParseIPv4(ip, a.sin_addr)) return EINVAL;
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (!ParseIPv6(ip, a.sin6_addr)) return EINVAL;
    len = sizeof a;
  }
  return bind(s, reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : errno;
}

int Listen(Socket s, int backlog) { return listen(s, backlog) == 0 ? 0 : errno; }

int SetNonBlocking(Socket s) {
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  return 0;
}

int LocalAddress(Socket s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return errno;
  ip = FormatAddress(ss, port);
  return 0;
}

int PeerAddress(Socket s, std::string& ip) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return errno;
  int port = 0;
  ip = FormatAddress(ss, port);
  return 0;
}

WaitResult WaitReadable(Socket s, int timeout_ms, int& error) {
  pollfd p{s, POLLIN, 0};
  for (;;) {
    // A negative timeout becomes 0, a single check that returns at once, rather than poll's
    // endless wait.
    int n = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (n > 0) return WaitResult::Ready;  // POLLHUP / POLLERR also mean "read to find out"
    if (n == 0) return WaitResult::TimedOut;
    if (errno == EINTR) continue;  // rare; the caller re-checks its own deadline
    error = errno;
    return WaitResult::Failed;
  }
}

int Accept(Socket listener, Socket& out) {
  for (;;) {
    // The peer address is not asked for here; PeerAddress gets it later.
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      out = fd;
      return 0;
    }
    if (errno == EINTR) continue;
    // A connection that was reset before it was taken is no error of ours.
    if (errno == ECONNABORTED || errno == EPROTO) return EAGAIN;
    return errno;
  }
}

int Receive(Socket s, char* buffer, std::size_t size, std::size_t& received) {
  for (;;) {
    // A return of 0 is a closed peer and is reported as success with received 0.
    ssize_t n = recv(s, buffer, size, 0);
    if (n >= 0) {
      received = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int SendAll(Socket s, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a signal.
    ssize_t n = send(s, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Partial sends advance the pointer and loop until every byte has gone.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

void ShutdownSend(Socket s) { shutdown(s, SHUT_WR); }
void ShutdownBoth(Socket s) { shutdown(s, SHUT_RDWR); }
void CloseSocket(Socket s) { close(s); }

}  // namespace tolvanix::platform
