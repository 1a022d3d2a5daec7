// Starting mpv: the command line, the child slot and the event reader's start.
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "player/player.hpp"
#include "player/play_args.hpp"

namespace quillet {

namespace {
constexpr const char* kPreferredYtDlp = "/home/velmor/.local/bin/yt-dlp";

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}
}  // namespace

bool is_youtube_url(std::string_view url) {
  return url.find("youtube.com") != std::string_view::npos ||
         url.find("youtu.be") != std::string_view::npos;
}

std::string mpv_url_argument(std::string_view url) {
  std::string out(url);
  if (!is_youtube_url(out)) return out;
  if (size_t cut = out.find("&list="); cut != std::string::npos) out.erase(cut);
  if (size_t cut = out.find("&index="); cut != std::string::npos) out.erase(cut);
  return out;
}

std::string media_kind_of_url(std::string_view url) {
  if (is_youtube_url(url)) return "stream";
  if (url.substr(0, 4) != "http") return "video";
  if (url.find("/Videos/") != std::string_view::npos || url.find("/Audio/") != std::string_view::npos)
    return "video";
  return "stream";
}

std::vector<std::string> mpv_command_line(const PlayerConfig& config, std::optional<uint64_t> window_id,
                                          const std::string& ytdl_path, const std::string& title,
                                          const std::string& url) {
  std::vector<std::string> argv = {
      config.mpv_path,
      "--input-ipc-server=" + config.ipc_socket,
      "--hwdec=" + config.hwdec,
      "--vo=" + config.vo,
      "--script-opts=ytdl_hook-ytdl_path=" + ytdl_path,
      "--ytdl-format=bestvideo[height<=?1080]+bestaudio/best",
      "--ytdl-raw-options=no-playlist=",
  };
  if (window_id) {
    argv.push_back("--wid=" + std::to_string(*window_id));
  } else if (config.fullscreen) {
    argv.push_back("--fs");
  }
  argv.push_back("--title=" + title);
  // The URL is outside input: after "--" mpv never reads it as an option.
  argv.push_back("--");
  argv.push_back(mpv_url_argument(url));
  return argv;
}

Status MpvPlayer::play(const std::string& url, const std::string& title, const std::string& kind,
                       const std::optional<std::string>& artist, const std::optional<std::string>& genres) {
  // Overlapping plays would each store their own mpv; one at a time keeps a single mpv.
  std::lock_guard serial(play_mutex_);

  QLOG_INFO(log::kPlayer, "Playing media [type={}]: '{}' -> {}", text::escape_control(kind),
            text::escape_control(title), text::escape_control(text::redact_api_key(url)));
  {
    std::lock_guard lock(state_->mutex);
    PlayerState& s = state_->value;
    s.status = PlaybackStatus::Playing;
    s.media_type = kind;
    s.title = title;
    s.artist = artist.value_or("");
    s.genre = genres.value_or("");
    s.stream_title = kind == "stream" ? title : "";
    s.position = 0.0;
    s.error.reset();
  }
  publish_state();

  if (path_exists(config_.ipc_socket)) (void)::unlink(config_.ipc_socket.c_str());

  std::shared_ptr<ChildProcess> old;
  {
    std::lock_guard lock(child_mutex_);
    old = std::move(child_);
    child_.reset();
  }
  if (old) (void)old->kill();

  std::optional<uint64_t> window_id;
  {
    std::lock_guard lock(window_mutex_);
    window_id = window_id_;
  }
  if (window_id) QLOG_INFO(log::kPlayer, "Embedding MPV directly into window ID: {}", *window_id);

  std::string ytdl_path = path_exists(kPreferredYtDlp) ? kPreferredYtDlp : "yt-dlp";
  auto argv = mpv_command_line(config_, window_id, ytdl_path, title, url);

  auto spawned = spawn_process(argv);
  if (!spawned) {
    std::string message = "MPV niet gevonden ('" + config_.mpv_path + "')! Installeer MPV via: sudo apt install mpv";
    QLOG_WARN(log::kPlayer, "{}: {}", message, spawned.error().message());
    {
      std::lock_guard lock(state_->mutex);
      state_->value.status = PlaybackStatus::Stopped;
      state_->value.error = message;
    }
    return Error::msg("Could not launch MPV: " + spawned.error().message());
  }

  {
    std::lock_guard lock(child_mutex_);
    child_ = std::move(spawned.value());
  }

  std::string socket_path = config_.ipc_socket;
  std::shared_ptr<SharedPlayerState> state = state_;
  WatchSender<PlayerState> tx = state_tx_;
  runtime::spawn_long([socket_path = std::move(socket_path), state = std::move(state),
                       tx = std::move(tx)]() mutable {
    event_loop(std::move(socket_path), std::move(state), std::move(tx));
  });
  return {};
}

std::optional<pid_t> MpvPlayer::child_pid() {
  std::lock_guard lock(child_mutex_);
  if (!child_) return std::nullopt;
  return child_->pid();
}

Status MpvPlayer::play_url(const std::string& url, const std::string& title) {
  return play(url, title, media_kind_of_url(url), std::nullopt, std::nullopt);
}

void MpvPlayer::set_window_id(std::optional<uint64_t> id) {
  std::lock_guard lock(window_mutex_);
  window_id_ = id;
  if (id) QLOG_INFO(log::kPlayer, "Registered window handle for MPV embedding: {}", *id);
}

}  // namespace quillet
