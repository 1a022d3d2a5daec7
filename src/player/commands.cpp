// Player commands over mpv's JSON IPC socket: a new connection per command.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>


#include "core/log.hpp"
#include "player/event_reader.hpp"
#include "player/player.hpp"

namespace quillet {

std::string number_text(double value) {
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

namespace {

// How long a command's connection waits for mpv to take the line and hang up.
constexpr auto kCommandTaken = std::chrono::milliseconds(500);

// mpv writes a client's pending events before it reads the client's line, and
// drops a client whose socket is gone with that line unread (seen as a lost
// pause while a file starts). So the line is followed by the end of our
// sending, and whatever mpv writes is read and dropped until it hangs up.
void wait_until_taken(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + kCommandTaken;
  char sink[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace

PlayerHandle MpvPlayer::create(PlayerConfig config) {
  return PlayerHandle(new MpvPlayer(std::move(config)));
}

MpvPlayer::MpvPlayer(PlayerConfig config) : config_(std::move(config)) {
  PlayerState initial;
  auto [tx, rx] = make_watch<PlayerState>(initial);
  state_ = std::make_shared<SharedPlayerState>();
  state_->value = initial;
  state_tx_ = std::move(tx);
  state_rx_ = std::move(rx);
}

PlayerState MpvPlayer::snapshot() {
  std::lock_guard lock(state_->mutex);
  return state_->value;
}

std::optional<PlayerState> MpvPlayer::try_snapshot() {
  std::unique_lock lock(state_->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return state_->value;
}

void MpvPlayer::publish_state() {
  PlayerState copy = snapshot();
  state_tx_.send(std::move(copy));
}

Status MpvPlayer::send_command(const std::vector<std::string>& args) {
  std::string line = player_events::command_line(args) + "\n";

  const int fd = player_events::connect_unix(config_.ipc_socket);
  if (fd < 0) return Error::io(errno);
  if (!player_events::write_all(fd, line)) {
    const int e = errno;
    ::close(fd);
    return Error::io(e);
  }
  wait_until_taken(fd);
  ::close(fd);
  return {};
}

void MpvPlayer::toggle_pause() {
  PlaybackStatus status;
  {
    std::lock_guard lock(state_->mutex);
    status = state_->value.status;
  }
  PlaybackStatus next = status == PlaybackStatus::Playing  ? PlaybackStatus::Paused
                        : status == PlaybackStatus::Paused ? PlaybackStatus::Playing
                                                           : PlaybackStatus::Stopped;
  (void)send_command({"cycle", "pause"});
  {
    std::lock_guard lock(state_->mutex);
    state_->value.status = next;
  }
  publish_state();
}

void MpvPlayer::toggle_mute() {
  bool muted;
  {
    std::lock_guard lock(state_->mutex);
    state_->value.muted = !state_->value.muted;
    muted = state_->value.muted;
  }
  (void)send_command({"cycle", "mute"});
  publish_state();
  QLOG_INFO(log::kPlayer, "Player mute toggled to {}", muted);
}

void MpvPlayer::set_mute(bool muted) {
  {
    std::lock_guard lock(state_->mutex);
    state_->value.muted = muted;
  }
  (void)send_command({"set", "mute", muted ? "yes" : "no"});
  publish_state();
  QLOG_INFO(log::kPlayer, "Player mute set to {}", muted);
}

void MpvPlayer::set_volume(double volume) {
  // NaN counts as 0 so that mpv never receives "nan".
  double v = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 100.0);
  {
    std::lock_guard lock(state_->mutex);
    state_->value.volume = v;
  }
  std::string text = number_text(v);
  (void)send_command({"set", "volume", text});
  publish_state();
  QLOG_INFO(log::kPlayer, "Player volume set to {}", text);
}

void MpvPlayer::seek_relative(double seconds) {
  // "nan" or "inf" is no offset: such a seek is dropped rather than handed to mpv.
  if (!std::isfinite(seconds)) return;
  (void)send_command({"seek", number_text(seconds), "relative"});
}

void MpvPlayer::stop() {
  (void)send_command({"stop"});
  std::lock_guard child_lock(child_mutex_);
  if (child_) {
    child_->dismiss();
    child_->kill();
    child_.reset();
  }
  clear_and_publish();
}

void MpvPlayer::clear_and_publish() {
  {
    std::lock_guard lock(state_->mutex);
    state_->value.clear_playback();
  }
  publish_state();
}

}  // namespace quillet
