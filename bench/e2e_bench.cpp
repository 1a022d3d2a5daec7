// Whole-program figures under a private Xvfb against the sample media server with a
// 2000-film library: start to first frame and to the loaded dashboard, frames while
// idle, CPU per frame while scrolling the poster grid, resident memory afterwards,
// each memory figure beside the floor (a bare SDL2 + OpenGL window, same run); then
// five PNG bombs from a hostile server, in a process of their own.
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

#include <httplib.h>
#include <imgui.h>

#include "child.hpp"
#include "app/gui/images.hpp"
#include "app/gui/window.hpp"
#include "app/media_app.hpp"
#include "app/views/frame.hpp"
#include "config/config.hpp"
#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "jellyfin/client.hpp"
#include "player/player.hpp"
#include "support/png_bomb.hpp"
#include "support/self_stats.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quillet::NavCommand;

// The library size the run is built around: the server is asked for kGenerated more films, the
// scroll's row count is derived from it, and the final memory line names it.
constexpr size_t kFilms = 2000;
// The sample library has 9 films of its own.
constexpr size_t kGenerated = kFilms - 9;

// Milliseconds from t0 to t as a double, negative if t comes first.
double ms_since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

using quillet::bench::Child;
using quillet::bench::fake_server_path;
using quillet::bench::start_xvfb;
using quillet::testing::status_kib;
using quillet::testing::thread_count;
using quillet::testing::wait_until;

// CPU time of every thread in the process, user plus system, in ms; for example 1 s user and
// 250000 µs system give 1000 + 250 = 1250 ms.
double process_cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// Reads any CPU clock in ms; given the main thread's clock, the driver thread can measure the
// window thread's time rather than its own.
double thread_cpu_ms(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Wraps the user interface and publishes what the driver reads after each frame.
class Probe : public quillet::gui::App {
 public:
  // app_ points into frame_, so it is valid only while frame_ holds the frame.
  Probe(std::unique_ptr<quillet::MediaAppFrame> frame, Clock::time_point t0)
      : frame_(std::move(frame)), app_(&frame_->app()), t0_(t0) {}
  // Runs on the window thread once per frame, after the real frame's update; the driver thread
  // reads the atomics. first_frame_ms is set only when frames is still 0, loaded_ms and rows only
  // at the first frame where loading is false, and frames is bumped last, so a reader seeing
  // frames > 0 also sees first_frame_ms.
  void update() override {
    frame_->update();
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
  // Written by update() and read by the driver thread; -1 means not reached yet.
  std::atomic<uint64_t> frames{0};
  std::atomic<double> first_frame_ms{-1}, loaded_ms{-1}, last_frame_ms{-1};
  std::atomic<size_t> selected{0}, columns{0}, films{0}, rows{0};

 private:
  std::unique_ptr<quillet::MediaAppFrame> frame_;
  quillet::MediaApp* app_;
  Clock::time_point t0_;
};

// Waits until no frame has been drawn for `quiet`; false when frames keep coming past `limit`.
bool wait_quiet(Probe& probe, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  // Polls every 10 ms and restarts the quiet timer on any new frame; with quiet 500 ms and frames
  // stopping at 1 s it returns true at about 1.5 s. The limit is checked first, so a limit shorter
  // than quiet can never return true.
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

// --- Memory beside the floor, and the PNG bombs ---

std::string sibling_path(const char* name) { return (quillet::bench::self_dir() / name).string(); }

// The floor: a bare SDL2 + OpenGL 3.3 window of the program's size under the same display.
struct Floor {
  // -1 until the floor window reports; the figures are KiB divided by 1024.
  double rss_mib = -1;
  double hwm_mib = -1;
  double anon_mib = -1;  // of the resident: heap, stacks and other private memory
};

// Runs floor_window as a child and reads its first stdout line "rss hwm anon" in KiB; if fewer
// than three numbers parse, the fields stay -1 and every difference from the floor is off by that.
Floor measure_floor() {
  Floor f;
  Child floor_window;
  if (floor_window.start({sibling_path("floor_window"), "1280", "720"}, false)) {
    long rss = 0, hwm = 0, anon = 0;
    if (std::sscanf(floor_window.first_line.c_str(), "%ld %ld %ld", &rss, &hwm, &anon) == 3) {
      f.rss_mib = rss / 1024.0;
      f.hwm_mib = hwm / 1024.0;
      f.anon_mib = anon / 1024.0;
    }
  }
  // Reaps the child, which normally has already printed and exited.
  floor_window.stop();
  return f;
}

void print_floor(const Floor& f) {
  std::printf("floor (bare SDL2 + OpenGL 3.3 window): %8.1f MiB resident (peak %.1f MiB)\n", f.rss_mib, f.hwm_mib);
}

void print_beside_floor(const char* what, double mib, const Floor& f, double goal) {
  std::printf("%-38s %8.1f MiB = floor %+.1f MiB (goal floor + %.0f)\n", what, mib, mib - f.rss_mib, goal);
}

// Five images spaced 240 px apart from x = 20, so the last spans 980 to 1194, inside the 1280 px
// window.
constexpr int kBombs = 5;
constexpr uint32_t kBombSide = 8000;

// Child mode: a window that paints five poster-sized bombs from a local server until
// each has an answer. Prints "failed-count peak-KiB seconds".
int run_bombs() {
  // One encoded body is built once and served for every /bomb/<digits>.png, so each index is its
  // own URL with the same bytes.
  const std::string bomb = quillet::testing::png_bomb(kBombSide, kBombSide);
  httplib::Server server;
  server.Get(R"(/bomb/(\d+)\.png)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(bomb, "image/png");
  });
  // Binds a free loopback port, then serves on its own thread; the spin below keeps the window
  // from asking before the server listens.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(2ms);

  // Each frame paints all five and counts Failed and Pending; once none is pending it records
  // seconds and VmRSS with the window open and closes it. Until then it asks for a repaint in 0.05
  // s and closes after 60 s, leaving seconds at -1.
  struct BombApp : quillet::gui::App {
    std::string base;
    int failed = 0;
    bool done = false;
    Clock::time_point start = Clock::now();
    double seconds = -1;
    long rss_kib = 0;  // with the window still open
    void update() override {
      ImDrawList* dl = ImGui::GetBackgroundDrawList();
      int f = 0, pending = 0;
      for (int i = 0; i < kBombs; ++i) {
        const float x = 20.0f + 240.0f * i;
        auto st = quillet::gui::paint_image(dl, base + std::to_string(i) + ".png", {x, 40}, {x + 214, 361}, 6.0f);
        f += st == quillet::gui::ImageState::Failed;
        pending += st == quillet::gui::ImageState::Pending;
      }
      failed = f;
      if (pending == 0 && !done) {
        done = true;
        seconds = ms_since(start, Clock::now()) / 1e3;
        rss_kib = status_kib("VmRSS:");
        quillet::gui::close_window();
      } else if (!done) {
        quillet::gui::request_repaint_after(0.05);
        if (ms_since(start, Clock::now()) > 60000) quillet::gui::close_window();
      }
    }
  };
  // Stays null if the factory never ran; the printout then falls back to -1 in the fields that
  // need it.
  BombApp* app = nullptr;
  quillet::gui::WindowOptions options;
  options.title = "bombs";
  quillet::Status st = quillet::gui::run_window(options, [&](const quillet::gui::CreationContext&) {
    auto a = std::make_unique<BombApp>();
    a->base = "http://127.0.0.1:" + std::to_string(port) + "/bomb/";
    app = a.get();
    return std::unique_ptr<quillet::gui::App>(std::move(a));
  });
  // Printed order is failed, peak KiB, seconds, body bytes, resident KiB; bombs_beside_floor
  // parses it in the same order from the child's first line.
  std::printf("%d %ld %.2f %zu %ld\n", st.ok() && app != nullptr ? app->failed : -1, status_kib("VmHWM:"),
              app != nullptr ? app->seconds : -1.0, bomb.size(), app != nullptr ? app->rss_kib : -1L);
  std::fflush(stdout);
  server.stop();
  listener.join();
  // Leaves without destructors once the line is flushed; the parent reads only that line.
  _exit(0);
}

// Runs this same binary with --bombs, so the bombs' peak memory is a VmHWM of its own and not
// mixed into the main run's peak; fields that fail to parse keep their defaults.
void bombs_beside_floor(const Floor& floor) {
  Child child;
  if (!child.start({sibling_path("e2e_bench"), "--bombs"}, false)) {
    std::printf("PNG bombs: the child run failed\n");
    return;
  }
  int failed = -1;
  long hwm = 0;
  double seconds = -1;
  size_t bytes = 0;
  long rss = 0;
  std::sscanf(child.first_line.c_str(), "%d %ld %lf %zu %ld", &failed, &hwm, &seconds, &bytes, &rss);
  child.stop();
  // bytes / 1024 gives the KB figure, truncated.
  std::printf("PNG bombs: %d of %u x %u (%zu KB each), %d shown as failed in %.2f s\n", kBombs, kBombSide, kBombSide,
              bytes / 1024, failed, seconds);
  // The goal of 150 MiB above the floor is printed, not checked.
  print_beside_floor("peak with the bombs:", hwm / 1024.0, floor, 150);
  std::printf("  (the same window shell and fonts without the app, bombs answered: %.1f MiB resident)\n", rss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before anything starts, so the child never launches Xvfb or the server.
  if (argc > 1 && std::strcmp(argv[1], "--bombs") == 0) return run_bombs();
  const std::string server_bin = fake_server_path();
  if (!std::filesystem::exists(server_bin)) {
    std::fprintf(stderr, "e2e_bench: %s is missing (build with BUILD_TESTING=ON)\n", server_bin.c_str());
    return 1;
  }
  Child xvfb;
  if (!start_xvfb(xvfb)) {
    std::fprintf(stderr, "e2e_bench: Xvfb did not start\n");
    return 1;
  }
  Child server;
  if (!server.start({server_bin, "--movies", std::to_string(kGenerated)}, false)) {
    std::fprintf(stderr, "e2e_bench: the fake media server did not start\n");
    return 1;
  }
  // Xvfb's first line is the display number; ":" makes it a DISPLAY value, and the Wayland
  // variables go so the window opens on this server. SIGPIPE is ignored so a write to a closed
  // socket fails instead of ending the process.
  const std::string display = ":" + xvfb.first_line;
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("WAYLAND_SOCKET");
  signal(SIGPIPE, SIG_IGN);
  // Measured before the app starts, under the same display.
  const Floor floor = measure_floor();

  // From here on as the program starts: runtime, configuration, components, window.
  const auto t0 = Clock::now();
  quillet::runtime::init();
  quillet::AppConfig config;
  // The server's first line is the URL it serves on.
  config.jellyfin.server_url = server.first_line;
  config.jellyfin.username = "demo";
  config.player.fullscreen = false;
  config.kodi_rpc.enabled = false;
  quillet::PlayerHandle player = quillet::MpvPlayer::create(config.player);
  auto [nav_tx, nav_rx] = quillet::make_channel<NavCommand>();
  quillet::JellyfinClient client(config.jellyfin);

  // Taken on the main thread, which later runs run_window, so this clock counts the window
  // thread's CPU.
  clockid_t main_clock{};
  pthread_getcpuclockid(pthread_self(), &main_clock);
  // Set by the window factory on the main thread, read by the driver.
  std::atomic<Probe*> probe{nullptr};
  // Written only by the driver and read by main after join; the first failure kept wins.
  std::string failure;

  // Steers the app through nav_tx and reads the probe; every way out ends in close_window, so
  // run_window returns and join completes. Failures after the first frame are recorded but the run
  // goes on.
  std::thread driver([&] {
    auto fail = [&](const std::string& what) {
      if (failure.empty()) failure = what;
    };
    if (!wait_until([&] { return probe.load() != nullptr && probe.load()->frames > 0; }, 30s, 2ms)) {
      fail("no first frame");
      quillet::gui::close_window();
      return;
    }
    Probe& p = *probe.load();
    if (!wait_until([&] { return p.loaded_ms >= 0; }, 60s, 2ms)) fail("the library did not load");
    if (!wait_quiet(p, 500ms, 30s)) fail("the dashboard never went idle");
    // Time of the last frame drawn before the 500 ms of quiet, so the quiet wait is not counted.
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
    print_floor(floor);
    print_beside_floor("resident, dashboard idle 10 s:", status_kib("VmRSS:") / 1024.0, floor, 40);
    // The rest of the resident is file pages of the libraries: shared, and dropped by the kernel when short.
    const double anon = status_kib("RssAnon:") / 1024.0;
    std::printf("  of it anonymous (heap, stacks):      %8.1f MiB = floor %+.1f MiB\n", anon, anon - floor.anon_mib);

    // To the film grid: sidebar, two sections down, back into the content.
    for (NavCommand c : {NavCommand::Left, NavCommand::Down, NavCommand::Down, NavCommand::Right}) {
      nav_tx.send(c);
      std::this_thread::sleep_for(50ms);
    }
    wait_quiet(p, 500ms, 30s);
    // At least one column so the division cannot be by zero; rows is the ceiling, e.g. 7 columns
    // give (2000 + 6) / 7 = 286 rows.
    const size_t columns = std::max<size_t>(1, p.columns);
    const size_t rows = (kFilms + columns - 1) / columns;

    // Scroll down row by row at about 30 rows a second (a held key), one command per frame.
    before = p.frames;
    cpu_before = process_cpu_ms();
    double main_before = thread_cpu_ms(main_clock);
    auto start = Clock::now();
    // rows - 1 Downs take the selection from the first row to the last. Each waits up to 1 s for a
    // new frame, then sleeps until a fixed 33 ms schedule; a slow frame makes the next send
    // immediate. 286 rows take about 285 × 33 ms ≈ 9.4 s.
    for (size_t r = 0; r + 1 < rows; ++r) {
      uint64_t f = p.frames;
      nav_tx.send(NavCommand::Down);
      wait_until([&] { return p.frames > f; }, 1s, 2ms);
      std::this_thread::sleep_until(start + std::chrono::milliseconds(33 * (r + 1)));
    }
    const double scroll_s = ms_since(start, Clock::now()) / 1e3;
    const uint64_t frames = p.frames - before;
    const double cpu = process_cpu_ms() - cpu_before;
    const double main_cpu = thread_cpu_ms(main_clock) - main_before;
    std::printf("scroll: %zu rows of %zu posters in %.1f s, %llu frames, last selected %zu\n", rows - 1,
                columns, scroll_s, static_cast<unsigned long long>(frames), p.selected.load());
    // Skipped when no frame was drawn, to avoid dividing by zero.
    if (frames > 0) {
      std::printf("CPU per frame while scrolling:         %8.2f ms process, %.2f ms main thread\n",
                  cpu / frames, main_cpu / frames);
    }
    std::printf("CPU for the whole scroll:              %8.2f s process, %.2f s main thread\n", cpu / 1e3,
                main_cpu / 1e3);
    if (!wait_quiet(p, 1000ms, 120s)) fail("the grid never went idle after scrolling");
    std::this_thread::sleep_for(2s);  // late downloads of rows scrolled past
    std::printf("resident memory after all %zu posters: %8.1f MiB (peak %.1f MiB)\n", kFilms,
                status_kib("VmRSS:") / 1024.0, status_kib("VmHWM:") / 1024.0);
    // VmHWM is the process's peak, so it includes everything since start.
    print_beside_floor("peak, browsing all posters:", status_kib("VmHWM:") / 1024.0, floor, 100);

    before = p.frames;
    cpu_before = process_cpu_ms();
    std::this_thread::sleep_for(10s);
    std::printf("frames drawn in 10 idle s (grid end):  %8llu  (process CPU %.1f ms)\n",
                static_cast<unsigned long long>(p.frames - before), process_cpu_ms() - cpu_before);
    std::printf("resident after 10 idle s (grid end):   %8.1f MiB, %zu threads\n", status_kib("VmRSS:") / 1024.0,
                thread_count());
    // Ends run_window on the main thread.
    quillet::gui::close_window();
  });

  quillet::gui::WindowOptions options;
  options.title = "Jellyfin BRENU Quillet";
  options.fullscreen = false;
  // Blocks the main thread until close_window; the factory builds the frame with nav_rx and wraps
  // it in the Probe the driver waits for.
  quillet::Status st = quillet::gui::run_window(options, [&](const quillet::gui::CreationContext&) {
    auto app = quillet::MediaAppFrame::create(config, client, player, std::move(nav_rx));
    auto p = std::make_unique<Probe>(std::move(app), t0);
    probe = p.get();
    return std::unique_ptr<quillet::gui::App>(std::move(p));
  });
  driver.join();
  if (!st.ok()) std::fprintf(stderr, "e2e_bench: window: %s\n", st.error().message().c_str());
  if (!failure.empty()) std::fprintf(stderr, "e2e_bench: %s\n", failure.c_str());
  std::fflush(stdout);
  // --no-bombs: for a tree whose loader would decode them whole (gigabytes).
  const bool bombs = !(argc > 1 && std::strcmp(argv[1], "--no-bombs") == 0);
  // Only after a clean main run, since the figure is read against the same floor.
  if (bombs && st.ok() && failure.empty()) bombs_beside_floor(floor);
  std::fflush(stdout);
  // Image downloads and runtime tasks may still run: leave without destructors, as the program does.
  server.stop();
  xvfb.stop();
  _exit(st.ok() && failure.empty() ? 0 : 1);
}
