// Throughput and latency of the JSON-RPC server over loopback keep-alive connections.
// Usage: jsonrpc_bench [seconds per method, default 3] [connections, default 8]
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/log.hpp"
#include "yatse/router.hpp"

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

void run(int port, const char* name, const std::string& body, double seconds, int connections) {
  std::vector<std::vector<double>> latencies(connections);
  std::atomic<long> failures{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);
      while (Clock::now() < end) {
        auto t0 = Clock::now();
        auto res = cli.Post("/jsonrpc", body, "application/json");
        auto t1 = Clock::now();
        if (!res || res->status != 200) {
          if (++failures <= 3)
            std::fprintf(stderr, "  failed: %s\n",
                         res ? std::to_string(res->status).c_str() : httplib::to_string(res.error()).c_str());
          continue;
        }
        latencies[c].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[static_cast<size_t>(p * (all.size() - 1))]; };
  std::printf("%-22s %6d conns  %9.0f req/s  p50 %7.1f us  p99 %7.1f us  (%zu requests, %ld failed)\n", name,
              connections, all.size() / seconds, pct(0.50), pct(0.99), all.size(), failures.load());
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 8;
  // Every request writes its log line, as in the program; here to /dev/null.
  log::install_with(log::Filter(), false, ::open("/dev/null", O_WRONLY | O_CLOEXEC));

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
  auto server = yatse::router(player, tx);
  int port = server->bind_any("127.0.0.1");
  std::thread serving([&] { server->listen_after_bind(); });
  while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  run(port, "JSONRPC.Ping", R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","id":1})", seconds, connections);
  run(port, "Player.GetProperties",
      R"({"jsonrpc":"2.0","method":"Player.GetProperties","params":{"playerid":1,"properties":["time","totaltime","percentage","speed"]},"id":1})",
      seconds, connections);
  run(port, "JSONRPC.Ping", R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","id":1})", seconds, 1);
  server->stop();
  serving.join();
  return 0;
}
