// Many queries at once against the real service: the once-only rule holds across connections,
// and a reply file replaced while queries read it gives whole lines only.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <latch>
#include <map>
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

std::string FileReplyKeys(const std::string& path, bool once_only) {
  return "Ident from file=1\r\nIdents twice=" + std::string(once_only ? "1" : "0") +
         "\r\nIdent from file path=" + path + "\r\n";
}

// The user names of the replies of clients that all ask at the same moment. idle_threads: the
// service's thread count without connections.
std::map<std::string, int> AskAtOnce(const RunningService& service, int clients,
                                     int idle_threads) {
  // Connected ten at a time, each ten once the service has taken them: loopback connects outrun
  // a listener that starts a thread per connection, and past its queue of 15 the system holds
  // new connections back for a second. The workers of an earlier round must have ended first.
  EXPECT_TRUE(test::WaitUntil([&] { return service.Threads() == idle_threads; }));
  const int threads_before = idle_threads;
  std::vector<std::unique_ptr<LoopbackClient>> connections;
  for (int i = 0; i < clients; ++i) {
    connections.push_back(std::make_unique<LoopbackClient>("127.0.0.1", service.Port()));
    if (i % 10 == 9 || i == clients - 1) {
      test::WaitUntil([&] { return service.Threads() >= threads_before + i + 1; });
    }
  }
  std::vector<std::string> replies(static_cast<std::size_t>(clients));
  std::latch go(clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      auto& c = *connections[static_cast<std::size_t>(i)];
      go.arrive_and_wait();
      if (c.Connected() && c.Send("6193, 23\r\n")) {
        replies[static_cast<std::size_t>(i)] = c.ReadLine(10000).value_or("<no reply>");
      } else {
        replies[static_cast<std::size_t>(i)] = "<not connected>";
      }
    });
  }
  for (auto& t : threads) t.join();
  std::map<std::string, int> names;
  for (const auto& reply : replies) {
    const auto at = reply.rfind(" : ");
    ++names[at == std::string::npos ? reply : reply.substr(at + 3, reply.size() - at - 5)];
  }
  return names;
}

TEST(Concurrency, OnceOnlyRuleSendsAFileLineOnceAmongSixtyFourClients) {
  RunningService service;
  const std::string reply_file = service.Dir().File("ident.txt");
  service.Dir().Write("ident.txt", "bouncer0\r\n");
  {
    auto ini = service.Dir().Read("Tolvanix.ini");
    service.Dir().Write("Tolvanix.ini", *ini + FileReplyKeys(reply_file, true));
  }
  ASSERT_TRUE(service.Start());
  const int idle_threads = service.Threads();
  // Each round a new line 0: exactly one client gets it, the others the template.
  for (int round = 0; round < 3; ++round) {
    const std::string line = "bouncer" + std::to_string(round);
    service.Dir().Write("ident.txt", line + "\r\nnext\r\n");
    const auto names = AskAtOnce(service, 64, idle_threads);
    EXPECT_EQ(names, (std::map<std::string, int>{{line, 1}, {"tolvanix", 63}}))
        << "round " << round;
  }
}

TEST(Concurrency, ReplacedReplyFileGivesTheOldOrTheNewLineNeverAMix) {
  RunningService service;
  const std::string reply_file = service.Dir().File("ident.txt");
  const std::string old_line = "old-line-that-is-long";
  const std::string new_line = "new";
  service.Dir().Write("ident.txt", old_line + "\r\n");
  {
    auto ini = service.Dir().Read("Tolvanix.ini");
    service.Dir().Write("Tolvanix.ini", *ini + FileReplyKeys(reply_file, false));
  }
  ASSERT_TRUE(service.Start());

  // The other program replaces the file as a whole (a new file renamed over it), again and
  // again, while four clients keep asking.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000 && !done; ++i) {
      const std::string staged = service.Dir().File("ident.next");
      service.Dir().Write("ident.next", (i % 2 ? old_line : new_line) + "\r\nsecond line\r\n");
      ::rename(staged.c_str(), reply_file.c_str());
    }
  });
  std::map<std::string, int> seen;
  std::vector<std::thread> readers;
  std::mutex seen_mutex;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      LoopbackClient c("127.0.0.1", service.Port());
      for (int q = 0; q < 100 && c.Connected(); ++q) {
        if (!c.Send("6193, 23\r\n")) break;
        const std::string reply = c.ReadLine().value_or("<no reply>");
        std::lock_guard lock(seen_mutex);
        ++seen[reply];
      }
    });
  }
  for (auto& t : readers) t.join();
  done = true;
  writer.join();

  int total = 0;
  for (const auto& [reply, count] : seen) {
    EXPECT_TRUE(reply == "6193, 23 : USERID : UNIX : " + old_line + "\r\n" ||
                reply == "6193, 23 : USERID : UNIX : " + new_line + "\r\n")
        << reply << " x" << count;
    total += count;
  }
  EXPECT_EQ(total, 400);
}

}  // namespace
}  // namespace tolvanix
