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

TEST(MediaAppNew, StartsWithInitialValuesAndTheLibraryLoad) {
  auto tasks = std::make_shared<testing_app::RecordingStarter>();
  auto [tx, rx] = make_channel<NavCommand>();
  auto app = MediaApp::create(AppConfig{}, JellyfinClient(JellyfinConfig{}),
                              MpvPlayer::create(PlayerConfig{}), std::move(rx), tasks);
  EXPECT_EQ(tasks->kinds(), std::vector<std::string>{"library"});
  EXPECT_TRUE(app->loading);
  EXPECT_FALSE(app->load_error);
  EXPECT_FALSE(app->notice);
  EXPECT_EQ(app->focus, FocusArea::Content);
  EXPECT_EQ(app->current_section(), SidebarSection::Dashboard);
  EXPECT_EQ(app->music_mode, MusicMode::Artists);
  EXPECT_EQ(app->columns, 5u);
  EXPECT_EQ(app->card_width, 160.0f);
  EXPECT_FALSE(app->scroll_to);
  EXPECT_FALSE(app->photo);
  // The waker is installed; without a running window a send still just queues.
  EXPECT_TRUE(tx.send(NavCommand::Down));
  EXPECT_TRUE(app->ui_tx.send(UiMessage{UiMessage::ShowPhoto{"u", "t"}}));
  app->begin_frame({});
  EXPECT_TRUE(app->photo);
}

TEST(MediaApp, CurrentSectionReadsLargeIndexAsFavorites) {
  AppFixture f;
  f.app->section = 42;
  EXPECT_EQ(f.app->current_section(), SidebarSection::Favorites);
}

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
         f.app->section = 2;
         f.app->selected = 2;
         f.app->focus = FocusArea::Sidebar;
         f.app->scroll_to = 33.0f;
         f.app->folder_loading = true;
       },
       {folder("f1", "Eerste", items(2, "c"))},
       [](AppFixture& f) {
         ASSERT_EQ(f.app->folder_stack.size(), 1u);
         EXPECT_EQ(f.app->folder_stack[0], std::make_pair(std::string("f1"), std::string("Eerste")));
         EXPECT_EQ(f.app->folder_items.size(), 2u);
         EXPECT_EQ(f.app->selected, 0u);
         EXPECT_FALSE(f.app->folder_loading);
         // Untouched by a folder message.
         EXPECT_EQ(f.app->focus, FocusArea::Sidebar);
         EXPECT_EQ(f.app->scroll_to, 33.0f);
         EXPECT_EQ(f.app->section, 2u);
       }},
      {"folder whose id is on top replaces the items only",
       [](AppFixture& f) {
         f.open_folder("f1", "Eerste", items(1, "a"));
         f.open_folder("f2", "Tweede", items(1, "b"));
         f.app->folder_stack.pop_back();  // as go_back leaves it
         f.app->folder_loading = true;
         f.app->selected = 1;
       },
       {folder("f1", "Eerste", items(4, "c"))},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->folder_stack.size(), 1u);
         EXPECT_EQ(f.app->folder_items.size(), 4u);
         EXPECT_EQ(f.app->folder_items[0].id, "c0");
         EXPECT_FALSE(f.app->folder_loading);
         EXPECT_EQ(f.app->selected, 0u);
       }},
      {"folder with another id than the top is pushed",
       [](AppFixture& f) { f.open_folder("f1", "Eerste", items(1, "a")); },
       {folder("f2", "Tweede", {})},
       [](AppFixture& f) {
         ASSERT_EQ(f.app->folder_stack.size(), 2u);
         EXPECT_EQ(f.app->folder_stack[1].first, "f2");
         EXPECT_TRUE(f.app->folder_items.empty());
       }},
      {"folder arriving after a section change opens in the new section",
       [](AppFixture& f) {
         f.app->section = 2;
         f.open_folder("f1", "Eerste", items(1, "a"));
         f.app->change_section(5);
       },
       {folder("f9", "Laat", items(2, "p"))},
       [](AppFixture& f) {
         EXPECT_EQ(f.app->current_section(), SidebarSection::Photos);
         ASSERT_EQ(f.app->folder_stack.size(), 1u);
         EXPECT_EQ(f.app->folder_stack[0].first, "f9");
         EXPECT_EQ(f.app->current_list().title, std::string("Map Inhoud"));
       }},
      {"library replaces the lists",
       [&](AppFixture& f) { f.app->library = other; },
       {UiMessage{UiMessage::LibraryLoaded{lib}}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->loading);
         EXPECT_FALSE(f.app->load_error);
         EXPECT_EQ(f.app->library.movies.size(), 3u);
         EXPECT_TRUE(f.app->library.series.empty());
       }},
      {"failed load keeps the library",
       [&](AppFixture& f) { f.app->library = other; },
       {UiMessage{UiMessage::LibraryLoaded{std::string("Not authenticated")}}},
       [](AppFixture& f) {
         EXPECT_FALSE(f.app->loading);
         EXPECT_EQ(f.app->load_error, std::optional<std::string>("Not authenticated"));
         EXPECT_EQ(f.app->library.series.size(), 2u);
       }},
      {"photo replaces the photo shown",
       [](AppFixture& f) { f.app->photo = std::make_pair(std::string("old"), std::string("Oud")); },
       {UiMessage{UiMessage::ShowPhoto{"http://x/p.jpg", "Strand"}},
        UiMessage{UiMessage::ShowPhoto{"http://x/q.jpg", "Duin"}}},
       [](AppFixture& f) {
         ASSERT_TRUE(f.app->photo);
         EXPECT_EQ(f.app->photo->first, "http://x/q.jpg");
         EXPECT_EQ(f.app->photo->second, "Duin");
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    c.setup(f);
    for (const auto& m : c.messages) f.app->ui_tx.send(m);
    FramePlan plan = f.frame();
    EXPECT_TRUE(plan.repaint);
    EXPECT_FALSE(f.app->ui_rx.try_recv()) << "the channel is drained";
    c.check(f);
  }
}

TEST(FrameMessages, LibraryBeforeThreeRemoteCommandsInOneFrame) {
  AppFixture f;
  LibraryData lib;
  lib.resume = items(2, "r");
  lib.latest_movies = items(4, "m");
  lib.latest_music = items(3, "a");
  f.app->ui_tx.send(UiMessage{UiMessage::LibraryLoaded{lib}});
  f.nav_tx.send(NavCommand::Down);
  f.nav_tx.send(NavCommand::Right);
  f.nav_tx.send(NavCommand::Down);
  FramePlan plan = f.frame();
  EXPECT_TRUE(plan.repaint);
  EXPECT_FALSE(f.app->loading);
  // Without the library first the rows would be empty and nothing would move.
  EXPECT_EQ(f.app->dash_row, 2u);
  EXPECT_EQ(f.app->dash_col, 1u);
  EXPECT_FALSE(f.app->nav_rx.try_recv());
}

TEST(FrameMessages, NothingWaitingAsksForNoFrame) {
  AppFixture f;
  EXPECT_FALSE(f.frame().repaint);
}

// Holds the player's state lock on another thread for as long as it lives.
class LockHolder {
 public:
  explicit LockHolder(const PlayerHandle& player) {
    thread_ = std::thread([this, state = player->shared_state()] {
      std::unique_lock held(state->mutex);
      std::unique_lock lk(m_);
      locked_ = true;
      cv_.notify_all();
      cv_.wait(lk, [&] { return release_; });
    });
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return locked_; });
  }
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
      {"busy lock leaves the notice and hides the player", Opt("oud"), {}, PlaybackStatus::Playing,
       true, Opt("oud"), FrameLayout::Browse},
      {"busy lock with a message shows nothing new", {}, Opt("fout"), PlaybackStatus::Playing, true,
       {}, FrameLayout::Browse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    f.app->notice = c.notice_before;
    f.set_player(c.status, c.player_error);
    FramePlan plan;
    if (c.busy) {
      LockHolder hold(f.player);
      plan = f.frame();
    } else {
      plan = f.frame();
    }
    EXPECT_EQ(f.app->notice, c.notice_after);
    EXPECT_EQ(plan.layout, c.layout);
    EXPECT_EQ(plan.player_active, c.layout == FrameLayout::Player);
    if (c.busy) {
      // The next frame that gets the lock mirrors again.
      plan = f.frame();
      EXPECT_EQ(f.app->notice, c.player_error);
      EXPECT_EQ(plan.layout, FrameLayout::Player);
    }
  }
}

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
    if (c.photo) f.app->photo = std::make_pair(std::string("u"), std::string("t"));
    f.set_player(c.status);
    EXPECT_EQ(f.frame().layout, c.layout) << int(c.status) << " photo " << c.photo;
  }
}

TEST(FrameLayoutChoice, ClosingThePhotoInTheFrameShowsWhatIsBelow) {
  AppFixture f;
  f.loaded();
  f.app->photo = std::make_pair(std::string("u"), std::string("t"));
  f.set_player(PlaybackStatus::Playing);
  f.nav_tx.send(NavCommand::Back);
  EXPECT_EQ(f.frame().layout, FrameLayout::Player);
  EXPECT_FALSE(f.app->photo);
  EXPECT_TRUE(f.tasks->kinds().empty()) << "Back closing a photo does not stop playback";
}

TEST(FrameRemoteCommands, MoveTheHiddenSelectionDuringPlayback) {
  AppFixture f;
  LibraryData lib;
  lib.movies = items(10);
  f.loaded(lib);
  f.app->change_section(2);
  f.set_player(PlaybackStatus::Playing);
  f.nav_tx.send(NavCommand::Down);
  f.nav_tx.send(NavCommand::Select);
  EXPECT_EQ(f.frame().layout, FrameLayout::Player);
  EXPECT_EQ(f.app->selected, 5u);
  auto started = f.tasks->started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].kind, "activate");
  EXPECT_EQ(started[0].item_id, "M5");
}

TEST(FramePhoto, OnlySelectAndBackAct) {
  for (NavCommand cmd : {NavCommand::Up, NavCommand::Down, NavCommand::Left, NavCommand::Right,
                         NavCommand::Select, NavCommand::Back}) {
    AppFixture f;
    LibraryData lib;
    lib.movies = items(10);
    f.loaded(lib);
    f.app->change_section(2);
    f.app->selected = 6;
    f.app->photo = std::make_pair(std::string("u"), std::string("t"));
    f.app->handle_nav(cmd);
    bool closes = cmd == NavCommand::Select || cmd == NavCommand::Back;
    EXPECT_EQ(f.app->photo.has_value(), !closes) << int(cmd);
    EXPECT_EQ(f.app->selected, 6u);
    EXPECT_EQ(f.app->focus, FocusArea::Content);
    EXPECT_TRUE(f.tasks->kinds().empty());
  }
}

}  // namespace
}  // namespace quillet
