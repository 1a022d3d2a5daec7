// Player commands against a fake IPC socket: exact bytes, clamps, state changes and log lines.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "player/player.hpp"
#include "support/fake_mpv.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace quillet {
namespace {

using testing::FakeMpvSocket;
using testing::LogCapture;

// Builds a player whose only configured setting is the IPC socket path, so each test controls
// whether anything listens there.
PlayerHandle make_player(const std::string& socket) {
  PlayerConfig cfg;
  cfg.ipc_socket = socket;
  return MpvPlayer::create(cfg);
}

// Every value must print as plain decimal digits with no exponent, and in the fewest digits that
// still read back exactly. For example, 1e21 prints as 22 digits and 1/3 prints as 16 significant
// digits.
TEST(NumberText, ShortestPlainDecimal) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{50, "50"},        {33.5, "33.5"},  {-10, "-10"},     {0, "0"},
               {0.1, "0.1"},      {100, "100"},    {1e21, "1000000000000000000000"},
               {1e-7, "0.0000001"}, {-2.25, "-2.25"}, {1.0 / 3, "0.3333333333333333"}};
  for (const auto& c : cases) {
    EXPECT_EQ(number_text(c.value), c.text) << c.value;
    // Round-trip check: parsing the text back with std::stod must give the identical double, which
    // is why the shortest form still keeps all 16 digits of 1/3.
    EXPECT_EQ(std::stod(number_text(c.value)), c.value);
  }
}

TEST(PlayerCommands, NewPlayerHoldsDefaultState) {
  // Nothing listens at this path, so creating the player must not depend on connecting.
  auto player = make_player(testing::temp_path("none"));
  PlayerState def;
  EXPECT_EQ(player->snapshot(), def);
  // The published copy must start out equal to the locked snapshot, before any command has run.
  EXPECT_EQ(player->published().borrow(), def);
  EXPECT_EQ(def.status, PlaybackStatus::Stopped);
  EXPECT_EQ(def.volume, 100.0);
  // A config that sets only the socket path leaves the player with no child process.
  EXPECT_FALSE(player->child_pid());
}

// Also against an mpv that, as real mpv does with an event pending, writes to a
// new client before reading its line and drops a client that has already gone.
TEST(PlayerCommands, ExactBytesOfEveryCommand) {
  for (bool event_first : {false, true}) {
    SCOPED_TRACE(event_first ? "event written first" : "plain");
    FakeMpvSocket mpv(testing::temp_path("cmd"));
    // In this mode the fake writes an event to each new client before reading its line. The player
    // must still send its command unchanged.
    if (event_first) mpv.write_event_before_reading();
    auto player = make_player(mpv.path());
    // Each command is on its own connection: wait for its line so the order is kept.
    std::vector<std::function<void()>> ops = {
        [&] { player->toggle_pause(); },   [&] { player->toggle_mute(); },
        [&] { player->set_mute(true); },   [&] { player->set_mute(false); },
        [&] { player->set_volume(150); },  [&] { player->set_volume(-5); },
        [&] { player->set_volume(33.5); }, [&] { player->seek_relative(-10); },
        [&] { player->seek_relative(2.5); }, [&] { player->stop(); },
    };
    // Commands use separate connections, so waiting for line i+1 before issuing the next call is
    // what fixes the order compared against below.
    for (size_t i = 0; i < ops.size(); ++i) {
      ops[i]();
      ASSERT_TRUE(mpv.wait_lines(i + 1));
    }
    // Volume 150 is sent as "100" and -5 as "0", so clamping to 0..100 happens before the bytes
    // are written. mute true/false become "yes"/"no".
    std::vector<std::string> expected = {
        R"({"command":["cycle","pause"]})",
        R"({"command":["cycle","mute"]})",
        R"({"command":["set","mute","yes"]})",
        R"({"command":["set","mute","no"]})",
        R"({"command":["set","volume","100"]})",
        R"({"command":["set","volume","0"]})",
        R"({"command":["set","volume","33.5"]})",
        R"({"command":["seek","-10","relative"]})",
        R"({"command":["seek","2.5","relative"]})",
        R"({"command":["stop"]})",
    };
    EXPECT_EQ(mpv.lines(), expected);
    // One connection per command, none left for anything else.
    EXPECT_EQ(mpv.connections(), 10u);
  }
}

// An mpv that takes the line but never hangs up holds a command only briefly.
TEST(PlayerCommands, AnMpvThatNeverHangsUpDoesNotHoldTheCommand) {
  const std::string path = testing::temp_path("mute");
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  // The listener is bound and listening but never calls accept. A connect still completes through
  // the backlog, yet no reply or hang-up ever comes.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  auto player = make_player(path);
  std::atomic<bool> done{false};
  std::thread caller([&] {
    player->toggle_pause();
    done = true;
  });
  // toggle_pause runs on its own thread, so a hang shows up as this wait failing after 5 seconds
  // rather than blocking the test.
  EXPECT_TRUE(testing::wait_until([&] { return done.load(); }, std::chrono::seconds(5)));
  caller.join();
  // Starting from Stopped, toggling pause leaves the status as it was, even though the line was
  // written.
  EXPECT_EQ(player->snapshot().status, PlaybackStatus::Stopped);
  ::close(listener);
  ::unlink(path.c_str());
}

TEST(PlayerCommands, TextsAreJsonEscaped) {
  FakeMpvSocket mpv(testing::temp_path("esc"));
  auto player = make_player(mpv.path());
  ASSERT_TRUE(player->send_command({"show-text", "a\"b\\c\nd"}).ok());
  ASSERT_TRUE(mpv.wait_lines(1));
  EXPECT_EQ(mpv.lines()[0], R"({"command":["show-text","a\"b\\c\nd"]})");
}

TEST(PlayerCommands, SendFailsWithoutSocket) {
  auto player = make_player(testing::temp_path("missing"));
  // With no socket at the path, send_command must report failure instead of ok.
  EXPECT_FALSE(player->send_command({"stop"}).ok());
}

TEST(PlayerCommands, StateChangesWithoutMpv) {
  LogCapture logs("info");
  auto player = make_player(testing::temp_path("nompv"));
  auto version = player->published().version();

  // Stopped stays Stopped; the command is still attempted.
  player->toggle_pause();
  EXPECT_EQ(player->snapshot().status, PlaybackStatus::Stopped);
  // The version grows even though the status did not change, so every toggle_pause publishes.
  EXPECT_GT(player->published().version(), version);

  player->toggle_mute();
  player->toggle_mute();
  EXPECT_FALSE(player->snapshot().muted);
  player->set_mute(true);
  // Setting an already-set value still logs, as the two identical "mute set to true" lines below
  // require.
  player->set_mute(true);
  EXPECT_TRUE(player->snapshot().muted);
  EXPECT_TRUE(player->published().borrow().muted);

  player->set_volume(150);
  EXPECT_EQ(player->snapshot().volume, 100);
  player->set_volume(-5);
  EXPECT_EQ(player->snapshot().volume, 0);
  player->set_volume(33.5);
  EXPECT_EQ(player->snapshot().volume, 33.5);
  // A NaN volume is stored as 0, in the snapshot and in the published copy alike.
  player->set_volume(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(player->snapshot().volume, 0);
  EXPECT_EQ(player->published().borrow().volume, 0);

  auto before = player->snapshot();
  auto v = player->published().version();
  player->seek_relative(-10);
  EXPECT_EQ(player->snapshot(), before);
  // seek_relative is sent only to mpv: it changes no local state, does not bump the version and
  // writes no log line.
  EXPECT_EQ(player->published().version(), v);

  // Only mute and volume changes log at info level; toggle_pause and seek_relative add nothing
  // here.
  std::vector<std::string> want = {
      "INFO quillet::player: Player mute toggled to true",
      "INFO quillet::player: Player mute toggled to false",
      "INFO quillet::player: Player mute set to true",
      "INFO quillet::player: Player mute set to true",
      "INFO quillet::player: Player volume set to 100",
      "INFO quillet::player: Player volume set to 0",
      "INFO quillet::player: Player volume set to 33.5",
      "INFO quillet::player: Player volume set to 0",
  };
  EXPECT_EQ(logs.lines(), want);
}

TEST(PlayerCommands, ToggleSwapsPlayingAndPaused) {
  auto player = make_player(testing::temp_path("toggle"));
  {
    // Writing straight into the shared state under its mutex puts the player in Playing without an
    // mpv. The check on published() after the toggle then shows that toggle_pause publishes by
    // itself.
    std::lock_guard lock(player->shared_state()->mutex);
    player->shared_state()->value.status = PlaybackStatus::Playing;
  }
  player->toggle_pause();
  EXPECT_EQ(player->snapshot().status, PlaybackStatus::Paused);
  EXPECT_EQ(player->published().borrow().status, PlaybackStatus::Paused);
  player->toggle_pause();
  EXPECT_EQ(player->snapshot().status, PlaybackStatus::Playing);
}

TEST(PlayerCommands, NonFiniteSeekIsDropped) {
  FakeMpvSocket mpv(testing::temp_path("nan"));
  auto player = make_player(mpv.path());
  player->seek_relative(std::numeric_limits<double>::infinity());
  player->seek_relative(std::numeric_limits<double>::quiet_NaN());
  player->seek_relative(5);
  // Infinity and NaN are dropped before sending, so the seek by 5 is the only line mpv ever
  // receives.
  ASSERT_TRUE(mpv.wait_lines(1));
  EXPECT_EQ(mpv.lines(), std::vector<std::string>{R"({"command":["seek","5","relative"]})"});
}

TEST(PlayerCommands, StopResetsButKeepsMessageVolumeAndMute) {
  auto player = make_player(testing::temp_path("stop"));
  {
    std::lock_guard lock(player->shared_state()->mutex);
    PlayerState& s = player->shared_state()->value;
    s.status = PlaybackStatus::Paused;
    s.media_type = "music";
    s.title = "T";
    s.artist = "A";
    s.genre = "G";
    s.stream_title = "S";
    s.position = 12;
    s.duration = 99;
    s.volume = 40;
    s.muted = true;
    s.error = "boom";
  }
  player->stop();
  // After stop, every field must equal a default PlayerState except volume, mute and the error
  // message, which survive.
  PlayerState want;
  want.volume = 40;
  want.muted = true;
  want.error = "boom";
  EXPECT_EQ(player->snapshot(), want);
  EXPECT_EQ(player->published().borrow(), want);
}

TEST(PlayerCommands, TrySnapshotNeverWaits) {
  auto player = make_player(testing::temp_path("try"));
  std::unique_lock lock(player->shared_state()->mutex);
  // While this thread holds the state mutex, try_snapshot must return empty instead of blocking.
  // Once the mutex is released, it must return a value.
  EXPECT_FALSE(player->try_snapshot());
  lock.unlock();
  EXPECT_TRUE(player->try_snapshot());
}

}  // namespace
}  // namespace quillet
