/*
 * Builds the window options from the configuration, so the early prepare_gui step and the later
 * run_gui call use the same title, 1280×720 size and fullscreen flag. run_gui opens the window
 * through a creator callback. On Xlib or Xcb that callback passes the native window id to the
 * player in a background task. It then builds the media frame from the client, the player and the
 * navigation receiver.
 */
#include "main/gui_launch.hpp"

#include "app/gui/window.hpp"
#include "app/views/frame.hpp"
#include "core/runtime.hpp"
#include "main/shutdown.hpp"

namespace quillet {

void register_window_task(PlayerHandle player, uint64_t window_id) {
  // This runs as a spawned task, so the window creator never waits on the player to take the id.
  runtime::spawn([player = std::move(player), window_id] { player->set_window_id(window_id); });
}

namespace {

gui::WindowOptions window_options(const AppConfig& config) {
  gui::WindowOptions options;
  options.title = "Jellyfin BRENU Quillet";
  options.width = 1280;
  options.height = 720;
  options.fullscreen = config.player.fullscreen;
  return options;
}

}  // namespace

void prepare_gui(const AppConfig& config) { gui::prepare_window(window_options(config)); }

Status run_gui(const AppConfig& config, JellyfinClient client, PlayerHandle player,
               NavReceiver nav_rx) {
  const gui::WindowOptions options = window_options(config);

  // Captures by reference and moves nav_rx into the frame, so only one frame can be built from a
  // single run_gui call.
  auto creator = [&](const gui::CreationContext& ctx) -> std::unique_ptr<gui::App> {
    // A stop signal that came while the window was being made closes it now.
    if (stop_requested()) gui::close_window();
    // Only X11 windows hand their id to the player. Other window kinds skip this step.
    if (ctx.kind == gui::NativeWindowKind::Xlib || ctx.kind == gui::NativeWindowKind::Xcb) {
      register_window_task(player, ctx.window_id);
    }
    return MediaAppFrame::create(config, client, player, std::move(nav_rx));
  };
  Status st = gui::run_window(options, creator);
  // A window failure is returned with a "GUI runtime error: " prefix before its message.
  if (!st) return Error::msg("GUI runtime error: " + st.error().message());
  return {};
}

}  // namespace quillet
