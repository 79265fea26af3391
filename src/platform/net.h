// TCP sockets behind one small interface. Every call returns an operating-system error number
// (0 for success) instead of throwing; the callers turn numbers into their own messages, using
// SocketErrorText for the short text of a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvanix::platform {

#if defined(_WIN32)
using Socket = std::uintptr_t;                   // a Winsock SOCKET
inline constexpr Socket kNoSocket = ~Socket{0};  // INVALID_SOCKET
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

enum class Family { IPv4, IPv6 };

// Whether the machine can open IPv6 sockets at all.
bool HasIPv6();

// Short description of an error number, for "Socket Error # %d" CR LF "%s".
std::string SocketErrorText(int error);

// Opens a TCP stream socket of the family (close-on-exec).
int OpenStreamSocket(Family family, Socket& out);
int SetReuseAddress(Socket s);
// Whether listening sockets ask for address reuse when the server leaves it to the system. On
// POSIX systems reuse only lets a new listener bind while old connections of the port linger
// in TIME_WAIT (it never lets two listeners share a port), so it is on. On Windows it would let
// a second listener take the port from the first, so it is off.
#if defined(_WIN32)
inline constexpr bool kReuseAddressByDefault = false;
#else
inline constexpr bool kReuseAddressByDefault = true;
#endif
// Binds to an address text of the family (empty: every local address) and a port. An address
// text that does not parse for the family gives EINVAL.
int BindTo(Socket s, Family family, const std::string& ip, int port);
int Listen(Socket s, int backlog);
// Makes a listening socket non-blocking so that an accept with nothing pending returns at once.
int SetNonBlocking(Socket s);

// The local / remote address of a socket in the server's text forms: IPv4 dotted decimal, IPv6
// as eight upper-case hex groups without leading zeros and without "::" shortening.
int LocalAddress(Socket s, std::string& ip, int& port);
int PeerAddress(Socket s, std::string& ip);

enum class WaitResult { Ready, TimedOut, Failed };
// Waits until the socket has bytes (or a connection) to take, at most timeout_ms milliseconds.
WaitResult WaitReadable(Socket s, int timeout_ms, int& error);

// Accepts one pending connection. Returns 0 with out set, EAGAIN/EWOULDBLOCK when none was
// pending after all, or another error number.
int Accept(Socket listener, Socket& out);

// Receives up to size bytes. received is 0 when the peer closed its sending side.
int Receive(Socket s, char* buffer, std::size_t size, std::size_t& received);
// Sends every byte (continuing partial sends). Never raises SIGPIPE.
int SendAll(Socket s, const char* data, std::size_t size);

void ShutdownSend(Socket s);
// Shuts down both directions: wakes any thread blocked on the socket without releasing it.
void ShutdownBoth(Socket s);
void CloseSocket(Socket s);

}  // namespace tolvanix::platform
