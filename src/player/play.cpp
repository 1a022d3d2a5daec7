// Starting mpv: the command line, the child slot and the event reader's start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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
                                          const std::string& ytdl_path, const std::string& title) {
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
  // mpv expands "${...}" in its title; "$$" is a literal "$", so a media name
  // can never pull a property (such as the stream URL with its token) into it.
  std::string literal_title;
  for (char c : title) {
    literal_title += c;
    if (c == '$') literal_title += '$';
  }
  argv.push_back("--title=" + literal_title);
  // Waits on its socket for the URL ("loadfile" is never read as an option) and
  // ends with that file as it would have with the URL here.
  argv.push_back("--idle=once");
  return argv;
}

std::string redact_output_line(std::string_view line) { return text::redact_api_key(line); }

std::vector<std::string> OutputLines::feed(std::string_view data) {
  std::vector<std::string> out;
  for (char c : data) {
    if (cr_pending_) {
      cr_pending_ = false;
      if (c != '\n') line_.clear();  // redrawn: the text after the return replaces it
      else if (line_.size() < max_line_) line_ += '\r';
    }
    if (c == '\n') {
      out.push_back(std::move(line_));
      line_.clear();
      started_ = false;
    } else if (c == '\r') {
      cr_pending_ = true;
      started_ = true;
    } else {
      if (line_.size() < max_line_) line_ += c;
      started_ = true;
    }
  }
  return out;
}

std::optional<std::string> OutputLines::finish() {
  if (!started_) return std::nullopt;
  std::string last = std::move(line_);
  line_.clear();
  started_ = cr_pending_ = false;
  return last;
}

namespace {

// Copies mpv's output to ours line by line until every writer has closed the pipe.
void forward_output(int fd) {
  OutputLines lines;
  char chunk[16384];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (const auto& line : lines.feed(std::string_view(chunk, static_cast<size_t>(n))))
      log::write_raw_line(redact_output_line(line));
  }
  if (auto last = lines.finish()) log::write_raw_line(redact_output_line(*last));
  ::close(fd);
}

// A new play's state: what the remotes show before mpv has said anything.
void set_playing(SharedPlayerState& state, const std::string& title, const std::string& kind,
                 const std::optional<std::string>& artist, const std::optional<std::string>& genres) {
  std::lock_guard lock(state.mutex);
  PlayerState& s = state.value;
  s.status = PlaybackStatus::Playing;
  s.media_type = kind;
  s.title = title;
  s.artist = artist.value_or("");
  s.genre = genres.value_or("");
  s.stream_title = kind == "stream" ? title : "";
  s.position = 0.0;
  s.error.reset();
}

}  // namespace

Status MpvPlayer::play(const std::string& url, const std::string& title, const std::string& kind,
                       const std::optional<std::string>& artist, const std::optional<std::string>& genres) {
  // Overlapping plays would each store their own mpv; one at a time keeps a single mpv.
  std::lock_guard serial(play_mutex_);

  QLOG_INFO(log::kPlayer, "Playing media [type={}]: '{}' -> {}", text::escape_control(kind),
            text::escape_control(title), text::escape_control(text::redact_api_key(url)));
  set_playing(*state_, title, kind, artist, genres);
  publish_state();

  if (path_exists(config_.ipc_socket)) (void)::unlink(config_.ipc_socket.c_str());

  std::shared_ptr<ChildProcess> old;
  {
    std::lock_guard lock(child_mutex_);
    old = std::exchange(child_, nullptr);
  }
  if (old) {
    old->dismiss();
    (void)old->kill();
  }

  auto spawned = spawn_mpv(title);
  if (!spawned) return mpv_not_started(spawned.error());

  std::shared_ptr<ChildProcess> child = std::move(spawned.value());
  {
    std::lock_guard lock(child_mutex_);
    child_ = child;
  }
  // An mpv that ended before it reached the slot was missed by the reaper's check.
  if (child->has_exited()) child_ended(child.get());

  runtime::spawn_long([socket_path = config_.ipc_socket, state = state_, tx = state_tx_,
                       load_url = mpv_url_argument(url), child = std::move(child)]() mutable {
    event_loop(std::move(socket_path), std::move(state), std::move(tx), std::move(load_url), std::move(child));
  }, "mpv-events");
  return {};
}

Result<std::shared_ptr<ChildProcess>> MpvPlayer::spawn_mpv(const std::string& title) {
  std::optional<uint64_t> window_id;
  {
    std::lock_guard lock(window_mutex_);
    window_id = window_id_;
  }
  if (window_id) QLOG_INFO(log::kPlayer, "Embedding MPV directly into window ID: {}", *window_id);

  std::string ytdl_path = path_exists(kPreferredYtDlp) ? kPreferredYtDlp : "yt-dlp";
  auto argv = mpv_command_line(config_, window_id, ytdl_path, title);

  // mpv prints the URL it opens: its output reaches ours only through the redacting pipe.
  SpawnOptions options;
  int out_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) == 0) options.output_fd = out_pipe[1];
  options.on_exit = [weak = weak_from_this()](const ChildProcess& ended) {
    if (auto self = weak.lock()) self->child_ended(&ended);
  };
  auto spawned = spawn_process(argv, std::move(options));
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (out_pipe[0] >= 0) {
    if (spawned) {
      runtime::spawn_long([fd = out_pipe[0]] { forward_output(fd); }, "mpv-output");
    } else {
      ::close(out_pipe[0]);
    }
  }
  return spawned;
}

Status MpvPlayer::mpv_not_started(const Error& error) {
  std::string message = "MPV niet gevonden ('" + config_.mpv_path + "')! Installeer MPV via: sudo apt install mpv";
  QLOG_WARN(log::kPlayer, "{}: {}", message, error.message());
  {
    std::lock_guard lock(state_->mutex);
    state_->value.status = PlaybackStatus::Stopped;
    state_->value.error = message;
  }
  // Not published, but whoever shows the message must learn of it now.
  state_tx_.wake();
  return Error::msg("Could not launch MPV: " + error.message());
}

void MpvPlayer::child_ended(const ChildProcess* ended) {
  // Child first, then state, as stop takes them; a newer play's mpv is left alone.
  std::lock_guard child_lock(child_mutex_);
  if (child_.get() != ended) return;
  child_.reset();
  clear_and_publish();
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
