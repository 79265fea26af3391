// Floods against the real service: thousands of idle connections, tens of thousands of short
// ones. Slow (minutes under sanitizers), so run by tests/robustness/run rather than ctest. The
// figures are printed on lines that begin with "FIGURE".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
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

constexpr const char* kAnswer = "6193, 23 : USERID : UNIX : tolvanix\r\n";

// Microseconds of n connect-query-reply-close rounds, one after the other, sorted.
std::vector<long> QueryLatencies(const RunningService& service, int n, int& unanswered) {
  std::vector<long> micros;
  for (int i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = service.Ask("6193, 23\r\n");
    micros.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    unanswered += reply != kAnswer;
  }
  std::sort(micros.begin(), micros.end());
  return micros;
}

std::string Summary(const std::vector<long>& sorted) {
  return "median " + std::to_string(sorted[sorted.size() / 2]) + " us, p90 " +
         std::to_string(sorted[sorted.size() * 9 / 10]) + " us, max " +
         std::to_string(sorted.back()) + " us";
}

TEST(Floods, TwoThousandIdleConnectionsDoNotDelayANewClient) {
  RunningService service;
  ASSERT_TRUE(service.Start());
  const int threads_before = service.Threads();  // no connection yet
  int unanswered = 0;
  const auto before = QueryLatencies(service, 1000, unanswered);
  // The workers of those queries end soon after their clients leave.
  ASSERT_TRUE(WaitUntil([&] { return service.Threads() == threads_before; }));

  // Connect in groups of ten, each group once the service has taken the one before: loopback
  // connects outrun a listener that starts a thread per connection, and past its queue of 15 the
  // system drops new connections for a second. (The service closes idle connections after 60 s,
  // so all of them must be made well within that.)
  constexpr int kIdle = 2000;
  const auto connect_start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<LoopbackClient>("127.0.0.1", service.Port()));
    ASSERT_TRUE(idle.back()->Connected()) << "connection " << i;
    if (i % 10 == 9) {
      ASSERT_TRUE(WaitUntil([&] { return service.Threads() >= threads_before + i + 1; }, 10000));
    }
  }
  const double connect_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - connect_start).count();
  const int threads_idle = service.Threads();
  // Measure once every idle connection has been logged, so that no query waits behind the
  // log lines of the connects.
  EXPECT_TRUE(WaitUntil([&] {
    return service.CountLogText("Client connected: 127.0.0.1") >= 1000u + kIdle;
  }, 30000));
  const auto during = QueryLatencies(service, 1000, unanswered);
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(threads_idle, threads_before + kIdle);

  std::cout << "FIGURE idle flood: " << kIdle << " idle connections made in " << connect_seconds
            << " s, threads " << threads_before << " -> " << threads_idle << "\n"
            << "FIGURE idle flood: query latency without them: " << Summary(before) << "\n"
            << "FIGURE idle flood: query latency with them:    " << Summary(during) << std::endl;

  // Half of them leave: their workers end. The stop request then closes the other half.
  idle.resize(kIdle / 2);
  EXPECT_TRUE(WaitUntil([&] { return service.Threads() == threads_before + kIdle / 2; }, 30000))
      << service.Threads();
  const auto stop_start = std::chrono::steady_clock::now();
  EXPECT_EQ(service.Stop(60000), 0);
  const double stop_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stop_start).count();
  EXPECT_EQ(service.CountLogText("Client disconnected: 127.0.0.1"), 2000u + kIdle);
  std::cout << "FIGURE idle flood: stopped with " << kIdle / 2 << " connections open in "
            << stop_seconds << " s" << std::endl;
}

TEST(Floods, TwentyThousandShortConnectionsLeakNothingAndLoseNoLogLine) {
  RunningService service;
  ASSERT_TRUE(service.Start());
  const int threads_before = service.Threads();
  const int fds_before = service.OpenDescriptors();

  constexpr int kWorkers = 32;
  constexpr int kCycles = 20000;
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      while (next.fetch_add(1) < kCycles) {
        if (service.Ask("6193, 23\r\n", 10000) != kAnswer) ++failed;
      }
    });
  }
  for (auto& t : workers) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(failed, 0);

  // Every connection logs its end after its client has gone: wait for the last of them.
  EXPECT_TRUE(WaitUntil([&] {
    return service.CountLogText("Client disconnected: 127.0.0.1") >= kCycles;
  }, 60000));
  EXPECT_TRUE(WaitUntil([&] { return service.Threads() == threads_before; }, 10000));
  const int threads_after = service.Threads();
  const int fds_after = service.OpenDescriptors();
  EXPECT_EQ(threads_after, threads_before);
  EXPECT_EQ(fds_after, fds_before);

  const auto lines = service.LogLines();
  std::size_t connected = 0, disconnected = 0, queries = 0, broken = 0;
  for (const auto& line : lines) {
    if (!test::IsWholeServiceLine(line)) {
      ++broken;
      continue;
    }
    connected += line.ends_with(": Client connected: 127.0.0.1");
    disconnected += line.ends_with(": Client disconnected: 127.0.0.1");
    queries += line.ends_with(": Ident query by 127.0.0.1: tolvanix");
  }
  EXPECT_EQ(broken, 0u);
  EXPECT_EQ(connected, static_cast<std::size_t>(kCycles));
  EXPECT_EQ(disconnected, static_cast<std::size_t>(kCycles));
  EXPECT_EQ(queries, static_cast<std::size_t>(kCycles));
  EXPECT_EQ(lines.size(), 1u + 3u * kCycles);

  std::cout << "FIGURE cycle flood: " << kCycles << " connect-query-close cycles from " << kWorkers
            << " workers in " << seconds << " s (" << static_cast<int>(kCycles / seconds)
            << " per s), failed " << failed << "\n"
            << "FIGURE cycle flood: threads " << threads_before << " -> " << threads_after
            << ", descriptors " << fds_before << " -> " << fds_after << "\n"
            << "FIGURE cycle flood: log lines " << lines.size() << " (connected " << connected
            << ", queries " << queries << ", disconnected " << disconnected << ", broken "
            << broken << ")" << std::endl;
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace tolvanix
