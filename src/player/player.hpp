// The mpv controller: the one mpv child process, its state and its commands.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/spawn.hpp"

namespace quillet {

enum class PlaybackStatus : uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

struct PlayerState {
  PlaybackStatus status = PlaybackStatus::Stopped;
  std::string media_type;
  std::string title;
  std::string artist;
  std::string genre;
  std::string stream_title;
  double position = 0.0;
  double duration = 0.0;
  double volume = 100.0;
  bool muted = false;
  std::optional<std::string> error;

  bool operator==(const PlayerState&) const = default;

  // What stop and the end of a file leave: Stopped, the media texts and the
  // times cleared; the message, volume and mute kept.
  void clear_playback() {
    status = PlaybackStatus::Stopped;
    media_type.clear();
    title.clear();
    artist.clear();
    genre.clear();
    stream_title.clear();
    position = 0.0;
    duration = 0.0;
  }
};

// The state behind its lock, shared by the controller and its event readers.
// Tasks wait for the lock; the frame code only tries it.
struct SharedPlayerState {
  std::mutex mutex;
  PlayerState value;
};

class MpvPlayer;
using PlayerHandle = std::shared_ptr<MpvPlayer>;

class MpvPlayer : public std::enable_shared_from_this<MpvPlayer> {
 public:
  // Starts nothing, cannot fail.
  static PlayerHandle create(PlayerConfig config);

  MpvPlayer(const MpvPlayer&) = delete;
  MpvPlayer& operator=(const MpvPlayer&) = delete;

  // Starting playback. Success once mpv exists, else "Could not launch MPV: ...".
  Status play(const std::string& url, const std::string& title, const std::string& kind,
              const std::optional<std::string>& artist, const std::optional<std::string>& genres);
  Status play_url(const std::string& url, const std::string& title);
  void set_window_id(std::optional<uint64_t> id);

  // Commands over the IPC socket; each makes its state change even when mpv is not reached.
  void toggle_pause();
  void toggle_mute();
  void set_mute(bool muted);
  void set_volume(double volume);
  void seek_relative(double seconds);
  void stop();
  Status send_command(const std::vector<std::string>& args);
  void publish_state();

  // Readers of the state.
  PlayerState snapshot();                   // waits for the lock (tasks)
  std::optional<PlayerState> try_snapshot();  // never waits (frame code)
  const std::shared_ptr<SharedPlayerState>& shared_state() const { return state_; }
  const PlayerConfig& config() const { return config_; }
  // The pid of the mpv in the child slot, if any (tests and diagnostics).
  std::optional<pid_t> child_pid();
  // The newest published copy (kept so a publish always finds a receiver).
  const WatchReceiver<PlayerState>& published() const { return state_rx_; }

  // The reader of one mpv's events; ends at end-file, end of stream or failed connect.
  // Once connected and observing, it hands mpv `url` with "loadfile". Given its `child`,
  // it gives up once that child has ended, and kills the child when it cannot connect
  // (an idle mpv that would never get its file).
  static void event_loop(std::string socket_path, std::shared_ptr<SharedPlayerState> state,
                         WatchSender<PlayerState> state_tx, std::optional<std::string> url,
                         std::shared_ptr<ChildProcess> child);

 private:
  explicit MpvPlayer(PlayerConfig config);
  // The reaper's word that `ended` is gone: when it is still the one in the slot, the
  // slot is emptied and the state gets the end-of-file reset.
  void child_ended(const ChildProcess* ended);
  // Starts mpv with its output on the redacting forwarder.
  Result<std::shared_ptr<ChildProcess>> spawn_mpv(const std::string& title);
  // The Dutch message for a missing mpv, in the log and the state; the play's error.
  Status mpv_not_started(const Error& error);
  // The end-of-file reset of the state, published.
  void clear_and_publish();

  PlayerConfig config_;
  std::mutex child_mutex_;
  std::shared_ptr<ChildProcess> child_;
  std::shared_ptr<SharedPlayerState> state_;
  WatchSender<PlayerState> state_tx_;
  WatchReceiver<PlayerState> state_rx_;
  std::mutex window_mutex_;
  std::optional<uint64_t> window_id_;
  // Serialises overlapping plays so that at most one mpv runs.
  std::mutex play_mutex_;
};

// The shortest plain decimal that reads back as the same value: 50, 33.5, -10.
std::string number_text(double value);

}  // namespace quillet
