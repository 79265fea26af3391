// TCP sockets on Winsock. Error numbers are the Winsock codes (WSAGetLastError), except where
// net.h names an errno value for a case the callers look for (EAGAIN for "no connection after
// all", EINVAL for an address text that does not parse).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/error_text.h"
#include "platform/address_text.h"
#include "platform/net.h"

namespace tolvanix::platform {

namespace {

// Winsock is started once for the process and left running until it exits.
int StartWinsock() {
  static const int result = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

SOCKET Native(Socket s) { return static_cast<SOCKET>(s); }

// Sockets shut down by ShutdownBoth that are not closed yet. A Winsock wait is not ended by a
// shutdown from another thread, so WaitReadable waits in short slices and looks here between
// them.
std::mutex g_shut_mutex;
std::unordered_set<Socket> g_shut;  // guarded by g_shut_mutex

bool IsShut(Socket s) {
  std::lock_guard lock(g_shut_mutex);
  return g_shut.count(s) != 0;
}

constexpr int kWaitSliceMs = 250;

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

// Four decimal parts of 0..255 separated by "." only, without leading zeros: the same texts
// that the POSIX build accepts.
bool ParseIPv4(const std::string& ip, in_addr& out) {
  if (ip.empty()) {
    out.s_addr = htonl(INADDR_ANY);
    return true;
  }
  unsigned char parts[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= ip.size() || ip[at] != '.') return false;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    while (at < ip.size() && ip[at] >= '0' && ip[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(ip[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    if (digits == 0 || value > 255 || (digits > 1 && ip[start] == '0')) return false;
    parts[i] = static_cast<unsigned char>(value);
  }
  if (at != ip.size()) return false;
  std::memcpy(&out, parts, sizeof parts);
  return true;
}

bool ParseIPv6(const std::string& ip, in6_addr& out) {
  if (ip.empty()) {
    out = in6addr_any;
    return true;
  }
  return ::inet_pton(AF_INET6, ip.c_str(), &out) == 1;
}

// Keeps a socket from being inherited by processes the program starts.
void NotInherited(SOCKET s) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

int SetBlocking(SOCKET s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(s, FIONBIO, &non_blocking) == 0 ? 0 : ::WSAGetLastError();
}

}  // namespace

bool HasIPv6() {
  if (StartWinsock() != 0) return false;
  SOCKET s = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  ::closesocket(s);
  return true;
}

std::string SocketErrorText(int error) { return SystemErrorText(error); }

int OpenStreamSocket(Family family, Socket& out) {
  if (int e = StartWinsock()) return e;
  SOCKET s = ::socket(family == Family::IPv4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return ::WSAGetLastError();
  NotInherited(s);
  if (family == Family::IPv6) {
    // An IPv6 binding serves IPv6 only; IPv4 has bindings of its own.
    DWORD on = 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
  }
  out = static_cast<Socket>(s);
  return 0;
}

int SetReuseAddress(Socket s) {
  BOOL on = TRUE;
  return ::setsockopt(Native(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0
             ? 0
             : ::WSAGetLastError();
}

int BindTo(Socket s, Family family, const std::string& ip, int port) {
  if (port < 0 || port > 65535) return EINVAL;
  sockaddr_storage ss{};
  int len;
  if (family == Family::IPv4) {
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    if (!ParseIPv4(ip, a.sin_addr)) return EINVAL;
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<u_short>(port));
    if (!ParseIPv6(ip, a.sin6_addr)) return EINVAL;
    len = sizeof a;
  }
  return ::bind(Native(s), reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : ::WSAGetLastError();
}

int Listen(Socket s, int backlog) {
  return ::listen(Native(s), backlog) == 0 ? 0 : ::WSAGetLastError();
}

int SetNonBlocking(Socket s) { return SetBlocking(Native(s), false); }

int LocalAddress(Socket s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(Native(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0)
    return ::WSAGetLastError();
  ip = FormatAddress(ss, port);
  return 0;
}

int PeerAddress(Socket s, std::string& ip) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getpeername(Native(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0)
    return ::WSAGetLastError();
  int port = 0;
  ip = FormatAddress(ss, port);
  return 0;
}

WaitResult WaitReadable(Socket s, int timeout_ms, int& error) {
  if (timeout_ms < 0) timeout_ms = 0;
  for (;;) {
    if (IsShut(s)) return WaitResult::Ready;  // the read then finds the connection closed
    const int slice = timeout_ms < kWaitSliceMs ? timeout_ms : kWaitSliceMs;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(s), &readable);
    fd_set failed = readable;
    timeval tv{slice / 1000, (slice % 1000) * 1000};
    const int n = ::select(0, &readable, nullptr, &failed, &tv);
    if (n > 0) return WaitResult::Ready;  // an error condition also means "read to find out"
    if (n < 0) {
      error = ::WSAGetLastError();
      return WaitResult::Failed;
    }
    timeout_ms -= slice;
    if (timeout_ms <= 0) return IsShut(s) ? WaitResult::Ready : WaitResult::TimedOut;
  }
}

int Accept(Socket listener, Socket& out) {
  SOCKET s = ::accept(Native(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    const int e = ::WSAGetLastError();
    // Nothing pending after all, or a connection reset before it was taken: no error of ours.
    if (e == WSAEWOULDBLOCK || e == WSAECONNRESET || e == WSAEINTR) return EAGAIN;
    return e;
  }
  NotInherited(s);
  // An accepted socket takes the listener's non-blocking mode; connections block.
  if (int e = SetBlocking(s, true)) {
    ::closesocket(s);
    return e;
  }
  out = static_cast<Socket>(s);
  return 0;
}

int Receive(Socket s, char* buffer, std::size_t size, std::size_t& received) {
  const int want = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
  const int n = ::recv(Native(s), buffer, want, 0);
  if (n == SOCKET_ERROR) return ::WSAGetLastError();
  received = static_cast<std::size_t>(n);
  return 0;
}

int SendAll(Socket s, const char* data, std::size_t size) {
  while (size > 0) {
    const int chunk = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    const int n = ::send(Native(s), data, chunk, 0);
    if (n == SOCKET_ERROR) return ::WSAGetLastError();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

void ShutdownSend(Socket s) { ::shutdown(Native(s), SD_SEND); }

void ShutdownBoth(Socket s) {
  {
    std::lock_guard lock(g_shut_mutex);
    g_shut.insert(s);
  }
  ::shutdown(Native(s), SD_BOTH);
}

void CloseSocket(Socket s) {
  {
    std::lock_guard lock(g_shut_mutex);
    g_shut.erase(s);
  }
  ::closesocket(Native(s));
}

}  // namespace tolvanix::platform
