// The dashboard rows: one titled, sideways scrolling row of cards per non-empty list.
#include <fmt/format.h>

#include <optional>
#include <utility>

#include "app/layout.hpp"
#include "app/views/views_internal.hpp"

namespace quillet::views {

void dashboard_rows_view(MediaApp& app, bool content_focus) {
  std::vector<ViewList> rows = app.dashboard_rows();
  std::optional<std::pair<size_t, size_t>> clicked;
  const std::string& server_url = app.server_url();

  gui::begin_vertical_scroll("dashboard");
  for (size_t i = 0; i < rows.size(); ++i) {
    const ViewList& row = rows[i];
    bool row_focused = content_focus && app.state().dash_row == i;
    gui::label(row.title, 20.0f, row_focused ? kAccentText : gui::kWhite, true);
    gui::vspace(6.0f);

    layout::DashboardCardSize size = layout::dashboard_card_size(row.style);
    constexpr float kCardGap = 10.0f;
    float content_width = static_cast<float>(row.items.size()) * (size.card_width + kCardGap);
    std::string id = fmt::format("dash_row_{}", i);
    gui::begin_horizontal_scroll(id.c_str(), ImVec2(content_width, size.card_height));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (size_t j = 0; j < row.items.size(); ++j) {
      bool focused = row_focused && j == app.state().dash_col;
      gui::Response r = gui::click_rect(static_cast<int>(j), ImVec2(size.card_width, size.card_height));
      if (r.clicked) clicked = std::make_pair(i, j);
      if (focused) gui::scroll_into_view_centred(r.rect);
      // Off-screen cards are not drawn, so their images are not fetched yet.
      if (ImGui::IsRectVisible(r.rect.min, r.rect.max)) {
        // The dashboard asks for no timed repaint while images load.
        (void)item_card(dl, row.items[j], row.style, r.rect, focused, server_url, size.image_height,
                        size.card_width);
      }
      gui::hspace(kCardGap);
    }
    gui::end_horizontal_scroll();
    gui::vspace(16.0f);
  }
  gui::end_vertical_scroll();

  if (clicked) app.open_dashboard_item(clicked->first, clicked->second);
}

}  // namespace quillet::views
