// Starting mpv: the command line (through a recording fake program), the state of a play, failed starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "player/play_args.hpp"
#include "player/player.hpp"
#include "support/fake_mpv.hpp"
#include "support/proc.hpp"
#include "support/thread_names.hpp"
#include "support/wait.hpp"
#include "support/log_capture.hpp"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::wait_until;

// The table sets the expected kinds. Local paths, file and ftp URLs, and server URLs whose path
// has /Audio/ or /Videos/ count as video. A plain http URL and the YouTube forms here count as
// stream, including one that also contains "/Videos/".
TEST(PlayArgs, MediaKindOfUrl) {
  struct Case {
    const char* url;
    const char* kind;
  } cases[] = {
      {"/media/film.mkv", "video"},
      {"file:///media/film.mkv", "video"},
      {"ftp://host/radio", "video"},
      {"https://jf.local/Audio/abc/universal?api_key=x", "video"},
      {"http://jf.local/Videos/abc/stream?static=true", "video"},
      {"http://radio.example/live.mp3", "stream"},
      {"https://www.youtube.com/watch?v=abc", "stream"},
      {"https://youtu.be/abc", "stream"},
      {"youtube.com/watch?v=abc/Videos/", "stream"},
  };
  // Streaming the URL into the failure message names the case that failed, since all the cases
  // share one assertion.
  for (const auto& c : cases) EXPECT_EQ(media_kind_of_url(c.url), c.kind) << c.url;
}

// The list and index parameters are cut only when they come after v=. If list comes before v, the
// URL stays whole. On youtu.be, "t" is kept while "list" goes. Other hosts keep every parameter.
TEST(PlayArgs, YouTubeCuts) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://www.youtube.com/watch?v=abc&list=xyz&index=3", "https://www.youtube.com/watch?v=abc"},
      {"https://www.youtube.com/watch?v=abc&index=3", "https://www.youtube.com/watch?v=abc"},
      {"https://www.youtube.com/watch?v=abc&index=3&list=xyz", "https://www.youtube.com/watch?v=abc"},
      {"https://www.youtube.com/watch?list=xyz&v=abc", "https://www.youtube.com/watch?list=xyz&v=abc"},
      {"https://youtu.be/abc?t=1&list=xyz", "https://youtu.be/abc?t=1"},
      {"http://other.example/a?v=1&list=2&index=3", "http://other.example/a?v=1&list=2&index=3"},
  };
  for (const auto& c : cases) EXPECT_EQ(mpv_url_argument(c.in), c.out) << c.in;
}

// A temp directory with a fake mpv that records its arguments (NUL-separated) and the
// lines it gets on its IPC socket, and answers the URL's "loadfile" with a duration.
class FakeMpvProgram : public ::testing::Test {
 protected:
  // The recording variable must be set before any player starts mpv, so that the spawned fake
  // inherits it. hwdec, vo and fullscreen are fixed here so that expected() can predict the full
  // argument list.
  void SetUp() override {
    dir_ = testing::temp_path("fakempv");
    fs::create_directories(dir_);
    program_ = QUILLET_SOURCE_DIR "/tests/support/fake_mpv_program.py";
    ::setenv("FAKE_MPV_RECORD", dir_.c_str(), 1);
    config_.mpv_path = program_;
    config_.ipc_socket = dir_ + "/ipc.sock";
    config_.hwdec = "no";
    config_.vo = "null";
    config_.fullscreen = false;
  }
  // The player is stopped first so that the fake no longer writes into dir_ while it is removed.
  // The error_code form keeps remove_all from throwing if the directory is already gone.
  void TearDown() override {
    if (player_) player_->stop();
    ::unsetenv("FAKE_MPV_RECORD");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The player is created on first use, so a test can change config_ (fullscreen, mpv_path) before
  // the first call and MpvPlayer::create still sees the change.
  PlayerHandle player() {
    if (!player_) player_ = MpvPlayer::create(config_);
    return player_;
  }

  // The arguments the fake received after its program name.
  std::vector<std::string> wait_args() {
    std::string path = dir_ + "/args";
    // Polls for at most 500 × 10 ms, which is five seconds, for the fake to write its argument
    // file.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> out = testing::split_nul(testing::read_file(path));
    // Removing the file makes the next play's arguments appear fresh, instead of being read from
    // the previous run.
    fs::remove(path);
    return out;
  }

  // The URL of the next "loadfile" that reached the fake over IPC ("" after five seconds).
  std::string wait_loaded() {
    // The whole log is read again on each poll. loads_seen_ counts the URLs already returned, so
    // successive calls return successive loads: after two plays, the first call gives loads[0] and
    // the next gives loads[1].
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(dir_ + "/ipc.log");
      std::vector<std::string> loads;
      for (std::string line; std::getline(in, line);) {
        // Parsing without exceptions turns a half-written or non-JSON line into a discarded value,
        // which the is_object check then skips.
        auto v = nlohmann::json::parse(line, nullptr, false);
        if (v.is_object() && v.contains("command") && v["command"].is_array() && !v["command"].empty() &&
            v["command"][0] == "loadfile")
          loads.push_back(v["command"].size() > 1 ? v["command"][1].get<std::string>() : "");
      }
      // This moves loads_seen_ past the URL it returns, so the same load is never reported twice.
      if (loads.size() > loads_seen_) return loads[loads_seen_++];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  // The result is compared to the player's argv with EXPECT_EQ, so its order matters: fixed
  // options first, then the window options, then the title, then --idle=once. The ytdl path is
  // absolute when that file exists and otherwise the bare name.
  std::vector<std::string> expected(const std::vector<std::string>& window, const std::string& title) {
    std::string ytdl = fs::exists("/home/velmor/.local/bin/yt-dlp") ? "/home/velmor/.local/bin/yt-dlp" : "yt-dlp";
    std::vector<std::string> v = {"--input-ipc-server=" + config_.ipc_socket,
                                  "--hwdec=no",
                                  "--vo=null",
                                  "--script-opts=ytdl_hook-ytdl_path=" + ytdl,
                                  "--ytdl-format=bestvideo[height<=?1080]+bestaudio/best",
                                  "--ytdl-raw-options=no-playlist="};
    v.insert(v.end(), window.begin(), window.end());
    v.push_back("--title=" + title);
    v.push_back("--idle=once");
    return v;
  }

  // Counts the loadfile commands already handed out by wait_loaded, across every play of one test.
  size_t loads_seen_ = 0;
  std::string dir_;
  std::string program_;
  PlayerConfig config_;
  PlayerHandle player_;
};

// With no window id and fullscreen off, neither --wid nor --fs appears. The path with a space
// reaches mpv whole, as the loadfile argument rather than on the command line.
TEST_F(FakeMpvProgram, CommandLineWithoutWindow) {
  ASSERT_TRUE(player()->play("/media/a film.mkv", "A film", "video", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(wait_args(), expected({}, "A film"));
  EXPECT_EQ(wait_loaded(), "/media/a film.mkv");
  // While mpv runs, its event reader, output forwarder and reaper show under their names.
  const auto names = testing::thread_names();
  // Each named thread must be present while mpv runs.
  for (const char* name : {"mpv-events", "mpv-output", "child-reaper"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// Fullscreen without a window id adds exactly "--fs" between the fixed options and the title.
TEST_F(FakeMpvProgram, CommandLineFullScreenWithoutWindow) {
  config_.fullscreen = true;
  ASSERT_TRUE(player()->play_url("http://radio.example/live", "Media from Yatse").ok());
  EXPECT_EQ(wait_args(), expected({"--fs"}, "Media from Yatse"));
  EXPECT_EQ(wait_loaded(), "http://radio.example/live");
}

// With a window id, "--wid=77" takes the place of "--fs" even though fullscreen is on. The logs
// show registration, then the play, then the embedding, in that order.
TEST_F(FakeMpvProgram, CommandLineWithWindowId) {
  testing::LogCapture logs("info");
  config_.fullscreen = true;
  player()->set_window_id(77);
  ASSERT_TRUE(player()->play_url("/m.mkv", "T").ok());
  EXPECT_EQ(wait_args(), expected({"--wid=77"}, "T"));
  EXPECT_EQ(wait_loaded(), "/m.mkv");
  auto lines = logs.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "INFO quillet::player: Registered window handle for MPV embedding: 77");
  EXPECT_EQ(lines[1], "INFO quillet::player: Playing media [type=video]: 'T' -> /m.mkv");
  EXPECT_EQ(lines[2], "INFO quillet::player: Embedding MPV directly into window ID: 77");
}

TEST_F(FakeMpvProgram, CommandLineYouTubeCuts) {
  const char* base = "https://www.youtube.com/watch?v=abc";
  // Each pass replaces the previous mpv. wait_args removes the args file, so every pass reads its
  // own arguments, and each of the three tails loads the cut base URL.
  for (std::string tail : {"&list=xyz&index=3", "&index=3", ""}) {
    ASSERT_TRUE(player()->play_url(base + tail, "YouTube").ok());
    EXPECT_EQ(wait_args(), expected({}, "YouTube"));
    EXPECT_EQ(wait_loaded(), base);
  }
  std::string unchanged = "https://www.youtube.com/watch?list=xyz&v=abc";
  ASSERT_TRUE(player()->play_url(unchanged, "YouTube").ok());
  EXPECT_EQ(wait_args(), expected({}, "YouTube"));
  EXPECT_EQ(wait_loaded(), unchanged);
  // play_url derives the media type from the URL, so a YouTube URL is recorded as "stream".
  EXPECT_EQ(player()->snapshot().media_type, "stream");
}

TEST_F(FakeMpvProgram, UrlThatLooksLikeAnOption) {
  // It reaches mpv only as the file of "loadfile", never among the options.
  ASSERT_TRUE(player()->play_url("--version", "Media from Yatse").ok());
  EXPECT_EQ(wait_args(), expected({}, "Media from Yatse"));
  EXPECT_EQ(wait_loaded(), "--version");
}

// Play keeps the prepared duration, volume and mute, resets position, error and stream title, sets
// the status to Playing and takes the metadata from its arguments. The same state must also be
// published.
TEST_F(FakeMpvProgram, PlaySetsStateAndLogsWithoutToken) {
  testing::LogCapture logs("info");
  auto p = player();
  {
    std::lock_guard lock(p->shared_state()->mutex);
    PlayerState& s = p->shared_state()->value;
    s.duration = 321;
    s.position = 10;
    s.volume = 40;
    s.muted = true;
    s.error = "old message";
    s.stream_title = "old";
  }
  std::string url = "http://jf:8096/Audio/1/universal?api_key=SECRET&static=true";
  ASSERT_TRUE(p->play(url, "Song", "music", std::string("Band"), std::string("Rock")).ok());
  PlayerState want;
  want.status = PlaybackStatus::Playing;
  want.media_type = "music";
  want.title = "Song";
  want.artist = "Band";
  want.genre = "Rock";
  want.duration = 321;
  want.volume = 40;
  want.muted = true;
  EXPECT_EQ(p->snapshot(), want);
  EXPECT_EQ(p->published().borrow(), want);
  ASSERT_FALSE(wait_args().empty());
  // The logged URL keeps "api_key=" but drops its value.
  EXPECT_TRUE(logs.contains(
      "INFO quillet::player: Playing media [type=music]: 'Song' -> "
      "http://jf:8096/Audio/1/universal?api_key=&static=true"));
  EXPECT_FALSE(logs.contains("SECRET"));

  // For a "stream" play, the title also goes into stream_title, and an absent artist leaves artist
  // empty.
  ASSERT_TRUE(p->play("http://jf/Videos/2/stream?static=true&api_key=SECRET", "Radio", "stream", std::nullopt,
                      std::nullopt)
                  .ok());
  EXPECT_EQ(p->snapshot().stream_title, "Radio");
  EXPECT_EQ(p->snapshot().artist, "");
  EXPECT_TRUE(logs.contains("[type=stream]: 'Radio' -> http://jf/Videos/2/stream?static=true&api_key="));
  EXPECT_FALSE(logs.contains("SECRET"));
}

// A regular file left at the socket path must be removed before mpv starts. The is_regular_file
// check passes whether the path is gone or is now the new mpv's socket.
TEST_F(FakeMpvProgram, StaleSocketFileIsRemoved) {
  std::ofstream(config_.ipc_socket) << "stale";
  ASSERT_TRUE(player()->play_url("/m.mkv", "T").ok());
  // Gone, or already the new mpv's socket.
  EXPECT_FALSE(fs::is_regular_file(config_.ipc_socket));
}

// kill with signal 0 only probes for the process, and ESRCH means it no longer exists. A zombie
// still answers, so for a child this waits until it is reaped. It gives up after five seconds.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}


// The second play must kill the first mpv, and stop must kill the second and clear the child slot.
TEST_F(FakeMpvProgram, NextPlayKillsTheOldMpvAndStopKillsTheLast) {
  auto p = player();
  ASSERT_TRUE(p->play_url("/a.mkv", "A").ok());
  wait_args();
  auto first = p->child_pid();
  ASSERT_TRUE(first);
  ASSERT_TRUE(p->play_url("/b.mkv", "B").ok());
  wait_args();
  auto second = p->child_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(process_gone(*first));
  EXPECT_EQ(::kill(*second, 0), 0);
  // The end of the replaced mpv leaves the newer play alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(p->child_pid(), second);
  EXPECT_EQ(p->snapshot().status, PlaybackStatus::Playing);
  EXPECT_EQ(p->snapshot().title, "B");
  p->stop();
  EXPECT_FALSE(p->child_pid());
  EXPECT_TRUE(process_gone(*second));
}

// The token reaches mpv only over IPC, so /proc/<pid>/cmdline never holds it. mpv's output lines
// are forwarded whole into the log with the api_key value removed.
TEST_F(FakeMpvProgram, NoArgumentAndNoOutputLineHoldsTheToken) {
  testing::LogCapture logs("info");
  auto p = player();
  const std::string url = "http://jf:8096/Videos/7/stream?static=true&api_key=SECRET77&x=1";
  ASSERT_TRUE(p->play(url, "Film", "video", std::nullopt, std::nullopt).ok());
  auto pid = p->child_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_loaded(), url);
  // mpv's own lines (standard output and error alike) come through whole, the value left out.
  EXPECT_TRUE(wait_until([&] { return logs.raw().find("Failed to open") != std::string::npos; }));
  const std::string out = logs.raw();
  EXPECT_NE(out.find("\nPlaying: http://jf:8096/Videos/7/stream?static=true&api_key=&x=1\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nFailed to open http://jf:8096/Videos/7/stream?static=true&api_key=&x=1.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("SECRET77"), std::string::npos) << out;
  for (const auto& arg : testing::proc_cmdline(*pid)) EXPECT_EQ(arg.find("SECRET77"), std::string::npos) << arg;
}

// Every whitespace-separated word with "api_key=" loses the value up to the next "&" or the word's
// end. Runs of spaces, tabs and the text around the value stay, so "api_key=T&b=1." becomes
// "api_key=&b=1.".
TEST(OutputLine, ApiKeyValuesAreLeftOutWordByWord) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Playing: http://h/a?api_key=T", "Playing: http://h/a?api_key="},
      {"Failed to open http://h/a?api_key=T&b=1.", "Failed to open http://h/a?api_key=&b=1."},
      {"[file] http://h/a?api_key=T (x)\tapi_key=U y", "[file] http://h/a?api_key= (x)\tapi_key= y"},
      {"  two  blanks  ", "  two  blanks  "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_output_line(c.in), c.out) << c.in;
}

// The cases trace the splitting rules. Chunks join into lines. After a "\r", only the last redraw
// is kept, and a "\r" right before "\n" stays at the end of the line. finish returns an
// unterminated tail without its "\r". A line longer than the limit of 8 is cut to "01234567", not
// split.
TEST(OutputLine, WholeLinesAndOnlyTheLastRedrawOfAStatusLine) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::optional<std::string> rest;
  } cases[] = {
      {{"a\nb", "c\n", "\n"}, {"a", "bc", ""}, std::nullopt},
      {{"AV: 1\r", "AV: 2\r", "AV: 3\r\n"}, {"AV: 3\r"}, std::nullopt},
      {{"AV: 1\rAV: 2\rBye\n"}, {"Bye"}, std::nullopt},
      {{"dos\r", "\nx"}, {"dos\r"}, "x"},
      {{"tail\r"}, {}, "tail"},
      {{"0123456789", "abc\nok\n"}, {"01234567", "ok"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh splitter, because one carries an unterminated partial line from feed
    // to feed.
    OutputLines split(8);
    std::vector<std::string> got;
    for (const auto& chunk : c.chunks)
      for (auto& line : split.feed(chunk)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.chunks[0];
    EXPECT_EQ(split.finish(), c.rest) << c.chunks[0];
  }
}

// Waiting for duration 60 ensures the fake has answered loadfile, so the reset has real state to
// clear. After SIGKILL, every field returns to its default except error, and a newer version is
// published.
TEST_F(FakeMpvProgram, KilledMpvIsAStoppedPlayer) {
  auto p = player();
  ASSERT_TRUE(p->play_url("http://jf/Videos/1/stream?static=true&api_key=K", "Film").ok());
  ASSERT_TRUE(wait_until([&] { return p->snapshot().duration == 60; }));
  {
    std::lock_guard lock(p->shared_state()->mutex);
    p->shared_state()->value.error = "kept";
  }
  auto pid = p->child_pid();
  ASSERT_TRUE(pid);
  auto before = p->published().version();
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return p->snapshot().status == PlaybackStatus::Stopped; }));
  PlayerState want;
  want.error = "kept";
  EXPECT_EQ(p->snapshot(), want);
  EXPECT_FALSE(p->child_pid());
  EXPECT_GT(p->published().version(), before);
  EXPECT_EQ(p->published().borrow(), want);
}

TEST_F(FakeMpvProgram, MpvThatEndsAtOnceIsAStoppedPlayer) {
  // It may end before it reaches the child slot: the reset must come all the same.
  config_.mpv_path = "true";
  auto p = player();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(p->play_url("/m.mkv", "T").ok());
    EXPECT_TRUE(wait_until([&] { return p->snapshot().status == PlaybackStatus::Stopped && !p->child_pid(); }))
        << "play " << i;
    EXPECT_EQ(p->published().borrow().status, PlaybackStatus::Stopped);
  }
}

// The script never creates the socket. The player must give up on it within ten seconds, kill the
// process and reset to Stopped, yet report Playing right after play returns.
TEST_F(FakeMpvProgram, IdleMpvWhoseSocketNeverAnswersIsEnded) {
  // A program that never serves the socket would wait for its file for ever.
  std::ofstream(dir_ + "/silent") << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(dir_ + "/silent", fs::perms::owner_all);
  config_.mpv_path = dir_ + "/silent";
  auto p = player();
  ASSERT_TRUE(p->play_url("/m.mkv", "T").ok());
  auto pid = p->child_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(p->snapshot().status, PlaybackStatus::Playing);
  EXPECT_TRUE(
      wait_until([&] { return p->snapshot().status == PlaybackStatus::Stopped; }, std::chrono::seconds(10)));
  EXPECT_TRUE(process_gone(*pid));
  EXPECT_FALSE(p->child_pid());
}

// Four threads make 20 overlapping plays in all. Replaced children are reaped in the background,
// so the live count is polled for up to three seconds before exactly one must remain.
TEST_F(FakeMpvProgram, OverlappingPlaysLeaveOneMpv) {
  auto p = player();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([p, t] {
      for (int i = 0; i < 5; ++i) (void)p->play_url("/m" + std::to_string(t) + ".mkv", "T");
    });
  for (auto& t : threads) t.join();
  // Killed ones are reaped in the background; only the last one may stay.
  int live = 0;
  for (int i = 0; i < 300; ++i) {
    live = testing::live_children();
    if (live == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(live, 1);
  ASSERT_TRUE(p->child_pid());
}

// A launch failure leaves the title, artist and type in the snapshot with the status set to
// Stopped. It publishes only the preceding reset, and it wakes the watcher twice: once for the
// reset and once for the failure.
TEST(PlayFailure, MissingProgramGivesStoppedAndTheDutchMessage) {
  testing::LogCapture logs("info");
  PlayerConfig cfg;
  cfg.mpv_path = "/nonexistent/bin/mpv";
  cfg.ipc_socket = testing::temp_path("fail");
  auto p = MpvPlayer::create(cfg);
  std::atomic<int> wakes{0};
  p->published().set_waker([&] { ++wakes; });
  Status st = p->play("/media/x.mkv", "X", "video", std::string("Art"), std::nullopt);
  ASSERT_FALSE(st.ok());
  // The reset is published and the failure, though not published, still wakes the watcher.
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_EQ(st.error().message(), "Could not launch MPV: No such file or directory (os error 2)");
  const std::string message =
      "MPV niet gevonden ('/nonexistent/bin/mpv')! Installeer MPV via: sudo apt install mpv";
  PlayerState s = p->snapshot();
  EXPECT_EQ(s.status, PlaybackStatus::Stopped);
  EXPECT_EQ(s.error, message);
  EXPECT_EQ(s.title, "X");
  EXPECT_EQ(s.artist, "Art");
  EXPECT_EQ(s.media_type, "video");
  // The failed start is not published: the channel still holds the reset.
  EXPECT_EQ(p->published().borrow().status, PlaybackStatus::Playing);
  EXPECT_FALSE(p->published().borrow().error);
  EXPECT_FALSE(p->child_pid());
  EXPECT_TRUE(logs.contains("WARN quillet::player: " + message + ": No such file or directory (os error 2)"));

  // A name without a slash is looked up on the search path; the next play clears the message
  // (and sets it again when it fails too).
  PlayerConfig cfg2 = cfg;
  // A name without a slash is resolved on the search path, and the failure message quotes it as it
  // was given.
  cfg2.mpv_path = "quillet-no-such-program";
  auto p2 = MpvPlayer::create(cfg2);
  EXPECT_FALSE(p2->play_url("/x", "Y").ok());
  EXPECT_EQ(p2->snapshot().error,
            "MPV niet gevonden ('quillet-no-such-program')! Installeer MPV via: sudo apt install mpv");
}

// An existing file that lacks execute permission fails with EACCES instead of ENOENT, but it sets
// the same user-facing message as a missing program.
TEST(PlayFailure, NotExecutableGivesTheSameMessage) {
  auto dir = testing::temp_path("noexec");
  fs::create_directories(dir);
  std::ofstream(dir + "/mpv") << "#!/bin/sh\n";
  fs::permissions(dir + "/mpv", fs::perms::owner_read | fs::perms::owner_write);
  PlayerConfig cfg;
  cfg.mpv_path = dir + "/mpv";
  cfg.ipc_socket = dir + "/ipc.sock";
  auto p = MpvPlayer::create(cfg);
  Status st = p->play_url("/x", "Y");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "Could not launch MPV: Permission denied (os error 13)");
  EXPECT_EQ(p->snapshot().error, "MPV niet gevonden ('" + dir + "/mpv')! Installeer MPV via: sudo apt install mpv");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillet
