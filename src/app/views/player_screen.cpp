// The player screen and the photo viewer (placeholder drawing).
#include "app/gui/widgets.hpp"
#include "app/views/views.hpp"

namespace quillet::views {

void player_screen(MediaApp& app) {
  auto state = app.player ? app.player->try_snapshot() : std::nullopt;
  gui::label(state ? state->title : "Media afspelen", 22.0f, gui::kWhite);
}

void photo_viewer(const std::string& url, const std::string& title, bool& close) {
  (void)url;
  if (gui::button("⬅ Sluiten (Esc / Back)", 15.0f, gui::kWhite)) close = true;
  gui::hspace(16.0f);
  gui::label(title, 20.0f, gui::kWhite, true);
}

}  // namespace quillet::views
