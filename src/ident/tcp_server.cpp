/*
 * Runs a TCP server. Switching on opens, binds and listens on every binding, then starts one
 * listener thread per binding. Each listener accepts connections and hands each one to a detached
 * worker thread. Each accepted socket becomes a TIdContext in the shared live list, and its worker
 * removes it once OnConnect, the repeated DoExecute step and OnDisconnect are done. Switching off
 * marks the shared state as stopping, wakes and joins each listener, closes every live connection
 * from outside, and waits until the workers have emptied the list. Contexts read lines against a
 * deadline and write lines ending in CR LF.
 */
#include "ident/tcp_server.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>

#include "platform/thread.h"

namespace tolvanix {

namespace {

using Clock = std::chrono::steady_clock;

// Workers keep their stacks small so that thousands of idle connections fit in little memory.
// Sanitizer builds need far more stack per frame.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kWorkerStackSize = 4u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kWorkerStackSize = 4u << 20;
#else
// 256u << 10 is 262144 bytes (256 KiB); the sanitizer branches use 4u << 20 (4 MiB).
constexpr std::size_t kWorkerStackSize = 256u << 10;
#endif
#else
constexpr std::size_t kWorkerStackSize = 256u << 10;
#endif

// The listener's readiness wait lasts at most this long before it rechecks its stop flag, and the
// back-off pause sleeps in slices of this length.
constexpr int kListenerPollMs = 250;
// SwitchOff waits on the condition variable in slices of this length and rechecks the live list
// after each, so a missed notification delays it by at most half a second.
constexpr int kSwitchOffPollMs = 500;
// After a failed accept (for instance no descriptors left) the listener waits before trying
// again, doubling the pause up to the maximum while the failures go on.
constexpr int kAcceptBackoffMinMs = 10;
// Consecutive failures pause 10, 20, 40, 80, 160, 320, 640 ms, then 1000 ms from the eighth
// failure on; one successful accept resets the pause to 0.
constexpr int kAcceptBackoffMaxMs = 1000;

// Any value other than Id_IPv6 maps to IPv4.
platform::Family FamilyOf(TIdIPVersion v) {
  return v == Id_IPv6 ? platform::Family::IPv6 : platform::Family::IPv4;
}

}  // namespace

EIdCouldNotBindSocket::EIdCouldNotBindSocket()
    : EIdException("Could not bind socket. Address and port are already in use.") {}
EIdInvalidPortRange::EIdInvalidPortRange(int min, int max)
    : EIdException("Invalid Port Range (" + std::to_string(min) + " - " + std::to_string(max) +
                   ")") {}
EIdCanNotBindPortInRange::EIdCanNotBindPortInRange(int min, int max)
    : EIdException("Can not bind in port range (" + std::to_string(min) + " - " +
                   std::to_string(max) + ")") {}
// Keeps the numeric code for LastError; the message puts the platform's text for it after a CR LF.
EIdSocketError::EIdSocketError(int error)
    : EIdException("Socket Error # " + std::to_string(error) + "\r\n" +
                   platform::SocketErrorText(error)),
      error_(error) {}
EIdConnClosedGracefully::EIdConnClosedGracefully()
    : EIdException("Connection Closed Gracefully.") {}
EIdNotConnected::EIdNotConnected() : EIdException("Not Connected") {}

// Setting the current value is accepted even while a socket is held; only an actual change is
// refused then.
void TIdSocketHandle::SetIPVersion(TIdIPVersion version) {
  if (version == ip_version_) return;
  if (HandleAllocated()) throw EIdException("Cannot change IPVersion when connected");
  ip_version_ = version;
}

// Port takes DefaultPort's value at the moment of adding, so a later change of DefaultPort does
// not reach bindings already added.
TIdSocketHandle& TIdSocketHandles::Add() {
  items_.push_back(std::make_unique<TIdSocketHandle>());
  items_.back()->Port = default_port_;
  return *items_.back();
}

// ---------------------------------------------------------------------------------------------
// TIdContext

TIdContext::TIdContext(platform::Socket socket, std::string peer_ip)
    : socket_(socket), peer_ip_(std::move(peer_ip)) {}

// A context closed by Disconnect has socket_ reset and skips this. One closed by
// DisconnectFromOtherThread still holds its descriptor, already shut down, so only the close runs
// here. An open one gets its sending side shut down first.
TIdContext::~TIdContext() {
  if (socket_ != platform::kNoSocket) {
    if (!closed_) platform::ShutdownSend(socket_);
    platform::CloseSocket(socket_);
  }
}

bool TIdContext::Connected() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

// Meant for the worker. socket_ is reset after the close so the destructor does not close the same
// descriptor number a second time.
void TIdContext::Disconnect() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  platform::ShutdownSend(socket_);
  platform::CloseSocket(socket_);
  socket_ = platform::kNoSocket;
}

// closed_ is set here, so the worker's later WriteLn, and a ReadLn whose receive fails or returns
// nothing, throw EIdNotConnected.
void TIdContext::DisconnectFromOtherThread() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  // The worker may be waiting on the descriptor: shut it down (which wakes the worker) and let
  // the worker's own end release it.
  platform::ShutdownBoth(socket_);
}

// Serves a complete buffered line first, without touching the socket. Otherwise it waits in slices
// until a deadline counted from the call's start. For example, with timeout_ms 5000 and 1200 ms
// gone, the next wait is 3800 ms. With timeout_ms 0 or less, the loop ends at once and the call
// reports a time-out.
std::string TIdContext::ReadLn(int timeout_ms) {
  timed_out_ = false;
  if (auto line = input_.TakeLine()) return *line;
  if (!Connected()) throw EIdNotConnected();

  const auto start = Clock::now();
  const auto timeout = std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  for (;;) {
    auto elapsed = Clock::now() - start;
    if (elapsed >= timeout) break;
    int wait_ms = static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(timeout - elapsed).count());
    int error = 0;
    auto wait = platform::WaitReadable(socket_, wait_ms, error);
    if (wait == platform::WaitResult::Failed) throw EIdSocketError(error);
    if (wait == platform::WaitResult::TimedOut) continue;  // the loop head decides
    std::size_t received = 0;
    if (int e = platform::Receive(socket_, buffer, sizeof buffer, received)) {
      // A failure after the context was closed from another thread is reported as EIdNotConnected,
      // not as the socket error or as the peer's close.
      if (!Connected()) throw EIdNotConnected();
      throw EIdSocketError(e);
    }
    if (received == 0) {
      if (!Connected()) throw EIdNotConnected();
      throw EIdConnClosedGracefully();
    }
    // Bytes that arrive once the time-out has passed do not count.
    if (Clock::now() - start >= timeout) break;
    input_.Append(std::string_view(buffer, received));
    // An unfinished line stays in input_ for the next wait or the next call.
    if (auto line = input_.TakeLine()) return *line;
  }
  // Only this path sets the flag; a returned line leaves it false, because it was cleared on
  // entry.
  timed_out_ = true;
  return {};
}

// Joins text and CR LF into one buffer so that SendAll gets them in a single call.
void TIdContext::WriteLn(std::string_view text) {
  if (!Connected()) throw EIdNotConnected();
  std::string bytes;
  bytes.reserve(text.size() + 2);
  bytes.append(text);
  bytes.append("\r\n");
  if (int e = platform::SendAll(socket_, bytes.data(), bytes.size())) throw EIdSocketError(e);
}

// ---------------------------------------------------------------------------------------------
// TIdCustomTCPServer

// State shared by the server and its workers. Workers hold it by shared_ptr, so the last one to
// finish may still signal after the server stopped waiting for it.
struct TIdCustomTCPServer::Shared {
  std::mutex mutex;  // guards live and stopping
  std::condition_variable all_ended;
  // Holds each context from acceptance until its worker ends; SwitchOff waits for this list to
  // empty.
  std::list<std::shared_ptr<TIdContext>> live;
  // Set by SwitchOff before the listeners stop and cleared by SwitchOn; workers read it before
  // each step.
  bool stopping = false;
};

// Per-binding state of one listener thread. It is held by unique_ptr in listeners_, so the
// reference the thread holds stays valid while the vector grows.
struct TIdCustomTCPServer::Listener {
  explicit Listener(TIdSocketHandle& b) : binding(b), thread_object(b) {}
  TIdSocketHandle& binding;
  TIdListenerThread thread_object;
  // Written by the switching thread and read by the listener thread between waits.
  std::atomic<bool> stop{false};
  std::thread thread;
};

TIdCustomTCPServer::TIdCustomTCPServer() : shared_(std::make_shared<Shared>()) {}

TIdCustomTCPServer::~TIdCustomTCPServer() { SetActive(false); }

int TIdCustomTCPServer::ContextCount() const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<int>(shared_->live.size());
}

void TIdCustomTCPServer::SetActive(bool value) {
  if (value == active_) return;
  if (value)
    SwitchOn();
  else
    SwitchOff();
}

// A nonzero Port, or a range with either end 0, binds the fixed Port. Otherwise the range is tried
// from its top down, stopping at the first port that binds; for example, 5000 to 5002 tries 5002,
// then 5001, then 5000. Afterwards IP and Port are read back from the socket.
void TIdCustomTCPServer::BindOne(TIdSocketHandle& binding) {
  const auto family = FamilyOf(binding.IPVersion());
  const platform::Socket s = binding.socket_;
  if (binding.Port != 0 || binding.ClientPortMin == 0 || binding.ClientPortMax == 0) {
    if (platform::BindTo(s, family, binding.IP, binding.Port) != 0) throw EIdCouldNotBindSocket();
  } else {
    if (binding.ClientPortMin > binding.ClientPortMax)
      throw EIdInvalidPortRange(binding.ClientPortMin, binding.ClientPortMax);
    bool bound = false;
    for (int port = binding.ClientPortMax; port >= binding.ClientPortMin && !bound; --port)
      bound = platform::BindTo(s, family, binding.IP, port) == 0;
    if (!bound) throw EIdCanNotBindPortInRange(binding.ClientPortMin, binding.ClientPortMax);
  }
  std::string ip;
  int port = 0;
  if (int e = platform::LocalAddress(s, ip, port)) throw EIdSocketError(e);
  binding.IP = ip;
  binding.Port = port;
}

void TIdCustomTCPServer::SwitchOn() {
  // With no bindings configured, this adds one IPv4 binding and, where the platform has IPv6, a
  // second IPv6 one, both on DefaultPort.
  if (Bindings.Count() == 0) {
    Bindings.Add();
    if (platform::HasIPv6()) Bindings.Add().SetIPVersion(Id_IPv6);
  }

  // Releases every socket opened so far, so after a failed switch-on no binding holds a socket and
  // IPVersion can be changed again.
  auto close_all = [this] {
    for (int i = 0; i < Bindings.Count(); ++i) {
      auto& b = Bindings[i];
      if (b.HandleAllocated()) {
        platform::CloseSocket(b.socket_);
        b.socket_ = platform::kNoSocket;
      }
    }
  };
  try {
    // Every binding is opened and bound before any of them listens, so a bind failure on a later
    // binding aborts before an earlier one accepts connections.
    for (int i = 0; i < Bindings.Count(); ++i) {
      auto& b = Bindings[i];
      platform::Socket s = platform::kNoSocket;
      if (int e = platform::OpenStreamSocket(FamilyOf(b.IPVersion()), s)) throw EIdSocketError(e);
      b.socket_ = s;
      if (ReuseSocket == TIdReuseSocket::rsTrue ||
          (ReuseSocket == TIdReuseSocket::rsOSDependent && platform::kReuseAddressByDefault))
        platform::SetReuseAddress(s);
      BindOne(b);
    }
    for (int i = 0; i < Bindings.Count(); ++i) {
      auto& b = Bindings[i];
      if (int e = platform::Listen(b.socket_, ListenQueue)) throw EIdSocketError(e);
      // Being non-blocking lets an Accept whose connection has gone return EAGAIN, which the
      // listener skips, instead of waiting.
      if (int e = platform::SetNonBlocking(b.socket_)) throw EIdSocketError(e);
    }
  } catch (...) {
    close_all();
    throw;
  }

  {
    std::lock_guard lock(shared_->mutex);
    // Reset before any listener starts, so workers of this run do not see the flag left by the
    // previous switch-off.
    shared_->stopping = false;
  }
  for (int i = 0; i < Bindings.Count(); ++i) {
    listeners_.push_back(std::make_unique<Listener>(Bindings[i]));
    Listener& l = *listeners_.back();
    // The lambda holds a reference to the Listener, which stays valid until SwitchOff has joined
    // the thread and cleared listeners_.
    l.thread = std::thread([this, &l] { ListenLoop(l); });
  }
  // Set last, after every listener thread exists.
  active_ = true;
}

// The order matters. Stopping is set first, so workers take no new step. Then each listener is
// woken, joined and its socket closed, so no new context can join the list. Only then are the live
// contexts disconnected and awaited.
void TIdCustomTCPServer::SwitchOff() {
  active_ = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  for (auto& l : listeners_) {
    l->stop = true;
    platform::ShutdownBoth(l->binding.socket_);  // wakes the listener's wait at once
    if (l->thread.joinable()) l->thread.join();
    // Closed only after the join, so the listener never waits on a released descriptor.
    platform::CloseSocket(l->binding.socket_);
    l->binding.socket_ = platform::kNoSocket;
  }
  listeners_.clear();

  std::unique_lock lock(shared_->mutex);
  // Runs under the shared mutex, so no worker removes its context while the list is walked; each
  // call takes only that context's own mutex.
  for (auto& context : shared_->live) context->DisconnectFromOtherThread();
  // wait_for releases the mutex while waiting, which lets workers remove themselves and notify.
  while (!shared_->live.empty())
    shared_->all_ended.wait_for(lock, std::chrono::milliseconds(kSwitchOffPollMs));
}

void TIdCustomTCPServer::RaiseListenException(Listener& listener, const std::exception& error) {
  if (!OnListenException) return;
  try {
    OnListenException(listener.thread_object, error);
  } catch (...) {
    // A failing handler must not end the listener.
  }
}

// Runs on the listener thread until stop is set: it waits for readiness, accepts, then either
// refuses a connection over MaxConnections or registers a context and starts its worker. A failed
// wait or accept raises OnListenException and starts the back-off. A failure after the accept
// closes the accepted socket and raises OnListenException too.
void TIdCustomTCPServer::ListenLoop(Listener& listener) {
  const platform::Socket s = listener.binding.socket_;
  int backoff_ms = 0;
  while (!listener.stop) {
    if (backoff_ms > 0) {
      // Pause after a failed accept, still noticing the switch-off request.
      for (int waited = 0; waited < backoff_ms && !listener.stop; waited += kListenerPollMs)
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(kListenerPollMs, backoff_ms - waited)));
      if (listener.stop) break;
    }
    int error = 0;
    auto wait = platform::WaitReadable(s, kListenerPollMs, error);
    // Checked right after the wait, because a switch-off wakes the wait and the loop must end
    // rather than accept.
    if (listener.stop) break;
    if (wait == platform::WaitResult::TimedOut) continue;

    platform::Socket accepted = platform::kNoSocket;
    // A failed wait is handled like a failed accept, with the wait's error.
    int e = wait == platform::WaitResult::Failed ? error : platform::Accept(s, accepted);
    if (e == EAGAIN || e == EWOULDBLOCK) continue;  // no connection after all
    if (e != 0) {
      backoff_ms = backoff_ms == 0 ? kAcceptBackoffMinMs
                                   : std::min(backoff_ms * 2, kAcceptBackoffMaxMs);
      RaiseListenException(listener, EIdSocketError(e));
      continue;
    }
    backoff_ms = 0;

    try {
      std::string peer_ip;
      platform::PeerAddress(accepted, peer_ip);
      std::unique_lock lock(shared_->mutex);
      // Example: with MaxConnections 2 and two live contexts, a third accepted connection is shut
      // down and closed before any handler sees it. Checking the count and pushing happen under
      // one lock, so listeners of different bindings cannot both pass the check for the last
      // place.
      if (MaxConnections > 0 && static_cast<int>(shared_->live.size()) >= MaxConnections) {
        lock.unlock();
        platform::ShutdownSend(accepted);
        platform::CloseSocket(accepted);
        continue;
      }
      // From here the context owns the socket.
      auto context = std::make_shared<TIdContext>(accepted, std::move(peer_ip));
      // Cleared so that the catch below does not close a socket the context now owns.
      accepted = platform::kNoSocket;
      shared_->live.push_back(context);
      lock.unlock();
      // Called without the lock, because StartWorker takes it itself when the thread fails to
      // start.
      StartWorker(std::move(context));
    } catch (const std::exception& ex) {
      if (accepted != platform::kNoSocket) platform::CloseSocket(accepted);
      RaiseListenException(listener, ex);
    }
  }
}

// The lambda holds its own shared_ptr copy, so the context lives as long as its worker. If the
// thread cannot start, the context is removed and the waiters notified, so a waiting SwitchOff is
// not held up. It is then closed, and the throw reaches ListenLoop's catch, which raises
// OnListenException.
void TIdCustomTCPServer::StartWorker(std::shared_ptr<TIdContext> context) {
  int e = platform::StartDetachedThread([this, context] { RunWorker(context); },
                                        kWorkerStackSize);
  if (e != 0) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->live.remove(context);
      shared_->all_ended.notify_all();
    }
    context->Disconnect();
    throw EIdException("Could not start a thread for the connection: " +
                       platform::SocketErrorText(e));
  }
}

// An OnConnect that throws skips both the steps and OnDisconnect, leaving only the close and
// removal. The stopping flag is read before each step, so after a switch-off the worker finishes
// its current step and leaves.
void TIdCustomTCPServer::RunWorker(const std::shared_ptr<TIdContext>& context) {
  bool connected = true;
  if (OnConnect) {
    try {
      OnConnect(*context);
    } catch (...) {
      connected = false;
    }
  }
  if (connected) {
    try {
      for (;;) {
        {
          std::lock_guard lock(shared_->mutex);
          if (shared_->stopping) break;
        }
        if (!DoExecute(*context)) break;
      }
    } catch (...) {
      // A failing step ends this connection only; nothing but OnDisconnect tells of it.
    }
    if (OnDisconnect) {
      try {
        OnDisconnect(*context);
      } catch (...) {
      }
    }
  }
  // Does nothing when the context was already closed, also by DisconnectFromOtherThread; the
  // descriptor is then released by the context's destructor.
  context->Disconnect();
  // Keep the shared state alive past the notification: the server may be gone once the
  // context has left the list.
  auto shared = shared_;
  std::lock_guard lock(shared->mutex);
  shared->live.remove(context);
  shared->all_ended.notify_all();
}

}  // namespace tolvanix
