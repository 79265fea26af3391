// identbench: a load generator for Ident (RFC 1413) servers on loopback.
//
// One thread drives every connection through one epoll set, so that the whole of one core goes
// into making load and the server under test gets the other cores.
//
// Modes:
//   persistent  N connections; each sends one query, waits for its reply line, sends the next.
//               A server that closes the connection after its reply (one query per connection,
//               as oidentd does) is reconnected; those reconnects are counted, not errors.
//   connect     N workers; each connects, sends one query, reads one reply line and closes:
//               the way an IRC server asks. Latency counts from the start of the connect.
//   idle        opens N connections (--rate per second), each of which sends one byte, the
//               start of a query without its line end (--silent: nothing), prints "READY <n>"
//               once they are all established, and holds them for --hold seconds (for memory
//               measurements).
//
// Every query names the worker's own connection: "<local port>, <server port>", so a server
// that looks the connection up in the kernel (oidentd) finds it. A reply matches when it begins
// with the --expect text, in which %l stands for the local port and %s for the server port.
//
// Every loop is bounded: the run ends after --warmup + --duration seconds (each at most 600),
// a query that gets no reply within --timeout-ms counts as an error and its connection is
// dropped, and the idle mode gives up connecting after its own deadline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

enum class Mode { Persistent, Connect, Idle };

struct Options {
  Mode mode = Mode::Persistent;
  std::string host = "127.0.0.1";
  int port = 0;
  int workers = 16;
  double duration_s = 5.0;
  double warmup_s = 1.0;
  double hold_s = 5.0;
  double rate = 2000;  // idle mode: connections opened per second
  bool prime = true;   // idle mode: send one byte on each connection
  int timeout_ms = 5000;
  std::string expect = "%l, %s : USERID : ";
  std::string label;
};

[[noreturn]] void Usage(const char* message) {
  if (message) std::fprintf(stderr, "identbench: %s\n", message);
  std::fprintf(stderr,
               "usage: identbench --port P [--mode persistent|connect|idle] [--workers N]\n"
               "                  [--duration S] [--warmup S] [--hold S] [--rate N] [--silent]\n"
               "                  [--timeout-ms MS] [--host IPv4] [--expect TEXT] [--label NAME]\n"
               "  --expect: prefix every reply must begin with; %%l = local port, %%s = server "
               "port\n");
  std::exit(2);
}

double ParseDouble(const char* text, double lo, double hi, const char* what) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || v < lo || v > hi) {
    std::fprintf(stderr, "identbench: %s must lie in [%g, %g]\n", what, lo, hi);
    std::exit(2);
  }
  return v;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage("missing value");
      return argv[++i];
    };
    if (a == "--mode") {
      std::string_view m = value();
      if (m == "persistent") o.mode = Mode::Persistent;
      else if (m == "connect") o.mode = Mode::Connect;
      else if (m == "idle") o.mode = Mode::Idle;
      else Usage("unknown mode");
    } else if (a == "--host") {
      o.host = value();
    } else if (a == "--port") {
      o.port = static_cast<int>(ParseDouble(value(), 1, 65535, "--port"));
    } else if (a == "--workers") {
      o.workers = static_cast<int>(ParseDouble(value(), 1, 10000, "--workers"));
    } else if (a == "--duration") {
      o.duration_s = ParseDouble(value(), 0.1, 600, "--duration");
    } else if (a == "--warmup") {
      o.warmup_s = ParseDouble(value(), 0, 600, "--warmup");
    } else if (a == "--hold") {
      o.hold_s = ParseDouble(value(), 0, 600, "--hold");
    } else if (a == "--silent") {
      o.prime = false;
    } else if (a == "--rate") {
      o.rate = ParseDouble(value(), 1, 1e6, "--rate");
    } else if (a == "--timeout-ms") {
      o.timeout_ms = static_cast<int>(ParseDouble(value(), 1, 600000, "--timeout-ms"));
    } else if (a == "--expect") {
      o.expect = value();
    } else if (a == "--label") {
      o.label = value();
    } else if (a == "--help" || a == "-h") {
      Usage(nullptr);
    } else {
      Usage("unknown option");
    }
  }
  if (o.port == 0) Usage("--port is required");
  return o;
}

// The expected reply prefix for one connection.
std::string ExpectedPrefix(const std::string& pattern, int local_port, int server_port) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      char c = pattern[i + 1];
      if (c == 'l') { out += std::to_string(local_port); ++i; continue; }
      if (c == 's') { out += std::to_string(server_port); ++i; continue; }
      if (c == '%') { out += '%'; ++i; continue; }
    }
    out += pattern[i];
  }
  return out;
}

enum class State { Closed, Connecting, Waiting };

struct Conn {
  int fd = -1;
  State state = State::Closed;
  std::int64_t started_ns = 0;   // start of the current query (connect mode: of the connect)
  std::int64_t deadline_ns = 0;  // when the current query counts as timed out
  int local_port = 0;
  int replies_on_conn = 0;
  std::string query;
  std::string expected;
  char buf[1024];
  std::size_t len = 0;
};

struct Stats {
  std::uint64_t replies = 0;
  std::uint64_t mismatches = 0;
  std::uint64_t errors_connect = 0;
  std::uint64_t errors_reset = 0;    // send/recv failed
  std::uint64_t errors_eof = 0;      // closed before any reply on the connection
  std::uint64_t errors_timeout = 0;
  std::uint64_t errors_long = 0;     // reply line longer than the buffer
  std::uint64_t server_closes = 0;   // persistent mode: closed after a reply; reconnected
  std::uint64_t connects = 0;
  std::vector<std::uint32_t> latency_us;  // one entry per counted reply, capped
  std::uint64_t Errors() const {
    return errors_connect + errors_reset + errors_eof + errors_timeout + errors_long;
  }
};

constexpr std::size_t kMaxLatencySamples = 50'000'000;

class Bench {
 public:
  explicit Bench(const Options& o) : o_(o), conns_(static_cast<std::size_t>(o.workers)) {
    std::memset(&addr_, 0, sizeof addr_);
    addr_.sin_family = AF_INET;
    addr_.sin_port = htons(static_cast<std::uint16_t>(o.port));
    if (inet_pton(AF_INET, o.host.c_str(), &addr_.sin_addr) != 1) Usage("--host must be IPv4");
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) { std::perror("epoll_create1"); std::exit(1); }
    stats_.latency_us.reserve(1 << 20);
  }
  ~Bench() {
    for (auto& c : conns_)
      if (c.fd >= 0) close(c.fd);
    close(ep_);
  }

  int RunLoad() {
    const std::int64_t t0 = NowNs();
    measure_from_ = t0 + static_cast<std::int64_t>(o_.warmup_s * 1e9);
    const std::int64_t end = measure_from_ + static_cast<std::int64_t>(o_.duration_s * 1e9);
    for (std::size_t i = 0; i < conns_.size(); ++i) StartConnect(i);
    std::vector<epoll_event> events(conns_.size() + 1);
    std::int64_t next_sweep = NowNs() + 50'000'000;
    for (;;) {
      std::int64_t now = NowNs();
      if (now >= end) break;
      int wait_ms = static_cast<int>(std::min<std::int64_t>((end - now) / 1'000'000 + 1, 50));
      int n = epoll_wait(ep_, events.data(), static_cast<int>(events.size()), wait_ms);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::perror("epoll_wait");
        return 1;
      }
      for (int k = 0; k < n; ++k) OnEvent(events[static_cast<std::size_t>(k)].data.u32,
                                          events[static_cast<std::size_t>(k)].events);
      now = NowNs();
      if (now >= next_sweep) {
        Sweep(now);
        next_sweep = now + 50'000'000;
      }
    }
    measured_s_ = static_cast<double>(end - measure_from_) / 1e9;
    Report();
    return 0;
  }

  int RunIdle() {
    const std::int64_t give_up = NowNs() + 30'000'000'000LL;
    int established = 0;
    int failed = 0;
    // Connections are opened at --rate per second, so that a server with a short listen queue
    // takes each one as it comes instead of leaving the handshakes to the retransmit timers.
    const std::int64_t start = NowNs();
    std::vector<epoll_event> events(conns_.size() + 1);
    for (std::size_t i = 0; i < conns_.size(); ++i) {
      const std::int64_t due = start + static_cast<std::int64_t>(static_cast<double>(i) * 1e9 / o_.rate);
      for (std::int64_t now = NowNs(); now < due && now < give_up; now = NowNs())
        usleep(static_cast<useconds_t>(std::min<std::int64_t>((due - now) / 1000 + 1, 10'000)));
      Conn& c = conns_[i];
      c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (c.fd < 0) { std::perror("socket"); return 1; }
      if (connect(c.fd, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_) == 0) {
        ++established;
        continue;
      }
      if (errno != EINPROGRESS) { ++failed; close(c.fd); c.fd = -1; continue; }
      c.state = State::Connecting;
      epoll_event ev{};
      ev.events = EPOLLOUT;
      ev.data.u32 = static_cast<std::uint32_t>(i);
      epoll_ctl(ep_, EPOLL_CTL_ADD, c.fd, &ev);
    }
    while (established + failed < o_.workers && NowNs() < give_up) {
      int n = epoll_wait(ep_, events.data(), static_cast<int>(events.size()), 100);
      for (int k = 0; k < n; ++k) {
        Conn& c = conns_[events[static_cast<std::size_t>(k)].data.u32];
        if (c.state != State::Connecting) continue;
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
        c.state = State::Waiting;
        if (err == 0) ++established;
        else { ++failed; close(c.fd); c.fd = -1; }
      }
    }
    // One byte each, the start of a query without its line end: a connection whose handshake
    // ended in a full listen queue (answered with a SYN cookie) reaches the server only once
    // the client sends something, and TCP then retransmits the byte until the server takes it.
    int primed = 0;
    if (o_.prime) {
      for (auto& c : conns_)
        if (c.fd >= 0 && send(c.fd, "1", 1, MSG_NOSIGNAL) == 1) ++primed;
    }
    std::printf("READY %d\n", o_.prime ? primed : established);
    std::fflush(stdout);
    if (failed > 0 || established < o_.workers)
      std::fprintf(stderr, "identbench: %d of %d idle connections failed\n",
                   o_.workers - established, o_.workers);
    const std::int64_t until = NowNs() + static_cast<std::int64_t>(o_.hold_s * 1e9);
    while (NowNs() < until) usleep(50'000);
    std::printf("DONE\n");
    return established == o_.workers ? 0 : 1;
  }

 private:
  void Watch(std::size_t i, std::uint32_t events, int op) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u32 = static_cast<std::uint32_t>(i);
    if (epoll_ctl(ep_, op, conns_[i].fd, &ev) != 0) {
      std::perror("epoll_ctl");
      std::exit(1);
    }
  }

  void Drop(Conn& c) {
    if (c.fd >= 0) close(c.fd);  // close also leaves the epoll set
    c.fd = -1;
    c.state = State::Closed;
    c.len = 0;
    c.replies_on_conn = 0;
  }

  bool Counting(std::int64_t now) const { return now >= measure_from_; }

  void CountError(std::uint64_t& counter) {
    if (Counting(NowNs())) ++counter;
  }

  void StartConnect(std::size_t i) {
    Conn& c = conns_[i];
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
      std::perror("socket");
      std::exit(1);
    }
    if (o_.mode == Mode::Persistent) {
      // Each query goes out at once, whatever is still unacknowledged (one query per
      // connection needs no such call).
      int one = 1;
      setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    c.len = 0;
    c.replies_on_conn = 0;
    const std::int64_t now = NowNs();
    c.started_ns = now;
    c.deadline_ns = now + static_cast<std::int64_t>(o_.timeout_ms) * 1'000'000;
    ++stats_.connects;
    int r = connect(c.fd, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
    if (r != 0 && errno != EINPROGRESS) {
      CountError(stats_.errors_connect);
      Drop(c);  // the sweep tries again
      return;
    }
    c.state = State::Connecting;
    Watch(i, EPOLLIN | EPOLLOUT | EPOLLET, EPOLL_CTL_ADD);
    // On loopback the handshake usually completes inside connect(): try at once.
    if (r == 0) Connected(i);
  }

  void Connected(std::size_t i) {
    Conn& c = conns_[i];
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(c.fd, reinterpret_cast<sockaddr*>(&local), &len);
    c.local_port = ntohs(local.sin_port);
    c.query = std::to_string(c.local_port) + ", " + std::to_string(o_.port) + "\r\n";
    c.expected = ExpectedPrefix(o_.expect, c.local_port, o_.port);
    c.state = State::Waiting;
    SendQuery(i);
  }

  void SendQuery(std::size_t i) {
    Conn& c = conns_[i];
    ssize_t n = send(c.fd, c.query.data(), c.query.size(), MSG_NOSIGNAL);
    if (n != static_cast<ssize_t>(c.query.size())) {
      if (c.replies_on_conn > 0 && o_.mode == Mode::Persistent) {
        // The server closed after its last reply: ask again on a new connection.
        if (Counting(NowNs())) ++stats_.server_closes;
        Reconnect(i);
        return;
      }
      CountError(stats_.errors_reset);
      Reconnect(i);
    }
  }

  void Reconnect(std::size_t i) {
    Drop(conns_[i]);
    StartConnect(i);
  }

  void OnEvent(std::uint32_t index, std::uint32_t events) {
    std::size_t i = index;
    Conn& c = conns_[i];
    if (c.state == State::Connecting) {
      int err = 0;
      if (events & (EPOLLERR | EPOLLHUP)) {
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) err = ECONNRESET;
      }
      if (err != 0) {
        CountError(stats_.errors_connect);
        Reconnect(i);
        return;
      }
      if (!(events & (EPOLLOUT | EPOLLIN | EPOLLHUP | EPOLLERR))) return;
      Connected(i);
      if (c.state != State::Waiting) return;
    }
    if (c.state != State::Waiting) return;
    // Edge-triggered: read until the socket has nothing more.
    for (int rounds = 0; rounds < 64; ++rounds) {
      ssize_t n = recv(c.fd, c.buf + c.len, sizeof c.buf - c.len, 0);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EINTR) continue;
        ClosedByServer(i, true);
        return;
      }
      if (n == 0) {
        ClosedByServer(i, false);
        return;
      }
      c.len += static_cast<std::size_t>(n);
      if (!TakeReplies(i)) return;
      if (c.len == sizeof c.buf) {
        CountError(stats_.errors_long);
        Reconnect(i);
        return;
      }
    }
  }

  void ClosedByServer(std::size_t i, bool reset) {
    Conn& c = conns_[i];
    if (o_.mode == Mode::Persistent && c.replies_on_conn > 0 && c.len == 0) {
      if (Counting(NowNs())) ++stats_.server_closes;
    } else if (reset) {
      CountError(stats_.errors_reset);
    } else {
      CountError(stats_.errors_eof);
    }
    Reconnect(i);
  }

  // Handles every complete reply line in the buffer. Returns false when the connection was
  // replaced (connect mode, or an error), so the caller must stop reading the old one.
  bool TakeReplies(std::size_t i) {
    Conn& c = conns_[i];
    for (;;) {
      void* lf = std::memchr(c.buf, '\n', c.len);
      if (!lf) return true;
      std::size_t line_len = static_cast<std::size_t>(static_cast<char*>(lf) - c.buf);
      const std::int64_t now = NowNs();
      if (Counting(now)) {
        ++stats_.replies;
        std::string_view line(c.buf, line_len);
        if (line.substr(0, c.expected.size()) != c.expected) {
          ++stats_.mismatches;
          if (!mismatch_shown_) {
            mismatch_shown_ = true;
            std::fprintf(stderr, "identbench: first mismatching reply: \"%.*s\" (expected \"%s\")\n",
                         static_cast<int>(line.size()), line.data(), c.expected.c_str());
          }
        }
        if (stats_.latency_us.size() < kMaxLatencySamples) {
          std::int64_t us = (now - c.started_ns) / 1000;
          stats_.latency_us.push_back(static_cast<std::uint32_t>(std::min<std::int64_t>(us, UINT32_MAX)));
        }
      }
      ++c.replies_on_conn;
      std::memmove(c.buf, c.buf + line_len + 1, c.len - line_len - 1);
      c.len -= line_len + 1;
      if (o_.mode == Mode::Connect) {
        Drop(c);
        StartConnect(i);
        return false;
      }
      c.started_ns = now;
      c.deadline_ns = now + static_cast<std::int64_t>(o_.timeout_ms) * 1'000'000;
      SendQuery(i);
      if (c.state != State::Waiting || c.fd < 0) return false;
    }
  }

  void Sweep(std::int64_t now) {
    for (std::size_t i = 0; i < conns_.size(); ++i) {
      Conn& c = conns_[i];
      if (c.state == State::Closed) {
        StartConnect(i);  // after a failed connect
        continue;
      }
      if (now > c.deadline_ns) {
        CountError(stats_.errors_timeout);
        Reconnect(i);
      }
    }
  }

  void Report() {
    auto& lat = stats_.latency_us;
    auto pct = [&](double p) -> double {
      if (lat.empty()) return 0;
      std::size_t k = static_cast<std::size_t>(p * static_cast<double>(lat.size() - 1));
      std::nth_element(lat.begin(), lat.begin() + static_cast<std::ptrdiff_t>(k), lat.end());
      return lat[k];
    };
    double p50 = pct(0.50);
    double p99 = pct(0.99);
    double mx = lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end());
    double rps = static_cast<double>(stats_.replies) / measured_s_;
    const char* mode = o_.mode == Mode::Connect ? "connect" : "persistent";
    std::printf("%s%s%s mode, %d %s, %.1f s measured (after %.1f s warm-up)\n",
                o_.label.c_str(), o_.label.empty() ? "" : ": ", mode, o_.workers,
                o_.mode == Mode::Connect ? "workers" : "connections", measured_s_, o_.warmup_s);
    std::printf("  replies/s        %12.0f   (%" PRIu64 " replies)\n", rps, stats_.replies);
    std::printf("  not matching     %12" PRIu64 "   (expected prefix \"%s\")\n", stats_.mismatches,
                o_.expect.c_str());
    std::printf("  errors           %12" PRIu64
                "   (connect %" PRIu64 ", reset %" PRIu64 ", closed before reply %" PRIu64
                ", time-out %" PRIu64 ", overlong %" PRIu64 ")\n",
                stats_.Errors(), stats_.errors_connect, stats_.errors_reset, stats_.errors_eof,
                stats_.errors_timeout, stats_.errors_long);
    if (o_.mode == Mode::Persistent)
      std::printf("  server closes    %12" PRIu64 "   (closed after a reply; reconnected)\n",
                  stats_.server_closes);
    std::printf("  latency us       p50 %.0f  p99 %.0f  max %.0f\n", p50, p99, mx);
    std::printf("RESULT mode=%s workers=%d rps=%.0f replies=%" PRIu64 " mismatches=%" PRIu64
                " errors=%" PRIu64 " server_closes=%" PRIu64 " p50_us=%.0f p99_us=%.0f max_us=%.0f\n",
                mode, o_.workers, rps, stats_.replies, stats_.mismatches, stats_.Errors(),
                stats_.server_closes, p50, p99, mx);
  }

  const Options o_;
  std::vector<Conn> conns_;
  sockaddr_in addr_{};
  int ep_ = -1;
  Stats stats_;
  std::int64_t measure_from_ = 0;
  double measured_s_ = 0;
  bool mismatch_shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Options o = ParseOptions(argc, argv);
  Bench bench(o);
  return o.mode == Mode::Idle ? bench.RunIdle() : bench.RunLoad();
}
