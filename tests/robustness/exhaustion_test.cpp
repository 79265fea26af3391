// The service started with only 64 descriptors and flooded past them: while no descriptor is
// left its listener does not spin and it writes nothing but its ordinary log lines; once the
// connections close it answers again.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "service_harness.h"

namespace tolvanix {
namespace {

using test::RunningService;
using test::WaitUntil;

// Connects, waiting at most timeout_ms for the connection to be made (the service's queue may be
// full). Returns the socket, or -1 when it was not made in time.
int ConnectWithin(int port, int timeout_ms) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  if (errno == EINPROGRESS && poll(&p, 1, timeout_ms) == 1 &&
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
    return fd;
  close(fd);
  return -1;
}

TEST(DescriptorExhaustion, ListenerStaysQuietAndTheServiceAnswersAgainOnceConnectionsClose) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's type check makes a pipe to find out whether memory can be read; with no descriptor
  // left that fails, and it reports a sound object as having an "invalid vptr" and stops the
  // program. The check runs in the normal build (and under TSan).
  GTEST_SKIP() << "UBSan's runtime needs descriptors of its own";
#endif
  RunningService service;
  ASSERT_TRUE(service.Start(64));
  const int fds_before = service.OpenDescriptors();
  const int threads_before = service.Threads();

  // Connect until the service has no descriptor left, then a little more so that its queue
  // fills up too (bounded in attempts and time; a connect that is not made in time is dropped).
  constexpr int kFlood = 300;
  std::vector<int> flood;
  int at_limit = 0;
  const auto flood_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < kFlood && at_limit < 20 && std::chrono::steady_clock::now() < flood_deadline;
       ++i) {
    const int fd = ConnectWithin(service.Port(), 300);
    if (fd >= 0) flood.push_back(fd);
    if (service.OpenDescriptors() >= 64) ++at_limit;
  }
  EXPECT_GE(at_limit, 1) << service.OpenDescriptors();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int fds_at_limit = service.OpenDescriptors();
  const auto log_lines_at_limit = service.LogLines().size();

  // While the limit holds, connections wait in the queue and accept keeps failing: the listener
  // must not turn that into a busy loop.
  const auto cpu_start = service.CpuMillis();
  const auto wall_start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto cpu_ms = service.CpuMillis() - cpu_start;
  const auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - wall_start)
                           .count();
  EXPECT_LT(cpu_ms * 10, wall_ms) << "CPU " << cpu_ms << " ms in " << wall_ms << " ms";
  EXPECT_FALSE(service.Process().Wait(0).has_value()) << "the service ended";
  const auto log_lines_later = service.LogLines().size();

  // Everybody goes away; the service answers a new client again.
  const auto closed_at = std::chrono::steady_clock::now();
  for (int fd : flood) close(fd);
  std::string reply;
  int attempts = 0;
  const bool answered = WaitUntil(
      [&] {
        ++attempts;
        reply = service.Ask("6193, 23\r\n", 2000);
        return reply == "6193, 23 : USERID : UNIX : tolvanix\r\n";
      },
      30000);
  const auto recovery_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - closed_at)
                               .count();
  EXPECT_TRUE(answered) << reply;
  // Every worker ends and gives its descriptor back.
  EXPECT_TRUE(WaitUntil([&] { return service.Threads() == threads_before; }, 30000))
      << service.Threads();
  EXPECT_TRUE(WaitUntil([&] { return service.OpenDescriptors() == fds_before; }, 10000))
      << service.OpenDescriptors();

  // What it reported: log lines for the connections it served and nothing on standard error;
  // the log hardly grew while the limit held.
  const std::string errors = service.Process().StdErr();
  EXPECT_EQ(errors, "");
  // Connections still queued at the limit may be taken and closed while descriptors come and go;
  // at most a few of them get a line.
  EXPECT_LE(log_lines_later, log_lines_at_limit + 32);
  const auto lines = service.LogLines();
  EXPECT_LE(lines.size(), 1u + 3u * (kFlood + static_cast<unsigned>(attempts)));
  for (const auto& line : lines) ASSERT_TRUE(test::IsWholeServiceLine(line)) << line;

  std::cout << "FIGURE exhaustion: limit 64, descriptors " << fds_before << " -> " << fds_at_limit
            << " at the limit (" << flood.size() << " connections started)\n"
            << "FIGURE exhaustion: CPU while at the limit " << cpu_ms << " ms in " << wall_ms
            << " ms; log lines " << log_lines_at_limit << " -> " << log_lines_later << "\n"
            << "FIGURE exhaustion: answered again " << recovery_ms << " ms after the clients left ("
            << attempts << " attempts); log lines " << lines.size() << ", standard error "
            << errors.size() << " bytes" << std::endl;
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace tolvanix
