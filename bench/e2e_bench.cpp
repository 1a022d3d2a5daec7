// Whole-program figures under a private Xvfb against the sample media server with a
// 2000-film library: start to first frame and to the loaded dashboard, frames while
// idle, CPU per frame while scrolling the poster grid, resident memory afterwards.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/gui/window.hpp"
#include "app/media_app.hpp"
#include "config/config.hpp"
#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "jellyfin/client.hpp"
#include "player/player.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quillet::NavCommand;

constexpr size_t kFilms = 2000;
// The sample library has 9 films of its own.
constexpr size_t kGenerated = kFilms - 9;

double ms_since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

// A child whose standard output is read for its first line (Xvfb -displayfd, the server's URL).
struct Child {
  pid_t pid = -1;
  std::string first_line;

  bool start(std::vector<std::string> args, bool line_on_fd3) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    if (line_on_fd3) args.insert(args.begin() + 1, {"-displayfd", "3"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 2);
      ::dup2(fds[1], line_on_fd3 ? 3 : 1);
      if (line_on_fd3) ::dup2(null_fd, 1);
      ::execvp(argv[0], argv.data());
      _exit(127);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 60000) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      first_line += c;
    }
    ::close(fds[0]);
    return pid > 0 && !first_line.empty();
  }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st;
      ::waitpid(pid, &st, 0);
      pid = -1;
    }
  }
  ~Child() { stop(); }
};

double process_cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

double thread_cpu_ms(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// Wraps the user interface and publishes what the driver reads after each frame.
class Probe : public quillet::gui::App {
 public:
  Probe(std::unique_ptr<quillet::MediaApp> app, Clock::time_point t0) : app_(std::move(app)), t0_(t0) {}
  void update() override {
    app_->update();
    auto now = Clock::now();
    if (frames == 0) first_frame_ms = ms_since(t0_, now);
    if (!app_->state().loading && loaded_ms < 0) {
      loaded_ms = ms_since(t0_, now);
      rows = app_->dashboard_rows().size();
    }
    last_frame_ms = ms_since(t0_, now);
    selected = app_->state().selected;
    columns = app_->grid_layout().columns;
    films = app_->state().library.movies.size();
    ++frames;
  }
  std::atomic<uint64_t> frames{0};
  std::atomic<double> first_frame_ms{-1}, loaded_ms{-1}, last_frame_ms{-1};
  std::atomic<size_t> selected{0}, columns{0}, films{0}, rows{0};

 private:
  std::unique_ptr<quillet::MediaApp> app_;
  Clock::time_point t0_;
};

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

// Waits until no frame has been drawn for `quiet`; false when frames keep coming past `limit`.
bool wait_quiet(Probe& probe, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  uint64_t last = probe.frames;
  auto since = Clock::now();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(10ms);
    uint64_t now = probe.frames;
    if (now != last) {
      last = now;
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return true;
    }
  }
  return false;
}

std::string fake_server_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "tests/fake_server/fake_jellyfin").string();
}

}  // namespace

int main() {
  const std::string server_bin = fake_server_path();
  if (!std::filesystem::exists(server_bin)) {
    std::fprintf(stderr, "e2e_bench: %s is missing (build with BUILD_TESTING=ON)\n", server_bin.c_str());
    return 1;
  }
  Child xvfb;
  if (!xvfb.start({"Xvfb", "-screen", "0", "1280x720x24", "-nolisten", "tcp"}, true)) {
    std::fprintf(stderr, "e2e_bench: Xvfb did not start\n");
    return 1;
  }
  Child server;
  if (!server.start({server_bin, "--movies", std::to_string(kGenerated)}, false)) {
    std::fprintf(stderr, "e2e_bench: the fake media server did not start\n");
    return 1;
  }
  const std::string display = ":" + xvfb.first_line;
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("WAYLAND_SOCKET");
  signal(SIGPIPE, SIG_IGN);

  // From here on as the program starts: runtime, configuration, components, window.
  const auto t0 = Clock::now();
  quillet::runtime::init();
  quillet::AppConfig config;
  config.jellyfin.server_url = server.first_line;
  config.jellyfin.username = "demo";
  config.player.fullscreen = false;
  config.kodi_rpc.enabled = false;
  quillet::PlayerHandle player = quillet::MpvPlayer::create(config.player);
  auto [nav_tx, nav_rx] = quillet::make_channel<NavCommand>();
  quillet::JellyfinClient client(config.jellyfin);

  clockid_t main_clock{};
  pthread_getcpuclockid(pthread_self(), &main_clock);
  std::atomic<Probe*> probe{nullptr};
  std::string failure;

  std::thread driver([&] {
    auto fail = [&](const std::string& what) {
      if (failure.empty()) failure = what;
    };
    if (!wait_for([&] { return probe.load() != nullptr && probe.load()->frames > 0; }, 30s)) {
      fail("no first frame");
      quillet::gui::close_window();
      return;
    }
    Probe& p = *probe.load();
    if (!wait_for([&] { return p.loaded_ms >= 0; }, 60s)) fail("the library did not load");
    if (!wait_quiet(p, 500ms, 30s)) fail("the dashboard never went idle");
    const double settled_ms = p.last_frame_ms;
    std::printf("library: %zu films, %zu dashboard rows\n", p.films.load(), p.rows.load());
    std::printf("start -> first frame:                 %8.1f ms\n", p.first_frame_ms.load());
    std::printf("start -> dashboard loaded (lists):     %8.1f ms\n", p.loaded_ms.load());
    std::printf("start -> dashboard settled (images):   %8.1f ms\n", settled_ms);

    uint64_t before = p.frames;
    double cpu_before = process_cpu_ms();
    std::this_thread::sleep_for(10s);
    std::printf("frames drawn in 10 idle s (dashboard): %8llu  (process CPU %.1f ms)\n",
                static_cast<unsigned long long>(p.frames - before), process_cpu_ms() - cpu_before);

    // To the film grid: sidebar, two sections down, back into the content.
    for (NavCommand c : {NavCommand::Left, NavCommand::Down, NavCommand::Down, NavCommand::Right}) {
      nav_tx.send(c);
      std::this_thread::sleep_for(50ms);
    }
    wait_quiet(p, 500ms, 30s);
    const size_t columns = std::max<size_t>(1, p.columns);
    const size_t rows = (kFilms + columns - 1) / columns;

    // Scroll down row by row at about 30 rows a second (a held key), one command per frame.
    before = p.frames;
    cpu_before = process_cpu_ms();
    double main_before = thread_cpu_ms(main_clock);
    auto start = Clock::now();
    for (size_t r = 0; r + 1 < rows; ++r) {
      uint64_t f = p.frames;
      nav_tx.send(NavCommand::Down);
      wait_for([&] { return p.frames > f; }, 1s);
      std::this_thread::sleep_until(start + std::chrono::milliseconds(33 * (r + 1)));
    }
    const double scroll_s = ms_since(start, Clock::now()) / 1e3;
    const uint64_t frames = p.frames - before;
    const double cpu = process_cpu_ms() - cpu_before;
    const double main_cpu = thread_cpu_ms(main_clock) - main_before;
    std::printf("scroll: %zu rows of %zu posters in %.1f s, %llu frames, last selected %zu\n", rows - 1,
                columns, scroll_s, static_cast<unsigned long long>(frames), p.selected.load());
    if (frames > 0) {
      std::printf("CPU per frame while scrolling:         %8.2f ms process, %.2f ms main thread\n",
                  cpu / frames, main_cpu / frames);
    }
    if (!wait_quiet(p, 1000ms, 120s)) fail("the grid never went idle after scrolling");
    std::this_thread::sleep_for(2s);  // late downloads of rows scrolled past
    std::printf("resident memory after all %zu posters: %8.1f MiB (peak %.1f MiB)\n", kFilms,
                status_kib("VmRSS:") / 1024.0, status_kib("VmHWM:") / 1024.0);

    before = p.frames;
    cpu_before = process_cpu_ms();
    std::this_thread::sleep_for(10s);
    std::printf("frames drawn in 10 idle s (grid end):  %8llu  (process CPU %.1f ms)\n",
                static_cast<unsigned long long>(p.frames - before), process_cpu_ms() - cpu_before);
    quillet::gui::close_window();
  });

  quillet::gui::WindowOptions options;
  options.title = "Jellyfin BRENU Quillet";
  options.fullscreen = false;
  quillet::Status st = quillet::gui::run_window(options, [&](const quillet::gui::CreationContext&) {
    auto app = quillet::MediaApp::create(config, client, player, std::move(nav_rx));
    auto p = std::make_unique<Probe>(std::move(app), t0);
    probe = p.get();
    return std::unique_ptr<quillet::gui::App>(std::move(p));
  });
  driver.join();
  if (!st.ok()) std::fprintf(stderr, "e2e_bench: window: %s\n", st.error().message().c_str());
  if (!failure.empty()) std::fprintf(stderr, "e2e_bench: %s\n", failure.c_str());
  std::fflush(stdout);
  // Image downloads and runtime tasks may still run: leave without destructors, as the program does.
  server.stop();
  xvfb.stop();
  _exit(st.ok() && failure.empty() ? 0 : 1);
}
