// Button names, key codes and action texts, and the player tasks they start.
#include <gtest/gtest.h>

#include "eventserver/remote.hpp"
#include "support/fake_mpv.hpp"

namespace quillet::eventserver {
namespace {

using N = NavCommand;
using P = PlayerAction;

// Button names match whole and regardless of case ("OK", "Escape", "PlayPause"). Surrounding
// blanks and extra or missing letters match nothing.
TEST(Remote, ButtonNames) {
  struct Case {
    const char* name;
    RemoteResult result;
  } cases[] = {
      {"up", N::Up},           {"bigstepforward", N::Up},     {"cursorup", N::Up},
      {"down", N::Down},       {"bigstepback", N::Down},      {"cursordown", N::Down},
      {"left", N::Left},       {"stepback", N::Left},         {"cursorleft", N::Left},
      {"right", N::Right},     {"stepforward", N::Right},     {"cursorright", N::Right},
      {"select", N::Select},   {"enter", N::Select},          {"OK", N::Select},
      {"back", N::Back},       {"parentdir", N::Back},        {"previousmenu", N::Back},
      {"Escape", N::Back},     {"play", P::TogglePause},      {"pause", P::TogglePause},
      {"PlayPause", P::TogglePause}, {"stop", P::Stop},       {"mute", P::ToggleMute},
      {"volumemute", P::ToggleMute},
  };
  for (const auto& c : cases) EXPECT_EQ(button_result(c.name), c.result) << c.name;
  for (const char* none : {"", "selectitem", "close", "action(3)", " up", "upx", "u"})
    EXPECT_FALSE(button_result(none)) << none;
}

// Action texts also ignore case, numbered forms included ("Action(3)"). Nothing is trimmed at this
// level, so "action(3) " matches nothing; trimming belongs to decode_action.
TEST(Remote, ActionTexts) {
  struct Case {
    const char* text;
    RemoteResult result;
  } cases[] = {
      {"up", N::Up},          {"Action(3)", N::Up},       {"cursorup", N::Up},
      {"down", N::Down},      {"action(4)", N::Down},     {"cursordown", N::Down},
      {"left", N::Left},      {"action(1)", N::Left},     {"cursorleft", N::Left},
      {"right", N::Right},    {"action(2)", N::Right},    {"cursorright", N::Right},
      {"select", N::Select},  {"enter", N::Select},       {"action(7)", N::Select},
      {"SelectItem", N::Select}, {"back", N::Back},       {"action(9)", N::Back},
      {"action(10)", N::Back}, {"previousmenu", N::Back}, {"parentdir", N::Back},
      {"close", N::Back},     {"PlayPause", P::TogglePause}, {"pause", P::TogglePause},
      {"play", P::TogglePause}, {"stop", P::Stop},        {"mute", P::ToggleMute},
  };
  for (const auto& c : cases) EXPECT_EQ(action_result(c.text), c.result) << c.text;
  // Button-only names and unknown numbered forms are nothing as actions.
  for (const char* none : {"ok", "escape", "volumemute", "stepback", "bigstepforward",
                           "action(5)", "action(3) ", ""})
    EXPECT_FALSE(action_result(none)) << none;
}

// The JSON-RPC "Input.ExecuteAction" takes a part of the same action table.
TEST(Remote, JsonRpcTakesItsOwnPartOfTheActions) {
  struct Case {
    const char* text;
    RemoteResult result;
  } cases[] = {
      {"Up", N::Up},          {"cursorup", N::Up},        {"down", N::Down},
      {"cursordown", N::Down}, {"left", N::Left},         {"cursorleft", N::Left},
      {"right", N::Right},    {"CursorRight", N::Right},  {"select", N::Select},
      {"enter", N::Select},   {"back", N::Back},          {"previousmenu", N::Back},
      {"parentdir", N::Back}, {"close", N::Back},         {"playpause", P::TogglePause},
      {"pause", P::TogglePause}, {"play", P::TogglePause}, {"Stop", P::Stop},
  };
  // The JsonRpc table ignores case too ("CursorRight", "Stop"). It rejects the numbered forms,
  // "selectitem" and "mute", all of which the EventServer action table accepts.
  for (const auto& c : cases)
    EXPECT_EQ(kodi_action(c.text, ActionServer::JsonRpc), c.result) << c.text;
  // EventServer-only texts, button names and untrimmed text are nothing here.
  for (const char* none : {"action(1)", "action(2)", "action(3)", "action(4)", "action(7)",
                           "action(9)", "action(10)", "selectitem", "mute", "ok", "volumemute",
                           " up", ""})
    EXPECT_FALSE(kodi_action(none, ActionServer::JsonRpc)) << none;
}

TEST(Remote, KeyCodes) {
  struct Case {
    uint16_t code;
    std::optional<N> result;
  } cases[] = {
      {0xF001, N::Select}, {0xF010, N::Up},    {0xF011, N::Down},  {0xF012, N::Left},
      {0xF013, N::Right},  {0xF014, N::Select}, {0xF016, N::Back}, {0xF050, N::Up},
      {0xF051, N::Down},   {0xF052, N::Left},  {0xF053, N::Right}, {8, N::Back},
      {13, N::Select},     {27, N::Back},      {273, N::Up},       {274, N::Down},
      {275, N::Right},     {276, N::Left},     {0, std::nullopt},  {0xF015, std::nullopt},
      {277, std::nullopt},
  };
  // Codes in the 0xF0xx range and some small numbers map to moves. Codes outside the table, such
  // as 0, 0xF015 and 277, give nullopt.
  for (const auto& c : cases) EXPECT_EQ(key_code_result(c.code), c.result) << c.code;
}

// Dispatch without a server: the player writes to a fake mpv socket, and commands go to a fresh
// channel made in SetUp.
class RemoteDispatch : public ::testing::Test {
 protected:
  RemoteDispatch() : mpv_(testing::temp_path("es-mpv")) {
    PlayerConfig cfg;
    cfg.ipc_socket = mpv_.path();
    player_ = MpvPlayer::create(cfg);
  }
  // Waits only 20 ms, so nullopt means nothing was posted in that time.
  std::optional<N> next() { return rx_.recv_for(std::chrono::milliseconds(20)); }

  testing::FakeMpvSocket mpv_;
  PlayerHandle player_;
  NavSender tx_;
  NavReceiver rx_;
  void SetUp() override { std::tie(tx_, rx_) = make_channel<N>(); }
};

TEST_F(RemoteDispatch, NameWinsOverCodeAndCodeIsTheFallback) {
  // With an empty name the code decides: 13 gives Select, 275 Right, 276 Left, 0xF016 Back. An
  // unknown name with 0xF010 falls back to Up, "down" beats 0xF010, and an unknown name with an
  // unknown code posts nothing.
  handle_button("", 13, tx_, player_);
  handle_button("", 275, tx_, player_);
  handle_button("", 276, tx_, player_);
  handle_button("", 0xF016, tx_, player_);
  handle_button("nonsense", 0xF010, tx_, player_);
  handle_button("down", 0xF010, tx_, player_);
  handle_button("nonsense", 1234, tx_, player_);
  for (N want : {N::Select, N::Right, N::Left, N::Back, N::Up, N::Down}) EXPECT_EQ(next(), want);
  EXPECT_EQ(next(), std::nullopt);

  // "play" with a Back key code toggles pause and posts nothing.
  handle_button("play", 0xF016, tx_, player_);
  // "play" names a player task, so the Back code is never used.
  ASSERT_TRUE(mpv_.wait_lines(1));
  EXPECT_EQ(mpv_.lines()[0], R"({"command":["cycle","pause"]})");
  EXPECT_EQ(next(), std::nullopt);
}

TEST_F(RemoteDispatch, PlayerTasksReachMpv) {
  handle_button("volumemute", 0, tx_, player_);
  ASSERT_TRUE(mpv_.wait_lines(1));
  EXPECT_EQ(mpv_.lines()[0], R"({"command":["cycle","mute"]})");
  handle_action("Stop", tx_, player_);
  ASSERT_TRUE(mpv_.wait_lines(2));
  EXPECT_EQ(mpv_.lines()[1], R"({"command":["stop"]})");
  handle_action("volumemute", tx_, player_);  // button-only name: nothing
  handle_action("ok", tx_, player_);
  handle_action("Action(3)", tx_, player_);
  EXPECT_EQ(next(), N::Up);
  EXPECT_EQ(next(), std::nullopt);
  // Gives any stray mpv command time to arrive before checking that only the mute and stop lines
  // were written.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(mpv_.lines().size(), 2u);
}

TEST_F(RemoteDispatch, SendAfterReceiverIsGoneIsIgnored) {
  { NavReceiver gone = std::move(rx_); }
  // The receiver was destroyed in the block above, so these navigation commands reach nobody.
  handle_button("up", 0, tx_, player_);
  handle_action("select", tx_, player_);
  // The lost commands reach nobody, and the next player command is still carried out.
  EXPECT_FALSE(tx_.send(N::Up));
  handle_button("stop", 0, tx_, player_);
  ASSERT_TRUE(mpv_.wait_lines(1));
  // Only the stop line: the lost navigation commands wrote nothing to mpv.
  EXPECT_EQ(mpv_.lines(), std::vector<std::string>{R"({"command":["stop"]})"});
}

}  // namespace
}  // namespace quillet::eventserver
