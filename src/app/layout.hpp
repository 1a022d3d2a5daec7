// Layout arithmetic shared by the item grid, the letter bar, the dashboard and navigation.
#pragma once

#include <cstddef>

#include "app/card_style.hpp"

namespace quillet::layout {

// Panel geometry of the browsing screen: the sidebar, and the central panel's side margin.
inline constexpr float kSidebarWidth = 220.0f;
inline constexpr float kCentralMarginX = 28.0f;

// Width left for the central panel's contents in a window of `window_width`.
float browse_content_width(float window_width);

inline constexpr float kGridGap = 16.0f;
inline constexpr float kCardTextHeight = 46.0f;  // title and subtitle under the image
inline constexpr float kLetterBarWidth = 36.0f;
inline constexpr size_t kLetterCount = 27;

// The letter table: "#", then "A" to "Z".
char letter_at(size_t index);
// Position of a letter in the table, or kLetterCount when it has none.
size_t letter_position(char32_t c);

float base_card_width(ImageStyle style);
float image_height_factor(ImageStyle style);
float image_height(float card_width, ImageStyle style);

struct GridLayout {
  float grid_width = 0;
  size_t columns = 1;
  float card_width = 0;
  float image_height = 0;
  float cell_height = 0;  // image height + text room
  float row_pitch = 0;    // cell height + gap: the height of one laid-out row
  size_t rows = 0;
};

// The grid fitted to the central panel's available width.
GridLayout grid_layout(float available_width, ImageStyle style, bool letter_bar, size_t item_count);

// The vertical offset of a grid row as the letter jump computes it; it equals
// row x grid_layout(...).row_pitch for the card width that grid stored.
float jump_scroll_offset(size_t row, float card_width, ImageStyle style);

struct LetterBarLayout {
  float button_height = 0;
  float font_size = 0;
  float bar_height = 0;
  float top_padding = 0;
};
LetterBarLayout letter_bar_layout(float available_height);

struct DashboardCardSize {
  float card_width = 0;
  float card_height = 0;
  float image_height = 0;
};
DashboardCardSize dashboard_card_size(ImageStyle style);

}  // namespace quillet::layout
