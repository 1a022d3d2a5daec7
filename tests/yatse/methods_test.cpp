// Every method's answer with an injected player state, and what reaches mpv and the UI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "rpc_fixture.hpp"
#include "support/log_capture.hpp"

namespace quillet {
namespace {

using testing::call;
using testing::result_of;
using testing::set_state;

// KodiRpcState is built straight from the player and channel, so calls run in process with no HTTP
// in between. Member order makes the fake socket exist before the player that writes to it.
struct Methods : ::testing::Test {
  testing::FakeMpvSocket mpv{testing::temp_path("mpv")};
  std::pair<NavSender, NavReceiver> nav = make_channel<NavCommand>();
  PlayerHandle player = testing::test_player(mpv.path());
  yatse::KodiRpcState state{player, nav.first};

  // Runs the method in process and keeps only the result part of the reply, compared below as
  // compact JSON text.
  std::string result(const std::string& method, const std::string& params = "") {
    return result_of(call(state, method, params));
  }
  // The IPC lines that arrived for the calls so far, sorted: each command
  // comes on a connection of its own, so arrival order is not send order.
  std::vector<std::string> sent(size_t expected) {
    // The wait's outcome is not checked: if fewer lines arrive within two seconds, the comparison
    // against the expected list fails instead.
    mpv.wait_lines(expected, std::chrono::seconds(2));
    auto lines = mpv.lines();
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  // The expected lines are sorted the same way as sent(), so both sides compare regardless of
  // arrival order.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

// Position and duration are in seconds, as the time answers show: a position of 30 out of 120
// gives 25.0 percent and a total time of 2 minutes.
PlayerState playing(double position, double duration) {
  PlayerState s;
  s.status = PlaybackStatus::Playing;
  s.title = "Film";
  s.position = position;
  s.duration = duration;
  return s;
}

TEST_F(Methods, FixedAnswers) {
  const std::pair<const char*, const char*> cases[] = {
      {"JSONRPC.Ping", R"("pong")"},
      {"JSONRPC.Version", R"({"version":{"major":19,"minor":0,"patch":0}})"},
      {"JSONRPC.Permission",
       R"({"ControlGUI":true,"ControlNotify":true,"ControlPlayback":true,"ControlPower":true,)"
       R"("ControlSystem":true,"ExecuteAddon":true,"ManageFiles":true,"Navigate":true,"ReadData":true,"WriteData":true})"},
      {"Settings.GetSettings",
       R"({"settings":[{"id":"services.eventserver","value":true},{"id":"services.esenabled","value":true},)"
       R"({"id":"services.esport","value":9777},{"id":"services.esallinterfaces","value":true},)"
       R"({"id":"services.webserver","value":true},{"id":"services.webserverport","value":8080},)"
       R"({"id":"audiooutput.passthrough","value":false}]})"},
      {"Settings.SetSettingValue", "true"},
      {"GUI.GetProperties",
       R"({"currentwindow":{"id":10000,"label":"Home"},"fullscreen":true,"skin":{"id":"skin.estuary","name":"Estuary"}})"},
      {"System.GetProperties", R"({"canreboot":true,"canshutdown":true,"cansuspend":false})"},
      {"GUI.ShowNotification", R"("OK")"},
      {"Input.ContextMenu", R"("OK")"},
      {"Input.Info", R"("OK")"},
      {"System.Shutdown", R"("OK")"},
      {"player.stop", R"("OK")"},
      {"Player.Stop ", R"("OK")"},
      {"JSONRPC.Ping.", R"("OK")"},
  };
  // Method names match exactly, so "player.stop", a trailing space and a trailing dot all fall
  // through to the plain "OK" answer. Since nothing reaches mpv, the lowercase stop sent no stop
  // command.
  for (auto [method, expected] : cases) EXPECT_EQ(result(method), expected) << method;
  // Fixed answers whatever the params; nothing reaches mpv or the UI.
  EXPECT_EQ(result("Settings.SetSettingValue", R"({"setting":"services.esport","value":1})"), "true");
  EXPECT_EQ(result("Settings.GetSettingValue", R"({"setting":"services.esport"})"), R"({"value":9777})");
  EXPECT_EQ(mpv.lines().size(), 0u);
  EXPECT_EQ(nav.second.try_recv(), std::nullopt);
}

TEST_F(Methods, InfoAndSettingValues) {
  struct C {
    const char* method;
    const char* params;
    const char* expected;
  };
  // GetInfoBooleans looks names up case-sensitively: a known name gives its fixed value and any
  // other name gives true. That is why "system.platform.windows" is true while
  // "System.Platform.Windows" is false. Keys come back as sent, sorted, with duplicates merged. A
  // missing, empty or wrongly shaped list gives the three default entries. Positional params need
  // the list itself as the first element.
  const C table[] = {
      {"XBMC.GetInfoBooleans", R"({"booleans":["System.Platform.Windows","Services.UPnP","Foo.Bar"]})",
       R"({"Foo.Bar":true,"Services.UPnP":true,"System.Platform.Windows":false})"},
      {"XBMC.GetInfoBooleans", R"({"booleans":["system.platform.windows","System.Platform.Linux"]})",
       R"({"System.Platform.Linux":true,"system.platform.windows":true})"},
      {"XBMC.GetInfoBooleans", "", R"({"Services.EventServer":true,"Services.Webserver":true,"System.Platform.Linux":true})"},
      {"XBMC.GetInfoBooleans", R"({"booleans":[]})",
       R"({"Services.EventServer":true,"Services.Webserver":true,"System.Platform.Linux":true})"},
      {"XBMC.GetInfoBooleans", R"(["Services.UPnP"])",
       R"({"Services.EventServer":true,"Services.Webserver":true,"System.Platform.Linux":true})"},
      {"XBMC.GetInfoBooleans", R"([["System.Platform.Darwin"]])", R"({"System.Platform.Darwin":false})"},
      {"XBMC.GetInfoBooleans", R"({"booleans":"Services.UPnP"})",
       R"({"Services.EventServer":true,"Services.Webserver":true,"System.Platform.Linux":true})"},
      {"XBMC.GetInfoBooleans", R"({"booleans":["A","A"]})", R"({"A":true})"},
      {"XBMC.GetInfoLabels", R"({"labels":["System.FriendlyName","Player.Title",42]})",
       R"({"Player.Title":"","System.FriendlyName":"BRENU"})"},
      {"XBMC.GetInfoLabels", R"([["System.BuildVersion","System.KernelVersion"]])",
       R"({"System.BuildVersion":"19.4 (19.4.0) Kodi","System.KernelVersion":"Linux 6.8.0"})"},
      {"XBMC.GetInfoLabels", "", "{}"},
      {"XBMC.GetInfoLabels", R"({"labels":[]})", "{}"},
      {"Settings.GetSettingValue", R"({"setting":"services.esport"})", R"({"value":9777})"},
      {"Settings.GetSettingValue", R"({"setting":"services.webserverport"})", R"({"value":9777})"},
      {"Settings.GetSettingValue", R"({"setting":"SERVICES.ESPORT"})", R"({"value":9777})"},
      {"Settings.GetSettingValue", R"(["network.httpport"])", R"({"value":8080})"},
      {"Settings.GetSettingValue", R"({"setting":"audiooutput.passthrough"})", R"({"value":false})"},
      {"Settings.GetSettingValue", R"({"setting":"services.webserver"})", R"({"value":true})"},
      {"Settings.GetSettingValue", "", R"({"value":true})"},
      {"Settings.GetSettingValue", R"({"setting":9777})", R"({"value":true})"},
      {"Settings.GetSettingValue", R"({"other":"x.port"})", R"({"value":true})"},
  };
  // GetInfoLabels drops non-string entries. GetSettingValue matches the setting name without
  // regard to case, and a non-string name or a missing setting key gives true.
  for (const C& c : table) EXPECT_EQ(result(c.method, c.params), c.expected) << c.method << " " << c.params;
}

TEST_F(Methods, PlayerReadsInjectedState) {
  // With the default state nothing is active, the item is empty and every time reads zero.
  // Application.GetProperties returns the full object whatever properties are asked for, with
  // volume 100 and unmuted.
  EXPECT_EQ(result("Player.GetActivePlayers"), "[]");
  EXPECT_EQ(result("Player.GetItem"), R"({"item":{"label":"","title":"","type":"movie"}})");
  EXPECT_EQ(result("Player.GetProperties"),
            R"({"canseek":true,"percentage":0.0,"speed":0,)"
            R"("time":{"hours":0,"milliseconds":0,"minutes":0,"seconds":0},)"
            R"("totaltime":{"hours":0,"milliseconds":0,"minutes":0,"seconds":0}})");
  EXPECT_EQ(result("Application.GetProperties", R"({"properties":["volume","muted"]})"),
            R"({"language":"en_GB","muted":false,"name":"Kodi","sorttokens":["The ","The.","The_"],)"
            R"("version":{"major":19,"minor":0,"revision":"20260401","tag":"stable"},"volume":100})");

  set_state(player, playing(30, 120));
  EXPECT_EQ(result("Player.GetActivePlayers"), R"([{"playerid":1,"playertype":"internal","type":"video"}])");
  EXPECT_EQ(result("Player.GetItem"), R"({"item":{"label":"Film","title":"Film","type":"movie"}})");
  EXPECT_EQ(result("Player.GetProperties"),
            R"({"canseek":true,"percentage":25.0,"speed":1,)"
            R"("time":{"hours":0,"milliseconds":0,"minutes":0,"seconds":30},)"
            R"("totaltime":{"hours":0,"milliseconds":0,"minutes":2,"seconds":0}})");

  // A position of 150 past a duration of 120 gives 125.0 percent, with no clamp. Paused gives
  // speed 0 while the player is still listed as active.
  PlayerState paused = playing(150, 120);
  paused.status = PlaybackStatus::Paused;
  paused.volume = 55.7;
  paused.muted = true;
  // The byte 0xFF is not valid UTF-8, so it comes back as U+FFFD (EF BF BD) in both the label and
  // the title.
  paused.title = std::string("Bad \xff title");
  set_state(player, paused);
  EXPECT_EQ(result("Player.GetActivePlayers"), R"([{"playerid":1,"playertype":"internal","type":"video"}])");
  EXPECT_EQ(result_of(call(state, "Player.GetProperties")).substr(0, 44),
            R"({"canseek":true,"percentage":125.0,"speed":0)");
  EXPECT_EQ(result("Player.GetItem"),
            "{\"item\":{\"label\":\"Bad \xEF\xBF\xBD title\",\"title\":\"Bad \xEF\xBF\xBD title\",\"type\":\"movie\"}}");
  EXPECT_NE(result("Application.GetProperties").find(R"("muted":true)"), std::string::npos);
  // The stored volume of 55.7 reads back as 55, truncated.
  EXPECT_NE(result("Application.GetProperties").find(R"("volume":55})"), std::string::npos);

  // SetVolume with no volume, or with "increment", sends nothing and reports the stored volume
  // through to_int64. NaN gives 0, and 1e300 saturates at the int64 maximum.
  PlayerState odd;
  odd.volume = std::numeric_limits<double>::quiet_NaN();
  set_state(player, odd);
  EXPECT_EQ(result("Application.SetVolume"), "0");
  odd.volume = 1e300;
  set_state(player, odd);
  EXPECT_EQ(result("Application.SetVolume", R"({"volume":"increment"})"), "9223372036854775807");
  EXPECT_EQ(mpv.lines().size(), 0u);  // none of these sends anything
}

TEST_F(Methods, MuteAndVolume) {
  // "toggle" and missing params send cycle mute, while a boolean, named or positional, sends set
  // yes or no. The answer is the mute state that results, starting from unmuted.
  EXPECT_EQ(result("Application.SetMute", R"({"mute":"toggle"})"), "true");
  EXPECT_EQ(result("Application.SetMute", R"([true])"), "true");
  EXPECT_EQ(result("Application.SetMute", R"({"mute":false})"), "false");
  EXPECT_EQ(result("Application.SetMute"), "true");  // toggles
  // The volume is clamped to 0..100 before sending, and the reply truncates it to an integer. mpv
  // and the snapshot get 55.7 unrounded. "increment" and an unknown key send nothing and report
  // the stored 55, so nine calls leave seven lines.
  EXPECT_EQ(result("Application.SetVolume", R"({"volume":150})"), "100");
  EXPECT_EQ(result("Application.SetVolume", R"([-3])"), "0");
  EXPECT_EQ(result("Application.SetVolume", R"({"volume":55.7})"), "55");
  EXPECT_EQ(player->snapshot().volume, 55.7);
  EXPECT_EQ(result("Application.SetVolume", R"({"volume":"increment"})"), "55");
  EXPECT_EQ(result("Application.SetVolume", R"({"level":20})"), "55");
  EXPECT_EQ(sent(7), sorted({
                         R"({"command":["cycle","mute"]})", R"({"command":["set","mute","yes"]})",
                         R"({"command":["set","mute","no"]})", R"({"command":["cycle","mute"]})",
                         R"({"command":["set","volume","100"]})", R"({"command":["set","volume","0"]})",
                         R"({"command":["set","volume","55.7"]})"}));
}

TEST_F(Methods, PlayPauseStopSeek) {
  // Every PlayPause sends cycle pause, even while stopped, and the reply gives the status after
  // the toggle. The play flag makes no difference: from Playing the call still toggles, giving
  // speed 0, and the next one gives speed 1.
  EXPECT_EQ(result("Player.PlayPause"), R"({"speed":0})");  // stopped stays stopped
  set_state(player, playing(10, 100));
  EXPECT_EQ(result("Player.PlayPause", R"({"play":true})"), R"({"speed":0})");
  EXPECT_EQ(result("Player.PlayPause"), R"({"speed":1})");
  // Only a plain number under the named value sends a relative seek, here -10 and 2.5. A string, a
  // positional array or a seconds object sends nothing, and the reply is 50.0 in every case.
  EXPECT_EQ(result("Player.Seek", R"({"value":-10,"seconds":3})"), R"({"percentage":50.0})");
  EXPECT_EQ(result("Player.Seek", R"({"value":"30"})"), R"({"percentage":50.0})");
  EXPECT_EQ(result("Player.Seek", R"([30])"), R"({"percentage":50.0})");
  EXPECT_EQ(result("Player.Seek", R"({"value":{"seconds":30}})"), R"({"percentage":50.0})");
  EXPECT_EQ(result("Player.Seek", R"({"value":2.5})"), R"({"percentage":50.0})");
  // Stop sends stop and sets the stored status to Stopped before it replies.
  EXPECT_EQ(result("Player.Stop"), R"("OK")");
  EXPECT_EQ(player->snapshot().status, PlaybackStatus::Stopped);
  EXPECT_EQ(sent(6), sorted({
                         R"({"command":["cycle","pause"]})", R"({"command":["cycle","pause"]})",
                         R"({"command":["cycle","pause"]})", R"({"command":["seek","-10","relative"]})",
                         R"({"command":["seek","2.5","relative"]})", R"({"command":["stop"]})"}));
}

TEST_F(Methods, Navigation) {
  const std::pair<const char*, NavCommand> fixed[] = {
      {"Input.Up", NavCommand::Up},         {"Input.Down", NavCommand::Down},
      {"Input.Left", NavCommand::Left},     {"Input.Right", NavCommand::Right},
      {"Input.Select", NavCommand::Select}, {"Input.Back", NavCommand::Back}};
  // The fixed Input methods ignore their params: each sends its own command even when given the
  // action "down".
  for (auto [method, cmd] : fixed) {
    EXPECT_EQ(result(method, R"({"action":"down"})"), R"("OK")");
    EXPECT_EQ(nav.second.try_recv(), cmd) << method;
  }
  // ExecuteAction compares the action without regard to case and maps aliases. Cursor names go to
  // directions, enter goes to Select, and previousmenu, parentdir and close go to Back. Positional
  // params take the action from the first element.
  const std::pair<const char*, NavCommand> actions[] = {
      {R"({"action":"Up"})", NavCommand::Up},          {R"(["back"])", NavCommand::Back},
      {R"({"action":"CursorDown"})", NavCommand::Down}, {R"({"action":"cursorleft"})", NavCommand::Left},
      {R"({"action":"RIGHT"})", NavCommand::Right},     {R"({"action":"enter"})", NavCommand::Select},
      {R"({"action":"Select"})", NavCommand::Select},   {R"({"action":"previousmenu"})", NavCommand::Back},
      {R"({"action":"ParentDir"})", NavCommand::Back},  {R"({"action":"close"})", NavCommand::Back},
  };
  for (auto [params, cmd] : actions) {
    EXPECT_EQ(result("Input.ExecuteAction", params), R"("OK")");
    EXPECT_EQ(nav.second.try_recv(), cmd) << params;
  }
  // Anything else still answers "OK" but sends nothing. That covers a leading space, an action
  // with no mapping, a non-string or empty action, a wrong key, an empty array and no params.
  for (const char* params : {R"({"action":" up"})", R"({"action":"mute"})", R"j({"action":"action(3)"})j",
                             R"({"action":5})", R"({"action":""})", R"({"name":"up"})", R"([])", ""}) {
    EXPECT_EQ(result("Input.ExecuteAction", params), R"("OK")");
    EXPECT_EQ(nav.second.try_recv(), std::nullopt) << params;
  }
  EXPECT_EQ(mpv.lines().size(), 0u);

  // These actions go to the player and send IPC commands rather than navigation commands.
  set_state(player, playing(1, 2));
  EXPECT_EQ(result("Input.ExecuteAction", R"({"action":"PlayPause"})"), R"("OK")");
  // Awaited: the toggle is done before the answer.
  EXPECT_EQ(player->snapshot().status, PlaybackStatus::Paused);
  EXPECT_EQ(result("Input.ExecuteAction", R"({"action":"play"})"), R"("OK")");
  EXPECT_EQ(player->snapshot().status, PlaybackStatus::Playing);
  EXPECT_EQ(result("Input.ExecuteAction", R"(["Stop"])"), R"("OK")");
  EXPECT_EQ(player->snapshot().status, PlaybackStatus::Stopped);
  EXPECT_EQ(sent(3), sorted({R"({"command":["cycle","pause"]})",
                                                R"({"command":["cycle","pause"]})", R"({"command":["stop"]})"}));

  // A send to a closed channel is dropped.
  { NavReceiver gone = std::move(nav.second); }
  // With the receiver gone, the call still answers "OK" instead of failing.
  EXPECT_EQ(result("Input.Up"), R"("OK")");
}

TEST_F(Methods, OpenWithoutAFileStartsNothing) {
  // Every form here lacks a string file inside a named item: it is missing, empty, not a string,
  // or given positionally. All of them answer "OK".
  for (const char* params : {"", R"({})", R"({"item":{}})", R"({"item":{"file":7}})", R"({"item":"x"})",
                             R"([{"item":{"file":"http://x/a.mp4"}}])"})
    EXPECT_EQ(result("Player.Open", params), R"("OK")") << params;
}

// The seconds are split into parts by truncation: 3725.5 is 1 hour, 2 minutes, 5 seconds and 500
// ms, and 59.9999 gives 999 ms with no carry into the next minute. Negative values and NaN become
// zero, and hours do not wrap at 24, so 90000 s is 25 hours.
TEST(KodiTime, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {
      {3725.5, R"({"hours":1,"milliseconds":500,"minutes":2,"seconds":5})"},
      {59.9999, R"({"hours":0,"milliseconds":999,"minutes":0,"seconds":59})"},
      {-4, R"({"hours":0,"milliseconds":0,"minutes":0,"seconds":0})"},
      {-0.5, R"({"hours":0,"milliseconds":0,"minutes":0,"seconds":0})"},
      {nan, R"({"hours":0,"milliseconds":0,"minutes":0,"seconds":0})"},
      {90000, R"({"hours":25,"milliseconds":0,"minutes":0,"seconds":0})"},
      {0.001, R"({"hours":0,"milliseconds":1,"minutes":0,"seconds":0})"},
      // Beyond 2^64 seconds every part saturates.
      {1e300, R"({"hours":5124095576030431,"milliseconds":18446744073709551615,"minutes":0,"seconds":15})"},
      {inf, R"({"hours":5124095576030431,"milliseconds":18446744073709551615,"minutes":0,"seconds":15})"},
  };
  // In the saturated rows, the whole seconds cap at 2^64−1, which splits into 5124095576030431
  // hours, 0 minutes and 15 seconds. The milliseconds cap at 2^64−1 on their own.
  for (auto [x, expected] : cases) EXPECT_EQ(yatse::write_json(yatse::kodi_time(x)), expected) << x;
}

// Both conversions truncate toward zero, map NaN to zero and clamp to the target type's range, so
// to_uint64 sends negatives to 0.
TEST(Conversions, Saturate) {
  EXPECT_EQ(yatse::to_int64(55.7), 55);
  EXPECT_EQ(yatse::to_int64(-55.7), -55);
  EXPECT_EQ(yatse::to_int64(std::nan("")), 0);
  EXPECT_EQ(yatse::to_int64(1e19), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(yatse::to_int64(-1e19), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(yatse::to_uint64(-1), 0u);
  EXPECT_EQ(yatse::to_uint64(1e20), std::numeric_limits<uint64_t>::max());
}

TEST(RequestLog, OneLinePerRequestEscapedAndCut) {
  testing::LogCapture log("info");
  auto [tx, rx] = make_channel<NavCommand>();
  yatse::KodiRpcState state{testing::test_player(), tx};
  // Control characters in the method name are escaped in the log, a newline as \n and ESC as \x1B,
  // so one request stays on one line.
  testing::answer(state, R"({"method":"No.Such\nMethod\u001b[31m","id":1})");
  // Params are logged as compact JSON with keys sorted, "a" before "b"; absent params show as
  // None.
  testing::answer(state, R"({"method":"JSONRPC.Ping","params":{"b":[1,2],"a":"x"}})");
  // A 5000-character param is cut so that the line stays under 1100 characters and ends in "...".
  testing::answer(state, R"({"method":"Input.Info","params":")" + std::string(5000, 'z') + "\"}");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"(INFO quillet::yatse: Yatse JSON-RPC: method=No.Such\nMethod\x1B[31m, params=None)");
  EXPECT_EQ(lines[1], R"(INFO quillet::yatse: Yatse JSON-RPC: method=JSONRPC.Ping, params={"a":"x","b":[1,2]})");
  EXPECT_LT(lines[2].size(), 1100u);
  EXPECT_TRUE(lines[2].ends_with("zzz...")) << lines[2];
}

// A URL to play carries the media server's token: its value never reaches the log.
TEST(RequestLog, LeavesApiKeyValuesOut) {
  testing::LogCapture log("info");
  auto [tx, rx] = make_channel<NavCommand>();
  yatse::KodiRpcState state{testing::test_player(), tx};
  const std::string url = "http://media:8096/Videos/1/stream?static=true&api_key=SECRET";
  // The api_key value is removed up to the next & or the end of the string, keeping the key itself
  // and whatever follows.
  testing::answer(state, R"({"method":"Player.Open","params":{"item":{"file":")" + url + R"(&x=1"}}})");
  testing::answer(state, R"({"method":"Player.Open","params":{"item":{"file":")" + url + R"("},"options":{}}})");
  // Removal applies to every string in the params, object keys included, and not only to
  // Player.Open's file.
  testing::answer(state, R"({"method":"X","params":[1,"api_key=SECRET",{"api_key=SECRET&k":"u?api_key=SECRET"}]})");
  std::vector<std::string> lines;
  // Only request lines are counted; every captured line is still checked for the value below.
  for (const auto& line : log.lines())
    if (line.find("Yatse JSON-RPC") != std::string::npos) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"(INFO quillet::yatse: Yatse JSON-RPC: method=Player.Open, params={"item":{"file":")"
                          R"(http://media:8096/Videos/1/stream?static=true&api_key=&x=1"}})");
  // Only the value goes: what follows the URL in the params stays.
  EXPECT_EQ(lines[1], R"(INFO quillet::yatse: Yatse JSON-RPC: method=Player.Open, params={"item":{"file":")"
                          R"(http://media:8096/Videos/1/stream?static=true&api_key="},"options":{}})");
  EXPECT_EQ(lines[2], R"(INFO quillet::yatse: Yatse JSON-RPC: method=X, params=[1,"api_key=",{"api_key=&k":"u?api_key="}])");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

}  // namespace
}  // namespace quillet
