// The navigation handler per screen area, going back, activation and the view lists.
#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace quillet {
namespace {

using testing_app::AppFixture;
using testing_app::item;
using testing_app::items;

// One-letter aliases keep the case tables narrow.
constexpr NavCommand U = NavCommand::Up, D = NavCommand::Down, L = NavCommand::Left,
                     R = NavCommand::Right, S = NavCommand::Select, B = NavCommand::Back;

// In the sidebar, Up and Down step through the sections and stop at both ends. Only a real change
// of section empties the folder path and items and resets selected, dash_row, dash_col and the
// scroll. Right and Select move the focus to the content, Left and Back stay in the sidebar, and
// no command starts a task.
TEST(NavSidebar, MovesSectionsWithinBounds) {
  struct Case {
    size_t section;
    NavCommand cmd;
    size_t section_after;
    FocusArea focus_after;
    bool section_changed;
  };
  const Case cases[] = {
      {0, U, 0, FocusArea::Sidebar, false},
      {kSectionCount - 1, D, kSectionCount - 1, FocusArea::Sidebar, false},
      {2, D, 3, FocusArea::Sidebar, true},  {3, U, 2, FocusArea::Sidebar, true},
      {4, R, 4, FocusArea::Content, false}, {4, S, 4, FocusArea::Content, false},
      {4, L, 4, FocusArea::Sidebar, false}, {4, B, 4, FocusArea::Sidebar, false},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.loaded();
    // The section is set directly, so the folder opened next is still open when the command
    // arrives; this shows whether a section change clears it.
    f.state().section = c.section;
    f.open_folder("f", "Map", items(3));
    f.state().focus = FocusArea::Sidebar;
    f.state().selected = 2;
    f.state().dash_row = 1;
    f.state().dash_col = 1;
    f.state().letter_index = 4;
    f.state().music_mode = MusicMode::Albums;
    f.app->handle_nav(c.cmd);
    SCOPED_TRACE(testing::Message() << "section " << c.section << " cmd " << int(c.cmd));
    EXPECT_EQ(f.state().section, c.section_after);
    EXPECT_EQ(f.state().focus, c.focus_after);
    EXPECT_EQ(f.state().folder_stack.empty(), c.section_changed);
    EXPECT_EQ(f.state().folder_items.empty(), c.section_changed);
    EXPECT_EQ(f.state().selected, c.section_changed ? 0u : 2u);
    EXPECT_EQ(f.state().dash_row, c.section_changed ? 0u : 1u);
    EXPECT_EQ(f.state().dash_col, c.section_changed ? 0u : 1u);
    // A section change requests a scroll to 0. Otherwise no scroll is requested at all.
    EXPECT_EQ(f.state().scroll_to, c.section_changed ? std::optional<float>(0.0f) : std::nullopt);
    // A section change leaves these alone.
    EXPECT_EQ(f.state().letter_index, 4u);
    EXPECT_EQ(f.state().music_mode, MusicMode::Albums);
    EXPECT_TRUE(f.tasks->kinds().empty());
  }
}

TEST(NavDashboard, MovesAndClamps) {
  LibraryData lib;
  lib.resume = items(11, "r");        // row 0
  lib.latest_movies = items(3, "m");  // row 1
  lib.latest_music = items(2, "a");   // row 2 (the empty series list is no row)
  struct Case {
    size_t row, col;
    NavCommand cmd;
    size_t row_after, col_after;
    FocusArea focus_after;
    std::vector<std::string> tasks;
  };
  // Moving between rows clamps the column to the new row: column 10 in row 0 becomes 2 in the
  // three-card row 1, while going up from column 2 keeps it. Up on the first row and Down on the
  // last do nothing, Right stops at the last card, and Left from column 0 hands the focus to the
  // sidebar. Select starts "activate"; Back starts "stop" and moves the focus to the sidebar.
  const Case cases[] = {
      {0, 10, D, 1, 2, FocusArea::Content, {}},  // long row to a row of 3
      {1, 2, U, 0, 2, FocusArea::Content, {}},
      {0, 3, U, 0, 3, FocusArea::Content, {}},
      {2, 1, D, 2, 1, FocusArea::Content, {}},
      {1, 1, L, 1, 0, FocusArea::Content, {}},
      {1, 0, L, 1, 0, FocusArea::Sidebar, {}},
      {0, 9, R, 0, 10, FocusArea::Content, {}},
      {0, 10, R, 0, 10, FocusArea::Content, {}},
      {1, 2, S, 1, 2, FocusArea::Content, {"activate"}},
      {1, 2, B, 1, 2, FocusArea::Sidebar, {"stop"}},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.loaded(lib);
    f.state().dash_row = c.row;
    f.state().dash_col = c.col;
    f.app->handle_nav(c.cmd);
    SCOPED_TRACE(testing::Message() << c.row << "," << c.col << " cmd " << int(c.cmd));
    EXPECT_EQ(f.state().dash_row, c.row_after);
    EXPECT_EQ(f.state().dash_col, c.col_after);
    EXPECT_EQ(f.state().focus, c.focus_after);
    EXPECT_EQ(f.tasks->kinds(), c.tasks);
  }
}

// With no rows yet, moves leave the position at 0,0 and Select starts nothing. Left and Back still
// reach the sidebar, and Back still starts "stop".
TEST(NavDashboard, BeforeTheLibraryHasLoaded) {
  struct Case {
    NavCommand cmd;
    FocusArea focus_after;
    std::vector<std::string> tasks;
  };
  const Case cases[] = {{R, FocusArea::Content, {}}, {D, FocusArea::Content, {}},
                        {U, FocusArea::Content, {}}, {L, FocusArea::Sidebar, {}},
                        {S, FocusArea::Content, {}}, {B, FocusArea::Sidebar, {"stop"}}};
  for (const auto& c : cases) {
    AppFixture f;
    f.app->handle_nav(c.cmd);
    EXPECT_EQ(f.state().dash_row, 0u);
    EXPECT_EQ(f.state().dash_col, 0u);
    EXPECT_EQ(f.state().focus, c.focus_after) << int(c.cmd);
    EXPECT_EQ(f.tasks->kinds(), c.tasks) << int(c.cmd);
  }
}

// With no latest films the series list is row 0 and music is row 1, so (1, 2) is the third music
// card, "a2".
TEST(NavDashboard, SelectActivatesTheCardUnderTheSelection) {
  AppFixture f;
  LibraryData lib;
  lib.latest_series = items(3, "s");
  lib.latest_music = items(3, "a");
  f.loaded(lib);
  f.state().dash_row = 1;
  f.state().dash_col = 2;
  f.app->handle_nav(S);
  ASSERT_EQ(f.tasks->started().size(), 1u);
  EXPECT_EQ(f.tasks->started()[0].item_id, "a2");
  // An index past its row selects nothing and starts nothing.
  f.tasks->clear();
  // Column 7 is past the row's three cards, and it is not clamped, so nothing is selected.
  f.state().dash_col = 7;
  EXPECT_FALSE(f.app->selected_item());
  f.app->handle_nav(S);
  EXPECT_TRUE(f.tasks->kinds().empty());
}

// Down adds the column count and falls back to the last item when that is past the end. Up
// subtracts it only when a row above exists (6 → 1, while 4 stays). Left from the first column
// goes to the sidebar, otherwise one step left. Right from the last column goes to the letter bar
// when there is one and otherwise on to the next item; on the last item Right stays put.
TEST(NavGrid, MovesByColumnsWithinTheList) {
  struct Case {
    size_t section;  // 2 Movies (letter bar), 1 Live TV (none)
    size_t count;
    size_t columns;
    size_t selected;
    NavCommand cmd;
    size_t selected_after;
    FocusArea focus_after;
  };
  const Case cases[] = {
      {2, 7, 5, 3, D, 6, FocusArea::Content},  // 3 + 5 past the end: the last item
      {2, 7, 5, 1, D, 6, FocusArea::Content},  // 1 + 5 = 6 is in the list
      {2, 7, 5, 6, D, 6, FocusArea::Content},
      {2, 7, 5, 6, U, 1, FocusArea::Content},
      {2, 7, 5, 4, U, 4, FocusArea::Content},
      {2, 7, 5, 5, L, 5, FocusArea::Sidebar},
      {2, 7, 5, 0, L, 0, FocusArea::Sidebar},
      {2, 7, 5, 6, L, 5, FocusArea::Content},
      {2, 7, 5, 4, R, 4, FocusArea::LetterBar},
      {1, 7, 5, 4, R, 5, FocusArea::Content},  // no letter bar: next row
      {2, 7, 5, 6, R, 6, FocusArea::Content},  // last item, not last column
      {1, 7, 5, 6, R, 6, FocusArea::Content},
      {2, 7, 1, 2, D, 3, FocusArea::Content},  // the narrowest grid has one column
      {2, 7, 1, 2, R, 2, FocusArea::LetterBar},
      {1, 7, 1, 2, L, 2, FocusArea::Sidebar},
      {7, 0, 5, 0, D, 0, FocusArea::Content},  // YouTube: empty grid
      {7, 0, 5, 0, U, 0, FocusArea::Content},
      {7, 0, 5, 0, R, 0, FocusArea::Content},
      {7, 0, 5, 0, L, 0, FocusArea::Sidebar},
  };
  for (const auto& c : cases) {
    AppFixture f;
    LibraryData lib;
    lib.movies = items(c.count);
    // Live TV gets its own items, so section 1 has a grid of the same size.
    lib.live_tv = items(c.count, "tv");
    f.loaded(lib);
    f.app->change_section(c.section);
    // fit_grid is asked for this column count; the assert makes sure the grid really has it.
    ASSERT_EQ(f.fit_grid(c.columns).columns, c.columns);
    f.state().selected = c.selected;
    f.app->handle_nav(c.cmd);
    SCOPED_TRACE(testing::Message() << "section " << c.section << " sel " << c.selected << " cmd "
                                    << int(c.cmd));
    EXPECT_EQ(f.state().selected, c.selected_after);
    EXPECT_EQ(f.state().focus, c.focus_after);
    EXPECT_TRUE(f.tasks->kinds().empty());
  }
}

// Select activates the selected item. Back at the top level starts "stop" and focuses the sidebar,
// but inside folders it pops one level and keeps the content focus. Popping to the section's own
// list needs no task, while popping to a parent folder reloads it with "children".
TEST(NavGrid, SelectAndBack) {
  struct Case {
    size_t section;
    size_t count;
    int folder_depth;
    NavCommand cmd;
    std::vector<std::string> tasks;
    FocusArea focus_after;
    size_t depth_after;
  };
  const Case cases[] = {
      {2, 4, 0, S, {"activate"}, FocusArea::Content, 0},
      {7, 0, 0, S, {}, FocusArea::Content, 0},  // YouTube: nothing to activate
      {7, 0, 0, B, {"stop"}, FocusArea::Sidebar, 0},
      {2, 4, 0, B, {"stop"}, FocusArea::Sidebar, 0},
      {2, 4, 1, B, {}, FocusArea::Content, 0},           // back to the section's list
      {2, 4, 2, B, {"children"}, FocusArea::Content, 1},  // parent folder reloads
  };
  for (const auto& c : cases) {
    AppFixture f;
    LibraryData lib;
    lib.movies = items(c.count);
    f.loaded(lib);
    f.app->change_section(c.section);
    // Each level pushes another folder of four items onto the path.
    for (int d = 0; d < c.folder_depth; ++d) f.open_folder("f" + std::to_string(d), "Map", items(4, "c"));
    f.state().selected = 1;
    f.app->handle_nav(c.cmd);
    SCOPED_TRACE(testing::Message() << "section " << c.section << " depth " << c.folder_depth);
    EXPECT_EQ(f.tasks->kinds(), c.tasks);
    EXPECT_EQ(f.state().focus, c.focus_after);
    EXPECT_EQ(f.state().folder_stack.size(), c.depth_after);
  }
}

// While something plays, Back arriving through the navigation channel stops playback instead of
// leaving the folder.
TEST(NavGrid, BackDuringPlaybackInAFolderStopsAndKeepsTheFolder) {
  AppFixture f;
  f.loaded();
  f.app->change_section(2);
  f.open_folder("f1", "Collectie", items(4, "c"));
  f.set_player(PlaybackStatus::Playing);
  // The command is queued and handled by the next frame, which also sees the playing player.
  f.nav_tx.send(B);
  f.frame();
  EXPECT_EQ(f.state().folder_stack.size(), 1u);
  EXPECT_EQ(f.tasks->kinds(), std::vector<std::string>{"stop"});
}

// Up and Down move letter_index one step, stopping at "#" and Z. They select the first item in
// list order with that letter, so Brazil at 1 comes before Bambi. Select jumps to the letter (C is
// Casino at 3) and focuses the content. Left and Back return to the content without touching the
// selection, and Right does nothing.
TEST(NavLetterBar, MovesLettersAndFollowsWithTheGrid) {
  LibraryData lib;
  lib.movies = {item("a", "Alien"), item("b1", "Brazil"), item("b2", "Bambi"), item("c", "Casino"),
                item("z", "Zodiac")};
  struct Case {
    size_t letter;
    NavCommand cmd;
    size_t letter_after;
    size_t selected_after;
    FocusArea focus_after;
  };
  const Case cases[] = {
      {1, D, 2, 1, FocusArea::LetterBar},    // A -> B: first B
      {3, U, 2, 1, FocusArea::LetterBar},    // C -> B
      {0, U, 0, 4, FocusArea::LetterBar},    // nothing above "#"
      {26, D, 26, 4, FocusArea::LetterBar},  // nothing below Z
      {3, S, 3, 3, FocusArea::Content},
      {3, L, 3, 4, FocusArea::Content},
      {3, B, 3, 4, FocusArea::Content},
      {3, R, 3, 4, FocusArea::LetterBar},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.loaded(lib);
    f.app->change_section(2);
    f.state().focus = FocusArea::LetterBar;
    f.state().letter_index = c.letter;
    f.state().selected = 4;
    f.app->handle_nav(c.cmd);
    SCOPED_TRACE(testing::Message() << "letter " << c.letter << " cmd " << int(c.cmd));
    EXPECT_EQ(f.state().letter_index, c.letter_after);
    EXPECT_EQ(f.state().selected, c.selected_after);
    EXPECT_EQ(f.state().focus, c.focus_after);
    EXPECT_TRUE(f.tasks->kinds().empty());
  }
}

// Row 0 is play all and plays the first item; row n plays item n − 1, so the Photo item at row 3
// plays as well. Up and Down stay within rows 0–3, Left goes to the sidebar, Right does nothing,
// and a row past the end starts nothing.
TEST(NavTrackList, RowsArePlayAllAndOnePerTrack) {
  std::vector<MediaItem> tracks = {item("t1", "Een", "Audio"), item("t2", "Twee", "Audio"),
                                   item("p", "Hoes", "Photo")};
  struct Case {
    size_t selected;
    NavCommand cmd;
    size_t selected_after;
    FocusArea focus_after;
    std::vector<std::string> tasks;
    std::string played;
  };
  const Case cases[] = {
      {0, U, 0, FocusArea::Content, {}, ""},
      {0, D, 1, FocusArea::Content, {}, ""},
      {3, D, 3, FocusArea::Content, {}, ""},  // 3 items + play-all: 4 rows
      {2, U, 1, FocusArea::Content, {}, ""},
      {2, L, 2, FocusArea::Sidebar, {}, ""},
      {2, R, 2, FocusArea::Content, {}, ""},
      {0, S, 0, FocusArea::Content, {"play"}, "t1"},
      {2, S, 2, FocusArea::Content, {"play"}, "t2"},
      {3, S, 3, FocusArea::Content, {"play"}, "p"},
      {9, S, 9, FocusArea::Content, {}, ""},
      {1, B, 1, FocusArea::Content, {}, ""},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.loaded();
    f.app->change_section(4);
    f.open_folder("al", "Album", tracks);
    ASSERT_TRUE(f.app->is_track_list());
    f.state().selected = c.selected;
    f.app->handle_nav(c.cmd);
    SCOPED_TRACE(testing::Message() << "row " << c.selected << " cmd " << int(c.cmd));
    // Back leaves the album, which resets the selection, so for Back only the path is checked.
    if (c.cmd != B) { EXPECT_EQ(f.state().selected, c.selected_after); }
    EXPECT_EQ(f.state().focus, c.focus_after);
    EXPECT_EQ(f.tasks->kinds(), c.tasks);
    // The played item is identified by the id the started task carries.
    if (!c.played.empty()) { EXPECT_EQ(f.tasks->started()[0].item_id, c.played); }
    if (c.cmd == B) { EXPECT_TRUE(f.state().folder_stack.empty()); }
  }
}

// Section 5 on its own list is no track list. A folder becomes one as soon as it contains an Audio
// item, while an empty folder does not.
TEST(NavTrackList, OneAudioItemAmongPhotosMakesATrackList) {
  AppFixture f;
  f.loaded();
  f.app->change_section(5);
  EXPECT_FALSE(f.app->is_track_list());
  f.open_folder("x", "Mix", {item("p1", "Foto", "Photo"), item("a", "Lied", "Audio")});
  EXPECT_TRUE(f.app->is_track_list());
  f.open_folder("y", "Leeg", {});
  EXPECT_FALSE(f.app->is_track_list());
}

// Which item counts as selected depends on the view. Track-list rows are offset by the play-all
// row: row 0 gives the first track and row 2 the second. Folders and section lists index their
// items directly, and the dashboard uses row and column. Any index past the end gives none.
TEST(SelectedItem, ByView) {
  struct Case {
    const char* name;
    std::function<void(AppFixture&)> setup;
    std::optional<std::string> id;
  };
  LibraryData lib;
  lib.movies = items(3, "m");
  lib.resume = items(2, "r");
  lib.latest_music = items(2, "a");
  const Case cases[] = {
      {"track list, play-all row", [](AppFixture& f) {
         f.open_folder("al", "Album", {item("t1", "x", "Audio"), item("t2", "y", "Audio")});
         f.state().selected = 0;
       }, "t1"},
      {"track list, row 2", [](AppFixture& f) {
         f.open_folder("al", "Album", {item("t1", "x", "Audio"), item("t2", "y", "Audio")});
         f.state().selected = 2;
       }, "t2"},
      {"track list, past the last row", [](AppFixture& f) {
         f.open_folder("al", "Album", {item("t1", "x", "Audio")});
         f.state().selected = 2;
       }, std::nullopt},
      {"folder grid", [](AppFixture& f) {
         f.app->change_section(2);
         f.open_folder("f", "Map", items(3, "c"));
         f.state().selected = 2;
       }, "c2"},
      {"section list", [](AppFixture& f) {
         f.app->change_section(2);
         f.state().selected = 1;
       }, "m1"},
      {"section list out of range", [](AppFixture& f) {
         f.app->change_section(2);
         f.state().selected = 3;
       }, std::nullopt},
      {"dashboard", [](AppFixture& f) {
         // The rows here are resume (row 0) and latest music (row 1), since the other latest lists
         // are empty.
         f.state().dash_row = 1;
         f.state().dash_col = 1;
       }, "a1"},
      {"dashboard row out of range", [](AppFixture& f) { f.state().dash_row = 2; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    f.loaded(lib);
    c.setup(f);
    auto selected = f.app->selected_item();
    EXPECT_EQ(selected ? std::optional<std::string>(selected->id) : std::nullopt, c.id);
  }
}

// Going back to a parent folder keeps the child's items on screen, with folder_loading set, until
// the parent's FolderLoaded message arrives. Leaving the last folder clears the items and the
// selection, and going back with nothing open changes nothing. Only the first step starts a task.
TEST(GoBack, ReloadsTheParentAndKeepsItsItemsMeanwhile) {
  AppFixture f;
  f.loaded();
  f.app->change_section(2);
  f.open_folder("f1", "Een", items(2, "a"));
  f.open_folder("f2", "Twee", items(3, "b"));
  f.state().selected = 2;
  f.app->go_back();
  EXPECT_EQ(f.state().folder_stack.size(), 1u);
  EXPECT_TRUE(f.state().folder_loading);
  EXPECT_EQ(f.state().folder_items[0].id, "b0") << "until the folder's message arrives";
  // The parent's message replaces the items without a second path entry.
  f.app->ui_sender().send(UiMessage{UiMessage::FolderLoaded{"f1", "Een", items(2, "a")}});
  // The frame handles the queued message and applies the loaded folder.
  f.frame();
  EXPECT_EQ(f.state().folder_stack.size(), 1u);
  EXPECT_FALSE(f.state().folder_loading);
  EXPECT_EQ(f.state().folder_items[0].id, "a0");
  f.app->go_back();
  EXPECT_TRUE(f.state().folder_stack.empty());
  EXPECT_TRUE(f.state().folder_items.empty());
  EXPECT_EQ(f.state().selected, 0u);
  f.app->go_back();  // nothing open: stays at the section's list
  EXPECT_TRUE(f.state().folder_stack.empty());
  EXPECT_EQ(f.tasks->kinds(), std::vector<std::string>{"children"});
}

// Titles and card styles per section and music mode. Inside a folder the title becomes the folder
// title, the section's style stays, and the letter bar is off. The sections without a letter bar
// are the dashboard, Live TV and section 7.
TEST(ViewLists, TitlesStylesAndLetterBar) {
  struct Case {
    size_t section;
    MusicMode mode;
    bool folder;
    const char* title;
    ImageStyle style;
    bool letter_bar;
  };
  const Case cases[] = {
      {0, MusicMode::Artists, false, "Dashboard", ImageStyle::Poster, false},
      {1, MusicMode::Artists, false, "Live TV Zenders", ImageStyle::Thumb, false},
      {2, MusicMode::Artists, false, "Alle Films", ImageStyle::Poster, true},
      {3, MusicMode::Artists, false, "Alle Series", ImageStyle::Poster, true},
      {4, MusicMode::Artists, false, "Artiesten (A-Z)", ImageStyle::Square, true},
      {4, MusicMode::Albums, false, "Albums", ImageStyle::Square, true},
      {5, MusicMode::Artists, false, "Foto Albums & Video's", ImageStyle::Wide, true},
      {6, MusicMode::Artists, false, "Muziek Video's", ImageStyle::Thumb, true},
      {7, MusicMode::Artists, false, "YouTube", ImageStyle::Thumb, false},
      {8, MusicMode::Artists, false, "Favorieten", ImageStyle::Poster, true},
      {0, MusicMode::Artists, true, "Map Inhoud", ImageStyle::Poster, false},
      {2, MusicMode::Artists, true, "Map Inhoud", ImageStyle::Poster, false},
      {4, MusicMode::Albums, true, "Map Inhoud", ImageStyle::Square, false},
      {5, MusicMode::Artists, true, "Map Inhoud", ImageStyle::Wide, false},
      {6, MusicMode::Artists, true, "Map Inhoud", ImageStyle::Thumb, false},
      {8, MusicMode::Artists, true, "Map Inhoud", ImageStyle::Poster, false},
  };
  LibraryData lib;
  lib.live_tv = items(1);
  lib.movies = items(2);
  lib.series = items(3);
  lib.artists = items(4);
  lib.albums = items(5);
  lib.photos = items(6);
  lib.music_videos = items(7);
  lib.favorites = items(8);
  // Expected list sizes per section: the dashboard and section 7 have none, section 4 shows
  // artists (4), section 5 photos (6) and section 6 music videos (7). In Albums mode, albums (5)
  // replace the artists.
  const size_t sizes[] = {0, 1, 2, 3, 4, 6, 7, 0, 8};
  for (const auto& c : cases) {
    AppFixture f;
    f.loaded(lib);
    f.app->change_section(c.section);
    f.state().music_mode = c.mode;
    if (c.folder) f.open_folder("f", "Map", items(9));
    ViewList list = f.app->current_list();
    SCOPED_TRACE(c.title);
    EXPECT_STREQ(list.title, c.title);
    EXPECT_EQ(list.style, c.style);
    EXPECT_EQ(f.app->card_style(), c.style);
    EXPECT_EQ(f.app->letter_bar_enabled(), c.letter_bar);
    // A folder always shows its own nine items.
    size_t expected = c.folder ? 9 : (c.section == 4 && c.mode == MusicMode::Albums ? 5 : sizes[c.section]);
    EXPECT_EQ(list.items.size(), expected);
  }
}

// Dashboard rows come from the non-empty resume and latest lists, each with its own title and
// style, and there are none before the library loads. Row 1 is the series row until latest films
// exist; the films then take row 1.
TEST(ViewLists, DashboardRowsSkipEmptyLists) {
  AppFixture f;
  EXPECT_TRUE(f.app->dashboard_rows().empty());
  LibraryData lib;
  lib.resume = items(1);
  lib.latest_series = items(2);
  lib.latest_music = items(3);
  f.loaded(lib);
  auto rows = f.app->dashboard_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_STREQ(rows[0].title, "Verder kijken");
  EXPECT_EQ(rows[0].style, ImageStyle::Thumb);
  EXPECT_STREQ(rows[1].title, "Nieuwe tv shows");
  EXPECT_EQ(rows[1].style, ImageStyle::Poster);
  EXPECT_STREQ(rows[2].title, "Nieuwe muziek");
  EXPECT_EQ(rows[2].style, ImageStyle::Square);
  lib.latest_movies = items(1);
  // Loading again replaces the library, so the rows are rebuilt.
  f.loaded(lib);
  EXPECT_STREQ(f.app->dashboard_rows()[1].title, "Nieuwste films");
}

// Activation uses the item under the selection at call time. The task keeps M2 although selected
// moves afterwards, and an out-of-range selection starts nothing.
TEST(Activation, StartsTheTaskWithACopyOfTheSelectedItem) {
  AppFixture f;
  LibraryData lib;
  lib.movies = items(3);
  f.loaded(lib);
  f.app->change_section(2);
  f.state().selected = 2;
  f.app->activate_selected();
  f.state().selected = 3;  // nothing there
  f.app->activate_selected();
  auto started = f.tasks->started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].kind, "activate");
  EXPECT_EQ(started[0].item_id, "M2");
}

// The views' clicks: a card click selects, focuses the content and activates
// whatever had the focus; an album row plays without moving the focus.
TEST(ViewIntents, ClicksSelectFocusAndAct) {
  LibraryData lib;
  lib.movies = items(6);
  lib.latest_movies = items(3, "n");
  // On the dashboard, latest films form row 0 and latest series row 1.
  lib.latest_series = items(2, "s");
  {
    AppFixture f;
    f.loaded(lib);
    f.app->change_section(2);
    f.state().focus = FocusArea::Sidebar;
    // A grid click selects item 3, moves the focus from the sidebar and activates the item, all in
    // one call.
    f.app->open_item(3);
    EXPECT_EQ(f.state().selected, 3u);
    EXPECT_EQ(f.state().focus, FocusArea::Content);
    ASSERT_EQ(f.tasks->started().size(), 1u);
    EXPECT_EQ(f.tasks->started()[0].kind, "activate");
    EXPECT_EQ(f.tasks->started()[0].item_id, "M3");
  }
  {
    AppFixture f;
    f.loaded(lib);
    f.state().focus = FocusArea::LetterBar;
    // Row 1 is the series row, so (1, 1) is "s1".
    f.app->open_dashboard_item(1, 1);
    EXPECT_EQ(f.state().dash_row, 1u);
    EXPECT_EQ(f.state().dash_col, 1u);
    EXPECT_EQ(f.state().focus, FocusArea::Content);
    ASSERT_EQ(f.tasks->started().size(), 1u);
    EXPECT_EQ(f.tasks->started()[0].item_id, "s1");
  }
  {
    AppFixture f;
    f.loaded(lib);
    f.app->change_section(4);
    f.open_folder("al", "Album", {item("t1", "Een", "Audio"), item("t2", "Twee", "Audio")});
    f.state().focus = FocusArea::Sidebar;
    // Row 2 plays the second track, and the focus stays in the sidebar.
    f.app->play_track_row(2);
    EXPECT_EQ(f.state().selected, 2u);
    EXPECT_EQ(f.state().focus, FocusArea::Sidebar);
    f.app->play_track_row(3);  // past the last track: selected, nothing plays
    EXPECT_EQ(f.state().selected, 3u);
    // Only the first track click started a task.
    ASSERT_EQ(f.tasks->started().size(), 1u);
    EXPECT_EQ(f.tasks->started()[0].kind, "play");
    EXPECT_EQ(f.tasks->started()[0].item_id, "t2");
  }
  {
    AppFixture f;
    f.loaded(lib);
    f.app->change_section(2);
    f.open_folder("f", "Map", items(2));
    f.state().focus = FocusArea::Sidebar;
    f.app->select_section(2);  // the section already shown
    // Choosing the section already shown still closes the folder, scrolls to the top and focuses
    // the content.
    EXPECT_TRUE(f.state().folder_stack.empty());
    EXPECT_EQ(f.state().scroll_to, 0.0f);
    EXPECT_EQ(f.state().focus, FocusArea::Content);
    f.state().selected = 4;
    f.app->choose_music_mode(MusicMode::Artists);  // the mode it already has
    // Choosing the mode already active still resets the selection, and nothing starts a task.
    EXPECT_EQ(f.state().selected, 0u);
    EXPECT_TRUE(f.tasks->kinds().empty());
  }
}

}  // namespace
}  // namespace quillet
