// The player screen and the photo viewer (placeholder drawing).
#include <imgui.h>

#include "app/views/views.hpp"

namespace quillet::views {

void player_screen(MediaApp& app) {
  auto state = app.player ? app.player->try_snapshot() : std::nullopt;
  ImGui::TextUnformatted(state ? state->title.c_str() : "Media afspelen");
}

void photo_viewer(const std::string& url, const std::string& title, bool& close) {
  (void)url;
  if (ImGui::Button("⬅ Sluiten (Esc / Back)")) close = true;
  ImGui::SameLine();
  ImGui::TextUnformatted(title.c_str());
}

}  // namespace quillet::views
