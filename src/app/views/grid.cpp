// The item grid fitted to the panel's width, and the letter bar beside it.
#include <imgui_internal.h>

#include <optional>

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

}  // namespace

void item_grid(MediaApp& app, bool content_focus) {
  ViewList list = app.current_list();
  const ImageStyle style = list.style;
  const bool bar_enabled = app.letter_bar_enabled();
  const ImVec2 avail = ImGui::GetContentRegionAvail();

  // 1. Layout, left for navigation.
  layout::GridLayout g = layout::grid_layout(avail.x, style, bar_enabled, list.items.size());
  app.columns = g.columns;
  app.card_width = g.card_width;

  // 2. The pending offset is taken whether or not there is anything to show.
  std::optional<float> offset = app.scroll_to;
  app.scroll_to.reset();

  // 3. The selected item's letter.
  std::optional<char> current_letter;
  if (app.selected < list.items.size()) current_letter = index_letter(list.items[app.selected]);

  bool repaint = false;
  std::optional<size_t> clicked_index;
  std::optional<char> clicked_letter;
  const std::string& server_url = app.config.jellyfin.server_url;

  // 5. The grid region.
  if (offset) ImGui::SetNextWindowScroll(ImVec2(-1.0f, *offset < 0.0f ? 0.0f : *offset));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, kGridScrollbar);
  ImGui::BeginChild("item_grid", ImVec2(g.grid_width + kGridScrollbar, avail.y), false,
                    ImGuiWindowFlags_None);
  ImGui::PopStyleVar();
  if (list.items.empty()) {
    gui::vspace(40.0f);
    gui::label("Geen items gevonden in deze weergave.", 16.0f, gui::rgb(150, 160, 175));
  } else {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    gui::visible_rows(static_cast<int>(g.rows), g.row_pitch, [&](int row) {
      size_t first = static_cast<size_t>(row) * g.columns;
      size_t end = std::min(first + g.columns, list.items.size());
      for (size_t i = first; i < end; ++i) {
        size_t c = i - first;
        gui::Response r = gui::click_rect(static_cast<int>(i), ImVec2(g.card_width, g.cell_height));
        bool focused = content_focus && i == app.selected;
        if (r.clicked) clicked_index = i;
        if (focused) gui::scroll_into_view_centred(r.rect);
        if (ImGui::IsRectVisible(r.rect.min, r.rect.max)) {
          if (item_card(dl, list.items[i], style, r.rect, focused, server_url, g.image_height,
                        g.card_width))
            repaint = true;
        }
        if (c + 1 < g.columns) gui::hspace(layout::kGridGap);
      }
    });
  }
  ImGui::EndChild();

  // 6. The letter bar.
  if (bar_enabled) {
    ImGui::SameLine(0.0f, 0.0f);
    letter_bar(layout::letter_bar_layout(avail.y), avail.y, app.focus == FocusArea::LetterBar,
               app.letter_index, current_letter, clicked_letter);
  }

  // 7. Repaint, then the clicks.
  if (repaint) gui::request_repaint_after(kLoadingRepaintSeconds);
  if (clicked_letter) app.jump_to_letter(static_cast<char32_t>(*clicked_letter));
  if (clicked_index) {
    app.selected = *clicked_index;
    app.focus = FocusArea::Content;
    app.activate_selected();
  }
}

}  // namespace quillet::views
