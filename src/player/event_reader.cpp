// The reader of one mpv's IPC events: connect, observe seven properties, fold events into the state.
#include "player/event_reader.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/json_access.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace quillet::player_events {

namespace {

using nlohmann::json;

using json_access::as_bool;
using json_access::as_number;
using json_access::as_string;
using json_access::member;

// What one line did to the state.
struct LineEffect {
  bool publish = false;           // a copy of the state goes on the latest-value channel
  bool end = false;               // the reader stops: no further line is read
  std::vector<std::string> logs;  // INFO lines for the player target
};

std::optional<std::string> as_text(const json* data) {
  if (data == nullptr || !data->is_string()) return std::nullopt;
  return text::trim(data->get_ref<const std::string&>());
}

// The first of `names` present in `obj`, as trimmed text when it is a string.
std::optional<std::string> first_text(const json& obj, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto it = obj.find(name);
    if (it != obj.end()) return as_text(&*it);
  }
  return std::nullopt;
}

bool apply_metadata(PlayerState& s, const json& meta) {
  bool changed = false;
  if (auto t = first_text(meta, {"icy-title", "icy_title", "StreamTitle", "title", "Title"})) {
    if (!t->empty() && (s.media_type == "stream" || meta.contains("icy-title")) &&
        *t != s.stream_title) {
      s.stream_title = *t;
      s.media_type = "stream";
      changed = true;
    }
  }
  if (auto a = first_text(meta, {"artist", "Artist"})) {
    if (!a->empty() && *a != s.artist) {
      s.artist = *a;
      changed = true;
    }
  }
  if (auto g = first_text(meta, {"genre", "Genre", "icy-genre"})) {
    if (!g->empty() && *g != s.genre) {
      s.genre = *g;
      changed = true;
    }
  }
  return changed;
}

// One rule per observed property: converts mpv's data, stores what changed and
// says whether a copy of the state is to be published.
using Logs = std::vector<std::string>;
using PropertyRule = bool (*)(PlayerState&, const json* data, Logs& logs);

// Position and duration change many times a second: stored, never published.
bool on_time_pos(PlayerState& s, const json* data, Logs&) {
  if (auto v = as_number(data)) s.position = *v;
  return false;
}

bool on_duration(PlayerState& s, const json* data, Logs&) {
  if (auto v = as_number(data)) s.duration = *v;
  return false;
}

bool on_pause(PlayerState& s, const json* data, Logs&) {
  auto v = as_bool(data);
  if (!v) return false;
  PlaybackStatus next = *v ? PlaybackStatus::Paused : PlaybackStatus::Playing;
  if (next == s.status) return false;
  s.status = next;
  return true;
}

bool on_volume(PlayerState& s, const json* data, Logs&) {
  auto v = as_number(data);
  if (!v || std::fabs(s.volume - *v) <= 0.01) return false;
  s.volume = *v;
  return true;
}

bool on_icy_title(PlayerState& s, const json* data, Logs& logs) {
  auto t = as_text(data);
  if (!t || t->empty() || *t == s.stream_title) return false;
  logs.push_back("MPV ICY Stream title detected: " + text::escape_control(*t));
  s.stream_title = *t;
  if (s.media_type != "stream") s.media_type = "stream";
  return true;
}

bool on_media_title(PlayerState& s, const json* data, Logs& logs) {
  auto raw = as_text(data);
  if (!raw) return false;
  // A media-server stream's title is its URL tail: the token must not be kept or logged.
  std::string t = text::redact_api_key(*raw);
  if (t.empty()) return false;
  if (s.media_type == "stream") {
    if (s.stream_title == t) return false;
    logs.push_back("MPV Stream media-title: " + text::escape_control(t));
    s.stream_title = t;
    return true;
  }
  if (!s.title.empty()) return false;
  s.title = t;
  return true;
}

bool on_metadata(PlayerState& s, const json* data, Logs&) {
  return data != nullptr && data->is_object() && apply_metadata(s, *data);
}

// Matched by the name alone, exactly; a name not here changes nothing.
constexpr std::pair<std::string_view, PropertyRule> kPropertyRules[] = {
    {"time-pos", on_time_pos},   {"duration", on_duration},         {"pause", on_pause},
    {"volume", on_volume},       {"icy-title", on_icy_title},       {"media-title", on_media_title},
    {"metadata", on_metadata},
};

void apply_property(PlayerState& s, std::string_view name, const json* data, LineEffect& eff) {
  for (const auto& [rule_name, rule] : kPropertyRules) {
    if (rule_name != name) continue;
    if (rule(s, data, eff.logs)) eff.publish = true;
    return;
  }
}

// The event object of a line that may change the state (a property-change, or
// an end-file other than a playlist redirect); nullopt for every other line.
std::optional<json> parse_event(std::string_view line) {
  json value = json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const json* event = member(value, "event");
  if (event == nullptr || !event->is_string()) return std::nullopt;
  const std::string& name = event->get_ref<const std::string&>();
  if (name == "property-change") return value;
  if (name == "end-file") {
    // A playlist (radio .m3u) ends with "redirect" and mpv goes on with its entry.
    if (as_string(member(value, "reason")) == "redirect") return std::nullopt;
    return value;
  }
  return std::nullopt;
}

LineEffect apply_event(PlayerState& s, const json& event) {
  LineEffect eff;
  const std::string& name = event.at("event").get_ref<const std::string&>();
  if (name == "end-file") {
    s.clear_playback();
    if (as_string(member(event, "reason")) == "error") {
      // Shown to the user, like a failed start; the next play clears it.
      std::string cause;
      if (auto t = as_text(member(event, "file_error"))) cause = text::redact_api_key(*t);
      s.error = "Afspelen mislukt: " + (cause.empty() ? std::string("onbekende fout") : cause);
    }
    eff.publish = true;
    eff.end = true;
    return eff;
  }
  apply_property(s, as_string(member(event, "name")).value_or(""), member(event, "data"), eff);
  return eff;
}

}  // namespace

const std::vector<std::string>& observe_commands() {
  static const std::vector<std::string> kCommands = {
      R"({"command":["observe_property",1,"time-pos"]})",
      R"({"command":["observe_property",2,"duration"]})",
      R"({"command":["observe_property",3,"pause"]})",
      R"({"command":["observe_property",4,"volume"]})",
      R"({"command":["observe_property",5,"media-title"]})",
      R"({"command":["observe_property",6,"icy-title"]})",
      R"({"command":["observe_property",7,"metadata"]})",
  };
  return kCommands;
}

std::string command_line(const std::vector<std::string>& args) {
  json cmd = {{"command", args}};
  return cmd.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string load_command(const std::string& url) { return command_line({"loadfile", url}); }

bool fold_line(std::string_view line, SharedPlayerState& state, const WatchSender<PlayerState>& tx,
               const ChildProcess* child) {
  if (!text::valid_utf8(line)) return false;
  auto event = parse_event(line);
  if (!event) return true;
  // Changes that a dead mpv left in the socket must not undo the reset of its end;
  // its end-file still says why it ended.
  if (child != nullptr && child->has_exited() && (*event)["event"] == "property-change") return true;
  LineEffect eff;
  {
    std::lock_guard lock(state.mutex);
    eff = apply_event(state.value, *event);
    if (eff.publish) tx.send(state.value);
  }
  for (const auto& msg : eff.logs) QLOG_INFO(log::kPlayer, "{}", msg);
  return !eff.end;
}

int connect_unix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace quillet::player_events

namespace quillet {

namespace {

// mpv's socket is looked for often, so that its file is handed over as soon as mpv
// listens, within the same overall wait as ever.
constexpr auto kSocketWait = std::chrono::seconds(3);
constexpr auto kSocketCheckDelay = std::chrono::milliseconds(2);

// The connection to this reader's mpv, or -1 when there is none to be had.
int connect_to_mpv(const std::string& socket_path, ChildProcess* child) {
  // mpv binds its socket (the file appears) a moment before it listens: a refused
  // connection while time is left counts as a miss, not as the end.
  int fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + kSocketWait;
  while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
    if (child && child->has_exited()) return -1;
    struct stat st;
    if (::stat(socket_path.c_str(), &st) == 0) fd = player_events::connect_unix(socket_path);
    if (fd < 0) std::this_thread::sleep_for(kSocketCheckDelay);
  }
  if (fd < 0) fd = player_events::connect_unix(socket_path);
  if (fd < 0) {
    // An idle mpv that never gets its file would wait for ever: the reaper turns
    // its end into a stopped player.
    if (child) (void)child->kill();
    return -1;
  }
  // The path is shared by every play: once this reader's mpv is gone (a newer play
  // killed it), the socket there is a newer mpv's, which must not get this file.
  if (child && child->has_exited()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void MpvPlayer::event_loop(std::string socket_path, std::shared_ptr<SharedPlayerState> state,
                           WatchSender<PlayerState> state_tx, std::optional<std::string> url,
                           std::shared_ptr<ChildProcess> child) {
  const int fd = connect_to_mpv(socket_path, child.get());
  if (fd < 0) return;

  for (const auto& cmd : player_events::observe_commands()) (void)player_events::write_all(fd, cmd + "\n");
  // On this connection, after the observers: no event of the file can be missed.
  if (url) (void)player_events::write_all(fd, player_events::load_command(*url) + "\n");

  std::string buffer;
  char chunk[65536];
  bool running = true;
  // A stopped or replaced mpv's last words (its end-file among them) must not
  // reset the state of the play that came after it.
  auto dismissed = [&] { return child && child->dismissed(); };
  while (running) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (dismissed()) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // a read error ends the reader like the end of the stream
    if (n == 0) {
      // A last line without a line feed still counts.
      if (!buffer.empty()) {
        std::string_view line = buffer;
        if (line.back() == '\r') line.remove_suffix(1);
        (void)player_events::fold_line(line, *state, state_tx, child.get());
      }
      break;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    size_t nl;
    while (running && !dismissed() && (nl = buffer.find('\n', start)) != std::string::npos) {
      std::string_view line(buffer.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      running = player_events::fold_line(line, *state, state_tx, child.get());
      start = nl + 1;
    }
    buffer.erase(0, start);
  }
  ::close(fd);
}

}  // namespace quillet
