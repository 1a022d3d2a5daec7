// A MediaApp with a task recorder, a real player handle and a remote-command sender.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_access.hpp"
#include "app/layout.hpp"
#include "app/media_app.hpp"

namespace quillet::testing_app {

// One recorded call on the starter; fields a kind does not use stay empty, e.g. "youtube" puts the
// url in text1 and leaves item_id and text2 empty.
struct StartedTask {
  std::string kind;  // "library", "children", "activate", "play", "stop", "pause", "youtube"
  std::string item_id;
  std::string text1;  // folder id / url
  std::string text2;  // folder name
};

// RecordingStarter stands in for the app's task starter. Each override only appends a StartedTask
// under the mutex, and none runs work or sends on the UiSender it receives. Tests then read back
// which tasks a frame started and in what order.
class RecordingStarter : public TaskStarter {
 public:
  void load_library(JellyfinClient, UiSender) override { add({"library", "", "", ""}); }
  void load_children(JellyfinClient, std::string id, std::string name, UiSender) override {
    add({"children", "", id, name});
  }
  void activate_item(MediaItem item, JellyfinClient, PlayerHandle, UiSender) override {
    add({"activate", item.id, "", ""});
  }
  void play_item(MediaItem item, JellyfinClient, PlayerHandle) override {
    add({"play", item.id, "", ""});
  }
  void stop(PlayerHandle) override { add({"stop", "", "", ""}); }
  void pause(PlayerHandle) override { add({"pause", "", "", ""}); }
  void youtube_play(std::string url, PlayerHandle) override { add({"youtube", "", url, ""}); }

  // Only the kind strings, in call order, which is the form most tests compare against a vector
  // literal.
  std::vector<std::string> kinds() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& t : started_) out.push_back(t.kind);
    return out;
  }
  // Returns a copy taken under the lock, so the caller can inspect it while other calls keep
  // recording.
  std::vector<StartedTask> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    started_.clear();
  }

 private:
  void add(StartedTask t) {
    std::lock_guard lock(mutex_);
    started_.push_back(std::move(t));
  }
  std::mutex mutex_;
  std::vector<StartedTask> started_;
};

// sort_name is set to the name as given, and the type defaults to "Movie" when none is passed.
inline MediaItem item(std::string id, std::string name, std::string type = "Movie") {
  MediaItem m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.sort_name = m.name;
  m.item_type = ItemType(std::move(type));
  return m;
}

// n items named "<prefix>0", "<prefix>1", ... with ids "<prefix>0" ...
inline std::vector<MediaItem> items(size_t n, const std::string& prefix = "M") {
  std::vector<MediaItem> out;
  // Id and name are the same string, e.g. items(2, "S") gives two items, S0 and S1.
  for (size_t i = 0; i < n; ++i) out.push_back(item(prefix + std::to_string(i), prefix + std::to_string(i)));
  return out;
}

// The app owns the receiving end of a NavCommand channel while the fixture keeps the sender. Tests
// can then push remote commands into the app and run frames against it.
struct AppFixture {
  std::shared_ptr<RecordingStarter> tasks = std::make_shared<RecordingStarter>();
  PlayerHandle player = MpvPlayer::create(PlayerConfig{});
  NavSender nav_tx;
  std::unique_ptr<MediaApp> app;

  explicit AppFixture(JellyfinConfig jellyfin = {}) {
    auto [tx, rx] = make_channel<NavCommand>();
    nav_tx = tx;
    AppConfig config;
    config.jellyfin = jellyfin;
    app = MediaApp::create(config, JellyfinClient(jellyfin), player, std::move(rx), tasks);
    // Creating the app already starts the library load, so the recorder is emptied here. Each test
    // then sees only the tasks it causes itself.
    tasks->clear();
  }

  // The library has arrived and the frame has applied it.
  void loaded(LibraryData data = {}) {
    // Applied directly rather than sent through the ui channel, so the library is in place without
    // running a frame.
    app->apply_message(UiMessage{UiMessage::LibraryLoaded{std::move(data)}});
  }
  void set_player(PlaybackStatus status, std::optional<std::string> error = std::nullopt) {
    // Writes under the player's own state mutex, the same lock a frame must take to mirror the
    // player, so a frame never reads a half-written status and error.
    std::lock_guard lock(player->shared_state()->mutex);
    player->shared_state()->value.status = status;
    player->shared_state()->value.error = std::move(error);
  }
  void open_folder(std::string id, std::string name, std::vector<MediaItem> children) {
    app->apply_message(UiMessage{UiMessage::FolderLoaded{std::move(id), std::move(name),
                                                         std::move(children)}});
  }
  FramePlan frame(KeyboardInput keys = {}) { return app->begin_frame(keys); }
  BrowseState& state() { return test_state(*app); }

  // Sizes the window so that the current view's grid has `columns` columns of
  // cards `card_width` wide (the style's base width when 0); returns that grid.
  layout::GridLayout fit_grid(size_t columns, float card_width = 0.0f) {
    const ImageStyle style = app->card_style();
    // A width of 0 means the style's base card width; a nonzero width is kept as given.
    if (card_width == 0.0f) card_width = layout::base_card_width(style);
    const float n = static_cast<float>(columns);
    // n cards need n-1 gaps between them. For example, 5 cards of width w take 5w plus 4 gaps.
    const float grid_width = n * card_width + (n - 1.0f) * layout::kGridGap;
    const float bar = app->letter_bar_enabled() ? layout::kLetterBarWidth : 0.0f;
    // The window width adds, around the grid, the letter bar when it is enabled, a further 8, the
    // sidebar and both central margins, so the returned grid_layout should come out at exactly
    // `columns` columns.
    app->set_window_width(grid_width + bar + 8.0f + layout::kSidebarWidth +
                          2.0f * layout::kCentralMarginX);
    return app->grid_layout();
  }
};

}  // namespace quillet::testing_app
