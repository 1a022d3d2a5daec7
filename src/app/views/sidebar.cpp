// The sidebar: the section entries of the browsing screen (placeholder drawing).
#include <imgui.h>

#include "app/views/views.hpp"

namespace quillet::views {

const char* section_label(SidebarSection section) {
  switch (section) {
    case SidebarSection::Dashboard: return "🏠  Dashboard";
    case SidebarSection::LiveTv: return "📡  Live TV";
    case SidebarSection::Movies: return "🍿  Films";
    case SidebarSection::Series: return "📺  Series";
    case SidebarSection::Music: return "🎵  Muziek";
    case SidebarSection::Photos: return "📷  Foto's";
    case SidebarSection::MusicVideos: return "🎬  Muziek Video's";
    case SidebarSection::YouTube: return "▶️  YouTube";
    case SidebarSection::Favorites: return "⭐  Favorieten";
  }
  return "⭐  Favorieten";
}

void sidebar_panel(MediaApp& app) {
  ImGui::TextUnformatted("JELLYFIN");
  for (size_t i = 0; i < kSectionCount; ++i) {
    bool selected = i == app.section;
    if (ImGui::Selectable(section_label(static_cast<SidebarSection>(i)), selected)) {
      app.change_section(i);
      app.focus = FocusArea::Content;
    }
  }
}

}  // namespace quillet::views
