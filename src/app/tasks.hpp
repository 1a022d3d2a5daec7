// The background tasks of the user interface and the starter that runs them.
#pragma once

#include <memory>
#include <string>

#include "app/ui_message.hpp"
#include "jellyfin/client.hpp"
#include "player/player.hpp"

namespace quillet {

// Task bodies: each runs to its end on the calling thread and reports back
// only through `ui_tx`.
void load_library_task(JellyfinClient client, UiSender ui_tx);
void load_children_task(JellyfinClient client, std::string folder_id, std::string folder_name,
                        UiSender ui_tx);
void activate_item_task(MediaItem item, JellyfinClient client, PlayerHandle player, UiSender ui_tx);
void play_item_task(MediaItem item, JellyfinClient client, PlayerHandle player);
void stop_task(PlayerHandle player);
void pause_task(PlayerHandle player);
void youtube_play_task(std::string url, PlayerHandle player);

// Starts each task with its own copies and forgets it. The default runs them
// on the runtime's pool; tests replace it to see what was started.
class TaskStarter {
 public:
  virtual ~TaskStarter() = default;
  virtual void load_library(JellyfinClient client, UiSender ui_tx);
  virtual void load_children(JellyfinClient client, std::string folder_id, std::string folder_name,
                             UiSender ui_tx);
  virtual void activate_item(MediaItem item, JellyfinClient client, PlayerHandle player,
                             UiSender ui_tx);
  virtual void play_item(MediaItem item, JellyfinClient client, PlayerHandle player);
  virtual void stop(PlayerHandle player);
  virtual void pause(PlayerHandle player);
  virtual void youtube_play(std::string url, PlayerHandle player);
};

}  // namespace quillet
