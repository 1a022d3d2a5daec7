// MediaApp's construction, the messages of the tasks and frame steps 1 to 4.
#include "app/media_app.hpp"

#include <utility>

namespace quillet {

std::unique_ptr<MediaApp> MediaApp::create(AppConfig config, JellyfinClient client,
                                           PlayerHandle player, NavReceiver nav_rx,
                                           std::shared_ptr<TaskStarter> tasks, Waker wake) {
  if (!tasks) tasks = std::make_shared<TaskStarter>();
  return std::unique_ptr<MediaApp>(new MediaApp(std::move(config), std::move(client),
                                                std::move(player), std::move(nav_rx),
                                                std::move(tasks), wake));
}

MediaApp::MediaApp(AppConfig config_in, JellyfinClient client_in, PlayerHandle player_in,
                   NavReceiver nav_rx_in, std::shared_ptr<TaskStarter> tasks_in,
                   const Waker& wake)
    : config_(std::move(config_in)),
      client_(std::move(client_in)),
      player_(std::move(player_in)),
      nav_rx_(std::move(nav_rx_in)),
      tasks_(std::move(tasks_in)) {
  auto [tx, rx] = make_channel<UiMessage>();
  ui_tx_ = std::move(tx);
  ui_rx_ = std::move(rx);
  // A remote command or a task result draws a frame at once instead of waiting
  // for the next input; it is still applied at the start of that frame.
  ui_rx_.set_waker(wake);
  nav_rx_.set_waker(wake);
  // Playback started or ended from elsewhere (the remote, mpv) shows at once.
  if (player_) player_->published().set_waker(wake);
  tasks_->load_library(client_, ui_tx_);
}

SidebarSection MediaApp::current_section() const {
  return section_info(section).section;
}

void MediaApp::change_section(size_t new_section) {
  section = new_section;
  dash_row = 0;
  dash_col = 0;
  selected = 0;
  scroll_to = 0.0f;
  folder_stack.clear();
  folder_items.clear();
  folder_error.reset();
}

void MediaApp::apply_message(UiMessage message) {
  if (auto* lib = std::get_if<UiMessage::LibraryLoaded>(&message.value)) {
    if (lib->result) {
      library = std::move(lib->result).value();
    } else {
      load_error = lib->result.error().message();
    }
    loading = false;
  } else if (auto* folder = std::get_if<UiMessage::FolderLoaded>(&message.value)) {
    folder_loading = false;
    if (folder_stack.empty() || folder_stack.back().first != folder->id) {
      folder_stack.emplace_back(folder->id, std::move(folder->name));
    }
    if (folder->children) {
      folder_items = std::move(folder->children).value();
      folder_error.reset();
    } else {
      folder_items.clear();
      folder_error = folder->children.error().message();
    }
    selected = 0;
  } else if (auto* show = std::get_if<UiMessage::ShowPhoto>(&message.value)) {
    photo = std::make_pair(std::move(show->url), std::move(show->title));
  }
}

FramePlan MediaApp::begin_frame(const KeyboardInput& keys) {
  FramePlan plan;

  // 1. Task results, oldest first.
  while (auto message = ui_rx_.try_recv()) {
    apply_message(std::move(*message));
    plan.repaint = true;
  }

  // 2. Player mirror. A busy lock keeps what the last attempt saw, so the
  // screen does not flip to browsing for a frame (nor Space become Select).
  if (player_) {
    if (auto state = player_->try_snapshot()) {
      if (state->error != notice) notice = state->error;
      last_player_state_ = std::move(state);
    }
  } else {
    last_player_state_.reset();
  }
  plan.player_active = player_active();

  // 3. Remote commands, oldest first.
  while (auto command = nav_rx_.try_recv()) {
    handle_nav(*command);
    plan.repaint = true;
  }

  // 4. Keyboard: the command first, then the character.
  KeyResult key = key_input(*this, keys, plan.player_active);
  if (key.command) handle_nav(*key.command);
  if (key.character) jump_to_letter(*key.character);

  if (photo) {
    plan.layout = FrameLayout::Photo;
  } else if (plan.player_active) {
    plan.layout = FrameLayout::Player;
  } else {
    plan.layout = FrameLayout::Browse;
  }
  return plan;
}

void MediaApp::select_section(size_t new_section) {
  change_section(new_section);
  focus = FocusArea::Content;
}

void MediaApp::choose_music_mode(MusicMode mode) {
  music_mode = mode;
  selected = 0;
}

void MediaApp::set_youtube_url(std::string url) { youtube_url = std::move(url); }

void MediaApp::play_youtube_url() {
  if (youtube_url.empty()) return;
  tasks_->youtube_play(youtube_url, player_);
}

std::optional<float> MediaApp::take_grid_scroll() { return std::exchange(scroll_to, std::nullopt); }

void MediaApp::stop_playback() { tasks_->stop(player_); }

void MediaApp::toggle_pause() { tasks_->pause(player_); }

void MediaApp::close_photo() { photo.reset(); }

}  // namespace quillet
