// Time from play to the first reported duration, with headless mpv and a clip served on loopback,
// beside mpv alone on the same URL (URL on its command line, a client polling its socket every
// millisecond), measured in turns in the same run.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/spawn.hpp"
#include "player/player.hpp"

using namespace quillet;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Milliseconds since t on the steady clock, as a double so sub-millisecond timings survive.
double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Takes the figures by value, so sorting does not reorder the caller's vector. The median is the
// upper middle for even counts: with 4 values, index 4/2 = 2 is the third smallest. front() and
// back() need a non-empty vector; main guards three of its calls, and spawn_ms gets one entry per
// completed run with runs at least 1.
void print_row(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  std::printf("%-34s n=%zu  min %7.1f ms  median %7.1f ms  mean %7.1f ms  max %7.1f ms\n", what, v.size(),
              v.front(), v[v.size() / 2], sum / v.size(), v.back());
}

// Returns a connected descriptor or -1, closing the socket on a failed connect. This lets the
// caller retry in a loop without leaking descriptors. A path longer than sun_path is cut short by
// snprintf.
int connect_unix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// mpv started with the URL itself; a client connects as soon as it can and waits for the duration.
double mpv_alone_ms(const std::string& url, const std::string& socket_path) {
  ::unlink(socket_path.c_str());
  // t0 is taken before the spawn, so this figure includes starting the mpv process, just as the
  // player's figure includes play().
  auto t0 = Clock::now();
  auto child = spawn_process({"mpv", "--input-ipc-server=" + socket_path, "--hwdec=no", "--vo=null", "--", url},
                             SpawnOptions{.null_output = true});
  // A failed spawn gives -1, and main leaves it out of alone_ms and the paired differences.
  if (!child) return -1;
  int fd = -1;
  // mpv creates its IPC socket only after it has started. The unlink above keeps a stale socket
  // from an earlier run from being reached, and each try sleeps 1 ms within a 10 s budget counted
  // from t0.
  while (fd < 0 && ms_since(t0) < 10000) {
    fd = connect_unix(socket_path);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double result = -1;
  if (fd >= 0) {
    // Observing duration makes mpv send property-change events. The first may carry no number
    // before the file is loaded, so the check below waits for a positive number.
    std::string cmd = "{\"command\":[\"observe_property\",1,\"duration\"]}\n";
    (void)::send(fd, cmd.data(), cmd.size(), MSG_NOSIGNAL);
    std::string buf;
    char chunk[4096];
    while (result < 0 && ms_since(t0) < 10000) {
      pollfd p{fd, POLLIN, 0};
      // The 100 ms poll timeout lets the 10 s limit be checked again even while mpv stays silent.
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      // End of stream or a read error stops waiting, and the result stays -1.
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      // The IPC messages are newline-terminated JSON, so complete lines are taken off the front
      // and a partial tail stays in buf for the next read.
      while (result < 0 && (nl = buf.find('\n')) != std::string::npos) {
        // With exceptions disabled, a malformed line parses to a discarded value, fails is_object,
        // and is skipped.
        auto v = nlohmann::json::parse(buf.substr(0, nl), nullptr, false);
        buf.erase(0, nl + 1);
        if (v.is_object() && v.value("event", "") == "property-change" && v.value("name", "") == "duration" &&
            v.contains("data") && v["data"].is_number() && v["data"].get<double>() > 0)
          result = ms_since(t0);
      }
    }
    ::close(fd);
  }
  // Ending this mpv before the player's own play keeps the two from competing for the machine. The
  // wait is bounded by 5000.
  child.value()->kill();
  child.value()->wait_exit(5000);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a peer that has gone away returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A non-numeric or non-positive argument still gives one run.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

  // The directory name carries the pid, so two benches running at once do not share files.
  std::string dir = "/tmp/quillet-bench-" + std::to_string(::getpid());
  fs::create_directories(dir + "/home");
  fs::create_directories(dir + "/run");
  // Both mpv runs inherit MPV_HOME and XDG_RUNTIME_DIR from this process. Both therefore read this
  // config: no audio output, no terminal input, quiet.
  std::ofstream(dir + "/home/mpv.conf") << "ao=null\ninput-terminal=no\nreally-quiet=yes\n";
  ::setenv("MPV_HOME", (dir + "/home").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);

  std::string clip_path = dir + "/clip.mp4";
  // Synthesizes a 30 s test clip. +faststart puts the index at the front, so the duration can be
  // known from the first bytes fetched over HTTP.
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=30 "
                    "-f lavfi -i sine=frequency=440:duration=30 -c:v mpeg4 -c:a aac -movflags +faststart "
                    "-shortest " + clip_path;
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }
  // The whole clip is held in memory, so serving it does not touch the disk during the
  // measurements.
  std::stringstream ss;
  ss << std::ifstream(clip_path, std::ios::binary).rdbuf();
  std::string clip = ss.str();

  httplib::Server server;
  // Any word in the id position matches, and the query string is not looked at.
  server.Get(R"(/Videos/(\w+)/stream)",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(clip, "video/mp4"); });
  // Binds a free port on loopback. The loop below waits until the listener is running before any
  // mpv is started.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread server_thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // These options mirror the mpv-alone command line (no hardware decoding, null video output), so
  // both sides do the same work.
  PlayerConfig config;
  config.ipc_socket = dir + "/ipc.sock";
  config.hwdec = "no";
  config.vo = "null";
  config.fullscreen = false;
  auto player = MpvPlayer::create(config);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/Videos/bench/stream?static=true&api_key=bench";

  // mpv's own lines would land among the figures.
  log::install_with(*log::Filter::parse("off"), false, ::open("/dev/null", O_WRONLY | O_CLOEXEC));

  std::vector<double> spawn_ms, duration_ms, alone_ms, pair_diff_ms;
  int misses = 0;
  // Each round runs mpv alone first and then the player, so the two figures of a pair are taken
  // under the same machine conditions.
  for (int i = 0; i < runs; ++i) {
    double alone = mpv_alone_ms(url, dir + "/alone.sock");
    if (alone >= 0) alone_ms.push_back(alone);
    auto t0 = Clock::now();
    // A player that cannot start ends the whole bench with status 1.
    if (!player->play(url, "Bench", "video", std::nullopt, std::nullopt).ok()) {
      std::fprintf(stderr, "mpv could not be started\n");
      return 1;
    }
    spawn_ms.push_back(ms_since(t0));
    bool seen = false;
    // The snapshot is polled every 0.5 ms for up to 10 s. A run that never sees a duration only
    // counts as a miss.
    while (ms_since(t0) < 10000) {
      if (player->snapshot().duration > 0) {
        seen = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (seen)
      duration_ms.push_back(ms_since(t0));
    else
      ++misses;
    // duration_ms.back() is this run's figure, pushed just above. A pair is kept only when both
    // halves produced a figure.
    if (alone >= 0 && seen) pair_diff_ms.push_back(duration_ms.back() - alone);
    // The next play must not find the old duration.
    auto pid = player->child_pid();
    // After stop, kill with signal 0 only tests whether the pid still exists, so the loop waits
    // until the old mpv is gone.
    player->stop();
    while (pid && ::kill(*pid, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::printf("player_bench: %d plays of a 320x240 clip over loopback HTTP, headless mpv\n", runs);
  print_row("play returns (mpv created)", spawn_ms);
  if (!duration_ms.empty()) print_row("play to first reported duration", duration_ms);
  if (!alone_ms.empty()) print_row("mpv alone: start to duration", alone_ms);
  if (!duration_ms.empty() && !alone_ms.empty()) {
    // print_row sorted copies, so the vectors are sorted here before their upper-middle medians
    // are taken.
    std::sort(duration_ms.begin(), duration_ms.end());
    std::sort(alone_ms.begin(), alone_ms.end());
    std::printf("median over mpv alone: %+.1f ms (goal: at most +30 ms)\n",
                duration_ms[duration_ms.size() / 2] - alone_ms[alone_ms.size() / 2]);
  }
  if (!pair_diff_ms.empty()) {
    // Each play beside the mpv-alone run just before it: less of the machine's drift.
    std::sort(pair_diff_ms.begin(), pair_diff_ms.end());
    std::printf("median of paired differences: %+.1f ms over %zu pairs\n", pair_diff_ms[pair_diff_ms.size() / 2],
                pair_diff_ms.size());
  }
  if (misses) std::printf("no duration within 10 s: %d\n", misses);

  server.stop();
  server_thread.join();
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, so cleanup problems do not change
  // the exit status.
  fs::remove_all(dir, ec);
  std::fflush(stdout);
  // _exit runs no destructors or atexit handlers and does not flush stdio, which is why stdout is
  // flushed just above.
  _exit(0);
}
