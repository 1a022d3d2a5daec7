// The detail hero: backdrop, context line, title, badges, overview and the Enter hint.
#include "app/gui/images.hpp"
#include "app/views/view_layout.hpp"
#include "app/views/views_internal.hpp"

namespace quillet::views {

namespace {

// Fill and text colour of one badge, as badge_colours picks them per kind.
struct BadgeColours {
  ImU32 background;
  ImU32 text;
};

// Rating and Type get their own pairs. Year and RunTime break out of the switch and share the pair
// returned after it, and so does any value the switch does not list.
BadgeColours badge_colours(BadgeKind kind) {
  switch (kind) {
    case BadgeKind::Rating: return {gui::rgb(180, 83, 9), gui::rgb(254, 243, 199)};
    case BadgeKind::Type: return {gui::rgb(20, 83, 115), gui::rgb(186, 230, 253)};
    case BadgeKind::Year:
    case BadgeKind::RunTime: break;
  }
  return {gui::rgb(45, 55, 72), gui::rgb(226, 232, 240)};
}

// One badge at (x, y), `height` high; returns the left edge of the next one.
float paint_icon_label(ImDrawList* dl, std::string_view whole, ImU32 background, ImU32 colour,
                       float x, float y, float height) {
  // The type badge shows the server's text: measured as it is drawn, cut to the bound.
  const std::string text = gui::bounded_text(whole);
  // Measured at 12 points, the same size paint_text draws it with, so the badge fits the drawn
  // text. For example, text 40 wide gives a badge 56 wide, and the next badge starts at x + 62.
  ImVec2 size = gui::text_size(text, 12.0f);
  float w = badge_width(size.x);
  dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + height), background, 5.0f);
  // The text sits 8 points in, half the 16 that badge_width adds, and is centred in the height:
  // (height - size.y) * 0.5.
  gui::paint_text(dl, ImVec2(x + 8.0f, y + (height - size.y) * 0.5f), gui::Anchor::LeftTop, text,
                  12.0f, colour);
  return next_badge_x(x, size.x);
}

}  // namespace

// The 200-high frame is reserved and painted before the selection is checked, so the panel keeps
// its height even with nothing selected.
void detail_hero(const MediaApp& app) {
  float width = ImGui::GetContentRegionAvail().x;
  gui::Rect hero = gui::reserve_rect(ImVec2(width, 200.0f));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(hero.min, hero.max, gui::rgb(18, 24, 34), 12.0f);
  dl->AddRect(hero.min, hero.max, gui::rgba(255, 255, 255, 12), 12.0f, 0, 1.0f);

  const MediaItem* item = app.selected_item();
  if (!item) return;
  gui::Rect inner = hero.shrink(16.0f);

  const std::string& server_url = app.server_url();
  // The backdrop takes the right 340 points of the inner rect and is 168 high. Text is added to
  // the draw list later, so a long title paints over it.
  ImVec2 backdrop_min(inner.max.x - 340.0f, inner.min.y);
  gui::paint_image(dl, backdrop_url(*item, server_url), backdrop_min,
                   ImVec2(inner.max.x, inner.min.y + 168.0f), 8.0f, false);

  float x = inner.min.x;
  float y = inner.min.y;
  // Each text block moves y down by its measured height plus a gap. The context line only takes
  // room when hero_context gives one.
  if (auto context = hero_context(*item)) {
    gui::Rect r = gui::paint_text(dl, ImVec2(x, y), gui::Anchor::LeftTop, *context, 13.0f, kAccentText);
    y += r.height() + 4.0f;
  }
  gui::Rect title = gui::paint_text(dl, ImVec2(x, y), gui::Anchor::LeftTop, item->name, 24.0f, gui::kWhite);
  y += title.height() + 6.0f;

  float bx = x;
  // Badges run left to right on one row. Each call returns the left edge of the next badge.
  for (const Badge& badge : hero_badges(*item, runtime_text(*item))) {
    BadgeColours c = badge_colours(badge.kind);
    bx = paint_icon_label(dl, badge.text, c.background, c.text, bx, y, 20.0f);
  }
  // A fixed step for the badge row: its 20-point height plus an 8-point gap.
  y += 28.0f;

  if (item->overview) {
    gui::Rect r = gui::paint_text(dl, ImVec2(x, y), gui::Anchor::LeftTop, shorten_overview(*item->overview),
                                  13.0f, gui::rgb(190, 200, 215));
    y += r.height() + 10.0f;
  }

  // Only painted: Enter / OK activates, the pointer does nothing here.
  ImVec2 hint_min(x, y);
  // The hint pill is 220 by 30 with corner radius 15, half its height, so both ends are fully
  // round.
  ImVec2 hint_max(x + 220.0f, y + 30.0f);
  dl->AddRectFilled(hint_min, hint_max, kSelectedFill, 15.0f);
  gui::paint_text(dl, gui::Rect{hint_min, hint_max}.centre(), gui::Anchor::Centre, hint_label(*item), 13.0f,
                  gui::kWhite);
}

}  // namespace quillet::views
