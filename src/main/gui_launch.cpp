#include "main/gui_launch.hpp"

#include <imgui.h>

#include "app/gui/window.hpp"
#include "core/runtime.hpp"

namespace quillet {

namespace {

// Until the user interface exists the window shows an empty frame.
class EmptyApp : public gui::App {
 public:
  void update() override {}
};

}  // namespace

void register_window_task(PlayerHandle player, uint64_t window_id) {
  runtime::spawn([player = std::move(player), window_id] { player->set_window_id(window_id); });
}

Status run_gui(const AppConfig& config, PlayerHandle player, NavReceiver nav_rx) {
  gui::WindowOptions options;
  options.title = "Jellyfin BRENU Quillet";
  options.width = 1280;
  options.height = 720;
  options.fullscreen = config.player.fullscreen;

  auto creator = [&](const gui::CreationContext& ctx) -> std::unique_ptr<gui::App> {
    if (ctx.kind == gui::NativeWindowKind::Xlib || ctx.kind == gui::NativeWindowKind::Xcb) {
      register_window_task(player, ctx.window_id);
    }
    (void)nav_rx;
    return std::make_unique<EmptyApp>();
  };
  Status st = gui::run_window(options, creator);
  if (!st) return Error::msg("GUI runtime error: " + st.error().message());
  return {};
}

}  // namespace quillet
