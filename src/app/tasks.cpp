// The user interface's background tasks: library and folder loads, activation and playback.
#include "app/tasks.hpp"

#include <utility>

#include "core/runtime.hpp"

namespace quillet {

namespace {

// Shared by activate_item_task and play_item_task: it hands every field of the resolved item to
// the player, with the kind turned into text by media_kind_text.
void play_resolved(MpvPlayer& player, const ResolvedPlay& play) {
  // The outcome is the player's business: a failed start becomes its message.
  (void)player.play(play.url, play.title, media_kind_text(play.kind), play.artist, play.genres);
}

// A failure is reported only when no child came back.
Result<std::vector<MediaItem>> as_result(FolderChildren children) {
  // Partial results win: a failure with 3 fetched items gives those 3 items and drops the message,
  // while a failure with none becomes an Error. No failure and no items gives an empty list, not
  // an error.
  if (children.failure && children.items.empty()) return Error::msg(std::move(*children.failure));
  return std::move(children.items);
}

// The folder's id and name travel with the result, so the frame can match the reply to the folder
// it asked for.
UiMessage folder_message(std::string id, std::string name, FolderChildren children) {
  return UiMessage{
      UiMessage::FolderLoaded{std::move(id), std::move(name), as_result(std::move(children))}};
}

}  // namespace

// Blocks the calling thread on the request, then sends the result whether it holds the lists or an
// error.
void load_library_task(JellyfinClient client, UiSender ui_tx) {
  ui_tx.send(UiMessage{UiMessage::LibraryLoaded{client.load_libraries()}});
}

void load_children_task(JellyfinClient client, std::string folder_id, std::string folder_name,
                        UiSender ui_tx) {
  FolderChildren children = client.get_children(folder_id);
  ui_tx.send(folder_message(std::move(folder_id), std::move(folder_name), std::move(children)));
}

// Three outcomes are handled: a playable item goes straight to the player and sends no UI message,
// a photo becomes ShowPhoto, and a folder is loaded on this same thread, so the reply is the same
// FolderLoaded that load_children_task sends. Any other outcome sends nothing.
void activate_item_task(MediaItem item, JellyfinClient client, PlayerHandle player, UiSender ui_tx) {
  ResolvedItem resolved = client.resolve_playable(item);
  if (auto* play = std::get_if<ResolvedPlay>(&resolved)) {
    // Without a player, a playable item is dropped and the UI hears nothing.
    if (player) play_resolved(*player, *play);
  } else if (auto* photo = std::get_if<ResolvedPhoto>(&resolved)) {
    ui_tx.send(UiMessage{UiMessage::ShowPhoto{std::move(photo->url), std::move(photo->title)}});
  } else if (auto* folder = std::get_if<ResolvedFolder>(&resolved)) {
    load_children_task(std::move(client), std::move(folder->id), std::move(folder->name), std::move(ui_tx));
  }
}

// Same resolution as activate_item_task, but only a playable item has an effect. Photos and
// folders are ignored, which is why no UiSender is taken.
void play_item_task(MediaItem item, JellyfinClient client, PlayerHandle player) {
  ResolvedItem resolved = client.resolve_playable(item);
  if (auto* play = std::get_if<ResolvedPlay>(&resolved)) {
    if (player) play_resolved(*player, *play);
  }
}

void stop_task(PlayerHandle player) {
  if (player) player->stop();
}

void pause_task(PlayerHandle player) {
  if (player) player->toggle_pause();
}

void youtube_play_task(std::string url, PlayerHandle player) {
  // The outcome of play_url is discarded here, and the title is always "YouTube".
  if (player) (void)player->play_url(url, "YouTube");
}

// Every TaskStarter method follows this pattern: it moves its arguments into the lambda's captures
// and hands the lambda to runtime::spawn, so the caller keeps nothing and never waits.
void TaskStarter::load_library(JellyfinClient client, UiSender ui_tx) {
  // `mutable` makes the captures non-const, so the body can move them into the task function
  // instead of copying them.
  runtime::spawn([client = std::move(client), ui_tx = std::move(ui_tx)]() mutable {
    load_library_task(std::move(client), std::move(ui_tx));
  });
}

void TaskStarter::load_children(JellyfinClient client, std::string folder_id,
                                std::string folder_name, UiSender ui_tx) {
  runtime::spawn([client = std::move(client), id = std::move(folder_id),
                  name = std::move(folder_name), ui_tx = std::move(ui_tx)]() mutable {
    load_children_task(std::move(client), std::move(id), std::move(name), std::move(ui_tx));
  });
}

void TaskStarter::activate_item(MediaItem item, JellyfinClient client, PlayerHandle player,
                                UiSender ui_tx) {
  runtime::spawn([item = std::move(item), client = std::move(client), player = std::move(player),
                  ui_tx = std::move(ui_tx)]() mutable {
    activate_item_task(std::move(item), std::move(client), std::move(player), std::move(ui_tx));
  });
}

void TaskStarter::play_item(MediaItem item, JellyfinClient client, PlayerHandle player) {
  runtime::spawn([item = std::move(item), client = std::move(client),
                  player = std::move(player)]() mutable {
    play_item_task(std::move(item), std::move(client), std::move(player));
  });
}

void TaskStarter::stop(PlayerHandle player) {
  runtime::spawn([player = std::move(player)]() mutable { stop_task(std::move(player)); });
}

void TaskStarter::pause(PlayerHandle player) {
  runtime::spawn([player = std::move(player)]() mutable { pause_task(std::move(player)); });
}

void TaskStarter::youtube_play(std::string url, PlayerHandle player) {
  runtime::spawn([url = std::move(url), player = std::move(player)]() mutable {
    youtube_play_task(std::move(url), std::move(player));
  });
}

}  // namespace quillet
