// The item grid fitted to the panel's width, and the letter bar beside it.
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "app/gui/window.hpp"
#include "app/layout.hpp"
#include "app/views/views_internal.hpp"

namespace quillet::views {

namespace {

// The grid's scroll bar sits in the 8-point gap beside the grid, so the
// fitted cards keep their full width.
constexpr float kGridScrollbar = 8.0f;
constexpr double kLoadingRepaintSeconds = 0.060;

void letter_bar(const layout::LetterBarLayout& bar, float height, bool focused, size_t letter_index,
                std::optional<char> current_letter, std::optional<char>& clicked) {
  ImGui::BeginChild("letter_bar", ImVec2(layout::kLetterBarWidth, height), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 1.0f));
  // The 1-point spacing lies between the buttons, not after the padding.
  ImGui::SetCursorPosY(bar.top_padding);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float button_width = 28.0f;
  for (size_t k = 0; k < layout::kLetterCount; ++k) {
    char letter = layout::letter_at(k);
    bool is_focused = focused && k == letter_index;
    ImGui::SetCursorPosX((layout::kLetterBarWidth - button_width) * 0.5f);
    gui::Response r = gui::click_rect(static_cast<int>(k), ImVec2(button_width, bar.button_height));
    if (r.clicked) clicked = letter;
    if (is_focused) dl->AddRectFilled(r.rect.min, r.rect.max, kSelectedFill, 3.0f);
    bool white = is_focused || (current_letter && *current_letter == letter);
    float size = is_focused ? bar.font_size + 1.5f : bar.font_size;
    gui::paint_text(dl, r.rect.centre(), gui::Anchor::Centre, std::string_view(&letter, 1), size,
                    white ? gui::kWhite : kAccentText);
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

// What one frame of the grid draws from, and what its cards report back.
struct GridFrame {
  ViewList list;
  layout::GridLayout layout;
  bool content_focus = false;
  size_t selected = 0;
  std::string_view server_url;
  bool repaint = false;  // a visible card's image is still loading
  std::optional<size_t> clicked;
};

// One laid-out row of cards; only the cards inside the scroll area are drawn.
void grid_row(GridFrame& g, ImDrawList* dl, size_t row) {
  const size_t first = row * g.layout.columns;
  const size_t end = std::min(first + g.layout.columns, g.list.items.size());
  for (size_t i = first; i < end; ++i) {
    gui::Response r =
        gui::click_rect(static_cast<int>(i), ImVec2(g.layout.card_width, g.layout.cell_height));
    const bool focused = g.content_focus && i == g.selected;
    if (r.clicked) g.clicked = i;
    // Keyboard and remote moves keep the selection in view this way.
    if (focused) gui::scroll_into_view_centred(r.rect);
    if (ImGui::IsRectVisible(r.rect.min, r.rect.max) &&
        item_card(dl, g.list.items[i], g.list.style, r.rect, focused, g.server_url,
                  g.layout.image_height, g.layout.card_width)) {
      g.repaint = true;
    }
    if (i - first + 1 < g.layout.columns) gui::hspace(layout::kGridGap);
  }
}

// The scroll area of the cards, `height` high; a pending offset moves it first.
void grid_region(GridFrame& g, float height, std::optional<float> offset) {
  if (offset) ImGui::SetNextWindowScroll(ImVec2(-1.0f, *offset < 0.0f ? 0.0f : *offset));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, kGridScrollbar);
  ImGui::BeginChild("item_grid", ImVec2(g.layout.grid_width + kGridScrollbar, height), false,
                    ImGuiWindowFlags_None);
  ImGui::PopStyleVar();
  if (g.list.items.empty()) {
    gui::vspace(40.0f);
    gui::label("Geen items gevonden in deze weergave.", 16.0f, gui::rgb(150, 160, 175));
  } else {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    gui::visible_rows(static_cast<int>(g.layout.rows), g.layout.row_pitch,
                      [&](int row) { grid_row(g, dl, static_cast<size_t>(row)); });
  }
  ImGui::EndChild();
}

}  // namespace

void item_grid(MediaApp& app, bool content_focus) {
  GridFrame g{app.current_list(), app.grid_layout(), content_focus, app.state().selected,
              app.server_url()};
  const float height = ImGui::GetContentRegionAvail().y;
  // Taken whether or not there is anything to show.
  const std::optional<float> offset = app.take_grid_scroll();
  std::optional<char> current_letter;
  if (g.selected < g.list.items.size()) current_letter = index_letter(g.list.items[g.selected]);

  grid_region(g, height, offset);
  std::optional<char> clicked_letter;
  if (app.letter_bar_enabled()) {
    ImGui::SameLine(0.0f, 0.0f);
    letter_bar(layout::letter_bar_layout(height), height, app.state().focus == FocusArea::LetterBar,
               app.state().letter_index, current_letter, clicked_letter);
  }

  // The loading dots move only in frames that are drawn.
  if (g.repaint) gui::request_repaint_after(kLoadingRepaintSeconds);
  if (clicked_letter) app.jump_to_letter(static_cast<char32_t>(*clicked_letter));
  if (g.clicked) app.open_item(*g.clicked);
}

}  // namespace quillet::views
