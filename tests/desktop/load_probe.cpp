// Measures how the main window keeps up with a steady stream of queries: tolvanix_desktop_load
// [seconds=60] [queries per second=1000] [mode=connect|persistent]. The real window serves on a
// free loopback port; client threads send queries at the given pace (connect: two clients, a new
// connection per query, three log lines each; persistent: four open connections, one line each). The
// window thread's event-loop delay is sampled every 10 ms. Not a test: a measurement to run on
// the offscreen platform or under Xvfb. Traffic stays on 127.0.0.1 and stops by itself.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop_program.h"
#include "desktop/message_box.h"
#include "support/loopback_client.h"

using namespace std::chrono;
using tolvanix::test::LoopbackClient;

namespace {

long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int run_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int rate = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  const bool persistent = argc > 3 && std::strcmp(argv[3], "persistent") == 0;
  tolvanix::desktop::SetMessageBoxHooks(
      {[](const QString& t) { std::fprintf(stderr, "error box: %s\n", qPrintable(t)); }, {}});

  QTemporaryDir dir;
  const int port = tolvanix::test::FreeLoopbackPort();
  std::ofstream((dir.path() + "/Tolvanix.ini").toStdString())
      << "[Tolvanix]\r\nIP=127.0.0.1\r\nPort=" << port << "\r\nOnline on start=1\r\n";
  tolvanix::desktop::DesktopProgram program(dir.path().toStdString() + "/");
  program.Show();
  QApplication::processEvents();
  tolvanix::desktop::TForm1& window = program.Form1();

  // Event-loop delay: how late a 10 ms timer fires.
  std::vector<double> delays;
  QElapsedTimer since_tick;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    delays.push_back(std::max(0.0, since_tick.nsecsElapsed() / 1e6 - 10.0));
    since_tick.restart();
  });
  since_tick.start();
  ticker.start(10);

  // Few enough clients that the connections still closing stay under the limit of five.
  const int kThreads = persistent ? 4 : 2;
  std::atomic<long> answered{0}, failed{0};
  std::atomic<bool> stop{false};
  const auto begin = steady_clock::now();
  const auto end = begin + seconds(run_seconds);
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      const auto period = duration_cast<nanoseconds>(seconds(1)) * kThreads / rate;
      auto next = begin + period * t / kThreads;
      std::unique_ptr<LoopbackClient> open;
      for (long i = 0; !stop && steady_clock::now() < end; ++i) {
        std::this_thread::sleep_until(next);
        next += period;
        if (!open || !persistent) open = std::make_unique<LoopbackClient>("127.0.0.1", port);
        const std::string query = std::to_string(1000 + t) + ", " + std::to_string(i % 60000) + "\r\n";
        if (open->Connected() && open->Send(query) && open->ReadLine(5000)) {
          ++answered;
        } else {
          ++failed;
          open.reset();
        }
        if (!persistent) open.reset();
      }
    });
  }

  // The window runs its event loop while the load goes on.
  QTimer finish;
  finish.setSingleShot(true);
  QObject::connect(&finish, &QTimer::timeout, [&] { QApplication::exit(0); });
  finish.start(static_cast<int>(duration_cast<milliseconds>(end - steady_clock::now()).count()));
  QApplication::exec();
  stop = true;
  for (std::thread& c : clients) c.join();
  const double sent_seconds = duration<double>(steady_clock::now() - begin).count();

  // How long the log needs to show everything handed over, once the load stops.
  // The listening line, then per query one line (persistent: plus each client's connect and
  // disconnect line) or three.
  const long expected_lines = persistent ? 1 + answered + 2 * kThreads : 1 + 3 * answered;
  QElapsedTimer catch_up;
  catch_up.start();
  while (catch_up.elapsed() < 30000) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    window.ApplyPending();
    if (window.Memo1->blockCount() >= expected_lines) break;
    QThread::msleep(1);
  }
  const qint64 lag_ms = catch_up.elapsed();

  std::sort(delays.begin(), delays.end());
  auto pct = [&](double p) {
    return delays.empty() ? 0.0 : delays[static_cast<size_t>(p * (delays.size() - 1))];
  };
  std::printf("mode %s, %d s at %d queries/s\n", persistent ? "persistent" : "connect", run_seconds,
              rate);
  std::printf("answered %ld (%.0f/s), failed %ld\n", answered.load(), answered / sent_seconds,
              failed.load());
  std::printf("log lines %d (expected %ld), caught up %lld ms after the load\n",
              window.Memo1->blockCount(), expected_lines, static_cast<long long>(lag_ms));
  std::printf("counters: total %d, session %d\n", window.TotalReplies(), window.SessionReplies());
  std::printf("event-loop delay over %zu samples: median %.1f ms, p99 %.1f ms, max %.1f ms\n",
              delays.size(), pct(0.5), pct(0.99), delays.empty() ? 0.0 : delays.back());
  std::printf("resident memory %ld KiB\n", RssKiB());
  return failed == 0 ? 0 : 1;
}
