// The JSON-RPC server over loopback beside a minimal epoll responder (the ceiling):
// requests per second and p50/p99 at 1, 16 and 64 keep-alive connections and with a
// new connection per request, and the process's threads around a burst.
// Usage: jsonrpc_bench [seconds per figure, default 2] [nolog]
// Every request writes its log line, as in the program; here to /dev/null.
// Each figure is the median of three rounds, ours and the ceiling's taken in turns.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "support/raw_http.hpp"
#include "support/self_stats.hpp"
#include "yatse/router.hpp"

using namespace quillet;
using Clock = std::chrono::steady_clock;
using testing::thread_count;

namespace {

// The ceiling: answers every complete request with one fixed reply, nothing
// parsed beyond the head's end and its length. One epoll loop per thread, each
// with its own listener on the same port.
class Ceiling {
 public:
  Ceiling(std::string reply, unsigned threads) : reply_(std::move(reply)) {
    for (unsigned i = 0; i < threads; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
      sockaddr_in a = testing::loopback_address(port_);
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::listen(fd, 1024);
      if (port_ == 0) {
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
      }
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }
  ~Ceiling() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  int port() const { return port_; }

 private:
  void serve(int lfd) {
    int ep = ::epoll_create1(0);
    epoll_event ev{EPOLLIN, {}};
    ev.data.fd = lfd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
    std::vector<std::string> bufs(65536);
    epoll_event evs[64];
    std::string out;
    char tmp[65536];
    while (!stop_) {
      int n = ::epoll_wait(ep, evs, 64, 100);
      for (int i = 0; i < n; ++i) {
        int fd = evs[i].data.fd;
        if (fd == lfd) {
          int c;
          while ((c = ::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            epoll_event e{EPOLLIN, {}};
            e.data.fd = c;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
          }
          continue;
        }
        ssize_t got = ::recv(fd, tmp, sizeof tmp, 0);
        if (got <= 0) {
          bufs[fd].clear();
          ::close(fd);
          continue;
        }
        std::string& b = bufs[fd];
        b.append(tmp, static_cast<size_t>(got));
        out.clear();
        for (;;) {
          size_t end = b.find("\r\n\r\n");
          if (end == std::string::npos) break;
          size_t cl = b.find("Content-Length: ");
          size_t len = cl < end ? std::strtoul(b.c_str() + cl + 16, nullptr, 10) : 0;
          if (b.size() < end + 4 + len) break;
          b.erase(0, end + 4 + len);
          out += reply_;
        }
        if (!out.empty()) (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      }
    }
    ::close(ep);
    ::close(lfd);
  }

  std::string reply_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// One request out, its whole reply in; false on any failure. `closing` tells
// that the server ends the connection after this reply.
bool exchange(int fd, const std::string& req, std::string& buf, bool* closing = nullptr) {
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
  buf.clear();
  char tmp[16384];
  for (;;) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    size_t end = buf.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    size_t cl = buf.find("Content-Length: ");
    size_t len = cl < end ? std::strtoul(buf.c_str() + cl + 16, nullptr, 10) : 0;
    if (buf.size() < end + 4 + len) continue;
    if (closing != nullptr) *closing = buf.find("Connection: close\r\n") < end;
    return buf.compare(0, 12, "HTTP/1.1 200") == 0;
  }
}

struct Figure {
  double rps = 0;
  double p50 = 0;
  double p99 = 0;
  long failed = 0;
};

Figure measure(int port, const std::string& req, int connections, bool new_connection, double seconds) {
  std::vector<std::vector<float>> lat(static_cast<size_t>(connections));
  std::atomic<long> failed{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c)
    threads.emplace_back([&, c] {
      std::string buf;
      int fd = new_connection ? -1 : testing::connect_loopback(port);
      while (Clock::now() < end) {
        auto t0 = Clock::now();
        if (fd < 0) fd = testing::connect_loopback(port);
        bool closing = false;
        bool ok = fd >= 0 && exchange(fd, req, buf, &closing);
        if (new_connection || !ok || closing) {
          if (fd >= 0) ::close(fd);
          fd = -1;
        }
        auto t1 = Clock::now();
        if (!ok) {
          ++failed;
          continue;
        }
        lat[static_cast<size_t>(c)].push_back(std::chrono::duration<float, std::micro>(t1 - t0).count());
      }
      if (fd >= 0) ::close(fd);
    });
  for (auto& t : threads) t.join();
  std::vector<float> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figure f;
  f.failed = failed;
  f.rps = static_cast<double>(all.size()) / seconds;
  if (!all.empty()) {
    f.p50 = all[static_cast<size_t>(0.50 * static_cast<double>(all.size() - 1))];
    f.p99 = all[static_cast<size_t>(0.99 * static_cast<double>(all.size() - 1))];
  }
  return f;
}

void print_row(const char* what, const char* mode, const char* server, const Figure& f, const Figure* ref) {
  std::printf("%-22s %-20s %-8s %9.0f req/s  p50 %7.1f us  p99 %7.1f us", what, mode, server, f.rps, f.p50,
              f.p99);
  if (ref != nullptr && ref->rps > 0) std::printf("  %.2f x ceiling", f.rps / ref->rps);
  if (f.failed > 0) std::printf("  (%ld failed)", f.failed);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  // "nolog" leaves the request lines out, to show what their writing costs.
  const bool with_log = !(argc > 2 && std::string(argv[2]) == "nolog");
  log::install_with(with_log ? log::Filter() : *log::Filter::parse("off"), false,
                    ::open("/dev/null", O_WRONLY | O_CLOEXEC));

  PlayerConfig cfg;
  cfg.ipc_socket = "/nonexistent/quillet-bench.sock";
  auto player = MpvPlayer::create(cfg);
  {
    std::lock_guard lock(player->shared_state()->mutex);
    PlayerState& s = player->shared_state()->value;
    s.status = PlaybackStatus::Playing;
    s.title = "Bench";
    s.position = 1234.5;
    s.duration = 5400.0;
  }
  auto [tx, rx] = make_channel<NavCommand>();

  const size_t threads_at_start = thread_count();
  auto server = yatse::router(player, tx);
  const int port = server->bind_any("127.0.0.1");
  std::thread serving([&] { server->listen_after_bind(); });
  while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string ping = testing::post_request(R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","id":1})");
  const std::string props = testing::post_request(
      R"({"jsonrpc":"2.0","method":"Player.GetProperties","params":{"playerid":1,"properties":["time","totaltime","percentage","speed"]},"id":1})");
  // The ceiling answers with our own reply to a ping, byte for byte.
  std::string ping_reply;
  {
    int fd = testing::connect_loopback(port);
    exchange(fd, ping, ping_reply);
    ::close(fd);
  }
  const unsigned loops = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  Ceiling ceiling(ping_reply, loops);

  std::printf("JSON-RPC over loopback, %.1f s per figure, %s; ceiling: a minimal epoll responder "
              "with a fixed reply, %u threads (as many as our event loops)\n",
              seconds, with_log ? "request log lines to /dev/null" : "request log lines off", loops);
  struct Mode {
    const char* name;
    int connections;
    bool new_connection;
  };
  const Mode modes[] = {{"1 keep-alive", 1, false},
                        {"16 keep-alive", 16, false},
                        {"64 keep-alive", 64, false},
                        {"new conn per request", 1, true}};
  // The machine is shared: rounds in turns, and the median of each.
  auto median = [](std::vector<Figure> f) {
    std::sort(f.begin(), f.end(), [](const Figure& a, const Figure& b) { return a.rps < b.rps; });
    return f[f.size() / 2];
  };
  for (const Mode& m : modes) {
    std::vector<Figure> c, o, g;
    for (int round = 0; round < 3; ++round) {
      c.push_back(measure(ceiling.port(), ping, m.connections, m.new_connection, seconds / 3));
      o.push_back(measure(port, ping, m.connections, m.new_connection, seconds / 3));
      if (!m.new_connection) g.push_back(measure(port, props, m.connections, false, seconds / 3));
    }
    const Figure ceiling_figure = median(c);
    print_row("JSONRPC.Ping", m.name, "ceiling", ceiling_figure, nullptr);
    print_row("JSONRPC.Ping", m.name, "ours", median(o), &ceiling_figure);
    if (!g.empty()) print_row("Player.GetProperties", m.name, "ours", median(g), &ceiling_figure);
  }

  // Threads around a burst of 64 connections of a method that waits on the
  // player (here: its socket is missing, so each call fails quickly).
  const size_t before = thread_count() - loops;  // the ceiling's threads are not ours
  std::atomic<size_t> peak{before};
  std::atomic<bool> bursting{true};
  std::thread sampler([&] {
    while (bursting) {
      // Less the ceiling's threads, the 64 clients and this sampler.
      long ours = static_cast<long>(thread_count()) - static_cast<long>(loops) - 64 - 1;
      if (ours > static_cast<long>(peak.load())) peak = static_cast<size_t>(ours);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const std::string seek =
      testing::post_request(R"({"jsonrpc":"2.0","method":"Player.Seek","params":{"value":1},"id":1})");
  Figure burst = measure(port, seek, 64, false, 1.0);
  bursting = false;
  sampler.join();
  print_row("Player.Seek (blocking)", "64 keep-alive", "ours", burst, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  const size_t after = thread_count() - loops;
  std::printf("threads of the process: %zu before the server, %zu serving before the burst, %zu at its peak "
              "(64 client threads not counted), %zu 3 s after it\n",
              threads_at_start, before, peak.load(), after);

  server->stop();
  serving.join();
  return 0;
}
