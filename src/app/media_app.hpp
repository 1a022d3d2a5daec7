// MediaApp: the user interface's state, the frame's order and navigation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/keyboard.hpp"
#include "app/layout.hpp"
#include "app/sections.hpp"
#include "app/tasks.hpp"
#include "app/ui_message.hpp"
#include "config/config.hpp"
#include "core/nav.hpp"
#include "jellyfin/client.hpp"
#include "player/player.hpp"

namespace quillet {

enum class FocusArea : uint8_t { Sidebar = 0, Content = 1, LetterBar = 2 };
enum class MusicMode : uint8_t { Artists = 0, Albums = 1 };

// A titled list of a view; it refers to a list of MediaApp, it does not copy it.
struct ViewList {
  const char* title = "";
  ImageStyle style = ImageStyle::Poster;
  std::span<const MediaItem> items;
};

struct KeyResult {
  std::optional<NavCommand> command;
  std::optional<char32_t> character;
};

// Which of the three layouts the frame draws.
enum class FrameLayout : uint8_t { Photo, Player, Browse };

struct FramePlan {
  FrameLayout layout = FrameLayout::Browse;
  bool player_active = false;
  bool repaint = false;  // a message or a remote command was applied
};

// What the screen shows and navigation moves. The views read it through
// MediaApp::state() and change it only through MediaApp's intents.
struct BrowseState {
  LibraryData library;
  bool loading = true;
  std::optional<std::string> load_error;
  std::optional<std::string> notice;
  FocusArea focus = FocusArea::Content;
  size_t section = 0;
  MusicMode music_mode = MusicMode::Artists;
  size_t letter_index = 0;
  size_t dash_row = 0;
  size_t dash_col = 0;
  size_t selected = 0;
  std::optional<float> scroll_to;
  std::vector<std::pair<std::string, std::string>> folder_stack;
  std::vector<MediaItem> folder_items;
  bool folder_loading = false;
  // Why the open folder's children could not be fetched; shown instead of the grid.
  std::optional<std::string> folder_error;
  std::optional<std::pair<std::string, std::string>> photo;
  std::string youtube_url;
};

struct MediaAppTestAccess;  // the tests' way to set up a state

// Called from any thread after a send on one of the channels that the frame
// drains: the window's wake, so that the frame follows at once.
using Waker = std::function<void()>;

// The state is a private base so that MediaApp's own operations name its fields
// directly, while everyone else reads it through state(). It knows no window:
// the GUI layer's frame adapter drives it once per frame and draws it.
class MediaApp : private BrowseState {
 public:
  // Creates the channel and starts the library load; `wake` (none without a
  // window) is the waker of the task, remote and player channels.
  static std::unique_ptr<MediaApp> create(AppConfig config, JellyfinClient client,
                                          PlayerHandle player, NavReceiver nav_rx,
                                          std::shared_ptr<TaskStarter> tasks = nullptr,
                                          Waker wake = nullptr);

  MediaApp(const MediaApp&) = delete;
  MediaApp& operator=(const MediaApp&) = delete;

  // Frame steps 1 to 4 (messages, player mirror, remote commands, keyboard);
  // no drawing, so tests drive it directly.
  FramePlan begin_frame(const KeyboardInput& keys);
  void apply_message(UiMessage message);

  SidebarSection current_section() const;
  // Everything a section change resets, whoever makes it.
  void change_section(size_t section);

  // Navigation.
  void handle_nav(NavCommand command);
  // Any digit counts as #, a lower-case ASCII letter as its capital.
  void jump_to_letter(char32_t c);
  void go_back();
  void activate_selected();
  // Points into the library or the open folder's items: valid until they change.
  const MediaItem* selected_item() const;
  bool is_track_list() const;
  bool letter_bar_enabled() const;
  std::vector<ViewList> dashboard_rows() const;
  ViewList current_list() const;
  ImageStyle card_style() const;

  // The window's width, read by the frame before its steps; the item grid is
  // fitted to it.
  void set_window_width(float width) { window_width_ = width; }
  // The item grid of the current view list as it is drawn in this window: the
  // grid draws it and navigation moves by its columns.
  layout::GridLayout grid_layout() const;

  // What the views ask for; each is the one place of its change.
  // A click on a sidebar entry: a section change, then the content has the focus.
  void select_section(size_t section);
  // A click on a card of the item grid or of a dashboard row: select it, focus
  // the content and activate it.
  void open_item(size_t index);
  void open_dashboard_item(size_t row, size_t col);
  // A click on an album row (0 is play-all): the row is selected and its track plays.
  void play_track_row(size_t row);
  void choose_music_mode(MusicMode mode);
  void set_youtube_url(std::string url);
  // The YouTube page's play button: a task with the text as typed, when not empty.
  void play_youtube_url();
  // The pending grid offset, taken by the grid that is drawn.
  std::optional<float> take_grid_scroll();
  void stop_playback();
  void toggle_pause();
  void close_photo();

  // Tab: the focus moves to the next area (the letter bar only where there is one).
  void tab_focus();

  const BrowseState& state() const { return *this; }
  const std::string& server_url() const { return config_.jellyfin.server_url; }
  // A sending end of the user interface's channel, as every task gets.
  UiSender ui_sender() const { return ui_tx_; }

  // Whether the player screen covers the browsing screen for the commands of
  // this frame: the player is active and no photo is shown.
  bool player_screen_shown() const { return player_active() && !photo; }
  // The player data the last successful lock attempt saw (this frame's, or an
  // earlier frame's when the lock was busy); the player screen draws it.
  const std::optional<PlayerState>& last_player_state() const { return last_player_state_; }

 private:
  friend struct MediaAppTestAccess;

  MediaApp(AppConfig config, JellyfinClient client, PlayerHandle player, NavReceiver nav_rx,
           std::shared_ptr<TaskStarter> tasks, const Waker& wake);

  void nav_sidebar(NavCommand command);
  void nav_dashboard(NavCommand command);
  void nav_track_list(NavCommand command);
  void nav_grid(NavCommand command);
  void nav_letter_bar(NavCommand command);
  void stop_at_root();
  void focus_and_activate();
  // The track of a track-list row: row 0 (play all) and row 1 are the first track.
  const MediaItem* track_at_row(size_t row) const;

  // Whether the player plays or pauses, as the last successful lock attempt saw
  // it; a frame whose attempt finds the lock busy keeps that.
  bool player_active() const {
    return last_player_state_ && last_player_state_->status != PlaybackStatus::Stopped;
  }

  AppConfig config_;
  JellyfinClient client_;
  PlayerHandle player_;
  NavReceiver nav_rx_;
  UiSender ui_tx_;
  UiReceiver ui_rx_;
  // How tasks are started (the runtime, or a test's recorder).
  std::shared_ptr<TaskStarter> tasks_;

  float window_width_ = 0.0f;
  std::optional<PlayerState> last_player_state_;
};

// The key table: at most one command (first match in table order) and at most
// one character; Tab may move `focus` and Space may start the pause task.
KeyResult key_input(MediaApp& app, const KeyboardInput& keys, bool player_active);

}  // namespace quillet
