// The item card: artwork or icon, loading dots, watched bar, focus outline, name and subtitle.
#include <cmath>

#include "app/card_style.hpp"
#include "app/gui/images.hpp"
#include "app/gui/window.hpp"
#include "app/views/view_layout.hpp"
#include "app/views/views_internal.hpp"

namespace quillet::views {

namespace {

// Three dots orbit the image centre at radius r. The angle grows by 6 radians per second of input
// time. Offsets 2.1 radians apart (about a third of a turn each), with shrinking radii and fading
// alpha, make a trailing spinner.
void paint_loading_dots(ImDrawList* dl, gui::Rect image, float card_width, float image_height) {
  float r = loading_dot_radius(card_width, image_height);
  float a = static_cast<float>(6.0 * gui::input_time());
  ImVec2 c = image.centre();
  struct Dot {
    float offset, radius;
    ImU32 colour;
  };
  const Dot dots[] = {
      {0.0f, 2.5f, gui::rgb(0, 184, 245)},
      {2.1f, 2.0f, gui::rgba(0, 184, 245, 160)},
      {4.2f, 1.5f, gui::rgba(0, 184, 245, 90)},
  };
  for (const Dot& d : dots) {
    float t = a + d.offset;
    dl->AddCircleFilled(ImVec2(c.x + r * std::cos(t), c.y + r * std::sin(t)), d.radius, d.colour);
  }
}

}  // namespace

// Returns true while the item's image is still pending. The grid uses this to schedule a repaint,
// and the dashboard ignores it.
bool item_card(ImDrawList* dl, const MediaItem& item, ImageStyle style, gui::Rect card, bool focused,
               std::string_view server_url, float image_height, float card_width) {
  // The image area is the top of the card, card_width wide and image_height high. The name and
  // subtitle are drawn below it.
  gui::Rect image{card.min, {card.min.x + card_width, card.min.y + image_height}};

  if (focused) {
    // The outline lies outside the card; let it show past the scroll area's edge.
    dl->PushClipRect(ImVec2(dl->GetClipRectMin().x - 4.0f, dl->GetClipRectMin().y - 4.0f),
                     ImVec2(dl->GetClipRectMax().x + 4.0f, dl->GetClipRectMax().y + 4.0f), false);
    gui::Rect outline = image.grow(2.5f);
    dl->AddRect(outline.min, outline.max, kFocusOutline, 8.0f, 0, 3.0f);
    dl->PopClipRect();
  }
  // Drawn first, so this dark fill shows through while the image is pending or when it has
  // transparent parts.
  dl->AddRectFilled(image.min, image.max, gui::rgb(22, 28, 38), 6.0f);

  bool loading = false;
  if (has_artwork(item)) {
    std::string url = card_image_url(item, style, server_url);
    gui::ImageState state = gui::paint_image(dl, url, image.min, image.max, 6.0f, false);
    loading = state == gui::ImageState::Pending;
    if (loading) paint_loading_dots(dl, image, card_width, image_height);
  } else {
    gui::paint_text(dl, image.centre(), gui::Anchor::Centre, card_icon(item.item_type.kind()), 34.0f,
                    gui::rgba(255, 255, 255, 120));
  }

  // The watched bar appears only on Thumb cards. For example, with card_width 200 and a watched
  // fraction of 0.25, the fill is 50 points.
  if (item.played_percentage && style == ImageStyle::Thumb) {
    ImVec2 bar_min(image.min.x, image.max.y - 4.0f);
    dl->AddRectFilled(bar_min, image.max, gui::rgba(0, 0, 0, 160));
    float fill = card_width * watched_fraction(*item.played_percentage);
    if (fill > 0.0f)
      dl->AddRectFilled(bar_min, ImVec2(image.min.x + fill, image.max.y), kAccentText);
  }

  float cx = card.centre().x;
  // The name sits 6 points below the image, and the subtitle 22 points below it, both centred on
  // the card.
  gui::paint_text(dl, ImVec2(cx, image.max.y + 6.0f), gui::Anchor::CentreTop,
                  shorten_card_text(item.name), 13.0f,
                  focused ? gui::kWhite : gui::rgb(215, 225, 235));
  if (auto subtitle = card_subtitle(item)) {
    gui::paint_text(dl, ImVec2(cx, image.max.y + 22.0f), gui::Anchor::CentreTop, *subtitle, 11.5f,
                    gui::rgb(135, 145, 160));
  }
  return loading;
}

}  // namespace quillet::views
