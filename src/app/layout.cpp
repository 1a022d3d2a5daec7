// Layout arithmetic of the grid, letter bar and dashboard cards.
#include "app/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillet::layout {

namespace {

// floor(x) as an unsigned count: negative and NaN give 0, too large saturates.
size_t saturating_count(float x) {
  // The negated test also turns NaN into 0, because every comparison with NaN is false.
  if (!(x > 0.0f)) return 0;
  float f = std::floor(x);
  // The limit is checked in float before the cast, because converting a float beyond size_t's
  // range to size_t is undefined.
  if (f >= static_cast<float>(std::numeric_limits<size_t>::max()))
    return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(f);
}

// grid_layout and jump_scroll_offset both get the row height from here, so a letter jump scrolls
// by exactly the drawn rows.
float row_pitch(float card_width, ImageStyle style) {
  float cell = image_height(card_width, style) + kCardTextHeight;
  return cell + kGridGap;
}

}  // namespace

float browse_content_width(float window_width) {
  // For example, a 1280-wide window leaves 1280 - 220 - 2 x 28 = 1004.
  return window_width - kSidebarWidth - 2.0f * kCentralMarginX;
}

char letter_at(size_t index) {
  // Index 0 and any index past the table both read as '#'; 1 gives 'A' and 26 gives 'Z'.
  if (index == 0 || index >= kLetterCount) return '#';
  return static_cast<char>('A' + (index - 1));
}

size_t letter_position(char32_t c) {
  if (c == U'#') return 0;
  // Only capitals are mapped; 'A' gives 1 and 'Z' gives 26.
  if (c >= U'A' && c <= U'Z') return static_cast<size_t>(c - U'A') + 1;
  return kLetterCount;
}

float base_card_width(ImageStyle style) {
  switch (style) {
    case ImageStyle::Poster: return 150.0f;
    case ImageStyle::Square: return 160.0f;
    case ImageStyle::Thumb: return 250.0f;
    case ImageStyle::Wide: return 280.0f;
  }
  return 150.0f;
}

float image_height_factor(ImageStyle style) {
  switch (style) {
    case ImageStyle::Poster: return 1.5f;
    case ImageStyle::Square: return 1.0f;
    case ImageStyle::Thumb: return 0.5625f;
    case ImageStyle::Wide: return 0.66f;
  }
  return 1.5f;
}

float image_height(float card_width, ImageStyle style) {
  return card_width * image_height_factor(style);
}

GridLayout grid_layout(float available_width, ImageStyle style, bool letter_bar, size_t item_count) {
  GridLayout g;
  float bar = letter_bar ? kLetterBarWidth : 0.0f;
  float width = available_width - bar - 8.0f;
  g.grid_width = width > 200.0f ? width : 200.0f;  // NaN falls back to the minimum too
  float base = base_card_width(style);
  // n cards take n x base + (n - 1) x gap, so n = floor((width + gap) / (base + gap)). For
  // example, 1004 available with the letter bar gives 960; Poster gives 976 / 166 = 5.88, so 5
  // columns of floor((960 - 64) / 5) = 179.
  g.columns = std::max<size_t>(1, saturating_count((g.grid_width + kGridGap) / (base + kGridGap)));
  float cols = static_cast<float>(g.columns);
  g.card_width = std::floor((g.grid_width - (cols - 1.0f) * kGridGap) / cols);
  g.image_height = image_height(g.card_width, style);
  g.cell_height = g.image_height + kCardTextHeight;
  g.row_pitch = row_pitch(g.card_width, style);
  // Ceiling division: 11 items in 5 columns take 3 rows, and 0 items take 0 rows.
  g.rows = item_count / g.columns + (item_count % g.columns != 0 ? 1 : 0);
  return g;
}

float jump_scroll_offset(size_t row, float card_width, ImageStyle style) {
  // Every card width grid_layout stores is at least 150, so this floor of 140 leaves those widths
  // as they are.
  float w = std::max(card_width, 140.0f);
  float offset = static_cast<float>(row) * row_pitch(w, style);
  return offset < 0.0f ? 0.0f : offset;
}

LetterBarLayout letter_bar_layout(float available_height) {
  LetterBarLayout l;
  float h = available_height;
  // 27 buttons plus 26 of fixed room. For example, a height of 600 gives 566 / 27 = 20.96, which
  // is clamped to 18. The bar is then 512 high with 44 above it, and the font is 12.96, clamped to
  // 12.5.
  float b = (h - 26.0f - 8.0f) / 27.0f;
  if (!(b >= 11.0f)) b = 11.0f;  // NaN counts as the minimum
  if (b > 18.0f) b = 18.0f;
  l.button_height = b;
  l.font_size = std::clamp(0.72f * b, 8.5f, 12.5f);
  l.bar_height = 27.0f * b + 26.0f;
  // When the minimum button height makes the bar taller than the room, it starts 2 from the top.
  l.top_padding = h > l.bar_height ? std::max((h - l.bar_height) / 2.0f, 2.0f) : 2.0f;
  return l;
}

DashboardCardSize dashboard_card_size(ImageStyle style) {
  switch (style) {
    // The fields are card width, card height and image height, in that order.
    case ImageStyle::Poster: return {140, 245, 195};
    case ImageStyle::Square: return {160, 210, 160};
    case ImageStyle::Thumb: return {250, 185, 140};
    case ImageStyle::Wide: return {280, 215, 175};
  }
  return {140, 245, 195};
}

}  // namespace quillet::layout
