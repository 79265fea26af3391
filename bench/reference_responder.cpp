// reference-responder: the simplest fast Ident responder there can be, as a yardstick of what
// this machine's loopback allows. One thread, one epoll set, no lookup, no settings, no log:
// every line received is answered at once with
//     <the query line as received, without CR LF> " : USERID : UNIX : " <user> CR LF
// (for a well-formed query that is the RFC 1413 USERID reply with the ports it asked about).
//
// Prints "LISTENING <port>" once it listens (port 0 picks a free one). Ends on SIGTERM or
// SIGINT, or after --max-seconds (default 900), so it never outlives a benchmark run for long.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

constexpr std::size_t kMaxLine = 1024;

struct Conn {
  int fd = -1;
  std::size_t len = 0;
  char buf[kMaxLine];
};

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  int port = 0;
  std::string user = "tolvanix";
  double max_seconds = 900;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view a = argv[i];
    if (a == "--address") address = argv[i + 1];
    else if (a == "--port") port = std::atoi(argv[i + 1]);
    else if (a == "--user") user = argv[i + 1];
    else if (a == "--max-seconds") max_seconds = std::atof(argv[i + 1]);
    else {
      std::fprintf(stderr,
                   "usage: reference-responder [--address IPv4] [--port P] [--user NAME] "
                   "[--max-seconds S]\n");
      return 2;
    }
  }
  if (max_seconds <= 0 || max_seconds > 86400) max_seconds = 900;

  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (lfd < 0) Die("socket");
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) {
    std::fprintf(stderr, "reference-responder: bad address\n");
    return 2;
  }
  if (bind(lfd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) Die("bind");
  if (listen(lfd, 4096) != 0) Die("listen");
  socklen_t slen = sizeof sin;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&sin), &slen);
  std::printf("LISTENING %d\n", ntohs(sin.sin_port));
  std::fflush(stdout);

  const std::string suffix = " : USERID : UNIX : " + user + "\r\n";
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) Die("epoll_create1");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;  // the listener
  epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);

  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(max_seconds);
  std::vector<epoll_event> events(256);
  std::string out;
  while (!g_stop && std::chrono::steady_clock::now() < end) {
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 200);
    if (n < 0) {
      if (errno == EINTR) continue;
      Die("epoll_wait");
    }
    for (int k = 0; k < n; ++k) {
      auto* c = static_cast<Conn*>(events[static_cast<std::size_t>(k)].data.ptr);
      if (c == nullptr) {
        // Accept what is pending, a bounded number at a time.
        for (int a = 0; a < 256; ++a) {
          int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd < 0) break;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          auto* nc = new Conn;
          nc->fd = fd;
          epoll_event cev{};
          cev.events = EPOLLIN;
          cev.data.ptr = nc;
          epoll_ctl(ep, EPOLL_CTL_ADD, fd, &cev);
        }
        continue;
      }
      ssize_t r = recv(c->fd, c->buf + c->len, kMaxLine - c->len, 0);
      bool drop = r <= 0 && !(r < 0 && (errno == EAGAIN || errno == EINTR));
      if (r > 0) {
        c->len += static_cast<std::size_t>(r);
        out.clear();
        std::size_t start = 0;
        for (;;) {
          auto* lf = static_cast<char*>(std::memchr(c->buf + start, '\n', c->len - start));
          if (!lf) break;
          std::size_t end_of_line = static_cast<std::size_t>(lf - c->buf);
          std::size_t text_end = end_of_line;
          if (text_end > start && c->buf[text_end - 1] == '\r') --text_end;
          out.append(c->buf + start, text_end - start);
          out += suffix;
          start = end_of_line + 1;
        }
        std::memmove(c->buf, c->buf + start, c->len - start);
        c->len -= start;
        if (c->len == kMaxLine) drop = true;  // a line longer than any query
        if (!out.empty() &&
            send(c->fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
          drop = true;  // a yardstick need not queue replies for slow readers
      }
      if (drop) {
        close(c->fd);
        delete c;
      }
    }
  }
  close(ep);
  close(lfd);
  return 0;
}
