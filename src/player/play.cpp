// Starting mpv: the command line, the child slot and the event reader's start.
#include "core/log.hpp"
#include "player/player.hpp"

namespace quillet {

// Placeholder until the start of mpv is built: reports a failed launch.
Status MpvPlayer::play(const std::string&, const std::string&, const std::string&,
                       const std::optional<std::string>&, const std::optional<std::string>&) {
  return Error::msg("Could not launch MPV: not built yet");
}

Status MpvPlayer::play_url(const std::string& url, const std::string& title) {
  return play(url, title, "video", std::nullopt, std::nullopt);
}

void MpvPlayer::set_window_id(std::optional<uint64_t> id) {
  std::lock_guard lock(window_mutex_);
  window_id_ = id;
  if (id) QLOG_INFO(log::kPlayer, "Registered window handle for MPV embedding: {}", *id);
}

void MpvPlayer::event_loop(std::string, std::shared_ptr<SharedPlayerState>, WatchSender<PlayerState>) {}

}  // namespace quillet
