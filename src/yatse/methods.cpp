// The JSON-RPC dispatcher: method lookup, parameter readers and every method's answer.
#include "yatse/methods.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/json_access.hpp"
#include "core/kodi.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "eventserver/remote.hpp"

namespace quillet::yatse {

namespace {

// The byte bound handed to escape_control for the request log line.
constexpr size_t kLogLineMax = 1024;
// The title play_url gets for each Player.Open, since that request brings none.
constexpr const char* kOpenTitle = "Media from Yatse";

// --- parameter readers ---------------------------------------------------

const json* named(const std::optional<json>& params, const char* key) {
  // nullptr when the request has no params.
  return params ? json_access::member(*params, key) : nullptr;
}

// Object params are read by key; array params give their first element whatever key is asked, so
// SetMute with [true] reads true. Empty arrays and other values give nullptr.
const json* param_or_first(const std::optional<json>& params, const char* key) {
  if (!params) return nullptr;
  if (params->is_object()) return named(params, key);
  if (params->is_array() && !params->empty()) return &(*params)[0];
  return nullptr;
}

using json_access::as_number;
constexpr auto as_flag = json_access::as_bool;

// A missing or non-string value reads as "".
std::string as_text(const json* v) { return json_access::as_string(v).value_or(""); }

// The string names a request asks for: params[key] when it is an array, else
// the first element of an array params when that is itself an array.
std::vector<std::string> requested_names(const std::optional<json>& params, const char* key) {
  // Example: {"labels":["A"]} and [["A"]] both give {"A"}; elements that are not strings are
  // dropped.
  const json* list = named(params, key);
  if (list == nullptr || !list->is_array()) {
    list = nullptr;
    if (params && params->is_array() && !params->empty() && (*params)[0].is_array())
      list = &(*params)[0];
  }
  std::vector<std::string> names;
  if (list == nullptr) return names;
  for (const json& e : *list)
    if (e.is_string()) names.push_back(e.get<std::string>());
  return names;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// --- application and player ------------------------------------------------

json application_properties(KodiRpcState& st) {
  // Volume is answered as an integer truncated toward zero, 33.5 giving 33; name and version
  // answer as Kodi.
  PlayerState s = st.player->snapshot();
  return json{{"volume", to_int64(s.volume)},
              {"muted", s.muted},
              {"name", "Kodi"},
              {"version",
               {{"major", kodi::kVersionMajor},
                {"minor", kodi::kVersionMinor},
                {"revision", kodi::kVersionRevision},
                {"tag", kodi::kVersionTag}}},
              {"language", "en_GB"},
              {"sorttokens", json::array({"The ", "The.", "The_"})}};
}

json set_mute(KodiRpcState& st, const std::optional<json>& params) {
  // A boolean is applied and echoed; any other value, or none, toggles, and the answer is read
  // back from the state after the toggle.
  if (auto flag = as_flag(param_or_first(params, "mute"))) {
    st.player->set_mute(*flag);
    return *flag;
  }
  st.player->toggle_mute();
  return st.player->snapshot().muted;
}

json set_volume(KodiRpcState& st, const std::optional<json>& params) {
  if (auto volume = as_number(param_or_first(params, "volume"))) {
    st.player->set_volume(*volume);
    // The answer is the request clamped and truncated, not read back: 150 gives 100, 42.7 gives
    // 42, -5 gives 0. Without a number the current volume is answered and nothing changes.
    return to_int64(std::clamp(*volume, 0.0, 100.0));
  }
  return to_int64(st.player->snapshot().volume);
}

json active_players(KodiRpcState& st) {
  json players = json::array();
  // At most one player is listed, id 1, and only while something plays or is paused.
  if (st.player->snapshot().status != PlaybackStatus::Stopped)
    players.push_back({{"playerid", 1}, {"playertype", "internal"}, {"type", "video"}});
  return players;
}

json player_properties(KodiRpcState& st) {
  PlayerState s = st.player->snapshot();
  // A zero duration gives 0 instead of a division; 30 s of 120 s gives 25.0.
  double percentage = s.duration > 0.0 ? s.position / s.duration * 100.0 : 0.0;
  return json{{"canseek", true},
              {"speed", s.status == PlaybackStatus::Playing ? 1 : 0},
              {"time", kodi_time(s.position)},
              {"totaltime", kodi_time(s.duration)},
              {"percentage", percentage}};
}

json player_item(KodiRpcState& st) {
  std::string title = st.player->snapshot().title;
  // Label and title both carry the player's title, empty once playback is cleared.
  return json{{"item", {{"label", title}, {"title", title}, {"type", "movie"}}}};
}

json play_pause(KodiRpcState& st) {
  st.player->toggle_pause();
  // Speed is read after the toggle, so it reports the new state.
  bool playing = st.player->snapshot().status == PlaybackStatus::Playing;
  return json{{"speed", playing ? 1 : 0}};
}

json seek(KodiRpcState& st, const std::optional<json>& params) {
  // Only a named "value" seeks, as a relative offset in seconds; the percentage answered is always
  // 50.0, not the real position.
  if (auto seconds = as_number(named(params, "value"))) st.player->seek_relative(*seconds);
  return json{{"percentage", 50.0}};
}

json open(KodiRpcState& st, const std::optional<json>& params) {
  const json* item = named(params, "item");
  if (item != nullptr && item->is_object()) {
    auto file = item->find("file");
    if (file != item->end() && file->is_string()) {
      // Playback starts on a runtime task, so the reply does not wait for mpv; a missing or
      // non-string "file" does nothing, and "OK" is answered either way.
      runtime::spawn([player = st.player, url = file->get<std::string>()]() mutable {
        open_media(std::move(player), std::move(url));
      });
    }
  }
  return "OK";
}

// --- navigation --------------------------------------------------------------

json post(KodiRpcState& st, NavCommand cmd) {
  (void)st.nav_tx.send(cmd);
  // The send's result is dropped; the answer is "OK" whether or not the command was delivered.
  return "OK";
}

// The actions of the shared Kodi action table that JSON-RPC takes; a player
// action is done before the answer, unlike the EventServer's.
json execute_action(KodiRpcState& st, const std::optional<json>& params) {
  using eventserver::ActionServer;
  using eventserver::PlayerAction;
  // The name comes from "action" or the first positional param; a name the table does not know
  // answers "OK" with no effect.
  const auto action =
      eventserver::kodi_action(as_text(param_or_first(params, "action")), ActionServer::JsonRpc);
  if (!action) return "OK";
  if (const auto* nav = std::get_if<NavCommand>(&*action)) return post(st, *nav);
  // Whatever is not a NavCommand is a PlayerAction, run on the player before the answer is built.
  eventserver::run_player_action(*st.player, std::get<PlayerAction>(*action));
  return "OK";
}

// --- fixed answers -----------------------------------------------------------

json info_booleans(const std::optional<json>& params) {
  json result = json::object();
  // Each asked name answers true except System.Platform.* names other than Linux, which answer
  // false: System.Platform.Windows gives false.
  for (const std::string& name : requested_names(params, "booleans")) {
    bool flag = true;
    if (name == "Services.EventServer" || name == "Services.Webserver" ||
        name == "Services.UPnP" || name == "System.Platform.Linux") {
      flag = true;
    } else if (name.starts_with("System.Platform.")) {
      flag = false;
    }
    result[name] = flag;
  }
  // With no names asked, a default set of three answers is given.
  if (result.empty()) {
    result["Services.EventServer"] = true;
    result["Services.Webserver"] = true;
    result["System.Platform.Linux"] = true;
  }
  return result;
}

json info_labels(const std::optional<json>& params) {
  json result = json::object();
  for (const std::string& name : requested_names(params, "labels")) {
    // Unknown labels answer an empty string, so each requested key is present in the result.
    if (name == "System.BuildVersion") {
      result[name] = kodi::kBuildVersionLabel;
    } else if (name == "System.FriendlyName") {
      result[name] = "BRENU";
    } else if (name == "System.KernelVersion") {
      result[name] = "Linux 6.8.0";
    } else {
      result[name] = "";
    }
  }
  return result;
}

json setting_value(const std::optional<json>& params) {
  // Matched by substrings of the lower-cased id: "services.esport" holds "port" and "es" and gives
  // the EventServer port; an id without "port" answers true unless it mentions passthrough.
  const std::string setting = text::to_lower(as_text(param_or_first(params, "setting")));
  json value;
  if (contains(setting, "port")) {
    value = contains(setting, "es") ? int{kodi::kEventServerPort} : kodi::kReportedWebServerPort;
  } else {
    value = !contains(setting, "passthrough");
  }
  return json{{"value", value}};
}

json settings() {
  // Each entry is an object with "id" and "value".
  auto entry = [](const char* id, json value) { return json{{"id", id}, {"value", std::move(value)}}; };
  return json{{"settings",
               json::array({entry("services.eventserver", true),
                            entry("services.esenabled", true),
                            entry("services.esport", kodi::kEventServerPort),
                            entry("services.esallinterfaces", true),
                            entry("services.webserver", true),
                            entry("services.webserverport", kodi::kReportedWebServerPort),
                            entry("audiooutput.passthrough", false)})}};
}

json permissions() {
  // Every listed permission is granted.
  json result = json::object();
  for (const char* flag : {"ControlGUI", "ControlNotify", "ControlPlayback", "ControlPower",
                           "ControlSystem", "ExecuteAddon", "ManageFiles", "Navigate", "ReadData",
                           "WriteData"})
    result[flag] = true;
  return result;
}

// Names are compared exactly and in this order; the first match answers.
json dispatch(KodiRpcState& st, const std::string& m, const std::optional<json>& params) {
  if (m == "JSONRPC.Ping") return "pong";
  if (m == "JSONRPC.Version") return jsonrpc_version();
  if (m == "Application.GetProperties") return application_properties(st);
  if (m == "Application.SetMute") return set_mute(st, params);
  if (m == "Application.SetVolume") return set_volume(st, params);
  if (m == "Player.GetActivePlayers") return active_players(st);
  if (m == "Player.GetProperties") return player_properties(st);
  if (m == "Player.GetItem") return player_item(st);
  if (m == "Player.PlayPause") return play_pause(st);
  if (m == "Player.Stop") {
    st.player->stop();
    return "OK";
  }
  if (m == "Player.Seek") return seek(st, params);
  if (m == "Player.Open") return open(st, params);
  if (m == "Input.Up") return post(st, NavCommand::Up);
  if (m == "Input.Down") return post(st, NavCommand::Down);
  if (m == "Input.Left") return post(st, NavCommand::Left);
  if (m == "Input.Right") return post(st, NavCommand::Right);
  if (m == "Input.Select") return post(st, NavCommand::Select);
  if (m == "Input.Back") return post(st, NavCommand::Back);
  if (m == "Input.ContextMenu" || m == "Input.Info") return "OK";
  if (m == "Input.ExecuteAction") return execute_action(st, params);
  if (m == "XBMC.GetInfoBooleans") return info_booleans(params);
  if (m == "XBMC.GetInfoLabels") return info_labels(params);
  if (m == "Settings.GetSettingValue") return setting_value(params);
  if (m == "Settings.GetSettings") return settings();
  if (m == "Settings.SetSettingValue") return true;
  if (m == "JSONRPC.Permission") return permissions();
  if (m == "GUI.GetProperties")
    return json{{"currentwindow", {{"id", 10000}, {"label", "Home"}}},
                {"fullscreen", true},
                {"skin", {{"id", "skin.estuary"}, {"name", "Estuary"}}}};
  if (m == "System.GetProperties")
    return json{{"canreboot", true}, {"canshutdown", true}, {"cansuspend", false}};
  return "OK";  // GUI.ShowNotification and every name that matches no method
}

// A copy of `value` whose texts keep no api_key value: a URL sent to play
// carries the media server's token. Depth is bounded by the request decoder.
json without_api_keys(const json& value) {
  // Strings are redacted, object keys as well as values, arrays and objects recursively; numbers,
  // booleans and null are returned as they are.
  if (value.is_string()) return text::redact_api_key(value.get_ref<const std::string&>());
  if (value.is_array()) {
    json out = json::array();
    for (const auto& e : value) out.push_back(without_api_keys(e));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [k, v] : value.items()) out[text::redact_api_key(k)] = without_api_keys(v);
    return out;
  }
  return value;
}

void log_request(const JsonRpcRequest& req) {
  // Returns before any formatting when Info logging for Yatse is off.
  if (!log::enabled(log::Level::Info, log::kYatse)) return;
  std::string line = "Yatse JSON-RPC: method=" + req.method + ", params=";
  if (req.params) {
    // Only a text holding "api_key=" changes, and it shows in the written form.
    std::string params = write_json(*req.params);
    // The redacted copy is built only when the written params hold "api_key="; otherwise the first
    // text is logged.
    if (params.find("api_key=") != std::string::npos) params = write_json(without_api_keys(*req.params));
    line += params;
  } else {
    line += "None";
  }
  // Method and params come from the network: no control characters, bounded length.
  QLOG_INFO(log::kYatse, "{}", text::escape_control(line, kLogLineMax));
}

}  // namespace

// True for the methods whose handlers here call a player command before answering; Player.Open is
// not among them, since it hands its play to a runtime task.
bool waits_on_player(std::string_view m) {
  return m == "Application.SetMute" || m == "Application.SetVolume" || m == "Player.PlayPause" ||
         m == "Player.Stop" || m == "Player.Seek" || m == "Input.ExecuteAction";
}

int64_t to_int64(double value) {
  // NaN gives 0; values at or past 2^63 either way are pinned to the int64 limits, since casting
  // an out-of-range double is undefined; inside the range the cast truncates toward zero, -2.7
  // giving -2.
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

uint64_t to_uint64(double value) {
  // Zero, negatives and NaN give 0; 2^64 and more give the maximum.
  if (std::isnan(value) || value <= 0.0) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

json kodi_time(double x) {
  // Example: 3725.25 gives total 3725, so 1 hour, 2 minutes, 5 seconds and 250 milliseconds.
  double s = (std::isnan(x) || x < 0.0) ? 0.0 : x;
  uint64_t total = to_uint64(s);
  // NaN and negative differences give 0 in to_uint64.
  uint64_t ms = to_uint64((x - static_cast<double>(total)) * 1000.0);
  return json{{"hours", total / 3600},
              {"minutes", total % 3600 / 60},
              {"seconds", total % 60},
              {"milliseconds", ms}};
}

// The Status of play_url is dropped, so nothing here reports a failed start.
void open_media(PlayerHandle player, std::string url) {
  (void)player->play_url(url, kOpenTitle);
}

json handle_request(KodiRpcState& state, JsonRpcRequest request) {
  // A request without an id is answered with id null.
  json id = request.id ? std::move(*request.id) : json(nullptr);
  log_request(request);
  // dispatch gives a result for any name, so every reply built here is a success reply.
  json result = dispatch(state, request.method, request.params);
  return json{{"jsonrpc", "2.0"}, {"result", std::move(result)}, {"id", std::move(id)}};
}

json rpc_handler(KodiRpcState& state, const json& body) {
  // A batch answers an array of replies in order; elements that to_request refuses get no reply,
  // and an empty batch gives an empty array.
  if (body.is_array()) {
    json replies = json::array();
    for (const json& element : body) {
      if (auto req = to_request(element)) replies.push_back(handle_request(state, std::move(*req)));
    }
    return replies;
  }
  if (auto req = to_request(body)) return handle_request(state, std::move(*req));
  // A single body that is not a request gets the parse error reply.
  return parse_error_reply();
}

}  // namespace quillet::yatse
