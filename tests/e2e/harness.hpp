// End-to-end harness: the built program under a private X server against the fake
// media server, with screenshots, xdotool keys, JSON-RPC and mpv IPC probes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_jellyfin.hpp"
#include "support/ports.hpp"
#include "support/proc.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"

struct _XDisplay;

namespace quillet::e2e {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool near(const Rgb& o, int tol) const;
};
std::string to_string(const Rgb& c);

struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
};
std::string to_string(const Rect& r);

// One screenshot of the program's window (window coordinates).
class Shot {
 public:
  Shot() = default;
  Shot(int w, int h, std::vector<uint8_t> rgb) : w_(w), h_(h), rgb_(std::move(rgb)) {}
  bool ok() const { return w_ > 0; }
  int width() const { return w_; }
  int height() const { return h_; }
  Rgb at(int x, int y) const;
  // Pixels within `tol` of the colour inside the area.
  int count(const Rect& area, const Rgb& colour, int tol = 3) const;
  // Bounding box of those pixels, when at least `min_pixels` of them.
  std::optional<Rect> bbox(const Rect& area, const Rgb& colour, int tol = 3, int min_pixels = 20) const;
  // Bounding box of the rows that hold at least `min_per_row` such pixels: fills and
  // outline edges count, anti-aliased text of a nearby colour does not.
  std::optional<Rect> band(const Rect& area, const Rgb& colour, int tol, int min_per_row) const;
  bool save_png(const std::string& path) const;

 private:
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> rgb_;
};

// Polls until the condition holds or the time is up; the last result. The scene's
// probes (screenshots, /proc, JSON-RPC) are dear: ten times a second unless asked.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(100)) {
  return testing::wait_until(condition, limit, step);
}

// A child process with its output in a file; killed, with its children, by pid.
class Program {
 public:
  Program() = default;
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool start(const std::vector<std::string>& argv, const std::string& cwd,
             const std::map<std::string, std::string>& env, const std::string& output_file);
  pid_t pid() const { return pid_; }
  bool running();
  // Direct children of the program that are alive, by /proc.
  std::vector<pid_t> children() const;
  void kill_all();

 private:
  pid_t pid_ = -1;
};

std::string cmdline_of(pid_t pid);  // NUL-separated arguments joined by blanks
using testing::proc_alive;
using testing::read_file;

// POSTs one JSON-RPC request to the program; the reply body, empty on failure.
std::string jsonrpc(int port, const std::string& method, const std::string& params_json = "");
// Reads one property through mpv's IPC socket; nullopt when mpv does not answer.
std::optional<std::string> mpv_property(const std::string& socket, const std::string& name);

using testing::free_tcp_port;
using testing::udp_port_free;

struct SceneOptions {
  std::string mpv_path = "mpv";
  bool kodi_rpc = true;
  size_t generated_movies = 0;
  std::string vo = "x11";  // the config's player.vo
  // Runs once the fake server is up, before the program starts (fixtures for the login).
  std::function<void(testing::FakeJellyfin&)> prepare_server;
};

// Xvfb + fake media server + the program with its own config, XDG and mpv home.
class Scene {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;
  static constexpr const char* kTitle = "Jellyfin BRENU Quillet";

  explicit Scene(std::string name, SceneOptions options = {});
  ~Scene();

  // Empty when everything is up (window found, first frame drawn), else what failed.
  const std::string& failure() const { return failure_; }

  testing::FakeJellyfin& server() { return *server_; }
  Program& program() { return program_; }
  const std::string& display_name() const { return xvfb_->display(); }
  std::string log() const { return read_file(dir_ + "/output.txt"); }
  const std::string& ipc_socket() const { return ipc_socket_; }
  int rpc_port() const { return rpc_port_; }
  bool eventserver_up() const { return eventserver_up_; }
  const std::string& dir() const { return dir_; }

  Shot grab();
  // Grabs and saves under <build>/test-artifacts/e2e/<scene>-<step>.png.
  Shot snap(const std::string& step);
  // Grabs until the predicate holds on a shot (bounded); saves the last shot as `step`.
  bool wait_shot(const std::string& step, const std::function<bool(const Shot&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
  // A key press through XTEST into the program's window ("Down", "Return", "space", "z").
  void key(const std::string& name);
  // Mapped child windows of the program's window (mpv's, when embedded), window coordinates.
  std::vector<Rect> embedded_windows();
  // Puts the pointer at a point of the program's window (window coordinates), or off it.
  void point_at(int x, int y);
  void point_away();
  // Unmaps those children so that the program's own drawing beneath shows; how many.
  int hide_embedded();
  // Waits until no request reached the fake server for `quiet` (bounded by `limit`).
  void wait_server_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

 private:
  bool find_window(std::chrono::milliseconds limit);
  void focus_window();

  std::string name_;
  SceneOptions options_;
  std::string dir_;
  std::string ipc_socket_;
  int rpc_port_ = 0;
  bool eventserver_up_ = false;
  std::string failure_;
  std::unique_ptr<testing::Xvfb> xvfb_;
  std::unique_ptr<testing::FakeJellyfin> server_;
  Program program_;
  _XDisplay* display_ = nullptr;  // Xlib stays out of this header (its macros clash)
  unsigned long window_ = 0;
  int win_x_ = 0, win_y_ = 0;
};

}  // namespace quillet::e2e
