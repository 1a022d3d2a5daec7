// The frame's first steps: task messages, the player mirror, remote commands and the layout.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include "app_fixture.hpp"

namespace quillet {
namespace {

using testing_app::AppFixture;
using testing_app::item;
using testing_app::items;

// The app is built by hand instead of through AppFixture, which clears the recorder, so the
// library load started at creation stays visible.
TEST(MediaAppNew, StartsWithInitialValuesAndTheLibraryLoad) {
  auto tasks = std::make_shared<testing_app::RecordingStarter>();
  auto [tx, rx] = make_channel<NavCommand>();
  auto app = MediaApp::create(AppConfig{}, JellyfinClient(JellyfinConfig{}),
                              MpvPlayer::create(PlayerConfig{}), std::move(rx), tasks);
  EXPECT_EQ(tasks->kinds(), std::vector<std::string>{"library"});
  EXPECT_TRUE(test_state(*app).loading);
  EXPECT_FALSE(test_state(*app).load_error);
  EXPECT_FALSE(test_state(*app).notice);
  EXPECT_EQ(test_state(*app).focus, FocusArea::Content);
  EXPECT_EQ(app->current_section(), SidebarSection::Dashboard);
  EXPECT_EQ(test_state(*app).music_mode, MusicMode::Artists);
  // Before the first frame tells the window's width, the grid has its narrowest form.
  EXPECT_EQ(app->grid_layout().columns, 1u);
  EXPECT_FALSE(test_state(*app).scroll_to);
  EXPECT_FALSE(test_state(*app).photo);
  // The waker is installed; without a running window a send still just queues.
  EXPECT_TRUE(tx.send(NavCommand::Down));
  // The ShowPhoto message only queues on the ui channel; photo is set once begin_frame drains the
  // channel.
  EXPECT_TRUE(app->ui_sender().send(UiMessage{UiMessage::ShowPhoto{"u", "t"}}));
  app->begin_frame({});
  EXPECT_TRUE(test_state(*app).photo);
}

// An index past the last section (42 here) reads as Favorites instead of failing.
TEST(MediaApp, CurrentSectionReadsLargeIndexAsFavorites) {
  AppFixture f;
  f.state().section = 42;
  EXPECT_EQ(f.app->current_section(), SidebarSection::Favorites);
}

// One message scenario: setup shapes the state, the messages go through the ui channel, and check
// runs after a single frame has applied them.
struct MessageCase {
  const char* name;
  std::function<void(AppFixture&)> setup;
  std::vector<UiMessage> messages;
  std::function<void(AppFixture&)> check;
};

UiMessage folder(std::string id, std::string name, std::vector<MediaItem> children) {
  return UiMessage{UiMessage::FolderLoaded{std::move(id), std::move(name), std::move(children)}};
}

TEST(FrameMessages, AppliedAsTheyArrive) {
  LibraryData lib;
  lib.movies = items(3);
  LibraryData other;
  other.series = items(2, "S");

  const MessageCase cases[] = {
      {"folder on an empty path is pushed",
       [](AppFixture& f) {
         // Values a folder message must leave alone (focus, scroll_to, section) are set next to
         // the ones it resets (selected, folder_loading).
         f.state().section = 2;
         f.state().selected = 2;
         f.state().focus = FocusArea::Sidebar;
         f.state().scroll_to = 33.0f;
         f.state().folder_loading = true;
       },
       {folder("f1", "Eerste", items(2, "c"))},
       [](AppFixture& f) {
         ASSERT_EQ(f.state().folder_stack.size(), 1u);
         EXPECT_EQ(f.state().folder_stack[0], std::make_pair(std::string("f1"), std::string("Eerste")));
         EXPECT_EQ(f.state().folder_items.size(), 2u);
         EXPECT_EQ(f.state().selected, 0u);
         EXPECT_FALSE(f.state().folder_loading);
         // Untouched by a folder message.
         EXPECT_EQ(f.state().focus, FocusArea::Sidebar);
         EXPECT_EQ(f.state().scroll_to, 33.0f);
         EXPECT_EQ(f.state().section, 2u);
       }},
      {"folder whose id is on top replaces the items only",
       [](AppFixture& f) {
         f.open_folder("f1", "Eerste", items(1, "a"));
         f.open_folder("f2", "Tweede", items(1, "b"));
         // After the pop, f1 is on top while f2's items are still shown, so the arriving f1 must
         // replace only the items and not push a second f1.
         f.state().folder_stack.pop_back();  // as go_back leaves it
         f.state().folder_loading = true;
         f.state().selected = 1;
       },
       {folder("f1", "Eerste", items(4, "c"))},
       [](AppFixture& f) {
         EXPECT_EQ(f.state().folder_stack.size(), 1u);
         EXPECT_EQ(f.state().folder_items.size(), 4u);
         EXPECT_EQ(f.state().folder_items[0].id, "c0");
         EXPECT_FALSE(f.state().folder_loading);
         EXPECT_EQ(f.state().selected, 0u);
       }},
      {"folder with another id than the top is pushed",
       [](AppFixture& f) { f.open_folder("f1", "Eerste", items(1, "a")); },
       {folder("f2", "Tweede", {})},
       [](AppFixture& f) {
         ASSERT_EQ(f.state().folder_stack.size(), 2u);
         EXPECT_EQ(f.state().folder_stack[1].first, "f2");
         EXPECT_TRUE(f.state().folder_items.empty());
       }},
      {"folder arriving after a section change opens in the new section",
       [](AppFixture& f) {
         f.state().section = 2;
         f.open_folder("f1", "Eerste", items(1, "a"));
         // Changing to section 5 clears the open folder, so the late f9 starts a fresh one-entry
         // stack in the new section.
         f.app->change_section(5);
       },
       {folder("f9", "Laat", items(2, "p"))},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->current_section(), SidebarSection::Photos);
         ASSERT_EQ(f.state().folder_stack.size(), 1u);
         EXPECT_EQ(f.state().folder_stack[0].first, "f9");
         EXPECT_EQ(f.app->current_list().title, std::string("Map Inhoud"));
       }},
      {"library replaces the lists",
       [&](AppFixture& f) { f.state().library = other; },
       {UiMessage{UiMessage::LibraryLoaded{lib}}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.state().loading);
         EXPECT_FALSE(f.state().load_error);
         EXPECT_EQ(f.state().library.movies.size(), 3u);
         EXPECT_TRUE(f.state().library.series.empty());
       }},
      {"failed load keeps the library",
       [&](AppFixture& f) { f.state().library = other; },
       {UiMessage{UiMessage::LibraryLoaded{Error::msg("Not authenticated")}}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.state().loading);
         EXPECT_EQ(f.state().load_error, std::optional<std::string>("Not authenticated"));
         EXPECT_EQ(f.state().library.series.size(), 2u);
       }},
      {"photo replaces the photo shown",
       [](AppFixture& f) { f.state().photo = std::make_pair(std::string("old"), std::string("Oud")); },
       {UiMessage{UiMessage::ShowPhoto{"http://x/p.jpg", "Strand"}},
        UiMessage{UiMessage::ShowPhoto{"http://x/q.jpg", "Duin"}}},
       [](AppFixture& f) {
         ASSERT_TRUE(f.state().photo);
         EXPECT_EQ(f.state().photo->first, "http://x/q.jpg");
         EXPECT_EQ(f.state().photo->second, "Duin");
       }},
  };

  // Each case gets a fresh fixture. All its messages are queued before the one frame, which must
  // apply every one of them and ask for a repaint.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    c.setup(f);
    for (const auto& m : c.messages) f.app->ui_sender().send(m);
    FramePlan plan = f.frame();
    EXPECT_TRUE(plan.repaint);
    // An empty channel shows the frame took all queued messages, not just the first.
    EXPECT_FALSE(MediaAppTestAccess::ui_rx(*f.app).try_recv()) << "the channel is drained";
    c.check(f);
  }
}

// The library message and three remote commands wait for the same frame. The frame applies ui
// messages before nav commands, so the commands move over the library's rows.
TEST(FrameMessages, LibraryBeforeThreeRemoteCommandsInOneFrame) {
  AppFixture f;
  LibraryData lib;
  lib.resume = items(2, "r");
  lib.latest_movies = items(4, "m");
  lib.latest_music = items(3, "a");
  f.app->ui_sender().send(UiMessage{UiMessage::LibraryLoaded{lib}});
  f.nav_tx.send(NavCommand::Down);
  f.nav_tx.send(NavCommand::Right);
  f.nav_tx.send(NavCommand::Down);
  FramePlan plan = f.frame();
  EXPECT_TRUE(plan.repaint);
  EXPECT_FALSE(f.state().loading);
  // Without the library first the rows would be empty and nothing would move.
  EXPECT_EQ(f.state().dash_row, 2u);
  EXPECT_EQ(f.state().dash_col, 1u);
  EXPECT_FALSE(MediaAppTestAccess::nav_rx(*f.app).try_recv());
}

// With no message or command queued and the player stopped, the frame asks for no repaint.
TEST(FrameMessages, NothingWaitingAsksForNoFrame) {
  AppFixture f;
  EXPECT_FALSE(f.frame().repaint);
}

// Holds the player's state lock on another thread for as long as it lives.
class LockHolder {
 public:
  explicit LockHolder(const PlayerHandle& player) {
    // The thread takes the player's state mutex before it signals, and keeps it until release_ is
    // set.
    thread_ = std::thread([this, state = player->shared_state()] {
      std::unique_lock held(state->mutex);
      std::unique_lock lk(m_);
      locked_ = true;
      cv_.notify_all();
      cv_.wait(lk, [&] { return release_; });
    });
    std::unique_lock lk(m_);
    // Waiting for locked_ means the mutex is surely held when the constructor returns, so the
    // frame that follows always finds it busy.
    cv_.wait(lk, [&] { return locked_; });
  }
  // Sets release_, wakes the thread and joins it, so the player's mutex is free again once the
  // holder leaves scope.
  ~LockHolder() {
    {
      std::lock_guard lk(m_);
      release_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool locked_ = false;
  bool release_ = false;
  std::thread thread_;
};

TEST(FramePlayerMirror, NoticeFollowsThePlayersMessage) {
  using Opt = std::optional<std::string>;
  // busy runs the frame while another thread holds the player's lock. notice_after and layout are
  // what that first frame must leave.
  struct Case {
    const char* name;
    Opt notice_before;
    Opt player_error;
    PlaybackStatus status;
    bool busy;
    Opt notice_after;
    FrameLayout layout;
  };
  const Case cases[] = {
      {"message appears", {}, Opt("MPV kon niet starten"), PlaybackStatus::Stopped, false,
       Opt("MPV kon niet starten"), FrameLayout::Browse},
      {"absent message clears the notice", Opt("oud"), {}, PlaybackStatus::Playing, false, {},
       FrameLayout::Player},
      {"a different message replaces it", Opt("oud"), Opt("nieuw"), PlaybackStatus::Paused, false,
       Opt("nieuw"), FrameLayout::Player},
      {"busy lock leaves the notice", Opt("oud"), {}, PlaybackStatus::Playing, true, Opt("oud"),
       FrameLayout::Browse},
      {"busy lock with a message shows nothing new", {}, Opt("fout"), PlaybackStatus::Playing, true,
       {}, FrameLayout::Browse},
  };
  // Here the busy frame is the first one: no attempt has seen the player yet.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    f.state().notice = c.notice_before;
    f.set_player(c.status, c.player_error);
    FramePlan plan;
    if (c.busy) {
      LockHolder hold(f.player);
      plan = f.frame();
    } else {
      plan = f.frame();
    }
    EXPECT_EQ(f.state().notice, c.notice_after);
    EXPECT_EQ(plan.layout, c.layout);
    // player_active is expected to be true exactly when the layout is Player.
    EXPECT_EQ(plan.player_active, c.layout == FrameLayout::Player);
    if (c.busy) {
      // The next frame that gets the lock mirrors again.
      plan = f.frame();
      EXPECT_EQ(f.state().notice, c.player_error);
      EXPECT_EQ(plan.layout, FrameLayout::Player);
    }
  }
}

// A photo wins over any player status; otherwise Playing or Paused shows the player and Stopped
// shows browsing.
TEST(FrameLayoutChoice, PhotoThenPlayerThenBrowse) {
  struct Case {
    bool photo;
    PlaybackStatus status;
    FrameLayout layout;
  };
  const Case cases[] = {
      {true, PlaybackStatus::Playing, FrameLayout::Photo},
      {true, PlaybackStatus::Stopped, FrameLayout::Photo},
      {false, PlaybackStatus::Playing, FrameLayout::Player},
      {false, PlaybackStatus::Paused, FrameLayout::Player},
      {false, PlaybackStatus::Stopped, FrameLayout::Browse},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.loaded();
    if (c.photo) f.state().photo = std::make_pair(std::string("u"), std::string("t"));
    f.set_player(c.status);
    EXPECT_EQ(f.frame().layout, c.layout) << int(c.status) << " photo " << c.photo;
  }
}

// The layout is chosen after the nav commands in the same frame, so Back closes the photo and the
// player shows at once.
TEST(FrameLayoutChoice, ClosingThePhotoInTheFrameShowsWhatIsBelow) {
  AppFixture f;
  f.loaded();
  f.state().photo = std::make_pair(std::string("u"), std::string("t"));
  f.set_player(PlaybackStatus::Playing);
  f.nav_tx.send(NavCommand::Back);
  EXPECT_EQ(f.frame().layout, FrameLayout::Player);
  EXPECT_FALSE(f.state().photo);
  EXPECT_TRUE(f.tasks->kinds().empty()) << "Back closing a photo does not stop playback";
}

// When the lock is busy, the frame reuses the last player state it managed to read, so the layout,
// player_active and the bar's data all hold steady across frames.
TEST(FramePlayerMirror, BusyLockKeepsThePlayerScreenAcrossFrames) {
  AppFixture f;
  f.loaded();
  f.set_player(PlaybackStatus::Playing, std::string("oud"));
  {
    std::lock_guard lock(f.player->shared_state()->mutex);
    f.player->shared_state()->value.title = "Film";
    f.player->shared_state()->value.position = 12.0;
  }
  ASSERT_EQ(f.frame().layout, FrameLayout::Player);
  {
    LockHolder hold(f.player);
    for (int i = 0; i < 5; ++i) {
      FramePlan plan = f.frame();
      EXPECT_EQ(plan.layout, FrameLayout::Player) << "frame " << i;
      EXPECT_TRUE(plan.player_active) << "frame " << i;
      // The player bar draws the data the last attempt saw, not a blank title at 00:00.
      ASSERT_TRUE(f.app->last_player_state()) << "frame " << i;
      EXPECT_EQ(f.app->last_player_state()->title, "Film");
      EXPECT_EQ(f.app->last_player_state()->position, 12.0);
    }
    // Space still pauses instead of acting as Select on the hidden browsing screen.
    f.frame(KeyboardInput{{Key::Space}, {}});
    EXPECT_EQ(f.tasks->kinds(), std::vector<std::string>{"pause"});
    // A busy frame does not touch the notice, so "oud" from the last mirrored state remains.
    EXPECT_EQ(f.state().notice, std::optional<std::string>("oud"));
  }
  // Stopped while the lock was held: the first frame that gets it returns to browsing.
  f.set_player(PlaybackStatus::Stopped);
  {
    LockHolder hold(f.player);
    EXPECT_EQ(f.frame().layout, FrameLayout::Player) << "still the last state seen";
  }
  EXPECT_EQ(f.frame().layout, FrameLayout::Browse);
  {
    LockHolder hold(f.player);
    EXPECT_EQ(f.frame().layout, FrameLayout::Browse) << "a busy lock does not bring the player back";
  }
}

// A library with films and an album whose four tracks are open, as after activating it.
void in_album(AppFixture& f) {
  // Section 4 with an artist folder and then an album folder on the stack. The folder items are
  // the four Audio tracks t0 to t3, and the selection is at index 2.
  LibraryData lib;
  lib.movies = items(10);
  f.loaded(lib);
  f.app->change_section(4);
  std::vector<MediaItem> tracks;
  for (int i = 0; i < 4; ++i) tracks.push_back(item("t" + std::to_string(i), "Nummer", "Audio"));
  f.open_folder("artist", "Nachtegalen", items(2, "a"));
  f.open_folder("album", "Zomernacht", tracks);
  f.state().selected = 2;
}

// On the player screen, Back, Escape, Q and Backspace stop, and Select, Enter and Space pause,
// whichever browsing view lies below. Each starts exactly one task and leaves the folder stack,
// selection and focus unchanged.
TEST(FramePlayerScreenKeys, BackStopsAndSelectPausesFromEveryInput) {
  struct Case {
    const char* name;
    std::function<void(AppFixture&)> setup;
    std::optional<NavCommand> remote;  // else the keyboard
    std::vector<Key> keys;
    std::vector<std::string> tasks;
  };
  auto grid = [](AppFixture& f) {
    LibraryData lib;
    lib.movies = items(10);
    f.loaded(lib);
    f.app->change_section(2);
    f.state().selected = 2;
  };
  auto dashboard = [](AppFixture& f) {
    LibraryData lib;
    lib.resume = items(3, "r");
    f.loaded(lib);
  };
  const Case cases[] = {
      {"remote Back in an album", in_album, NavCommand::Back, {}, {"stop"}},
      {"remote Select in an album", in_album, NavCommand::Select, {}, {"pause"}},
      {"Escape in an album", in_album, std::nullopt, {Key::Escape}, {"stop"}},
      {"Q in an album", in_album, std::nullopt, {Key::Q}, {"stop"}},
      {"Backspace in an album", in_album, std::nullopt, {Key::Backspace}, {"stop"}},
      {"Enter in an album", in_album, std::nullopt, {Key::Enter}, {"pause"}},
      {"Space in an album", in_album, std::nullopt, {Key::Space}, {"pause"}},
      {"remote Back at a grid's root", grid, NavCommand::Back, {}, {"stop"}},
      {"remote Select in a grid", grid, NavCommand::Select, {}, {"pause"}},
      {"Enter on the dashboard", dashboard, std::nullopt, {Key::Enter}, {"pause"}},
      {"Escape on the dashboard", dashboard, std::nullopt, {Key::Escape}, {"stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    c.setup(f);
    // Focus is forced to Content so that an unchanged focus afterwards shows the key did not reach
    // the browsing screen.
    f.state().focus = FocusArea::Content;
    f.set_player(PlaybackStatus::Playing);
    const auto stack = f.state().folder_stack;
    const size_t selected = f.state().selected;
    // Clearing drops the tasks setup caused, such as a folder or library load, so only the key's
    // task is compared.
    f.tasks->clear();
    KeyboardInput keys;
    keys.pressed = c.keys;
    if (c.remote) f.nav_tx.send(*c.remote);
    EXPECT_EQ(f.frame(keys).layout, FrameLayout::Player);
    EXPECT_EQ(f.tasks->kinds(), c.tasks);
    // The hidden browsing screen stays where it was.
    EXPECT_EQ(f.state().folder_stack, stack);
    EXPECT_EQ(f.state().selected, selected);
    EXPECT_EQ(f.state().focus, FocusArea::Content);
  }
}

// Direction commands still reach the hidden grid and start no task. From selection 0, Down adds a
// row of 5 (giving 5) and Right adds 1 (giving 6).
TEST(FramePlayerScreenKeys, OtherCommandsStillMoveTheHiddenSelection) {
  AppFixture f;
  LibraryData lib;
  lib.movies = items(10);
  f.loaded(lib);
  f.app->change_section(2);
  // Five columns make Down move by exactly five.
  f.fit_grid(5);
  f.set_player(PlaybackStatus::Paused);
  f.nav_tx.send(NavCommand::Down);
  f.nav_tx.send(NavCommand::Right);
  EXPECT_EQ(f.frame().layout, FrameLayout::Player);
  EXPECT_EQ(f.state().selected, 6u);
  EXPECT_TRUE(f.tasks->kinds().empty());
}

TEST(FramePlayerScreenKeys, BrowsingKeysReturnWithTheBrowsingScreen) {
  AppFixture f;
  in_album(f);
  f.set_player(PlaybackStatus::Playing);
  // This frame mirrors Playing, so the next frame starts from the player screen.
  f.frame();
  f.set_player(PlaybackStatus::Stopped);
  f.nav_tx.send(NavCommand::Select);
  f.nav_tx.send(NavCommand::Back);
  // The frame mirrors Stopped before it handles the nav commands, so Select and Back act as
  // browsing commands rather than pause and stop.
  EXPECT_EQ(f.frame().layout, FrameLayout::Browse);
  // Select plays the selected track, Back leaves the album for the artist.
  auto started = f.tasks->started();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].kind, "play");
  EXPECT_EQ(started[0].item_id, "t1");
  EXPECT_EQ(started[1].kind, "children");
  // Back pops the album, leaving the artist alone on the stack, and its children are loaded again.
  EXPECT_EQ(f.state().folder_stack.size(), 1u);
}

TEST(FramePlayerScreenKeys, PhotoOverThePlayerTakesBackAndSelectFirst) {
  AppFixture f;
  in_album(f);
  f.set_player(PlaybackStatus::Playing);
  f.state().photo = std::make_pair(std::string("u"), std::string("t"));
  // The first Back closes the photo; the player screen is shown then, so the second stops.
  f.nav_tx.send(NavCommand::Back);
  f.nav_tx.send(NavCommand::Back);
  EXPECT_EQ(f.frame().layout, FrameLayout::Player);
  EXPECT_FALSE(f.state().photo);
  EXPECT_EQ(f.tasks->kinds(), std::vector<std::string>{"stop"});
  // Stopping does not touch the browsing stack, so the artist and the album both remain.
  EXPECT_EQ(f.state().folder_stack.size(), 2u);
}

// handle_nav is called directly, without a frame. While a photo is open, the direction commands do
// nothing, Select and Back only close it, and none of them moves the selection, changes focus or
// starts a task.
TEST(FramePhoto, OnlySelectAndBackAct) {
  for (NavCommand cmd : {NavCommand::Up, NavCommand::Down, NavCommand::Left, NavCommand::Right,
                         NavCommand::Select, NavCommand::Back}) {
    AppFixture f;
    LibraryData lib;
    lib.movies = items(10);
    f.loaded(lib);
    f.app->change_section(2);
    f.state().selected = 6;
    f.state().photo = std::make_pair(std::string("u"), std::string("t"));
    f.app->handle_nav(cmd);
    bool closes = cmd == NavCommand::Select || cmd == NavCommand::Back;
    EXPECT_EQ(f.state().photo.has_value(), !closes) << int(cmd);
    EXPECT_EQ(f.state().selected, 6u);
    EXPECT_EQ(f.state().focus, FocusArea::Content);
    EXPECT_TRUE(f.tasks->kinds().empty());
  }
}

}  // namespace
}  // namespace quillet
