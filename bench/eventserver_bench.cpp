// Benchmark: the share of a full-speed burst of 20,000 BUTTON datagrams that the
// EventServer handles on loopback with its log on (to /dev/null), beside the
// previous receive path rebuilt here (one recvfrom per datagram, the default
// socket buffer, one write per log line), round by round in the same run; and
// what one log line costs the thread that logs it, both ways.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "eventserver/eventserver.hpp"
#include "eventserver/es_helpers.hpp"
#include "eventserver/packet.hpp"
#include "eventserver/remote.hpp"

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBurst = 20000;
constexpr int kRounds = 5;
int g_devnull = -1;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The previous way a line reached the output: formatted, then written under a
// mutex, one system call per line.
std::mutex g_legacy_mutex;
void legacy_line(std::string_view message) {
  std::string line = log::format_line(log::Level::Info, log::kEventServer, message, false,
                                      log::timestamp_now());
  std::lock_guard lock(g_legacy_mutex);
  (void)!::write(g_devnull, line.data(), line.size());
}

// The previous loop for BUTTON packets: one datagram per recvfrom, lines written
// at once, then the command.
void legacy_loop(int fd, NavSender nav_tx, PlayerHandle player) {
  std::vector<char> buffer(eventserver::kReceiveBufferSize, 0);
  while (true) {
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&peer), &peer_len);
    if (n < 0) continue;
    auto packet = eventserver::decode_packet(std::string_view(buffer.data(), static_cast<size_t>(n)));
    if (!packet) continue;
    const auto& h = packet->header;
    legacy_line(fmt::format("EventServer packet from {}: ver={}.{}, type=0x{:02X}, paylen={}, token={}",
                            eventserver::peer_text(peer), h.major, h.minor, h.type, h.payload_length,
                            h.token));
    if (h.type != eventserver::kTypeButton) continue;
    auto b = eventserver::decode_button(packet->payload);
    if (!b || !eventserver::button_acted_upon(b->flags)) continue;
    legacy_line(fmt::format("EventServer BUTTON: code=0x{:04X}, flags=0x{:04X}, map='{}', btn='{}'",
                            b->code, b->flags, text::escape_control(b->map_name),
                            text::escape_control(b->button_name)));
    eventserver::handle_button(b->button_name, b->code, nav_tx, player);
  }
}

// A socket on 0.0.0.0 with an ephemeral port and the system's default buffer.
std::pair<int, uint16_t> default_socket() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return {fd, ntohs(a.sin_port)};
}

uint16_t start_legacy(NavSender tx, PlayerHandle player) {
  auto [fd, port] = default_socket();
  std::thread([fd = fd, tx, player] { legacy_loop(fd, tx, player); }).detach();
  return port;
}

// This loop on a socket left at the default buffer: what batching and the log
// writer give without the larger buffer.
uint16_t start_batched_default_buffer(NavSender tx, PlayerHandle player) {
  auto [fd, port] = default_socket();
  auto socket = std::make_shared<eventserver::UdpSocket>(fd);
  std::thread([socket, tx, player] { eventserver::receive_loop(socket, tx, player); }).detach();
  return port;
}

struct Round {
  size_t handled = 0;
  double send_rate = 0;
  double handle_rate = 0;  // commands per second from the first datagram sent to the last command
};

// Sends the burst as fast as one thread can, then counts the commands that come
// out (the channel is drained afterwards, as the window drains it each frame).
Round burst(uint16_t port, NavReceiver& rx) {
  testing::UdpClient client;
  const std::string dg = testing::datagram(testing::Hdr{.type = 0x03},
                                           testing::button_payload(0, 0x3B, "KB", "up"));
  const auto start = Clock::now();
  for (size_t i = 0; i < kBurst; ++i) client.send_to(port, dg);
  Round r;
  r.send_rate = kBurst / seconds_since(start);
  auto quiet_since = Clock::now();
  auto last = start;
  while (Clock::now() - quiet_since < std::chrono::milliseconds(300)) {
    bool any = false;
    while (rx.try_recv()) {
      ++r.handled;
      any = true;
    }
    if (any) quiet_since = last = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  r.handle_rate = r.handled / std::chrono::duration<double>(last - start).count();
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const char* kMessage =
    "EventServer BUTTON: code=0x0000, flags=0x003B, map='KB', btn='up'";

// Nanoseconds per line for the thread that logs, and until the last line is out.
std::pair<double, double> new_line_cost(size_t lines) {
  log::install_with(log::Filter(), false, g_devnull);
  const auto start = Clock::now();
  for (size_t i = 0; i < lines; ++i) QLOG_INFO(log::kEventServer, "{}", kMessage);
  const double handed = seconds_since(start);
  log::flush();
  const double written = seconds_since(start);
  return {handed * 1e9 / lines, written * 1e9 / lines};
}

double legacy_line_cost(size_t lines) {
  const auto start = Clock::now();
  for (size_t i = 0; i < lines; ++i) legacy_line(kMessage);
  return seconds_since(start) * 1e9 / lines;
}

}  // namespace

int main() {
  runtime::init();
  g_devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  PlayerConfig cfg;
  cfg.ipc_socket = "/nonexistent/bench.sock";
  PlayerHandle player = MpvPlayer::create(cfg);

  std::printf("EventServer burst: %zu BUTTON datagrams from one thread at full speed, loopback,\n"
              "log lines at INFO to /dev/null (%u processors, load as found)\n\n",
              kBurst, std::thread::hardware_concurrency());
  std::printf("each cell: handled of %zu, then thousands per second sent / handled\n", kBurst);
  std::printf("%-7s%-28s%-28s%-28s\n", "round", "previous path", "batched, default buffer",
              "this path");
  std::vector<double> shares[3];
  auto cell = [](const Round& r) {
    std::printf("%6zu %5.1f%% %4.0fk/%4.0fk     ", r.handled, 100.0 * r.handled / kBurst,
                r.send_rate / 1000, r.handle_rate / 1000);
  };
  for (int round = 1; round <= kRounds; ++round) {
    Round rounds[3];
    {
      auto [tx, rx] = make_channel<NavCommand>();
      // The previous path wrote its own lines; the library's stay off meanwhile.
      log::install_with(*log::Filter::parse("off"), false, g_devnull);
      rounds[0] = burst(start_legacy(tx, player), rx);
    }
    log::install_with(log::Filter(), false, g_devnull);
    {
      auto [tx, rx] = make_channel<NavCommand>();
      rounds[1] = burst(start_batched_default_buffer(tx, player), rx);
    }
    {
      auto [tx, rx] = make_channel<NavCommand>();
      auto server = eventserver::EventServer::create(0, player, tx).run();
      if (!server.ok()) {
        std::fprintf(stderr, "bind failed: %s\n", server.error().message().c_str());
        return 1;
      }
      rounds[2] = burst(server.value(), rx);
    }
    log::flush();
    std::printf("%-7d", round);
    for (int i = 0; i < 3; ++i) {
      shares[i].push_back(static_cast<double>(rounds[i].handled) / kBurst);
      cell(rounds[i]);
    }
    std::printf("\n");
  }
  std::printf("%-7s", "median");
  for (auto& s : shares) std::printf("%6.0f %5.1f%%                ", median(s) * kBurst, 100 * median(s));
  std::printf("\ngoal: at least 19000 of %zu; 7636 were handled before the change when first measured\n\n", kBurst);

  constexpr size_t kLines = 500000;
  const double old_ns = legacy_line_cost(kLines);
  auto [handed_ns, written_ns] = new_line_cost(kLines);
  std::printf("log line cost (%zu lines of %zu bytes, one thread, /dev/null):\n", kLines,
              log::format_line(log::Level::Info, log::kEventServer, kMessage, false,
                               log::timestamp_now()).size());
  std::printf("  previous (format, then one write per line):  %6.0f ns per line\n", old_ns);
  std::printf("  this (format, hand to the writer thread):    %6.0f ns per line for the caller,"
              " %6.0f ns until written\n", handed_ns, written_ns);
  std::fflush(stdout);
  log::flush();
  _exit(0);
}
