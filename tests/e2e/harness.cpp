// End-to-end harness: processes by pid, Xlib screenshots, xdotool keys, probes.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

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

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/fake_mpv.hpp"
#include "support/launch.hpp"
#include "support/proc.hpp"
#include "support/x_errors.hpp"

#include "support/image_write.hpp"

namespace quillet::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each channel is compared on its own, so a colour matches only if all three differences are
// within tol. For example, (18,20,27) is near (16,20,28) at tol 2, but (19,20,28) is not.
bool Rgb::near(const Rgb& o, int tol) const {
  return std::abs(r - o.r) <= tol && std::abs(g - o.g) <= tol && std::abs(b - o.b) <= tol;
}

std::string to_string(const Rgb& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

std::string to_string(const Rect& r) {
  return "[" + std::to_string(r.x0) + "," + std::to_string(r.y0) + " - " + std::to_string(r.x1) +
         "," + std::to_string(r.y1) + "]";
}

Rgb Shot::at(int x, int y) const {
  // Out-of-range points return -999 in every channel. Real channels lie in 0..255, so this value
  // never counts as near any real colour at any tolerance below 999.
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return {-999, -999, -999};
  // Pixels are packed row-major, 3 bytes each, with no row padding. For example, at w_=1600 the
  // pixel (2,1) starts at byte (1*1600+2)*3 = 4806.
  const uint8_t* p = &rgb_[(static_cast<size_t>(y) * w_ + x) * 3];
  return {p[0], p[1], p[2]};
}

// The area is half-open ([x0,x1) by [y0,y1)) and is clipped to the image, so an area that sticks
// out past the edges is allowed.
int Shot::count(const Rect& area, const Rgb& colour, int tol) const {
  int n = 0;
  for (int y = std::max(0, area.y0); y < std::min(h_, area.y1); ++y)
    for (int x = std::max(0, area.x0); x < std::min(w_, area.x1); ++x)
      if (at(x, y).near(colour, tol)) ++n;
  return n;
}

std::optional<Rect> Shot::bbox(const Rect& area, const Rgb& colour, int tol, int min_pixels) const {
  // The box starts inverted so the first match sets all four edges. If min_pixels is 0 and nothing
  // matches, this inverted box is returned as is.
  Rect box{1 << 30, 1 << 30, -1, -1};
  int n = 0;
  for (int y = std::max(0, area.y0); y < std::min(h_, area.y1); ++y)
    for (int x = std::max(0, area.x0); x < std::min(w_, area.x1); ++x)
      if (at(x, y).near(colour, tol)) {
        ++n;
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        // The right and bottom edges are exclusive, so a single matching pixel at (5,7) gives [5,7
        // - 6,8].
        box.x1 = std::max(box.x1, x + 1);
        box.y1 = std::max(box.y1, y + 1);
      }
  if (n < min_pixels) return std::nullopt;
  return box;
}

// A row takes part only if it holds at least min_per_row matches. y0 is the first such row and y1
// is one past the last. Rows in between that fall short are skipped but do not split the band.
std::optional<Rect> Shot::band(const Rect& area, const Rgb& colour, int tol, int min_per_row) const {
  std::optional<Rect> box;
  for (int y = std::max(0, area.y0); y < std::min(h_, area.y1); ++y) {
    int n = 0, x0 = 1 << 30, x1 = -1;
    for (int x = std::max(0, area.x0); x < std::min(w_, area.x1); ++x)
      if (at(x, y).near(colour, tol)) {
        ++n;
        x0 = std::min(x0, x);
        // x runs left to right, so the last match in the row sets the row's right edge.
        x1 = x + 1;
      }
    if (n < min_per_row) continue;
    if (!box) box = Rect{x0, y, x1, y + 1};
    box->x0 = std::min(box->x0, x0);
    box->x1 = std::max(box->x1, x1);
    box->y1 = y + 1;
  }
  return box;
}

bool Shot::save_png(const std::string& path) const {
  if (!ok()) return false;
  // The stride is w_*3 because rows are packed with no padding.
  return stbi_write_png(path.c_str(), w_, h_, 3, rgb_.data(), w_ * 3) != 0;
}

// ---- processes ----

std::string cmdline_of(pid_t pid) {
  // Arguments are joined with single spaces, so an argument that itself holds a space cannot be
  // told apart from two arguments.
  std::string joined;
  for (const std::string& arg : testing::proc_cmdline(pid)) {
    if (!joined.empty()) joined += ' ';
    joined += arg;
  }
  return joined;
}

Program::~Program() { kill_all(); }

bool Program::start(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::map<std::string, std::string>& env, const std::string& output_file) {
  // The file is truncated on each start. The same descriptor receives both stdout and stderr, so
  // the two streams are interleaved in one file. The harness closes its own copy once launch
  // returns.
  int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  pid_ = testing::launch(argv, cwd, env, out, out);
  ::close(out);
  return pid_ > 0;
}

bool Program::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  // WNOHANG returns 0 only while the child is still alive. The first call after it exits reaps it,
  // and from then on waitpid fails and this returns false.
  return ::waitpid(pid_, &st, WNOHANG) == 0;
}

std::vector<pid_t> Program::children() const {
  if (pid_ <= 0) return {};
  return testing::live_children_of(pid_);
}

void Program::kill_all() {
  if (pid_ <= 0) return;
  // Children first (mpv, the announcement), while they are still ours.
  for (pid_t child : children()) ::kill(child, SIGKILL);
  ::kill(pid_, SIGKILL);
  int st = 0;
  ::waitpid(pid_, &st, 0);
  pid_ = -1;
}

// ---- probes ----

std::string jsonrpc(int port, const std::string& method, const std::string& params_json) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  // The method name and params_json are pasted in unescaped, so params_json must already be valid
  // JSON. For example, method "Player.GetActivePlayers" with no params gives
  // {"jsonrpc":"2.0","id":1,"method":"Player.GetActivePlayers"}.
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + method + "\"";
  if (!params_json.empty()) body += ",\"params\":" + params_json;
  body += "}";
  auto res = client.Post("/jsonrpc", body, "application/json");
  // A failed connection or a timeout yields an empty string, so callers cannot tell it apart from
  // an empty reply body.
  if (!res) return {};
  return res->body;
}

namespace {

// Some HTTP server answers on the loopback `port`.
bool answers_http(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1);
  client.set_read_timeout(2);
  // Any response counts, including an error status. Only a missing connection or a timeout gives
  // false.
  return static_cast<bool>(client.Get("/jsonrpc"));
}

}  // namespace

std::optional<std::string> mpv_property(const std::string& socket_path, const std::string& name) {
  // mpv's IPC speaks newline-delimited JSON over a Unix socket. The request carries a fixed
  // request_id so that the reply can be told apart from event lines mpv sends unprompted.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path longer than sun_path is cut short rather than rejected.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string request =
      R"({"command":["get_property",")" + name + R"("],"request_id":4242})" + "\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return std::nullopt;
  }
  std::string buffer;
  auto end = std::chrono::steady_clock::now() + 3s;
  std::optional<std::string> answer;
  // The whole exchange is bounded at 3 s. Each poll waits 200 ms, and an empty poll only loops
  // again until the deadline.
  while (!answer && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // A closed peer or a receive error ends the wait without an answer.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      // Parsing is done without exceptions, so a partial or malformed line becomes a discarded
      // value that fails is_object and is skipped.
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("request_id", -1) == 4242) {
        // data is returned as JSON text, so a boolean comes back as true or false, while a string
        // property keeps its quotes.
        if (j.value("error", "") == "success" && j.contains("data")) answer = j["data"].dump();
        else answer = std::string();
        break;
      }
    }
  }
  ::close(fd);
  // An error reply is first marked with an empty string and then turned into nullopt here. A
  // successful dump is never empty, so the two cannot be confused.
  if (answer && answer->empty()) return std::nullopt;
  return answer;
}

// ---- the scene ----

Scene::Scene(std::string name, SceneOptions options) : name_(std::move(name)), options_(std::move(options)) {
  dir_ = testing::temp_path("e2e-" + name_);
  fs::create_directories(dir_ + "/run");
  fs::create_directories(dir_ + "/mpv");
  fs::create_directories(dir_ + "/bin");
  ::chmod((dir_ + "/run").c_str(), 0700);
  // Audio to nowhere; the 3-second clip loops so that playback lasts; keys typed into
  // mpv's own window are not mpv's to act on, so a pause can only come over IPC.
  std::ofstream(dir_ + "/mpv/mpv.conf") << "ao=null\nloop-file=inf\ninput-default-bindings=no\n"
                                           "input-vo-keyboard=no\nquiet=yes\n";
  // No announcement on this machine's network from a test.
  {
    // The stub sits in dir_/bin, which leads PATH in the environment below, so it is found before
    // any installed avahi-publish-service.
    std::ofstream stub(dir_ + "/bin/avahi-publish-service");
    stub << "#!/bin/sh\nexit 0\n";
  }
  ::chmod((dir_ + "/bin/avahi-publish-service").c_str(), 0755);
  ipc_socket_ = dir_ + "/mpv.sock";

  // Each failure below sets failure_ and returns early, leaving later members unset. The
  // destructor copes with a null display_ and an unstarted program.
  xvfb_ = std::make_unique<testing::Xvfb>(1600, 900);
  if (!xvfb_->ok()) {
    failure_ = "Xvfb did not start";
    return;
  }
  if (testing::FakeJellyfin::video_clip_path().empty() || testing::FakeJellyfin::audio_clip_path().empty()) {
    failure_ = "the media clips could not be made (ffmpeg)";
    return;
  }
  testing::FakeJellyfinOptions server_options;
  server_options.generated_movies = options_.generated_movies;
  server_ = std::make_unique<testing::FakeJellyfin>(server_options);
  if (!server_->ok()) {
    failure_ = "the fake media server did not start";
    return;
  }
  // The hook runs before the config is written and the program starts, so the program sees
  // whatever it adds to the server.
  if (options_.prepare_server) options_.prepare_server(*server_);
  // The port is picked here and only bound later by the program, after it has been written into
  // the config.
  rpc_port_ = free_tcp_port();
  {
    std::ofstream cfg(dir_ + "/config.yaml");
    cfg << "jellyfin:\n  server_url: \"" << server_->url() << "/\"\n  username: \"demo\"\n"
        << "player:\n  mpv_path: \"" << options_.mpv_path << "\"\n  ipc_socket: \"" << ipc_socket_
        << "\"\n  hwdec: \"no\"\n  vo: \"" << options_.vo << "\"\n  fullscreen: false\n"
        << "kodi_rpc:\n  enabled: " << (options_.kodi_rpc ? "true" : "false")
        << "\n  http_port: " << rpc_port_ << "\n";
  }
  std::map<std::string, std::string> env = {
      {"PATH", dir_ + "/bin:/usr/local/bin:/usr/bin:/bin"},
      {"HOME", dir_},
      {"XDG_RUNTIME_DIR", dir_ + "/run"},
      {"MPV_HOME", dir_ + "/mpv"},
      {"DISPLAY", xvfb_->display()},
      {"NO_COLOR", "1"},
      {"QUILLET_LOG", "info"},
  };
  // HOME and the working directory both point at the scene directory, and the program's output
  // goes to output.txt there, which is what log() reads.
  if (!program_.start({QUILLET_BINARY_DIR "/src/quillet"}, dir_, env, dir_ + "/output.txt")) {
    failure_ = "the program did not start";
    return;
  }
  // Errors are silenced before the display is opened because windows can vanish between XQueryTree
  // and the attribute queries that follow.
  testing::ignore_x_errors();
  display_ = XOpenDisplay(xvfb_->display().c_str());
  if (display_ == nullptr) {
    failure_ = "cannot open the X display";
    return;
  }
  if (!find_window(20s)) {
    failure_ = "the program's window did not appear; output:\n" + log();
    return;
  }
  // The pointer stays off the window unless a test moves it: hovering changes what is drawn.
  point_away();
  focus_window();
  // The first frame of the browsing screen: the sidebar's background.
  if (!wait_until([&] { return grab().at(100, 650).near({16, 20, 28}, 2); }, 20s)) {
    failure_ = "no browsing frame within 20 s; output:\n" + log();
    snap("no-first-frame");
    return;
  }
  if (options_.kodi_rpc) {
    if (!wait_until([&] { return answers_http(rpc_port_); }, 10s)) {
      failure_ = "the JSON-RPC server does not answer on port " + std::to_string(rpc_port_) + "; output:\n" + log();
      return;
    }
    // The result of this wait is not checked. A log that mentions 9777 without the listening line
    // ends the wait early, but eventserver_up_ below stays false.
    wait_until([&] {
      std::string out = log();
      return out.find("EventServer listening on UDP") != std::string::npos ||
             out.find("9777") != std::string::npos;
    }, 5s);
    eventserver_up_ = log().find("EventServer listening on UDP") != std::string::npos;
  }
}

Scene::~Scene() {
  // The program is killed first so it cannot draw or send requests while the display, the server
  // and Xvfb are torn down. The directory is removed last.
  program_.kill_all();
  if (display_ != nullptr) XCloseDisplay(display_);
  server_.reset();
  xvfb_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// The search covers only top-level children of the root and matches the title exactly, every 50
// ms. A window that is found but not yet viewable is dropped, so the next poll searches again. Its
// root position is stored for grab().
bool Scene::find_window(std::chrono::milliseconds limit) {
  return wait_until([&] {
    ::Window root = DefaultRootWindow(display_), parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display_, root, &root, &parent, &kids, &n)) return false;
    for (unsigned i = 0; i < n && window_ == 0; ++i) {
      char* title = nullptr;
      if (XFetchName(display_, kids[i], &title) && title != nullptr) {
        if (std::string(title) == kTitle) window_ = kids[i];
        XFree(title);
      }
    }
    if (kids != nullptr) XFree(kids);
    if (window_ == 0) return false;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display_, window_, &attrs) || attrs.map_state != IsViewable) {
      window_ = 0;
      return false;
    }
    ::Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &win_x_, &win_y_, &child);
    return true;
  }, limit, 50ms);
}

void Scene::point_at(int x, int y) {
  if (display_ == nullptr || window_ == 0) return;
  // x and y are relative to the program's window, not to the screen.
  XWarpPointer(display_, None, window_, 0, 0, 0, 0, x, y);
  XSync(display_, False);
}

void Scene::point_away() {
  if (display_ == nullptr) return;
  // This is near the bottom-right corner of the 1600x900 screen, off the window.
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 1590, 890);
  XSync(display_, False);
}

void Scene::focus_window() {
  if (display_ == nullptr || window_ == 0) return;
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  XSync(display_, False);
}

namespace {

// Only direct children that are viewable are returned, so unmapped children are left out.
std::vector<::Window> mapped_children(::Display* dpy, ::Window parent) {
  std::vector<::Window> out;
  ::Window root = 0, up = 0, *kids = nullptr;
  unsigned n = 0;
  if (dpy == nullptr || parent == 0 || !XQueryTree(dpy, parent, &root, &up, &kids, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(dpy, kids[i], &attrs) && attrs.map_state == IsViewable) out.push_back(kids[i]);
  }
  if (kids != nullptr) XFree(kids);
  return out;
}

}  // namespace

// attrs.x and attrs.y are relative to the parent, so these rectangles share the coordinates of a
// Shot from grab().
std::vector<Rect> Scene::embedded_windows() {
  std::vector<Rect> out;
  for (::Window w : mapped_children(display_, window_)) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display_, w, &attrs))
      out.push_back({attrs.x, attrs.y, attrs.x + attrs.width, attrs.y + attrs.height});
  }
  return out;
}

int Scene::hide_embedded() {
  auto kids = mapped_children(display_, window_);
  // The count of windows hidden is returned so a caller can check that there was something to
  // hide.
  for (::Window w : kids) XUnmapWindow(display_, w);
  XSync(display_, False);
  return static_cast<int>(kids.size());
}

Shot Scene::grab() {
  if (display_ == nullptr) return {};
  // This reads the root window at the program window's position, so anything stacked over the
  // window is captured too.
  XImage* img = XGetImage(display_, DefaultRootWindow(display_), win_x_, win_y_, kWidth, kHeight,
                          AllPlanes, ZPixmap);
  if (img == nullptr) return {};
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  // The common 32-bit little-endian 0xRRGGBB layout is read as whole words. Any other layout goes
  // through XGetPixel, one pixel at a time.
  const bool fast = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
                    img->blue_mask == 0xff && img->byte_order == LSBFirst;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      unsigned long px;
      if (fast) {
        px = *reinterpret_cast<const uint32_t*>(img->data + y * img->bytes_per_line + x * 4);
      } else {
        px = XGetPixel(img, x, y);
      }
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
      p[0] = static_cast<uint8_t>((px >> 16) & 0xff);
      p[1] = static_cast<uint8_t>((px >> 8) & 0xff);
      p[2] = static_cast<uint8_t>(px & 0xff);
    }
  }
  XDestroyImage(img);
  return Shot(kWidth, kHeight, std::move(rgb));
}

Shot Scene::snap(const std::string& step) {
  Shot shot = grab();
  std::error_code ec;
  const std::string dir = QUILLET_BINARY_DIR "/test-artifacts/e2e";
  fs::create_directories(dir, ec);
  // The file is named <scene>-<step>.png, and saving again under the same step overwrites it.
  shot.save_png(dir + "/" + name_ + "-" + step + ".png");
  return shot;
}

bool Scene::wait_shot(const std::string& step, const std::function<bool(const Shot&)>& pred,
                      std::chrono::milliseconds limit) {
  Shot last;
  bool ok = wait_until([&] {
    last = grab();
    return last.ok() && pred(last);
  }, limit);
  std::error_code ec;
  const std::string dir = QUILLET_BINARY_DIR "/test-artifacts/e2e";
  fs::create_directories(dir, ec);
  // The last frame is saved whether the wait passed or failed. If no grab ever succeeded, last is
  // empty and save_png writes nothing.
  last.save_png(dir + "/" + name_ + "-" + step + ".png");
  return ok;
}

void Scene::key(const std::string& name) {
  focus_window();
  // The key is held down for 60 ms before release. name goes into a shell command unquoted, and
  // the exit status is ignored.
  std::string cmd = "DISPLAY=" + xvfb_->display() + " timeout 10 xdotool keydown " + name +
                    " sleep 0.06 keyup " + name + " >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
}

// The wait returns once the server's request count has stayed unchanged for the quiet period,
// checking every 50 ms. If requests keep arriving, it gives up silently at limit. For example,
// with quiet at 300 ms it returns about 300 ms after the last new request.
void Scene::wait_server_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  size_t last = server_->request_lines().size();
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    size_t now = server_->request_lines().size();
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= quiet) {
      return;
    }
  }
}

}  // namespace quillet::e2e
