// MediaApp: the user interface's state, the frame's order and navigation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/gui/keys.hpp"
#include "app/gui/window.hpp"
#include "app/tasks.hpp"
#include "app/ui_message.hpp"
#include "config/config.hpp"
#include "core/nav.hpp"
#include "jellyfin/client.hpp"
#include "player/player.hpp"

namespace quillet {

enum class FocusArea : uint8_t { Sidebar = 0, Content = 1, LetterBar = 2 };
enum class MusicMode : uint8_t { Artists = 0, Albums = 1 };
enum class SidebarSection : uint8_t {
  Dashboard = 0,
  LiveTv = 1,
  Movies = 2,
  Series = 3,
  Music = 4,
  Photos = 5,
  MusicVideos = 6,
  YouTube = 7,
  Favorites = 8,
};
inline constexpr size_t kSectionCount = 9;

// A titled list of a view; it refers to a list of MediaApp, it does not copy it.
struct ViewList {
  const char* title = "";
  ImageStyle style = ImageStyle::Poster;
  std::span<const MediaItem> items;
};

// Keys of the key table, as the GUI layer reports them for one frame.
using Key = gui::Key;

// This frame's keyboard: the keys pressed (any order) and the first character
// of every text-input event, in order.
struct KeyboardInput {
  std::vector<Key> pressed;
  std::vector<char32_t> typed;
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

class MediaApp : public gui::App {
 public:
  // Creates the channel and starts the library load.
  static std::unique_ptr<MediaApp> create(AppConfig config, JellyfinClient client,
                                          PlayerHandle player, NavReceiver nav_rx,
                                          std::shared_ptr<TaskStarter> tasks = nullptr);

  MediaApp(const MediaApp&) = delete;
  MediaApp& operator=(const MediaApp&) = delete;

  // One frame: input from the GUI layer, begin_frame, theme, drawing.
  void update() override;

  // Frame steps 1 to 4 (messages, player mirror, remote commands, keyboard);
  // no drawing, so tests drive it directly.
  FramePlan begin_frame(const KeyboardInput& keys);
  void apply_message(UiMessage message);

  SidebarSection current_section() const;
  // Everything a section change resets, whoever makes it.
  void change_section(size_t section);

  // Navigation.
  void handle_nav(NavCommand command);
  void jump_to_letter(char32_t c);
  void go_back();
  void activate_selected();
  std::optional<MediaItem> selected_item() const;
  bool is_track_list() const;
  bool letter_bar_enabled() const;
  std::vector<ViewList> dashboard_rows() const;
  ViewList current_list() const;
  ImageStyle card_style() const;

  // The YouTube page's play button: a task with the text as typed, when not empty.
  void play_youtube_url();

  // The fields, in the order the views know them.
  AppConfig config;
  JellyfinClient client;
  PlayerHandle player;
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
  size_t columns = 5;
  float card_width = 160.0f;
  std::optional<float> scroll_to;
  std::vector<std::pair<std::string, std::string>> folder_stack;
  std::vector<MediaItem> folder_items;
  bool folder_loading = false;
  // Why the open folder's children could not be fetched; shown instead of the grid.
  std::optional<std::string> folder_error;
  std::optional<std::pair<std::string, std::string>> photo;
  std::string youtube_url;
  NavReceiver nav_rx;
  UiSender ui_tx;
  UiReceiver ui_rx;

  // How tasks are started (the runtime, or a test's recorder).
  std::shared_ptr<TaskStarter> tasks;

  // Whether the player screen covers the browsing screen for the commands of
  // this frame: the player is active and no photo is shown.
  bool player_screen_shown() const { return player_active_ && !photo; }
  // The player data the last successful lock attempt saw; a busy frame draws it.
  const std::optional<PlayerState>& last_player_state() const { return last_player_state_; }

 private:
  MediaApp(AppConfig config, JellyfinClient client, PlayerHandle player, NavReceiver nav_rx,
           std::shared_ptr<TaskStarter> tasks);

  void nav_sidebar(NavCommand command);
  void nav_dashboard(NavCommand command);
  void nav_track_list(NavCommand command);
  void nav_grid(NavCommand command);
  void nav_letter_bar(NavCommand command);
  void stop_at_root();
  void draw(FrameLayout layout);

  // The player-active flag of the current frame; a frame whose lock attempt
  // finds the lock busy keeps the one the last successful attempt saw.
  bool player_active_ = false;
  std::optional<PlayerState> last_player_state_;
};

// The key table: at most one command (first match in table order) and at most
// one character; Tab may move `focus` and Space may start the pause task.
KeyResult key_input(MediaApp& app, const KeyboardInput& keys, bool player_active);

}  // namespace quillet
