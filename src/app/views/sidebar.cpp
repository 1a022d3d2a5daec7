// The sidebar: the title and one entry per section of the browsing screen.
#include "app/views/view_layout.hpp"
#include "app/views/views.hpp"
#include "app/views/views_internal.hpp"

namespace quillet::views {

const char* section_label(SidebarSection section) { return section_info(section).label; }

void sidebar_panel(MediaApp& app) {
  NoItemSpacing spacing;
  gui::label("JELLYFIN", 22.0f, kAccentText, true);
  gui::vspace(20.0f);

  const bool has_focus = app.state().focus == FocusArea::Sidebar;
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (size_t i = 0; i < kSectionCount; ++i) {
    // Decided before the click: a click shows from the next frame on.
    const bool selected = i == app.state().section;
    gui::Response r = gui::click_rect(static_cast<int>(i), ImVec2(width, kSidebarEntryHeight));
    if (r.clicked) app.select_section(i);
    if (selected)
      dl->AddRectFilled(r.rect.min, r.rect.max,
                        has_focus ? kSelectedFill : gui::rgba(0, 164, 220, 70), 8.0f);
    ImU32 colour = gui::rgb(180, 190, 205);
    if (selected) colour = has_focus ? gui::kWhite : gui::rgb(0, 200, 255);
    gui::paint_text(dl, ImVec2(r.rect.min.x + 14.0f, r.rect.centre().y), gui::Anchor::LeftCentre,
                    section_label(static_cast<SidebarSection>(i)), 15.0f, colour);
    gui::vspace(kSidebarEntryGap);
  }
}

}  // namespace quillet::views
