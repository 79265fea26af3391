// The TCP connection server underneath the Ident component: bindings (listening endpoints),
// a connection limit, one listener thread per binding, one worker thread per accepted
// connection, connection events, and reading and writing of lines on a connection.
//
// Threads: the thread that sets Active runs the whole of switching on and off. Events run on
// the listener thread (OnListenException) or on the connection's worker (OnConnect, the
// per-connection step, OnDisconnect); the server holds no lock while it raises an event.
// Switching off waits for every worker, so a handler must never wait for the thread that
// switches the server off.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ident/line_buffer.h"
#include "platform/exception.h"
#include "platform/net.h"

namespace tolvanix {

// Error kinds of the server; only their messages matter to the programs.
class EIdException : public Exception {
 public:
  using Exception::Exception;
};
class EIdCouldNotBindSocket : public EIdException {
 public:
  EIdCouldNotBindSocket();
};
class EIdInvalidPortRange : public EIdException {
 public:
  EIdInvalidPortRange(int min, int max);
};
class EIdCanNotBindPortInRange : public EIdException {
 public:
  EIdCanNotBindPortInRange(int min, int max);
};
// "Socket Error # %d" CR LF "%s".
class EIdSocketError : public EIdException {
 public:
  explicit EIdSocketError(int error);
  int LastError() const { return error_; }

 private:
  int error_;
};
class EIdConnClosedGracefully : public EIdException {
 public:
  EIdConnClosedGracefully();
};
class EIdNotConnected : public EIdException {
 public:
  EIdNotConnected();
};

enum TIdIPVersion { Id_IPv4 = 0, Id_IPv6 = 1 };
// rsOSDependent: address reuse where the system's reuse cannot share a port between listeners.
enum class TIdReuseSocket { rsOSDependent, rsTrue, rsFalse };

class TIdCustomTCPServer;

// One listening endpoint. IP and Port may be changed while the server is off; after a
// successful activation they hold the address and port the socket actually got.
class TIdSocketHandle {
 public:
  int ClientPortMin = 0;  // lowest port of a port range, used when Port is 0
  int ClientPortMax = 0;  // highest port of that range
  std::string IP;         // empty: every local address of the IP version
  int Port = 0;

  TIdIPVersion IPVersion() const { return ip_version_; }
  // Throws EIdException "Cannot change IPVersion when connected" when the value changes while
  // the binding holds a socket (from activation until deactivation).
  void SetIPVersion(TIdIPVersion version);
  bool HandleAllocated() const { return socket_ != platform::kNoSocket; }

 private:
  friend class TIdCustomTCPServer;
  TIdIPVersion ip_version_ = Id_IPv4;
  platform::Socket socket_ = platform::kNoSocket;
};

// The ordered collection of bindings. Elements keep their address while the collection lives.
class TIdSocketHandles {
 public:
  explicit TIdSocketHandles(const int& default_port) : default_port_(default_port) {}
  // Adds a binding whose Port is the server's DefaultPort.
  TIdSocketHandle& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TIdSocketHandle& operator[](int index) { return *items_.at(static_cast<std::size_t>(index)); }
  const TIdSocketHandle& operator[](int index) const {
    return *items_.at(static_cast<std::size_t>(index));
  }
  void Clear() { items_.clear(); }

 private:
  const int& default_port_;
  std::vector<std::unique_ptr<TIdSocketHandle>> items_;
};

// One accepted connection. Made and released by the server; handlers use it only while they
// are called with it. Reading, writing and closing are for the connection's own worker; the
// server may close the connection from another thread when it is switched off.
class TIdContext {
 public:
  TIdContext(platform::Socket socket, std::string peer_ip);
  ~TIdContext();
  TIdContext(const TIdContext&) = delete;
  TIdContext& operator=(const TIdContext&) = delete;

  // The remote address as text (readable until the context is released).
  const std::string& PeerIP() const { return peer_ip_; }

  // Reads one line (LF terminator, one CR before it dropped, at most LineBuffer::kMaxLineLength
  // bytes). Buffered bytes are looked at first. Returns an empty text and sets ReadLnTimedOut
  // when no line arrived within timeout_ms. Throws EIdConnClosedGracefully when the peer closed,
  // EIdNotConnected when the connection was closed here, Exception "Max line length exceeded."
  // for an overlong line, EIdSocketError for other failures.
  std::string ReadLn(int timeout_ms);
  bool ReadLnTimedOut() const { return timed_out_; }

  // Sends text followed by CR LF, in full. Throws EIdSocketError (or EIdNotConnected).
  void WriteLn(std::string_view text);

  // Shuts down the sending side and closes. Closing a closed connection does nothing.
  void Disconnect();
  bool Connected() const;

 private:
  friend class TIdCustomTCPServer;
  // Closes from another thread: wakes the worker without releasing the descriptor under it.
  void DisconnectFromOtherThread();

  mutable std::mutex mutex_;   // guards socket_ and closed_
  platform::Socket socket_;
  bool closed_ = false;
  const std::string peer_ip_;
  LineBuffer input_;
  bool timed_out_ = false;
};

// The thread object handed to OnListenException.
class TIdListenerThread {
 public:
  explicit TIdListenerThread(TIdSocketHandle& binding) : binding_(binding) {}
  TIdSocketHandle& Binding() { return binding_; }

 private:
  TIdSocketHandle& binding_;
};

enum class TIdStatus { hsResolving, hsConnecting, hsConnected, hsDisconnecting, hsDisconnected,
                       hsStatusText };

using TIdServerThreadEvent = std::function<void(TIdContext& AContext)>;
using TIdListenExceptionEvent =
    std::function<void(TIdListenerThread& AThread, const std::exception& AException)>;
using TIdServerThreadExceptionEvent =
    std::function<void(TIdContext& AContext, const std::exception& AException)>;
using TIdStatusEvent =
    std::function<void(void* ASender, TIdStatus AStatus, const std::string& AStatusText)>;

class TIdCustomTCPServer {
 public:
  TIdCustomTCPServer();
  // A derived class whose step uses its own members must switch the server off in its own
  // destructor; this one switches off too, for servers destroyed while on.
  virtual ~TIdCustomTCPServer();
  TIdCustomTCPServer(const TIdCustomTCPServer&) = delete;
  TIdCustomTCPServer& operator=(const TIdCustomTCPServer&) = delete;

  bool Active() const { return active_; }
  // Switching on binds and listens on every binding or throws (the server stays off);
  // switching off closes every connection and returns when every worker has ended.
  // Setting the value it already has does nothing.
  void SetActive(bool value);

  int DefaultPort = 0;
  TIdSocketHandles Bindings{DefaultPort};
  int MaxConnections = 0;  // 0 or less: no limit
  int ListenQueue = 15;
  TIdReuseSocket ReuseSocket = TIdReuseSocket::rsOSDependent;

  TIdServerThreadEvent OnConnect;
  TIdServerThreadEvent OnDisconnect;
  TIdListenExceptionEvent OnListenException;
  TIdServerThreadExceptionEvent OnException;  // assignable, never raised
  TIdStatusEvent OnStatus;                    // assignable, never raised

  // Number of live contexts (accepted and not yet released).
  int ContextCount() const;

 protected:
  // The per-connection step, called again and again on the connection's worker. Returns
  // whether to go on; a thrown error ends the connection's work.
  virtual bool DoExecute(TIdContext& AContext) = 0;

 private:
  struct Shared;
  struct Listener;

  void SwitchOn();
  void SwitchOff();
  void BindOne(TIdSocketHandle& binding);
  void ListenLoop(Listener& listener);
  void StartWorker(std::shared_ptr<TIdContext> context);
  void RunWorker(const std::shared_ptr<TIdContext>& context);
  void RaiseListenException(Listener& listener, const std::exception& error);

  bool active_ = false;
  std::shared_ptr<Shared> shared_;
  std::vector<std::unique_ptr<Listener>> listeners_;
};

}  // namespace tolvanix
