// Hostile and unlucky clients against the real service: slow senders, clients that never read,
// overlong lines, resets and half-closed connections. Each ends as the protocol says, and none of
// them keeps the service from answering anybody else or from stopping.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service_harness.h"
#include "support/loopback_client.h"

namespace tolvanix {
namespace {

using test::LoopbackClient;
using test::RunningService;
using test::WaitUntil;

// A client whose receive buffer is made small before it connects and that sends without ever
// blocking, so that it can stop reading and keep sending.
class NeverReadingClient {
 public:
  explicit NeverReadingClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~NeverReadingClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  // Sends queries until nothing more is taken for a while (the service has stopped reading
  // because its replies are not read). Returns whether it stalled; bounded in bytes and time.
  bool SendUntilStalled() {
    std::string queries;
    for (int i = 0; i < 256; ++i) queries += "6193, 23\r\n";
    std::size_t sent = 0;
    int stalled_ms = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stalled_ms < 500 && sent < (64u << 20) && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = send(fd_, queries.data(), queries.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        stalled_ms = 0;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stalled_ms += 20;
      }
    }
    return sent > 0 && stalled_ms >= 500;
  }

 private:
  int fd_ = -1;
};

// The replies are long, so that a client that does not read them soon fills every buffer
// between it and the service.
class HostileClients : public ::testing::Test {
 protected:
  RunningService service_{"Ident Reply - Username=" + std::string(2000, 'u') + "\r\n"};
  const std::string long_answer_ = "6193, 23 : USERID : UNIX : " + std::string(2000, 'u') + "\r\n";
};

TEST_F(HostileClients, EndAsTheProtocolSaysAndNeverStopOthers) {
  ASSERT_TRUE(service_.Start());
  // A client that stays connected through all of it and is answered at the end.
  LoopbackClient steady("127.0.0.1", service_.Port());
  ASSERT_TRUE(steady.Connected());

  // Never reads: the service's worker for it blocks in its write.
  NeverReadingClient deaf(service_.Port());
  ASSERT_TRUE(deaf.Connected());
  EXPECT_TRUE(deaf.SendUntilStalled());

  // Byte at a time: answered once the LF arrives.
  LoopbackClient slow("127.0.0.1", service_.Port());
  for (char c : std::string("6193, 23\r\n")) {
    ASSERT_TRUE(slow.Send(std::string(1, c)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(slow.ReadLine(), long_answer_);

  // More than 16384 bytes without an LF: closed without a byte.
  LoopbackClient overlong("127.0.0.1", service_.Port());
  ASSERT_TRUE(overlong.Send(std::string(16 * 1024 + 1, '7')));
  EXPECT_EQ(overlong.ReadUntilClosed(), "");
  // 16 KiB of blanks with no LF is still a line being read: the connection stays open.
  LoopbackClient at_limit("127.0.0.1", service_.Port());
  ASSERT_TRUE(at_limit.Send(std::string(16 * 1024, ' ')));
  EXPECT_EQ(at_limit.ReadUntilClosed(300), std::nullopt);

  // Reset in the middle of a line.
  {
    LoopbackClient reset("127.0.0.1", service_.Port());
    ASSERT_TRUE(reset.Send("6193, 2"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reset.Reset();
  }
  // Half-closed after a whole line: answered, then closed. After half a line: closed, no reply.
  LoopbackClient half_whole("127.0.0.1", service_.Port());
  ASSERT_TRUE(half_whole.Send("6193, 23\r\n"));
  half_whole.ShutdownSend();
  EXPECT_EQ(half_whole.ReadUntilClosed(), long_answer_);
  LoopbackClient half_partial("127.0.0.1", service_.Port());
  ASSERT_TRUE(half_partial.Send("6193, 23"));
  half_partial.ShutdownSend();
  EXPECT_EQ(half_partial.ReadUntilClosed(), "");

  // Everybody else is still served, on an old connection and on a new one.
  ASSERT_TRUE(steady.Send("6193, 23\r\n"));
  EXPECT_EQ(steady.ReadLine(), long_answer_);
  EXPECT_EQ(service_.Ask("6193, 23\r\n"), long_answer_);

  // Every connection that ended was logged in and out, each line whole. Still open: steady, the
  // deaf client, at_limit and slow (which sent one line and waits for the next).
  const std::size_t ended = 5;  // overlong, reset, half_whole, half_partial, the last Ask
  EXPECT_TRUE(WaitUntil([&] {
    return service_.CountLogText("Client disconnected: 127.0.0.1") >= ended;
  })) << service_.CountLogText("Client disconnected: 127.0.0.1");
  EXPECT_EQ(service_.CountLogText("Client connected: 127.0.0.1"), ended + 4);
  for (const auto& line : service_.LogLines()) {
    ASSERT_TRUE(test::IsWholeServiceLine(line)) << line;
  }

  // The stop request closes every connection, also the one whose worker is stuck writing.
  EXPECT_EQ(service_.Stop(), 0);
  EXPECT_EQ(steady.ReadUntilClosed(), "");
}

}  // namespace
}  // namespace tolvanix
