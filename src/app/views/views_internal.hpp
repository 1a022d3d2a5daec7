// Blocks of the views that the entry points of views.hpp compose.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/gui/widgets.hpp"
#include "app/media_app.hpp"

namespace quillet::views {

// Accent colours shared by several views.
inline constexpr ImU32 kAccentText = gui::rgb(0, 184, 245);
inline constexpr ImU32 kSelectedFill = gui::rgb(0, 164, 220);
inline constexpr ImU32 kFocusOutline = gui::rgb(0, 190, 250);

// One item as a card in `card` (already reserved by the caller); true while its
// image is still loading.
bool item_card(ImDrawList* draw_list, const MediaItem& item, ImageStyle style, gui::Rect card,
               bool focused, std::string_view server_url, float image_height, float card_width);

// The fitted grid of the current view list and, where enabled, the letter bar.
void item_grid(MediaApp& app, bool content_focus);

// The detail hero of the selected item.
void detail_hero(const MediaApp& app);

// The dashboard's rows; a click selects and activates its card.
void dashboard_rows_view(MediaApp& app, bool content_focus);

// Album header and track table of an open track list.
void album_view(MediaApp& app, bool content_focus);

// Item spacing of the views: every gap is explicit, none implicit.
struct NoItemSpacing {
  NoItemSpacing() { ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f)); }
  ~NoItemSpacing() { ImGui::PopStyleVar(); }
  NoItemSpacing(const NoItemSpacing&) = delete;
  NoItemSpacing& operator=(const NoItemSpacing&) = delete;
};

}  // namespace quillet::views
