#include "app/gui/window.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#undef Status
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/gui/colors.hpp"
#include "app/gui/internal.hpp"
#include "app/gui/keys.hpp"
#include "app/gui/widgets.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/spawn.hpp"

namespace quillet::gui {

namespace {

std::atomic<uint32_t> g_wake_event{0};
std::atomic<bool> g_loop_running{false};
std::atomic<bool> g_wake_pending{false};  // one wake event in the queue is enough
std::atomic<uint64_t> g_frames{0};
std::atomic<bool> g_close_requested{false};
FrameKeys g_keys;
bool g_repaint_now = false;
double g_repaint_at = -1.0;  // input-clock time of a delayed frame, <0 none

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0';
}

// SDL's own records go through the process-wide filter and formatter.
void sdl_log(void*, int, SDL_LogPriority priority, const char* message) {
  log::Level level = log::Level::Error;
  switch (priority) {
    case SDL_LOG_PRIORITY_VERBOSE: level = log::Level::Trace; break;
    case SDL_LOG_PRIORITY_DEBUG: level = log::Level::Debug; break;
    case SDL_LOG_PRIORITY_INFO: level = log::Level::Info; break;
    case SDL_LOG_PRIORITY_WARN: level = log::Level::Warn; break;
    default: break;
  }
  log::write(level, "sdl", message != nullptr ? message : "");
}

SDL_LogPriority sdl_priority(log::Level level) {
  switch (level) {
    case log::Level::Trace: return SDL_LOG_PRIORITY_VERBOSE;
    case log::Level::Debug: return SDL_LOG_PRIORITY_DEBUG;
    case log::Level::Info: return SDL_LOG_PRIORITY_INFO;
    case log::Level::Warn: return SDL_LOG_PRIORITY_WARN;
    default: return SDL_LOG_PRIORITY_ERROR;
  }
}

double now_seconds() {
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  return duration<double>(steady_clock::now() - start).count();
}

}  // namespace

void request_repaint() { g_repaint_now = true; }

void request_repaint_after(double seconds) {
  double at = now_seconds() + std::max(0.0, seconds);
  if (g_repaint_at < 0 || at < g_repaint_at) g_repaint_at = at;
}

void wake() {
  uint32_t type = g_wake_event.load();
  if (type == 0 || !g_loop_running.load()) return;
  if (g_wake_pending.exchange(true)) return;
  SDL_Event ev{};
  ev.type = type;
  if (SDL_PushEvent(&ev) != 1) g_wake_pending = false;
}

void close_window() {
  g_close_requested = true;
  wake();
}

uint64_t frame_count() { return g_frames.load(); }

const FrameKeys& frame_keys() { return g_keys; }

std::optional<Key> key_from_sdl(int32_t keycode) {
  switch (keycode) {
    case SDLK_UP: return Key::Up;
    case SDLK_DOWN: return Key::Down;
    case SDLK_LEFT: return Key::Left;
    case SDLK_RIGHT: return Key::Right;
    case SDLK_RETURN: case SDLK_RETURN2: case SDLK_KP_ENTER: return Key::Enter;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_SPACE: return Key::Space;
    case SDLK_TAB: return Key::Tab;
    case SDLK_q: case 'Q': return Key::Q;
    default: return std::nullopt;
  }
}

double input_time() { return ImGui::GetCurrentContext() ? ImGui::GetTime() : now_seconds(); }

namespace {

// The display server is chosen here, never by SDL's own fallback; null when
// there is none.
const char* choose_video_driver() {
  if (env_set("WAYLAND_DISPLAY") || env_set("WAYLAND_SOCKET")) return "wayland";
  if (env_set("DISPLAY")) return "x11";
  return nullptr;
}

void set_sdl_hints(const WindowOptions& options, const char* driver) {
  SDL_LogSetOutputFunction(sdl_log, nullptr);
  SDL_LogSetAllPriority(sdl_priority(log::max_level()));
  // Override priority: an SDL_VIDEODRIVER in the environment must not pick another driver.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
  SDL_SetHint(SDL_HINT_APP_NAME, options.title.c_str());
  // SDL 2.26 takes the X11 WM_CLASS and the Wayland app id from these variables only.
  ::setenv("SDL_VIDEO_X11_WMCLASS", options.title.c_str(), 0);
  ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", options.title.c_str(), 0);
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // SIGINT and SIGTERM belong to the program, which closes the window itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

void set_gl_attributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

SDL_Window* create_window(const WindowOptions& options) {
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  int width = options.width, height = options.height;
  if (options.fullscreen) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    // SDL leaves the X11 window at the windowed size and asks the window manager
    // for full screen; on a bare X session (no window manager) only covering the
    // display from the start makes it full screen.
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(0, &bounds) == 0) {
      x = bounds.x;
      y = bounds.y;
      width = bounds.w;
      height = bounds.h;
    }
  }
  return SDL_CreateWindow(options.title.c_str(), x, y, width, height, flags);
}

void configure_imgui() {
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window carries over between runs
  io.LogFilename = nullptr;
  io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
  apply_dark_theme(rgb(240, 244, 248), rgb(12, 16, 22));
}

// What SDL and the GL vendor library load when the first OpenGL window is made,
// opened with the flags they use, so that their later opens find them loaded.
// Debian's Mesa drivers are one file under many names: the software one stands
// for whichever the display picks.
void preload_gl_driver() {
  if (::dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL) == nullptr) return;
  void* vendor = ::dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (vendor == nullptr) return;
  std::string dir;
  const char* paths = std::getenv("LIBGL_DRIVERS_PATH");
  if (paths != nullptr && paths[0] != '\0') {
    dir = paths;
    dir = dir.substr(0, dir.find(':'));
  } else {
    char origin[4096] = {};
    if (::dlinfo(vendor, RTLD_DI_ORIGIN, origin) != 0) return;
    dir = std::string(origin) + "/dri";
  }
  if (::dlopen((dir + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) return;
  internal::warm_compiler_beside_window();
}

CreationContext native_window(SDL_Window* window) {
  CreationContext ctx;
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (SDL_GetWindowWMInfo(window, &wm)) {
    if (wm.subsystem == SDL_SYSWM_X11) {
      ctx.kind = NativeWindowKind::Xlib;
      ctx.window_id = static_cast<uint64_t>(wm.info.x11.window);
    } else if (wm.subsystem == SDL_SYSWM_WAYLAND) {
      ctx.kind = NativeWindowKind::Wayland;
    }
  }
  return ctx;
}

// What the window is made of, each undone by its destructor, so that an error
// path is a plain return.
struct SdlVideo {
  bool up = false;
  SdlVideo() = default;
  SdlVideo(const SdlVideo&) = delete;
  SdlVideo& operator=(const SdlVideo&) = delete;
  ~SdlVideo() {
    if (up) SDL_Quit();
  }
};

struct WindowDeleter {
  void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
using WindowHandle = std::unique_ptr<SDL_Window, WindowDeleter>;

struct GlContextDeleter {
  void operator()(SDL_GLContext gl) const { SDL_GL_DeleteContext(gl); }
};
using GlContextHandle = std::unique_ptr<void, GlContextDeleter>;

// The font-baking thread and the fonts it leaves; stopped with the GL context current.
struct FontBaking {
  FontBaking() { internal::fonts_begin(); }
  FontBaking(const FontBaking&) = delete;
  FontBaking& operator=(const FontBaking&) = delete;
  ~FontBaking() { internal::fonts_stop(); }
};

struct ImGuiSession {
  explicit ImGuiSession(ImFontAtlas* atlas) { ImGui::CreateContext(atlas); }
  ImGuiSession(const ImGuiSession&) = delete;
  ImGuiSession& operator=(const ImGuiSession&) = delete;
  ~ImGuiSession() { ImGui::DestroyContext(); }
};

struct ImGuiBackends {
  ImGuiBackends(SDL_Window* window, SDL_GLContext gl) {
    ImGui_ImplSDL2_InitForOpenGL(window, gl);
    ImGui_ImplOpenGL3_Init("#version 330");
    internal::upload_default_font();
  }
  ImGuiBackends(const ImGuiBackends&) = delete;
  ImGuiBackends& operator=(const ImGuiBackends&) = delete;
  ~ImGuiBackends() {
    internal::drop_solid_program();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
  }
};

struct ImageLoading {
  ImageLoading() { internal::images_start(); }
  ImageLoading(const ImageLoading&) = delete;
  ImageLoading& operator=(const ImageLoading&) = delete;
  ~ImageLoading() { internal::images_stop(); }
};

// The frame loop: a frame is drawn while input settles, on a wake or when a
// repaint is due; otherwise it waits for input.
class FrameLoop {
 public:
  FrameLoop(SDL_Window* window, App& app) : window_(window), app_(app) {}

  void run() {
    while (true) {
      SDL_Event event;
      bool have_event = false;
      if (!first_event(event, have_event)) continue;
      bool open = true;
      for (; have_event; have_event = SDL_PollEvent(&event))
        if (!take_event(event)) open = false;
      if (!open) return;
      draw_frame();
      if (g_close_requested) return;
      if (g_repaint_now) settle_frames_ = std::max(settle_frames_, 1);
    }
  }

 private:
  // Polls while a frame is due; otherwise settles the fonts and waits up to
  // the next delayed repaint. False when the turn has nothing to draw.
  bool first_event(SDL_Event& event, bool& have_event) {
    if (settle_frames_ > 0 || g_repaint_now) {
      have_event = SDL_PollEvent(&event);
      return true;
    }
    // Idle time finishes the start-up's sizes not drawn yet, one per turn, then
    // drops the font files; any other size waits for the frame that draws it.
    bool baked = internal::settle_fonts();
    int timeout = 1000;
    if (g_repaint_at >= 0) {
      timeout = static_cast<int>(std::ceil((g_repaint_at - now_seconds()) * 1000.0));
      timeout = std::clamp(timeout, 0, 1000);
    }
    if (baked) timeout = 0;
    have_event = SDL_WaitEventTimeout(&event, timeout) != 0;
    if (!have_event && g_repaint_at >= 0 && now_seconds() >= g_repaint_at) settle_frames_ = 1;
    return have_event || settle_frames_ != 0;
  }

  // False when the event closes the window.
  bool take_event(const SDL_Event& event) {
    if (event.type == g_wake_event.load()) {
      // Cleared before the frame runs, so a send after this point wakes again.
      g_wake_pending = false;
      settle_frames_ = std::max(settle_frames_, 1);
      return true;
    }
    bool open = true;
    // Tab belongs to the user interface's focus areas, never to ImGui's tabbing.
    bool tab = (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && event.key.keysym.sym == SDLK_TAB;
    if (!tab) ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_QUIT) open = false;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
        event.window.windowID == SDL_GetWindowID(window_))
      open = false;
    if (event.type == SDL_KEYDOWN) {
      if (auto key = key_from_sdl(event.key.keysym.sym)) g_keys.pressed.push_back(*key);
    } else if (event.type == SDL_TEXTINPUT) {
      g_keys.text.emplace_back(event.text.text);
    }
    settle_frames_ = 2;
    return open;
  }

  void draw_frame() {
    if (g_repaint_at >= 0 && now_seconds() >= g_repaint_at) g_repaint_at = -1.0;
    g_repaint_now = false;
    if (settle_frames_ > 0) --settle_frames_;

    g_keys.text_field_active = ImGui::GetIO().WantTextInput;
    internal::images_begin_frame();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    app_.update();
    ImGui::Render();
    internal::prepare_draw_data(ImGui::GetDrawData());
    int w, h;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    glViewport(0, 0, w, h);
    internal::clear_frame(h);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    app_.on_frame_rendered();
    SDL_GL_SwapWindow(window_);
    internal::images_end_frame();
    // The warm-up's context goes only now: its teardown slowed the first frame's draws.
    if (g_frames.fetch_add(1) == 0) internal::release_compiler_warmup();
    g_keys.pressed.clear();
    g_keys.text.clear();
  }

  SDL_Window* window_;
  App& app_;
  int settle_frames_ = 2;  // ImGui needs a frame or two after input to settle
};

// Makes the app on the finished window and runs frames until it closes; the
// app goes before the window's parts.
void run_app(SDL_Window* window, const AppCreator& creator) {
  g_close_requested = false;
  g_wake_pending = false;  // an event left from an earlier window would never be taken
  g_frames = 0;
  g_keys = FrameKeys{};
  g_wake_event = SDL_RegisterEvents(1);
  g_loop_running = true;

  std::unique_ptr<App> app = creator(native_window(window));
  FrameLoop(window, *app).run();
  g_loop_running = false;
}

// Where libdbus would start a session bus itself: its own path, then along PATH.
bool dbus_launch_found() {
  if (::access("/usr/bin/dbus-launch", X_OK) == 0) return true;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (true) {
    const size_t end = dirs.find(':');
    std::string dir(dirs.substr(0, end));
    if (dir.empty()) dir = ".";
    if (::access((dir + "/dbus-launch").c_str(), X_OK) == 0) return true;
    if (end == std::string_view::npos) return false;
    dirs.remove_prefix(end + 1);
  }
}

bool user_bus_found() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  return dir != nullptr && dir[0] != '\0' && ::stat((std::string(dir) + "/bus").c_str(), &st) == 0;
}

}  // namespace

void prepare_process() {
  // SDL connects to the session bus at its start. With no bus address and no
  // user bus, libdbus forks the whole process to run dbus-launch; where that
  // tool is missing the child only fails and SDL goes on without D-Bus. An
  // address of a kind libdbus does not know fails the same way, without the fork.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr || user_bus_found() || dbus_launch_found()) return;
  (void)set_env_for_this_process("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

void prepare_window(const WindowOptions& options) {
  const char* driver = choose_video_driver();
  if (driver == nullptr) return;
  set_sdl_hints(options, driver);
  // The driver's load holds the dynamic loader's lock, which every new thread and
  // every library look-up waits for. So what SDL asks of the loader while it sets
  // up (its D-Bus library; the look-up for naming its threads, made at its first
  // thread: the timer's) and the font thread come first, and the video set-up
  // then runs beside the load instead of behind it.
  if (SDL_Init(SDL_INIT_TIMER) != 0) return;
  internal::fonts_begin();
  if (std::string(driver) != "x11") return;
  try {
    runtime::spawn_long(preload_gl_driver, "gl-preload");
  } catch (const std::exception&) {
    // The window loads the driver itself.
  }
}

::quillet::Result<void> run_window(const WindowOptions& options, const AppCreator& creator) {
  const char* driver = choose_video_driver();
  if (driver == nullptr)
    return Error::msg("no display server: neither WAYLAND_DISPLAY, WAYLAND_SOCKET nor DISPLAY is set");
  set_sdl_hints(options, driver);

  // Declared in the reverse of their teardown: the fonts go after the ImGui
  // context, while the GL context still lives.
  SdlVideo sdl;
  WindowHandle window;
  GlContextHandle gl;
  // The fonts bake while the window and its GL context are made.
  FontBaking fonts;
  // What prepare_window set up goes with the rest, also when the video fails.
  sdl.up = SDL_WasInit(0) != 0;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0)
    return Error::msg(std::string("failed to initialise the ") + driver + " video driver: " + SDL_GetError());
  sdl.up = true;

  set_gl_attributes();
  window.reset(create_window(options));
  if (!window) return Error::msg(std::string("failed to create the window: ") + SDL_GetError());
  gl.reset(SDL_GL_CreateContext(window.get()));
  if (!gl) return Error::msg(std::string("failed to create an OpenGL 3.3 context: ") + SDL_GetError());
  SDL_GL_MakeCurrent(window.get(), gl.get());
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  internal::warm_shader_compiler();
  ImGuiSession imgui(internal::fonts_take_atlas());
  configure_imgui();
  if (!internal::build_fonts()) return Error::msg("failed to load the fonts (DejaVu Sans)");
  ImGuiBackends backends(window.get(), gl.get());
  ImageLoading images;
  run_app(window.get(), creator);
  return {};
}

}  // namespace quillet::gui
