// The window shell: an SDL2 window with an OpenGL 3 context running Dear ImGui,
// drawing frames only when something asks for one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace quillet::gui {

struct WindowOptions {
  std::string title;
  int width = 1280;   // inner size in points
  int height = 720;
  bool fullscreen = false;
};

enum class NativeWindowKind { None, Xlib, Xcb, Wayland };

// What the creator learns about the native window.
struct CreationContext {
  NativeWindowKind kind = NativeWindowKind::None;
  uint64_t window_id = 0;  // X11 window id for Xlib / XCB
};

// The application interface: only the per-frame update is provided.
class App {
 public:
  virtual ~App() = default;
  virtual void update() = 0;
  // After the frame is rendered, before it is shown (tests read pixels here).
  virtual void on_frame_rendered() {}
};

using AppCreator = std::function<std::unique_ptr<App>(const CreationContext&)>;

// Settles what the window library reads from the environment at its start. Once,
// before the process starts any thread.
void prepare_process();

// Starts the slow parts of the window's making that need no window, to run beside
// the rest of the start-up: the window library's own set-up, the font baking and,
// under X11, the loading of the OpenGL driver on a thread of its own (no thread
// of the process can start while it loads). Optional; main thread, before run_window.
void prepare_window(const WindowOptions& options);

// Runs the window until it is closed. Errors carry the shell's text.
Status run_window(const WindowOptions& options, const AppCreator& creator);

// Frame requests, callable from the frame code.
void request_repaint();                      // another frame right after this one
void request_repaint_after(double seconds);  // a frame after a delay
// Wakes the event loop from any thread (a frame follows).
void wake();
// The input clock in seconds.
double input_time();
// Asks the loop to end after the next frame (as if the window were closed); any thread.
void close_window();
// Frames drawn since the window opened.
uint64_t frame_count();

}  // namespace quillet::gui
