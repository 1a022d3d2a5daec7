// Start-up of the built program: missing configuration, missing display, and the
// window under a private X server (title, size, full screen, window id, closing).
#include <gtest/gtest.h>

// Before Xlib, whose macros (Success, Status) clash with them.
#include <httplib.h>

#include "support/fake_jellyfin.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_mpv.hpp"
#include "support/launch.hpp"
#include "support/ports.hpp"
#include "support/proc.hpp"
#include "support/wait.hpp"
#include "support/x_errors.hpp"
#include "support/xvfb.hpp"
#include "zeroconf/fake_avahi.hpp"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;
using testing::free_tcp_port;
using testing::wait_until;

const char* kProgram = QUILLET_BINARY_DIR "/src/quillet";
const char* kTitle = "Jellyfin BRENU Quillet";
const std::string kTs = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";

// The program as a child process in its own working directory and environment.
class Program {
 public:
  Program(const std::string& cwd, const Env& env) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = testing::launch({kProgram}, cwd, env, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
  }
  ~Program() {
    kill();
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  // The exit status once the program has ended by itself, nullopt after the timeout.
  std::optional<int> wait_exit(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        drain();
        if (WIFEXITED(st)) status_ = WEXITSTATUS(st);
        else status_ = 128 + WTERMSIG(st);
        break;
      }
      drain();
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

  // Waits until standard output holds `needle`.
  bool wait_stdout(const std::string& needle, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      drain();
      if (out_.find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }

  const std::string& out() {
    drain();
    return out_;
  }
  const std::string& err() {
    drain();
    return err_;
  }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

 private:
  void drain() {
    read_all(out_fd_, out_);
    read_all(err_fd_, err_);
  }
  static void read_all(int fd, std::string& into) {
    if (fd < 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(n));
  }

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  std::optional<int> status_;
};

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) nl = s.size();
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// The X server side: find the program's window by its title and read it back.
class XClient {
 public:
  explicit XClient(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    testing::ignore_x_errors();
  }
  ~XClient() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  std::optional<Window> find(const std::string& title, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      Window root_ret, parent;
      Window* children = nullptr;
      unsigned n = 0;
      if (XQueryTree(d_, DefaultRootWindow(d_), &root_ret, &parent, &children, &n)) {
        std::optional<Window> hit;
        for (unsigned i = 0; i < n && !hit; ++i) {
          char* name = nullptr;
          if (XFetchName(d_, children[i], &name) && name) {
            XWindowAttributes a;
            if (title == name && XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable)
              hit = children[i];
            XFree(name);
          }
        }
        if (children) XFree(children);
        if (hit) return hit;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  std::pair<int, int> size(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    return {a.width, a.height};
  }

  std::string wm_class(Window w) {
    XClassHint hint{};
    std::string out;
    if (XGetClassHint(d_, w, &hint)) {
      out = hint.res_class ? hint.res_class : "";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    return out;
  }

  bool has_state(Window w, const char* state) {
    Atom prop = XInternAtom(d_, "_NET_WM_STATE", False);
    Atom wanted = XInternAtom(d_, state, False);
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d_, w, prop, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
        data) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < n; ++i) found = found || atoms[i] == wanted;
      XFree(data);
    }
    return found;
  }

  // What a window manager sends when the user closes the window.
  void request_close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &ev);
    XFlush(d_);
  }

 private:
  Display* d_;
};

// A screen larger than the window, so that full screen and 1280 x 720 differ.
constexpr int kScreenW = 1600, kScreenH = 900;

// The program's window once mapped (30 s at most); a failure with its output when none.
void find_window(XClient& x, Program& p, Window& w) {
  ASSERT_TRUE(x.ok());
  auto found = x.find(kTitle, 30000);
  ASSERT_TRUE(found.has_value()) << "no window; stdout:\n" << p.out() << "stderr:\n" << p.err();
  w = *found;
}

// A scratch tree: the program runs in <root>/work, so "../" is <root>.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::temp_path("startup");
    fs::create_directories(root_ + "/work");
    fs::create_directories(root_ + "/run");
    ::chmod((root_ + "/run").c_str(), 0700);
  }
  void TearDown() override {
    x_.reset();
    program_.reset();
    xvfb_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Starts the program under a private X server, full screen or not: program_,
  // x_ and window_ once its window is mapped.
  void show(bool fullscreen) {
    xvfb_ = std::make_unique<testing::Xvfb>(kScreenW, kScreenH);
    ASSERT_TRUE(xvfb_->ok());
    write_config(fullscreen);
    program_ = std::make_unique<Program>(work(), x11_env(*xvfb_));
    x_ = std::make_unique<XClient>(xvfb_->display());
    ASSERT_NO_FATAL_FAILURE(find_window(*x_, *program_, window_));
  }

  Env base_env() const {
    return {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"HOME", root_},
            {"XDG_RUNTIME_DIR", root_ + "/run"},
            {"NO_COLOR", "1"}};
  }
  // The base environment with the private X server's display.
  Env x11_env(const testing::Xvfb& xvfb) const {
    Env env = base_env();
    env["DISPLAY"] = xvfb.display();
    return env;
  }
  std::string work() const { return root_ + "/work"; }
  void write_config(bool fullscreen) {
    std::ofstream(work() + "/config.yaml")
        << "jellyfin:\n  server_url: http://127.0.0.1:9\n  username: test\n"
        << "player:\n  fullscreen: " << (fullscreen ? "true" : "false") << "\n"
        << "  ipc_socket: " << root_ << "/mpv.sock\n"
        << "kodi_rpc:\n  enabled: false\n";
  }

  std::string root_;
  std::unique_ptr<testing::Xvfb> xvfb_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<XClient> x_;
  Window window_ = 0;
};

bool etc_config_exists() {
  struct stat st{};
  return ::stat("/etc/quillet/config.yaml", &st) == 0;
}

TEST_F(Startup, NoConfigurationAnywhere) {
  if (etc_config_exists()) GTEST_SKIP() << "/etc/quillet/config.yaml exists on this machine";
  Program p(work(), base_env());
  ASSERT_EQ(p.wait_exit(20000), 1);
  EXPECT_EQ(p.err(), "Error: \"No config.yaml found in search paths\"\n");
  auto lines = split_lines(p.out());
  ASSERT_EQ(lines.size(), 1u) << p.out();
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kTs + R"(  INFO quillet: Starting Jellyfin BRENU Quillet \(C\+\+\)\.\.\.)")))
      << lines[0];
}

// The log variable and NO_COLOR as the program reads them.
TEST_F(Startup, LogEnvironment) {
  if (etc_config_exists()) GTEST_SKIP() << "/etc/quillet/config.yaml exists on this machine";
  struct Case {
    const char* name;
    std::optional<std::string> no_color, filter;
    bool start_line, coloured;
  };
  const std::vector<Case> cases = {
      {"colour by default, into a pipe", std::nullopt, std::nullopt, true, true},
      {"empty NO_COLOR keeps colour", "", std::nullopt, true, true},
      {"NO_COLOR set", "1", std::nullopt, true, false},
      {"filter error", "1", "error", false, false},
      {"filter only config", "1", "quillet::config=trace", false, false},
      {"unparsable filter means info", "1", "quillet=loud", true, false},
      {"empty filter means info", "1", "", true, false},
  };
  for (const auto& c : cases) {
    Env env = base_env();
    env.erase("NO_COLOR");
    if (c.no_color) env["NO_COLOR"] = *c.no_color;
    if (c.filter) env["QUILLET_LOG"] = *c.filter;
    Program p(work(), env);
    ASSERT_EQ(p.wait_exit(20000), 1) << c.name;
    EXPECT_EQ(p.out().find("Starting Jellyfin BRENU Quillet") != std::string::npos, c.start_line) << c.name;
    EXPECT_EQ(p.out().find("\x1b[") != std::string::npos, c.coloured) << c.name << ": " << p.out();
    EXPECT_EQ(p.err(), "Error: \"No config.yaml found in search paths\"\n") << c.name;
  }
}

TEST_F(Startup, DiagnosticFormOfAFileError) {
  fs::create_directory(work() + "/config.yaml");
  Program p(work(), base_env());
  ASSERT_EQ(p.wait_exit(20000), 1);
  EXPECT_EQ(p.err(), "Error: IoError { errno: 21, kind: IsADirectory, message: \"Is a directory\" }\n");
  EXPECT_EQ(split_lines(p.out()).size(), 1u) << p.out();
}

// A FIFO as configuration would block start-up for ever, a link to /dev/zero
// would read until memory runs out: both end at once with the reading error.
TEST_F(Startup, AConfigurationThatIsNotAFileEndsAtOnce) {
  struct Case {
    const char* name;
    std::function<int()> make;
  };
  const std::string path = work() + "/config.yaml";
  const std::vector<Case> cases = {
      {"FIFO", [&] { return ::mkfifo(path.c_str(), 0600); }},
      {"link to /dev/zero", [&] { return ::symlink("/dev/zero", path.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    ASSERT_EQ(c.make(), 0);
    Program p(work(), base_env());
    EXPECT_EQ(p.wait_exit(2000), 1) << "no end within 2 s";
    EXPECT_EQ(p.err(),
              "Error: IoError { kind: InvalidInput, message: \"config.yaml is not a regular file\" }\n");
    EXPECT_EQ(split_lines(p.out()).size(), 1u) << p.out();
  }
}

TEST_F(Startup, NoDisplay) {
  write_config(false);
  Program p(work(), base_env());
  ASSERT_EQ(p.wait_exit(20000), 1);
  const std::string err = p.err();
  EXPECT_EQ(err.rfind("Error: \"GUI runtime error: ", 0), 0u) << err;
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err.substr(err.size() - 2), "\"\n") << err;
  EXPECT_EQ(count_of(err, "\n"), 1u) << err;
  EXPECT_NE(p.out().find("INFO quillet::config: Loaded config from config.yaml"), std::string::npos) << p.out();
  EXPECT_EQ(p.out().find("Registered window handle"), std::string::npos) << p.out();
}

TEST_F(Startup, WindowedUnderX11) {
  ASSERT_NO_FATAL_FAILURE(show(false));
  Program& p = *program_;
  XClient& x = *x_;
  const Window w = window_;
  EXPECT_EQ(x.size(w), std::make_pair(1280, 720));
  EXPECT_FALSE(x.has_state(w, "_NET_WM_STATE_FULLSCREEN"));
  EXPECT_EQ(x.wm_class(w), kTitle);

  const std::string registered =
      "INFO quillet::player: Registered window handle for MPV embedding: " + std::to_string(w) + "\n";
  EXPECT_TRUE(p.wait_stdout(registered, 10000)) << p.out();

  // Closing the window ends the program with status 0.
  x.request_close(w);
  auto status = p.wait_exit(15000);
  ASSERT_TRUE(status.has_value()) << "still running after the close request";
  EXPECT_EQ(*status, 0) << p.err();
  EXPECT_EQ(count_of(p.out(), "Registered window handle"), 1u) << p.out();
  EXPECT_EQ(p.err(), "");
}

TEST_F(Startup, FullScreenUnderX11) {
  ASSERT_NO_FATAL_FAILURE(show(true));
  Program& p = *program_;
  // No window manager runs here: the window must cover the screen by itself.
  EXPECT_EQ(x_->size(window_), std::make_pair(kScreenW, kScreenH));
  EXPECT_TRUE(p.wait_stdout("Registered window handle for MPV embedding: " + std::to_string(window_), 10000))
      << p.out();
  // Give a second registration the chance to show up before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count_of(p.out(), "Registered window handle"), 1u) << p.out();
  EXPECT_TRUE(p.running());
  p.kill();
}

// A Wayland variable that leads nowhere fails; SDL must not fall back to X11.
TEST_F(Startup, UnreachableWaylandDoesNotFallBack) {
  testing::Xvfb xvfb(kScreenW, kScreenH);
  ASSERT_TRUE(xvfb.ok());
  write_config(false);
  Env env = x11_env(xvfb);
  env["WAYLAND_DISPLAY"] = "quillet-test-no-such-compositor";
  env["SDL_VIDEODRIVER"] = "x11";
  Program p(work(), env);
  auto status = p.wait_exit(20000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(p.err().rfind("Error: \"GUI runtime error: ", 0), 0u) << p.err();
  EXPECT_EQ(p.out().find("Registered window handle"), std::string::npos) << p.out();
}

// ---- the end of the program: no child outlives it ----

// The program with its remote-control services (the announcement by a fake
// avahi that keeps running) and real headless mpv playing a looping clip.
class Ending : public Startup {
 protected:
  void TearDown() override {
    // Whatever a failing case left behind.
    for (pid_t pid : started_)
      if (testing::proc_alive(pid)) ::kill(pid, SIGKILL);
    Startup::TearDown();
  }

  Env env(const std::string& avahi_bin, const std::string& display) {
    fs::create_directories(root_ + "/mpv");
    fs::remove(root_ + "/mpv.sock");  // an earlier run's
    std::ofstream(root_ + "/mpv/mpv.conf") << "ao=null\nloop-file=inf\ninput-terminal=no\nreally-quiet=yes\n";
    http_port_ = free_tcp_port();
    std::ofstream(work() + "/config.yaml")
        << "jellyfin:\n  server_url: http://127.0.0.1:9\n  username: test\n"
        << "player:\n  fullscreen: false\n  vo: \"null\"\n  hwdec: \"no\"\n"
        << "  ipc_socket: " << root_ << "/mpv.sock\n"
        << "kodi_rpc:\n  enabled: true\n  http_port: " << http_port_ << "\n";
    Env e = base_env();
    e["PATH"] = avahi_bin + ":" + e["PATH"];
    e["MPV_HOME"] = root_ + "/mpv";
    if (!display.empty()) e["DISPLAY"] = display;
    return e;
  }

  // Both announcements running (past their exec) and mpv started by the remote.
  void start_children(Program& p, const testing::FakeAvahi& avahi) {
    auto calls = avahi.calls(2, 20000);
    ASSERT_EQ(calls.size(), 2u) << p.out();
    for (const auto& c : calls) {
      track(c.pid);
      // Past its exec: the trap of the stubborn one is set.
      ASSERT_TRUE(wait_until([&] {
        auto a = testing::proc_cmdline(c.pid);
        return !a.empty() && a[0] == avahi.bin_dir() + "/announcing";
      }, std::chrono::seconds(10)));
    }
    const std::string clip = testing::FakeJellyfin::video_clip_path();
    ASSERT_FALSE(clip.empty()) << "no clip (ffmpeg)";
    httplib::Client rpc("127.0.0.1", http_port_);
    // Each try bounded: the retries below are what waits for the server.
    rpc.set_connection_timeout(2);
    rpc.set_read_timeout(5);
    const std::string body = R"({"jsonrpc":"2.0","method":"Player.Open","params":{"item":{"file":")" +
                             clip + R"("}},"id":1})";
    ASSERT_TRUE(wait_until([&] { return static_cast<bool>(rpc.Post("/jsonrpc", body, "application/json")); },
                           std::chrono::seconds(10)));
    pid_t mpv = -1;
    ASSERT_TRUE(wait_until(
        [&] {
          for (pid_t c : testing::live_children_of(p.pid())) {
            auto a = testing::proc_cmdline(c);
            if (!a.empty() && a[0] == "mpv") mpv = c;
          }
          return mpv > 0;
        },
        std::chrono::seconds(15)))
        << p.out();
    track(mpv);
    // mpv is up: its IPC socket exists.
    ASSERT_TRUE(wait_until([&] { return fs::exists(root_ + "/mpv.sock"); }, std::chrono::seconds(15)));
    auto all = testing::live_children_of(p.pid());
    for (pid_t c : children_) EXPECT_NE(std::find(all.begin(), all.end(), c), all.end()) << c;
  }

  void track(pid_t pid) {
    children_.push_back(pid);
    started_.push_back(pid);
  }

  void expect_no_child_alive() {
    for (pid_t pid : children_) {
      EXPECT_FALSE(testing::proc_alive(pid))
          << pid << " still runs: " << (testing::proc_cmdline(pid).empty() ? "" : testing::proc_cmdline(pid)[0]);
    }
  }

  uint16_t http_port_ = 0;
  std::vector<pid_t> children_;  // of the current run
  std::vector<pid_t> started_;   // of every run
};

// Closed by the window manager, SIGTERM or SIGINT: status 0 and every child gone,
// also an announcement that ignores SIGTERM.
TEST_F(Ending, WindowClosedOrStopSignalEndsEveryChild) {
  struct Case {
    const char* name;
    int signal;  // 0: the window's close button
    testing::AvahiStay avahi;
  };
  const std::vector<Case> cases = {
      {"close button", 0, testing::AvahiStay::UntilTerm},
      {"SIGTERM", SIGTERM, testing::AvahiStay::UntilTerm},
      {"SIGINT, announcement ignoring SIGTERM", SIGINT, testing::AvahiStay::IgnoringTerm},
  };
  testing::Xvfb xvfb(kScreenW, kScreenH);
  ASSERT_TRUE(xvfb.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    children_.clear();
    testing::FakeAvahi avahi(c.avahi);
    Program p(work(), env(avahi.bin_dir(), xvfb.display()));
    XClient x(xvfb.display());
    Window w = 0;
    ASSERT_NO_FATAL_FAILURE(find_window(x, p, w));
    // The window is up and running its frames, not still being made.
    ASSERT_TRUE(p.wait_stdout("Registered window handle", 20000)) << p.out();
    start_children(p, avahi);
    if (HasFatalFailure()) return;

    const auto asked = std::chrono::steady_clock::now();
    if (c.signal == 0) x.request_close(w);
    else p.signal(c.signal);
    auto status = p.wait_exit(15000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0) << p.err();
    EXPECT_EQ(p.err(), "");
    expect_no_child_alive();
    EXPECT_TRUE(avahi.running().empty());
    std::printf("[ figures  ] %s: ended %.2f s after the request\n", c.name, took);
  }
}

// A display reached over TCP that holds every connection until released, then
// relays it to the real X server: the program waits in its display connection,
// before its window exists, for as long as the test wants.
class HeldDisplay {
 public:
  explicit HeldDisplay(const std::string& x_display) : x_socket_("/tmp/.X11-unix/X" + x_display.substr(1)) {
    listen_fd_ = testing::listen_display_port(display_);
    if (listen_fd_ >= 0) acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~HeldDisplay() {
    stopping_ = true;
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : relays_) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  bool ok() const { return listen_fd_ >= 0; }
  const std::string& display() const { return display_; }
  int connections() const { return accepted_.load(); }
  void release() { released_ = true; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      ++accepted_;
      relays_.emplace_back([this, fd] { relay(fd); });
    }
  }
  void relay(int client) {
    while (!released_ && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", x_socket_.c_str());
    if (stopping_ || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(server);
      ::close(client);
      return;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buf[65536];
    while (!stopping_) {
      if (::poll(fds, 2, 100) < 0) break;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) done = true;
        for (ssize_t off = 0; n > 0 && off < n;) {
          ssize_t w = ::write(fds[1 - i].fd, buf + off, static_cast<size_t>(n - off));
          if (w <= 0) {
            done = true;
            break;
          }
          off += w;
        }
      }
      if (done) break;
    }
    ::close(server);
    ::close(client);
  }

  std::string x_socket_, display_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false}, released_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> relays_;
};

// A stop signal while the program still waits for its display: the window
// that then opens closes at once (status 0); a display that never answers does
// not keep the program alive either. Every child ends in both cases.
TEST_F(Ending, StopSignalBeforeTheWindowExists) {
  testing::Xvfb xvfb(kScreenW, kScreenH);
  ASSERT_TRUE(xvfb.ok());
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "display answers later" : "display never answers");
    children_.clear();
    HeldDisplay held(xvfb.display());
    ASSERT_TRUE(held.ok());
    testing::FakeAvahi avahi(testing::AvahiStay::UntilTerm);
    Program p(work(), env(avahi.bin_dir(), held.display()));
    ASSERT_TRUE(wait_until([&] { return held.connections() > 0; }, std::chrono::seconds(20)))
        << p.out() << p.err();
    auto calls = avahi.calls(2, 20000);
    ASSERT_EQ(calls.size(), 2u) << p.out();
    for (const auto& c : calls) track(c.pid);

    p.signal(SIGTERM);
    if (answers) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      held.release();
    }
    auto status = p.wait_exit(20000);
    ASSERT_TRUE(status.has_value()) << "still running";
    // A display server that never answers leaves the window unmade: that is a failure.
    EXPECT_EQ(*status, answers ? 0 : 1) << p.err();
    EXPECT_EQ(p.err(), "");
    expect_no_child_alive();
    EXPECT_TRUE(avahi.running().empty());
  }
}

// The window fails (no display): status 1 as before, and the announcements end too.
TEST_F(Ending, FailedWindowEndsTheAnnouncements) {
  testing::FakeAvahi avahi(testing::AvahiStay::UntilTerm);
  Program p(work(), env(avahi.bin_dir(), ""));
  auto status = p.wait_exit(20000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(p.err().rfind("Error: \"GUI runtime error: ", 0), 0u) << p.err();
  EXPECT_NE(p.out().find("Published Zeroconf services"), std::string::npos) << p.out();
  // They may have been ended before they could record anything.
  auto left = avahi.running();
  EXPECT_TRUE(left.empty()) << left.size() << " still running";
  for (pid_t pid : left) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace quillet
