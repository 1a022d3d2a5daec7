// The central panel of the browsing screen (placeholder drawing).
#include <imgui.h>

#include "app/views/views.hpp"

namespace quillet::views {

void central_panel(MediaApp& app) {
  if (app.loading) {
    ImGui::TextUnformatted("Bibliotheken synchroniseren...");
    return;
  }
  if (app.load_error) {
    ImGui::TextUnformatted("Fout bij laden van Jellyfin");
    ImGui::TextUnformatted(app.load_error->c_str());
    return;
  }
  ViewList list = app.current_list();
  ImGui::TextUnformatted(list.title);
  ImGui::Text("%zu", list.items.size());
}

}  // namespace quillet::views
