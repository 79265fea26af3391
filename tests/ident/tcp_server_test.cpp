// Switching the server on and off, bindings, the connection limit and the connection events.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ident/ident_server.h"
#include "support/loopback_client.h"

namespace tolvanix {
namespace {

using test::LoopbackClient;

// Records events from any thread.
class EventLog {
 public:
  // Notifies while still holding the lock, so a WaitFor caller sees the new size as soon as it
  // wakes.
  void Add(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
    changed_.notify_all();
  }
  // Returns a copy, so callers can inspect it while server threads keep adding.
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits (bounded) until n events were recorded.
  bool WaitFor(std::size_t n, int timeout_ms = 5000) {
    // The predicate form rechecks the count after each wakeup and returns false only when the
    // timeout passes first.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return events_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Holds a TCP port on 127.0.0.1 so that binding to it fails.
class PortHolder {
 public:
  // Port 0 lets the system pick a free port; getsockname then reads back the real one, and listen
  // keeps it occupied so later binds to it fail.
  explicit PortHolder(int port = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 1) == 0;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Closing the descriptor frees the port again when the holder leaves scope.
  ~PortHolder() { close(fd_); }
  int port() const { return port_; }
  bool ok() const { return ok_; }

 private:
  int fd_;
  int port_;
  bool ok_;
};

// Gives the activation error text, or an empty string when activation succeeds; after a failure
// the server must be inactive.
std::string ActivationError(TIdCustomTCPServer& server) {
  try {
    server.SetActive(true);
  } catch (const std::exception& e) {
    EXPECT_FALSE(server.Active());
    return e.what();
  }
  return "";
}

// Every address failure, including a malformed address and an IPv4 address under the IPv6 version,
// shares one message, while a reversed client port range and a range whose only port is held each
// have their own.
TEST(TcpServer, BindFailuresCarryTheirMessagesAndLeaveTheServerOff) {
  PortHolder held;
  ASSERT_TRUE(held.ok());
  const struct {
    const char* ip;
    TIdIPVersion version;
    int port, min, max;
    std::string message;
  } cases[] = {
      {"127.0.0.1", Id_IPv4, held.port(), 0, 0,
       "Could not bind socket. Address and port are already in use."},
      {"0.0.0.0", Id_IPv6, 0, 0, 0, "Could not bind socket. Address and port are already in use."},
      {"192.0.2.1", Id_IPv4, 0, 0, 0,
       "Could not bind socket. Address and port are already in use."},
      {"not an address", Id_IPv4, 0, 0, 0,
       "Could not bind socket. Address and port are already in use."},
      {"127.0.0.1", Id_IPv4, 0, 200, 100, "Invalid Port Range (200 - 100)"},
      {"127.0.0.1", Id_IPv4, 0, held.port(), held.port(),
       "Can not bind in port range (" + std::to_string(held.port()) + " - " +
           std::to_string(held.port()) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " / " + c.ip);
    TIdIdentServer server;
    auto& b = server.Bindings.Add();
    b.IP = c.ip;
    b.SetIPVersion(c.version);
    b.Port = c.port;
    b.ClientPortMin = c.min;
    b.ClientPortMax = c.max;
    EXPECT_EQ(ActivationError(server), c.message);
    // No socket handle may stay open after a failed activation.
    EXPECT_FALSE(b.HandleAllocated());
  }
}

// Bindings open in list order, so the first is already bound when the second fails and must be
// closed again.
TEST(TcpServer, FailedSecondBindingClosesTheFirst) {
  PortHolder held;
  TIdIdentServer server;
  auto& first = server.Bindings.Add();
  first.IP = "127.0.0.1";
  first.Port = 0;
  auto& second = server.Bindings.Add();
  second.IP = "127.0.0.1";
  second.Port = held.port();
  EXPECT_EQ(ActivationError(server), "Could not bind socket. Address and port are already in use.");
  EXPECT_FALSE(first.HandleAllocated());
  // The binding can change its IP version again, and a second attempt binds afresh.
  second.Port = 0;
  second.IP = "::1";
  second.SetIPVersion(Id_IPv6);
  server.SetActive(true);
  // The bound address is written back in the server's uncompressed IPv6 form.
  EXPECT_EQ(second.IP, "0:0:0:0:0:0:0:1");
  // Changing the IP version of a bound binding to another value throws.
  EXPECT_THROW(second.SetIPVersion(Id_IPv4), EIdException);
  second.SetIPVersion(Id_IPv6);  // the same value is always accepted
}

// With min = top-1 and max = top, a server trying ports from the top down meets the held top port
// first and must settle on top-1.
TEST(TcpServer, PortRangeIsTriedFromTheTopDown) {
  // Find two adjacent free ports; hold the upper one so the lower one is chosen.
  for (int attempt = 0; attempt < 20; ++attempt) {
    PortHolder upper;
    int top = upper.port();
    {
      PortHolder lower_probe(top - 1);
      // The probe only checks that top-1 is free; leaving the block releases it for the server.
      if (!lower_probe.ok()) continue;
    }
    TIdIdentServer server;
    auto& b = server.Bindings.Add();
    b.IP = "127.0.0.1";
    b.Port = 0;
    b.ClientPortMin = top - 1;
    b.ClientPortMax = top;
    try {
      server.SetActive(true);
    } catch (const std::exception&) {
      continue;  // someone took the lower port meanwhile
    }
    EXPECT_EQ(b.Port, top - 1);
    EXPECT_EQ(b.IP, "127.0.0.1");
    return;
  }
  // Reached only after 20 attempts without a usable adjacent pair.
  GTEST_SKIP() << "no pair of adjacent free ports";
}

// An empty IP binds the version's any-address, and that address, not the empty string, is what the
// binding holds afterwards.
TEST(TcpServer, BoundAddressIsWrittenBackInTheServersTextForms) {
  const struct {
    const char* ip;
    TIdIPVersion version;
    const char* reads;
  } cases[] = {
      {"", Id_IPv4, "0.0.0.0"},
      {"127.0.0.1", Id_IPv4, "127.0.0.1"},
      {"::1", Id_IPv6, "0:0:0:0:0:0:0:1"},
      {"", Id_IPv6, "0:0:0:0:0:0:0:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reads);
    TIdIdentServer server;
    auto& b = server.Bindings.Add();
    b.IP = c.ip;
    b.SetIPVersion(c.version);
    b.Port = 0;
    server.SetActive(true);
    EXPECT_EQ(b.IP, c.reads);
    EXPECT_GT(b.Port, 0);
    server.SetActive(false);
    EXPECT_EQ(b.IP, c.reads);  // kept after switching off
  }
}

// Ports arrive as "1,2" and the reply reformats them as "1, 2"; the peer address is reported in
// the same full IPv6 form as bindings.
TEST(TcpServer, ServesIPv6LoopbackAndReportsThePeerInFullForm) {
  TIdIdentServer server;
  EventLog log;
  auto& b = server.Bindings.Add();
  b.IP = "::1";
  b.SetIPVersion(Id_IPv6);
  b.Port = 0;
  server.OnIdentQuery = [&](TIdContext& c, std::int32_t s, std::int32_t cl) {
    log.Add(c.PeerIP());
    server.SendUserIdReply(c, s, cl, "UNIX", "x");
  };
  server.SetActive(true);
  LoopbackClient client("::1", b.Port);
  ASSERT_TRUE(client.Connected());
  client.Send("1,2\n");
  EXPECT_EQ(client.ReadLine(), "1, 2 : USERID : UNIX : x\r\n");
  EXPECT_EQ(log.Events(), std::vector<std::string>{"0:0:0:0:0:0:0:1"});
}

class ServerWithEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& b = server_.Bindings.Add();
    b.IP = "127.0.0.1";
    b.Port = 0;
    server_.OnConnect = [this](TIdContext& c) { log_.Add("connect " + c.PeerIP()); };
    server_.OnDisconnect = [this](TIdContext& c) { log_.Add("disconnect " + c.PeerIP()); };
    server_.OnIdentQuery = [this](TIdContext& c, std::int32_t s, std::int32_t cl) {
      server_.SendUserIdReply(c, s, cl, "UNIX", "x");
    };
  }
  // Valid only after activation, when the chosen port has been written back into the binding.
  int Port() { return server_.Bindings[0].Port; }
  // Waits (bounded) until the server lists n live connections.
  bool WaitForContexts(int n) {
    // Polls every 10 ms for at most 500 rounds, about five seconds.
    for (int i = 0; i < 500; ++i) {
      if (server_.ContextCount() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  EventLog log_;
  // Declared after log_, so it is destroyed first and its handlers never write into a destroyed
  // log.
  TIdIdentServer server_;
};

// Each client waits for its reply so that all five connections are surely counted before the sixth
// arrives.
TEST_F(ServerWithEvents, RefusesConnectionsOverTheLimitWithoutEvents) {
  server_.MaxConnections = 5;
  server_.SetActive(true);
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>("127.0.0.1", Port()));
    clients.back()->Send("1,2\n");
    ASSERT_TRUE(clients.back()->ReadLine());
  }
  LoopbackClient sixth("127.0.0.1", Port());
  // The kernel still completes the TCP handshake; the server then closes it without reading,
  // replying or raising any event.
  ASSERT_TRUE(sixth.Connected());
  sixth.Send("1,2\n");
  EXPECT_EQ(sixth.ReadUntilClosed(), "");
  // Only the five connect events; the refused sixth raised none.
  EXPECT_EQ(log_.Events().size(), 5u);

  // Closing one client gives the sixth event, a disconnect, and frees one place below the limit.
  clients[0].reset();
  ASSERT_TRUE(log_.WaitFor(6));
  ASSERT_TRUE(WaitForContexts(4));
  LoopbackClient again("127.0.0.1", Port());
  again.Send("1,2\n");
  EXPECT_EQ(again.ReadLine(), "1, 2 : USERID : UNIX : x\r\n");
}

TEST_F(ServerWithEvents, SwitchingOffClosesEveryConnectionAfterItsDisconnectEvent) {
  server_.SetActive(true);
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>("127.0.0.1", Port()));
    clients.back()->Send("1,2\n");
    ASSERT_TRUE(clients.back()->ReadLine());
  }
  // Switching off blocks until every connection's disconnect handler has run and the contexts are
  // gone.
  server_.SetActive(false);
  // Every disconnect event was raised before switching off returned.
  auto events = log_.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "disconnect 127.0.0.1"), 3);
  EXPECT_EQ(server_.ContextCount(), 0);
  for (auto& c : clients) EXPECT_EQ(c->ReadUntilClosed(), "");
  LoopbackClient refused("127.0.0.1", Port());
  // The listening socket is closed, so connecting to the old port fails.
  EXPECT_FALSE(refused.Connected());
  // And on again, on the same port.
  server_.SetActive(true);
  LoopbackClient back("127.0.0.1", Port());
  back.Send("1,2\n");
  EXPECT_TRUE(back.ReadLine());
}

// An exception from OnConnect closes the connection; since it never counted as connected, no
// disconnect event follows.
TEST_F(ServerWithEvents, FailingConnectHandlerClosesWithoutDisconnectEvent) {
  server_.OnConnect = [this](TIdContext&) {
    log_.Add("connect");
    throw Exception("refused by handler");
  };
  server_.SetActive(true);
  LoopbackClient client("127.0.0.1", Port());
  client.Send("1,2\n");
  EXPECT_EQ(client.ReadUntilClosed(), "");
  ASSERT_TRUE(WaitForContexts(0));
  EXPECT_EQ(log_.Events(), std::vector<std::string>{"connect"});
}

// Forty clients connect at once from separate threads; each must yield exactly one connect and one
// disconnect, none lost or doubled.
TEST_F(ServerWithEvents, EachConnectionGetsOneConnectAndOneDisconnect) {
  server_.SetActive(true);
  constexpr int kClients = 40;
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([this] {
      LoopbackClient c("127.0.0.1", Port());
      c.Send("1,2\n");
      c.ReadLine();
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(log_.WaitFor(2 * kClients));
  ASSERT_TRUE(WaitForContexts(0));
  auto events = log_.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "connect 127.0.0.1"), kClients);
  EXPECT_EQ(std::count(events.begin(), events.end(), "disconnect 127.0.0.1"), kClients);
}

// With no bindings, activation adds one on the IPv4 any-address at DefaultPort; 0 lets the system
// choose.
TEST(TcpServer, EmptyBindingsGetOneForTheDefaultPort) {
  TIdIdentServer server;
  server.DefaultPort = 0;
  server.SetActive(true);
  ASSERT_GE(server.Bindings.Count(), 1);
  EXPECT_EQ(server.Bindings[0].IP, "0.0.0.0");
  EXPECT_GT(server.Bindings[0].Port, 0);
}

}  // namespace
}  // namespace tolvanix
