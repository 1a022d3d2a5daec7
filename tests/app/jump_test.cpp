// The letter jump: its target, the letter bar index and the grid's scroll offset.
#include <gtest/gtest.h>

#include "app/layout.hpp"
#include "app_fixture.hpp"

namespace quillet {
namespace {

using testing_app::AppFixture;
using testing_app::item;
using testing_app::items;

// Already in title order: items 0 and 1 start with a digit and a bracket and fall under "#", then
// come Alien 2, Brazil 3, Yojimbo 4 and Young Guns 5, and no title starts with C through X.
std::vector<MediaItem> sorted_films() {
  return {item("n1", "9 Songs"), item("n2", "(500) Days"), item("a", "Alien"),
          item("b", "Brazil"),   item("y1", "Yojimbo"),    item("y2", "Young Guns")};
}

TEST(JumpToLetter, TargetAndLetterIndex) {
  struct Case {
    const char* name;
    std::vector<MediaItem> list;
    char32_t c;
    // Letter bar index after the jump: 0 is "#", 1 is A and 26 is Z.
    size_t letter_after;
    size_t selected_after;
    FocusArea focus_after;
  };
  const std::vector<MediaItem> no_hash = {item("a", "Alien"), item("b", "Brazil")};
  // Worked case: "C" has no items, so the jump keeps index 3 for C but selects the first item of
  // the next letter that has one, Yojimbo at 4. "Z" has nothing at or after it, so only
  // letter_index changes while the selection, focus and scroll stay as set up.
  const Case cases[] = {
      {"# with items under #", sorted_films(), U'#', 0, 0, FocusArea::Content},
      {"# without items under # selects the first", no_hash, U'#', 0, 0, FocusArea::Content},
      {"a letter with items", sorted_films(), U'B', 2, 3, FocusArea::Content},
      {"X without items goes to Y", sorted_films(), U'X', 24, 4, FocusArea::Content},
      {"C without items goes to the next letter, never to #", sorted_films(), U'C', 3, 4,
       FocusArea::Content},
      {"Z past the last letter: only the index moves", sorted_films(), U'Z', 26, 5,
       FocusArea::LetterBar},
      {"a lower-case letter is made upper case", sorted_films(), U'a', 1, 2, FocusArea::Content},
      {"an ASCII digit counts as #", no_hash, U'5', 0, 0, FocusArea::Content},
      {"é has no position and no target", sorted_films(), U'\u00e9', 9, 5, FocusArea::LetterBar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    LibraryData lib;
    lib.movies = c.list;
    f.loaded(lib);
    // Section 2 is the films list, which has a letter bar.
    f.app->change_section(2);
    // Each case starts from letter_index 9, selected 5, the focus on the letter bar and no pending
    // scroll, so any field the jump leaves alone still shows these values.
    f.state().scroll_to.reset();
    f.state().focus = FocusArea::LetterBar;
    f.state().letter_index = 9;
    f.state().selected = 5;
    f.app->jump_to_letter(c.c);
    EXPECT_EQ(f.state().letter_index, c.letter_after);
    EXPECT_EQ(f.state().selected, c.selected_after);
    EXPECT_EQ(f.state().focus, c.focus_after);
    // A scroll request is expected exactly when the jump found a target and moved the focus to the
    // content.
    EXPECT_EQ(f.state().scroll_to.has_value(), c.focus_after == FocusArea::Content);
  }
}

TEST(JumpToLetter, DoesNothingWithoutLetterBarOrItems) {
  struct Case {
    size_t section;
    bool folder;
    bool empty;
  };
  // Sections 1, 0 and 7 have no letter bar, the fourth case is inside a folder, and the last has
  // an empty films list. Live TV is filled, so section 1 has items yet still ignores the jump.
  const Case cases[] = {{1, false, false}, {0, false, false}, {7, false, false},
                        {2, true, false},  {2, false, true}};
  for (const auto& c : cases) {
    AppFixture f;
    LibraryData lib;
    if (!c.empty) lib.movies = sorted_films();
    lib.live_tv = sorted_films();
    f.loaded(lib);
    f.app->change_section(c.section);
    if (c.folder) f.open_folder("f", "Map", sorted_films());
    f.state().scroll_to.reset();
    f.state().letter_index = 9;
    f.state().selected = 5;
    f.app->jump_to_letter(U'A');
    EXPECT_EQ(f.state().letter_index, 9u) << c.section;
    EXPECT_EQ(f.state().selected, 5u);
    EXPECT_FALSE(f.state().scroll_to);
  }
}

// The expected values follow a height factor per style: Poster 1.5 (160 → 240), Square 1, Thumb
// 0.5625 (250 → 140.625) and Wide 0.66. With 5 columns item 17 sits on row 17 / 5 = 3, so Poster
// gives 3 × (240 + 62).
TEST(JumpToLetter, ScrollOffsetForEveryImageStyle) {
  struct Case {
    size_t section;
    ImageStyle style;
    float card_width;
    size_t columns;
    float expected;  // row x (w x factor + 46 + 16), w at least 140
  };
  // 30 items, the target is item 17 ("R"): row 17 / columns.
  const Case cases[] = {
      {2, ImageStyle::Poster, 160.0f, 5, 3 * (240.0f + 62.0f)},
      {2, ImageStyle::Poster, 152.0f, 4, 4 * (228.0f + 62.0f)},
      {4, ImageStyle::Square, 160.0f, 5, 3 * (160.0f + 62.0f)},
      {6, ImageStyle::Thumb, 250.0f, 3, 5 * (140.625f + 62.0f)},
      {5, ImageStyle::Wide, 280.0f, 2, 8 * (280.0f * 0.66f + 62.0f)},
      {2, ImageStyle::Poster, 200.0f, 1, 17 * (300.0f + 62.0f)},  // the narrowest grid
      {2, ImageStyle::Poster, 150.0f, 30, 0.0f},                   // first row
  };
  for (const auto& c : cases) {
    AppFixture f;
    std::vector<MediaItem> list;
    for (int i = 0; i < 30; ++i) {
      // Titles are one capital plus "x": items 0–25 run from A to Z, so item 17 is the only R, and
      // items 26–29 are all Z.
      std::string name(1, static_cast<char>('A' + (i < 26 ? i : 25)));
      list.push_back(item(std::to_string(i), name + "x"));
    }
    LibraryData lib;
    // Sections 2, 4, 5 and 6 show movies, artists, photos and music videos, so every case sees the
    // same 30 items.
    lib.movies = lib.artists = lib.photos = lib.music_videos = list;
    f.loaded(lib);
    f.app->change_section(c.section);
    ASSERT_EQ(f.app->card_style(), c.style);
    // fit_grid is asked for a column count and card width; the asserts make sure the grid really
    // has them before the offset is checked.
    auto grid = f.fit_grid(c.columns, c.card_width);
    ASSERT_EQ(grid.columns, c.columns);
    ASSERT_EQ(grid.card_width, c.card_width);
    f.app->jump_to_letter(U'R');
    EXPECT_EQ(f.state().selected, 17u);
    ASSERT_TRUE(f.state().scroll_to);
    EXPECT_FLOAT_EQ(*f.state().scroll_to, c.expected) << int(c.style) << " width " << c.card_width;
  }
}

// Whatever width the grid was drawn at, the jump lands on the grid's own row pitch.
TEST(JumpToLetter, OffsetEqualsTheGridsRowPitch) {
  const struct {
    size_t section;
    ImageStyle style;
  } sections[] = {{2, ImageStyle::Poster}, {4, ImageStyle::Square}, {6, ImageStyle::Thumb},
                  {5, ImageStyle::Wide}};
  std::vector<MediaItem> list;
  // The first "Zx" is item 150, so the target row is 150 / columns.
  for (int i = 0; i < 200; ++i) list.push_back(item(std::to_string(i), i < 150 ? "Ax" : "Zx"));
  LibraryData lib;
  lib.movies = lib.artists = lib.photos = lib.music_videos = list;
  for (const auto& s : sections) {
    // Widths start at 0, below the grid's 200-point minimum, and step through many column counts
    // for each style.
    for (float width = 0.0f; width <= 4000.0f; width += 37.5f) {
      AppFixture f;
      f.loaded(lib);
      f.app->change_section(s.section);
      // Adding the sidebar and both central margins makes the content width equal to width, so the
      // app's grid must match grid_layout called with that same width.
      f.app->set_window_width(width + layout::kSidebarWidth + 2.0f * layout::kCentralMarginX);
      auto grid = layout::grid_layout(width, s.style, true, list.size());
      ASSERT_EQ(f.app->grid_layout().columns, grid.columns);
      f.app->jump_to_letter(U'Z');
      size_t row = 150 / grid.columns;
      ASSERT_TRUE(f.state().scroll_to);
      // Exact equality: the jump offset must reproduce the grid's own row_pitch exactly, not just
      // approximately.
      EXPECT_EQ(*f.state().scroll_to, static_cast<float>(row) * grid.row_pitch)
          << int(s.style) << " width " << width;
    }
  }
}

}  // namespace
}  // namespace quillet
