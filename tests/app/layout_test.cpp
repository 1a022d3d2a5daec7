// Grid, letter bar and dashboard card arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/layout.hpp"

namespace quillet {
namespace {

// Worked case: 700 wide with the letter bar leaves 656, and four Poster columns of 152 plus three
// 16-point gaps fill it (4 × 152 + 48 = 656). The image is 152 × 1.5 = 228, and nine items need
// three rows. Card widths are whole points: 988 over five Square columns gives 184.
TEST(GridLayout, FitsTheAvailableWidth) {
  struct Case {
    float width;
    ImageStyle style;
    bool letter_bar;
    size_t items;
    float grid_width;
    size_t columns;
    float card_width;
    float image_height;
    size_t rows;
  };
  const Case cases[] = {
      {700, ImageStyle::Poster, true, 9, 656, 4, 152, 228, 3},
      {700, ImageStyle::Poster, false, 8, 692, 4, 161, 241.5f, 2},
      {1032, ImageStyle::Square, true, 0, 988, 5, 184, 184, 0},
      {1032, ImageStyle::Thumb, false, 7, 1024, 3, 330, 185.625f, 3},
      {1032, ImageStyle::Wide, true, 1, 988, 3, 318, 318 * 0.66f, 1},
      // Narrow: the grid never drops below 200 points nor the columns below one.
      {10, ImageStyle::Poster, true, 2, 200, 1, 200, 300, 2},
      {-500, ImageStyle::Wide, false, 2, 200, 1, 200, 132, 2},
      {std::numeric_limits<float>::quiet_NaN(), ImageStyle::Thumb, false, 1, 200, 1, 200, 112.5f, 1},
  };
  for (const auto& c : cases) {
    auto g = layout::grid_layout(c.width, c.style, c.letter_bar, c.items);
    SCOPED_TRACE(testing::Message() << c.width << " style " << int(c.style));
    EXPECT_FLOAT_EQ(g.grid_width, c.grid_width);
    EXPECT_EQ(g.columns, c.columns);
    EXPECT_FLOAT_EQ(g.card_width, c.card_width);
    EXPECT_FLOAT_EQ(g.image_height, c.image_height);
    // Each cell is the image plus 46, and the row pitch adds another 16.
    EXPECT_FLOAT_EQ(g.cell_height, c.image_height + 46);
    EXPECT_FLOAT_EQ(g.row_pitch, c.image_height + 46 + 16);
    EXPECT_EQ(g.rows, c.rows);
  }
}

// An infinite width must still give at least one column and fit three items in one row, not
// overflow the column count.
TEST(GridLayout, HugeWidthSaturatesInsteadOfOverflowing) {
  auto g = layout::grid_layout(std::numeric_limits<float>::infinity(), ImageStyle::Poster, false, 3);
  EXPECT_GE(g.columns, 1u);
  EXPECT_EQ(g.rows, 1u);
}

// Buttons are (height − 34) / 27, at most 18 and at least 11. The font is 0.72 of the button, kept
// between 8.5 and 12.5, and the bar is 27 buttons plus 26 points, centred with padding of at least
// 2. At 400: button 366 / 27 ≈ 13.56, bar ≈ 392, padding 4.
TEST(LetterBarLayout, ButtonAndFontSizes) {
  struct Case {
    float height, button, font, bar, padding;
  };
  const Case cases[] = {
      {700, 18, 12.5f, 512, 94},
      {400, (400 - 34) / 27.0f, 0.72f * ((400 - 34) / 27.0f), 27 * ((400 - 34) / 27.0f) + 26,
       (400 - (27 * ((400 - 34) / 27.0f) + 26)) / 2},
      {200, 11, 8.5f, 323, 2},  // lower than the bar: minimum sizes, padding 2
      {323, 11, 8.5f, 323, 2},
  };
  for (const auto& c : cases) {
    auto l = layout::letter_bar_layout(c.height);
    EXPECT_FLOAT_EQ(l.button_height, c.button) << c.height;
    EXPECT_FLOAT_EQ(l.font_size, c.font) << c.height;
    EXPECT_FLOAT_EQ(l.bar_height, c.bar) << c.height;
    EXPECT_FLOAT_EQ(l.top_padding, c.padding) << c.height;
  }
}

// There are 27 entries, "#" then A–Z. letter_position knows only "#" and the upper-case letters,
// and returns kLetterCount for anything else, such as a lower-case q or é.
TEST(LetterTable, HashThenAToZ) {
  EXPECT_EQ(layout::letter_at(0), '#');
  EXPECT_EQ(layout::letter_at(1), 'A');
  EXPECT_EQ(layout::letter_at(26), 'Z');
  EXPECT_EQ(layout::letter_position(U'#'), 0u);
  EXPECT_EQ(layout::letter_position(U'Q'), 17u);
  EXPECT_EQ(layout::letter_position(U'q'), layout::kLetterCount);
  EXPECT_EQ(layout::letter_position(U'\u00e9'), layout::kLetterCount);
}

// Dashboard cards have fixed sizes per style, whatever the window width.
TEST(DashboardCards, SizesByStyle) {
  auto p = layout::dashboard_card_size(ImageStyle::Poster);
  EXPECT_EQ(p.card_width, 140);
  EXPECT_EQ(p.card_height, 245);
  EXPECT_EQ(p.image_height, 195);
  auto w = layout::dashboard_card_size(ImageStyle::Wide);
  EXPECT_EQ(w.card_width, 280);
  EXPECT_EQ(w.card_height, 215);
  EXPECT_EQ(w.image_height, 175);
}

// A 100-point Poster card counts as 140, giving 140 × 1.5 = 210 plus 62 per row.
TEST(JumpOffset, CardsBelow140CountAs140) {
  EXPECT_FLOAT_EQ(layout::jump_scroll_offset(4, 100.0f, ImageStyle::Poster), 4 * (210.0f + 62.0f));
  EXPECT_FLOAT_EQ(layout::jump_scroll_offset(4, 160.0f, ImageStyle::Poster), 4 * (240.0f + 62.0f));
}

}  // namespace
}  // namespace quillet
