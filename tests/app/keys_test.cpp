// The key table, Tab, Space and the typed characters of one frame.
#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.hpp"

namespace quillet {
namespace {

using testing_app::AppFixture;
using testing_app::item;
using testing_app::items;

// key_input turns one frame's pressed keys into at most one command and reports the typed
// character separately; whether the player is active is passed in rather than read from the app.
TEST(KeyInput, FirstMatchInTableOrder) {
  struct Case {
    std::vector<Key> pressed;
    bool player_active;
    std::optional<NavCommand> command;
    std::vector<std::string> tasks;
  };
  // The table order shown by these cases: Up before Down, Enter before Q, Right before Space. A
  // key higher in the table wins whatever was pressed first.
  const Case cases[] = {
      {{}, false, std::nullopt, {}},
      {{Key::Up}, false, NavCommand::Up, {}},
      {{Key::Down}, false, NavCommand::Down, {}},
      {{Key::Left}, false, NavCommand::Left, {}},
      {{Key::Right}, false, NavCommand::Right, {}},
      {{Key::Enter}, false, NavCommand::Select, {}},
      {{Key::Escape}, false, NavCommand::Back, {}},
      {{Key::Backspace}, false, NavCommand::Back, {}},
      {{Key::Q}, false, NavCommand::Back, {}},
      // Two keys in one frame: the table's order decides, not the press order.
      {{Key::Down, Key::Up}, false, NavCommand::Up, {}},
      {{Key::Q, Key::Enter}, false, NavCommand::Select, {}},
      {{Key::Space, Key::Right}, true, NavCommand::Right, {}},
      // Space: pause while the player is active, else Select.
      {{Key::Space}, true, std::nullopt, {"pause"}},
      {{Key::Space}, false, NavCommand::Select, {}},
      {{Key::Tab, Key::Space}, false, NavCommand::Select, {}},
  };
  for (const auto& c : cases) {
    AppFixture f;
    KeyboardInput keys;
    keys.pressed = c.pressed;
    KeyResult r = key_input(*f.app, keys, c.player_active);
    EXPECT_EQ(r.command, c.command) << "case with " << c.pressed.size() << " keys";
    // No case types anything, so no character is reported.
    EXPECT_FALSE(r.character);
    // Only Space with an active player starts a task, "pause", and then yields no command. With
    // Right also pressed, Right wins and nothing is paused.
    EXPECT_EQ(f.tasks->kinds(), c.tasks);
    // In the Tab plus Space case Select is matched and the focus is left where it was.
    EXPECT_EQ(f.state().focus, FocusArea::Content) << "only Tab moves the focus";
  }
}

// With a letter bar the focus cycles Sidebar, Content, LetterBar and back to Sidebar. Without one
// (the dashboard, Live TV, any open folder) Content goes straight to Sidebar.
TEST(KeyInput, TabCyclesTheFocus) {
  struct Case {
    size_t section;
    bool folder_open;
    FocusArea before;
    FocusArea after;
  };
  const Case cases[] = {
      {2, false, FocusArea::Sidebar, FocusArea::Content},
      {2, false, FocusArea::Content, FocusArea::LetterBar},
      {2, false, FocusArea::LetterBar, FocusArea::Sidebar},
      {1, false, FocusArea::Content, FocusArea::Sidebar},  // Live TV: no letter bar
      {0, false, FocusArea::Content, FocusArea::Sidebar},
      {2, true, FocusArea::Content, FocusArea::Sidebar},  // no letter bar in a folder
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.app->change_section(c.section);
    if (c.folder_open) f.open_folder("f", "Map", items(2));
    f.state().focus = c.before;
    KeyboardInput keys;
    keys.pressed = {Key::Tab};
    KeyResult r = key_input(*f.app, keys, false);
    // Tab only moves the focus and produces no navigation command.
    EXPECT_FALSE(r.command);
    EXPECT_EQ(f.state().focus, c.after) << "section " << c.section;
  }
}

// Only the last typed character that is a letter, a digit or "#" counts: in "a5!" the "!" is
// skipped and "5" wins. Spaces and other punctuation are ignored, and non-ASCII letters and digits
// such as é pass through unchanged, to be normalised when the frame jumps.
TEST(KeyInput, LastAlphanumericCharacterWins) {
  struct Case {
    std::u32string typed;
    std::optional<char32_t> character;
  };
  const Case cases[] = {
      {U"", std::nullopt},
      {U"a", U'a'},
      {U"a5!", U'5'},
      {U"!?.", std::nullopt},
      {U"#", U'#'},
      {U"\u00e9", U'\u00e9'},
      {U"x ", U'x'},
      {U"\u0663", U'\u0663'},
  };
  for (const auto& c : cases) {
    AppFixture f;
    KeyboardInput keys;
    // typed is filled from the UTF-32 literal, one code point per entry.
    keys.typed.assign(c.typed.begin(), c.typed.end());
    EXPECT_EQ(key_input(*f.app, keys, false).character, c.character)
        << "typed " << c.typed.size() << " characters";
  }
}

// Q is both a Back key and a typed letter, so the result carries the command and the character
// together.
TEST(KeyInput, LowerCaseQGivesBackAndTheCharacter) {
  AppFixture f;
  KeyboardInput keys;
  keys.pressed = {Key::Q};
  keys.typed = {U'q'};
  KeyResult r = key_input(*f.app, keys, false);
  EXPECT_EQ(r.command, NavCommand::Back);
  EXPECT_EQ(r.character, U'q');
}

// Quills is item 3, and its letter Q has letter bar index 17.
LibraryData movies_with_q() {
  LibraryData lib;
  lib.movies = {item("a", "Alien"), item("b", "Brazil"), item("p", "Psycho"), item("q", "Quills"),
                item("r", "Rocky")};
  return lib;
}

// "q" and "Q" typed in a folder opened from the films: Back leaves the folder,
// then the character jumps the films list, in the same frame.
TEST(KeyFrame, QInAFolderGoesBackAndJumps) {
  // Back leaves the only open folder without a reload task, so the films list returns. The typed
  // letter then jumps to Quills, with upper and lower case giving the same result.
  for (char32_t typed : {U'q', U'Q'}) {
    AppFixture f;
    f.loaded(movies_with_q());
    f.app->change_section(2);
    f.open_folder("f1", "Collectie", items(3, "c"));
    // The folder's selection of 2 does not survive: selected ends as Quills' index 3.
    f.state().selected = 2;
    KeyboardInput keys;
    keys.pressed = {Key::Q};
    keys.typed = {typed};
    f.frame(keys);
    EXPECT_TRUE(f.state().folder_stack.empty());
    EXPECT_EQ(f.state().selected, 3u) << "Quills";
    EXPECT_EQ(f.state().letter_index, 17u);
    EXPECT_EQ(f.state().focus, FocusArea::Content);
    EXPECT_TRUE(f.tasks->kinds().empty());
  }
}

// Leaving the inner folder lands in another folder, which has no letter bar, so the typed q does
// nothing and letter_index stays 0. The parent is reloaded by a "children" task carrying its id
// and title.
TEST(KeyFrame, QInANestedFolderOnlyGoesBack) {
  AppFixture f;
  f.loaded(movies_with_q());
  f.app->change_section(2);
  f.open_folder("f1", "Collectie", items(3, "c"));
  f.open_folder("f2", "Deel", items(3, "d"));
  KeyboardInput keys;
  keys.pressed = {Key::Q};
  keys.typed = {U'q'};
  f.frame(keys);
  ASSERT_EQ(f.state().folder_stack.size(), 1u);
  EXPECT_TRUE(f.state().folder_loading);
  EXPECT_EQ(f.state().letter_index, 0u);
  auto started = f.tasks->started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].kind, "children");
  EXPECT_EQ(started[0].text1, "f1");
  EXPECT_EQ(started[0].text2, "Collectie");
}

// The frame normalises before jumping: any Unicode digit becomes "#" and lower case becomes upper
// case. A character with no position, such as é, leaves both fields at their starting 5 and 3.
TEST(KeyFrame, TypedCharacterIsNormalisedBeforeTheJump) {
  struct Case {
    char32_t typed;
    size_t letter_index;
    size_t selected;
  };
  LibraryData lib;
  lib.movies = {item("1", "12 Monkeys"), item("a", "Alien"), item("b", "Brazil"),
                item("z", "Zodiac")};
  const Case cases[] = {
      {U'7', 0, 0},        // a digit jumps to "#"
      {U'\u0663', 0, 0},   // so does any Unicode digit
      {U'b', 2, 2},        // lower case becomes upper case
      {U'\u00e9', 5, 3},   // é changes nothing
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.loaded(lib);
    f.app->change_section(2);
    f.state().letter_index = 5;
    f.state().selected = 3;
    KeyboardInput keys;
    keys.typed = {c.typed};
    f.frame(keys);
    EXPECT_EQ(f.state().letter_index, c.letter_index) << uint32_t(c.typed);
    EXPECT_EQ(f.state().selected, c.selected) << uint32_t(c.typed);
  }
}

// Space held down pauses on every frame it is pressed, not only on its first.
TEST(KeyFrame, SpaceDuringPlaybackPausesOnEveryPress) {
  AppFixture f;
  f.set_player(PlaybackStatus::Playing);
  KeyboardInput keys;
  keys.pressed = {Key::Space};
  f.frame(keys);
  f.frame(keys);
  EXPECT_EQ(f.tasks->kinds(), (std::vector<std::string>{"pause", "pause"}));
}

// Handling Space must not wait on the player's shared-state mutex, because another thread holds it
// for the whole frame.
TEST(KeyFrame, SpaceWithABusyLockStillPauses) {
  AppFixture f;
  LibraryData lib;
  lib.movies = items(3);
  f.loaded(lib);
  f.app->change_section(2);
  f.set_player(PlaybackStatus::Playing);
  f.frame();  // sees the player
  KeyboardInput keys;
  keys.pressed = {Key::Space};
  std::thread holder([&] {
    // The frame runs on a third thread, so the mutex is owned by a different thread than the
    // caller. If the frame blocked on it, the inner join would never return and the test would
    // hang.
    std::lock_guard lock(f.player->shared_state()->mutex);
    // Frame while another thread holds the lock.
    std::thread([&] { f.frame(keys); }).join();
  });
  holder.join();
  // Exactly one pause is started, even though the lock was busy.
  EXPECT_EQ(f.tasks->kinds(), std::vector<std::string>{"pause"});
}

}  // namespace
}  // namespace quillet
