// Benchmark: BUTTON datagrams per second through the EventServer loop on loopback, and losses.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/log.hpp"
#include "eventserver/eventserver.hpp"
#include "eventserver/es_helpers.hpp"

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

struct Round {
  size_t sent = 0;
  size_t handled = 0;
  double seconds = 0;
};

// Sends `count` BUTTON "up" presses, `burst` at a time with a short pause between bursts
// (0: no pause), and counts the NavCommands that come out of the loop.
Round run_round(uint16_t port, NavReceiver& rx, size_t count, size_t burst) {
  testing::UdpClient client;
  const std::string dg = testing::datagram(testing::Hdr{.type = 0x03},
                                           testing::button_payload(0, 0x3B, "KB", "up"));
  std::atomic<size_t> handled{0};
  std::atomic<bool> sending{true};
  Clock::time_point last = Clock::now();
  std::thread counter([&] {
    auto idle_since = Clock::now();
    while (true) {
      if (rx.recv_for(std::chrono::milliseconds(5))) {
        handled.fetch_add(1, std::memory_order_relaxed);
        last = Clock::now();
        idle_since = last;
      } else if (!sending.load() && Clock::now() - idle_since > std::chrono::milliseconds(300)) {
        break;
      }
    }
  });
  const auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    client.send_to(port, dg);
    if (burst != 0 && (i + 1) % burst == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  sending = false;
  counter.join();
  return Round{count, handled.load(), std::chrono::duration<double>(last - start).count()};
}

void report(const char* what, const Round& r) {
  std::printf("%-44s sent %7zu  handled %7zu  lost %6zu  %9.0f datagrams/s\n", what, r.sent,
              r.handled, r.sent - r.handled, r.seconds > 0 ? r.handled / r.seconds : 0.0);
}

}  // namespace

int main() {
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Every datagram writes its log lines, as in the program; they go to the null device.
  log::install_with(log::Filter(), false, devnull);

  auto [tx, rx] = make_channel<NavCommand>();
  PlayerConfig cfg;
  cfg.ipc_socket = "/nonexistent/bench.sock";
  auto server = eventserver::EventServer::create(0, MpvPlayer::create(cfg), tx).run();
  if (!server.ok()) {
    std::fprintf(stderr, "bind failed: %s\n", server.error().message().c_str());
    return 1;
  }
  const uint16_t port = server.value();
  std::printf("EventServer loopback benchmark (port %u)\n", port);
  report("blast, log lines at INFO to /dev/null", run_round(port, rx, 200000, 0));
  report("bursts of 64, log lines at INFO to /dev/null", run_round(port, rx, 200000, 64));
  auto off = log::Filter::parse("off");
  log::install_with(*off, false, devnull);
  report("blast, logging off", run_round(port, rx, 200000, 0));
  report("bursts of 64, logging off", run_round(port, rx, 200000, 64));
  std::fflush(stdout);
  _exit(0);
}
