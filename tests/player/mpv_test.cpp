// The player against real headless mpv: a clip served over loopback HTTP, mpv's own events, one mpv.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "player/player.hpp"
#include "support/fake_jellyfin.hpp"
#include "support/fake_mpv.hpp"
#include "support/proc.hpp"
#include "support/wait.hpp"
#include "support/log_capture.hpp"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Put into every URL, so tests can check that argv and the logs never contain it.
constexpr const char* kToken = "TOKEN0123456789abcdef";

using testing::read_file;
using testing::wait_until;
// Real mpv starts slowly on a loaded machine.
constexpr auto kMpvWait = std::chrono::seconds(15);

// Headless mpv (ao=null from MPV_HOME, vo=null from the config) and a loopback server with a long clip.
class RealMpv : public ::testing::Test {
 protected:
  // Runs once for all RealMpv tests. It sets up a temp tree with an mpv home and a runtime
  // directory, a config that makes mpv silent and keeps it off the terminal, a 60-second clip, and
  // the loopback server.
  static void SetUpTestSuite() {
    dir_ = new std::string(testing::temp_path("realmpv"));
    fs::create_directories(*dir_ + "/home");
    fs::create_directories(*dir_ + "/run");
    // The runtime directory is owner-only, like a normal XDG_RUNTIME_DIR.
    fs::permissions(*dir_ + "/run", fs::perms::owner_all);
    // mpv's ordinary messages stay on: they name the URL, and must come through without its token.
    std::ofstream(*dir_ + "/home/mpv.conf") << "ao=null\ninput-terminal=no\n";
    ::setenv("MPV_HOME", (*dir_ + "/home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (*dir_ + "/run").c_str(), 1);
    // Generated or reused once, then held in memory as the response body.
    long_clip_ = new std::string(make_clip("long", 60));

    server_ = new httplib::Server;
    // Any word id under /Videos serves the long clip.
    server_->Get(R"(/Videos/(\w+)/stream)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(*long_clip_, "video/mp4");
    });
    // Any id under /Missing answers 404, for the failure test.
    server_->Get(R"(/Missing/(\w+)/stream)", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("Not found", "text/plain");
    });
    // Binds a free port on loopback only; the port goes into every URL.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Serving starts on a separate thread from the already bound socket.
    server_thread_ = new std::thread([] { server_->listen_after_bind(); });
    ASSERT_TRUE(wait_until([] { return server_->is_running(); }, std::chrono::seconds(5)));
  }

  // Stops the server before joining its thread. remove_all uses the error_code overload, so a
  // leftover file does not throw.
  static void TearDownTestSuite() {
    server_->stop();
    server_thread_->join();
    std::error_code ec;
    fs::remove_all(*dir_, ec);
  }

  // Clips are made once per build tree and shared by the test processes.
  static std::string make_clip(const std::string& name, int seconds) {
    // Clips live in the build tree, not the temp directory, so later test runs reuse them.
    std::string dir = std::string(QUILLET_BINARY_DIR) + "/test-clips";
    fs::create_directories(dir);
    std::string out = dir + "/" + name + ".mp4";
    if (!fs::exists(out)) {
      // Writes to a name with this process's pid, then renames over the final name, so another
      // process never reads a half-written clip.
      std::string tmp = out + "." + std::to_string(::getpid()) + ".mp4";
      std::string d = std::to_string(seconds);
      // A 64x48 test pattern at 5 fps and a 440 Hz tone, each `seconds` long, muxed with faststart
      // so playback can begin before the whole body is read.
      std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=5:duration=" + d +
                        " -f lavfi -i sine=frequency=440:sample_rate=8000:duration=" + d +
                        " -c:v mpeg4 -g 50 -c:a aac -b:a 16k -movflags +faststart -shortest " + tmp;
      // A failed ffmpeg run is recorded but does not stop setup.
      EXPECT_EQ(std::system(cmd.c_str()), 0);
      fs::rename(tmp, out);
    }
    return read_file(out);
  }

  void SetUp() override {
    config_.mpv_path = "mpv";
    // A new socket path for each test, so no test reaches an mpv from an earlier one.
    config_.ipc_socket = *dir_ + "/ipc-" + std::to_string(counter_++) + ".sock";
    config_.hwdec = "no";
    config_.vo = "null";
    config_.fullscreen = false;
  }

  void TearDown() override {
    // Stops the player so its mpv does not outlive the test.
    if (player_) player_->stop();
  }

  PlayerHandle player() {
    // Created on first use, so a test can change config_ before calling player(), as the
    // missing-mpv test does.
    if (!player_) player_ = MpvPlayer::create(config_);
    return player_;
  }

  // A stream URL on the suite server for the given clip id, with the token as api_key.
  static std::string url(const std::string& clip) {
    return "http://127.0.0.1:" + std::to_string(port_) + "/Videos/" + clip + "/stream?static=true&api_key=" + kToken;
  }

  static std::string* dir_;
  static std::string* long_clip_;
  static httplib::Server* server_;
  static std::thread* server_thread_;
  static int port_;
  static int counter_;

  PlayerConfig config_;
  PlayerHandle player_;
};

std::string* RealMpv::dir_;
std::string* RealMpv::long_clip_;
httplib::Server* RealMpv::server_;
std::thread* RealMpv::server_thread_;
int RealMpv::port_;
// Only the counter needs a starting value.
int RealMpv::counter_ = 0;

// The test's own IPC connection, to drive mpv behind the player's back and to ask it.
class MpvClient {
 public:
  // mpv creates its socket some time after starting, so this retries connect for up to kMpvWait
  // with a fresh socket each try. If it never connects, fd_ stays -1 and ok() is false.
  explicit MpvClient(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    wait_until([&] {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
      ::close(fd_);
      fd_ = -1;
      return false;
    }, kMpvWait);
    if (fd_ >= 0) {
      // A 5 s receive timeout, so request() returns null instead of blocking on a silent mpv.
      timeval tv{5, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
  }
  ~MpvClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Sends a command and returns mpv's reply to it (null on failure).
  json request(json command) {
    // Ids count up from 1, so each reply can be matched to its request.
    int id = ++next_id_;
    std::string line = json{{"command", std::move(command)}, {"request_id", id}}.dump() + "\n";
    // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of SIGPIPE.
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return nullptr;
    while (true) {
      size_t nl;
      // Lines are buffered across calls; event lines and replies to other ids are dropped until
      // the matching reply arrives.
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        // Parsing with exceptions off turns a bad line into a discarded value, which is skipped.
        json v = json::parse(buffer_.substr(0, nl), nullptr, false);
        buffer_.erase(0, nl + 1);
        if (v.is_object() && v.value("request_id", -1) == id) return v;
      }
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      // End of stream, an error, or the receive timeout gives null.
      if (n <= 0) return nullptr;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // The reply's data field, or null when the reply is null or has no data.
  json property(const std::string& name) { return request({"get_property", name}).value("data", json()); }

 private:
  int fd_ = -1;
  int next_id_ = 0;
  std::string buffer_;
};

TEST_F(RealMpv, ClipPlaysToItsEndWithoutLeakingTheToken) {
  testing::LogCapture logs("info");
  // Uses the fake media server rather than the suite server; its clip runs about three seconds.
  testing::FakeJellyfin server;
  ASSERT_TRUE(server.ok());
  const std::string token = testing::FakeJellyfin::kToken;
  const std::string stream = server.url() + "/Videos/item1/stream?static=true&api_key=" + token;
  auto p = player();
  ASSERT_TRUE(p->play(stream, "", "video", std::nullopt, std::nullopt).ok());
  auto pid = p->child_pid();
  ASSERT_TRUE(pid);
  // The arguments show in /proc only once the new program has set them up.
  std::vector<std::string> argv;
  // Waits until /proc shows a non-empty argument list for the child.
  ASSERT_TRUE(wait_until([&] { return !(argv = testing::proc_cmdline(*pid)).empty(); }, kMpvWait));
  ASSERT_GE(argv.size(), 4u);
  EXPECT_EQ(argv[0], "mpv");
  // The socket option comes right after the program name, and --idle=once comes last.
  EXPECT_EQ(argv[1], "--input-ipc-server=" + config_.ipc_socket);
  EXPECT_EQ(argv.back(), "--idle=once");
  // No argument holds the token, so the URL is not on the command line.
  for (const auto& arg : argv) EXPECT_EQ(arg.find(token), std::string::npos) << arg;
  // With fullscreen off and no window id, neither --fs nor --wid= may appear.
  EXPECT_EQ(std::count_if(argv.begin(), argv.end(),
                          [](const std::string& a) { return a == "--fs" || a.rfind("--wid=", 0) == 0; }),
            0);

  ASSERT_TRUE(wait_until([&] {
    auto s = p->snapshot();
    return s.status == PlaybackStatus::Playing && s.duration > 2.5;
  }, kMpvWait)) << "status " << int(p->snapshot().status) << " duration " << p->snapshot().duration
                << " alive " << (::kill(*pid, 0) == 0) << " version " << p->published().version();
  EXPECT_NEAR(p->snapshot().duration, 3.0, 0.3);
  // mpv names the stream after the URL's last part; the token is left out of it.
  ASSERT_TRUE(wait_until([&] { return !p->snapshot().title.empty(); }, kMpvWait));
  EXPECT_EQ(p->snapshot().title, "stream?static=true&api_key=");

  // Playing to the end resets duration, title and media type, and the reset is published.
  ASSERT_TRUE(wait_until([&] { return p->snapshot().status == PlaybackStatus::Stopped; }, kMpvWait));
  PlayerState s = p->snapshot();
  EXPECT_EQ(s.duration, 0);
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.media_type, "");
  EXPECT_EQ(p->published().borrow(), s);

  // The server still received the token, so the URL reached mpv by some route other than argv.
  auto keys = server.stream_api_keys();
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), token);
  // mpv's own lines join the log lines, whole and without the token.
  // mpv prints its last line after the end of the file was reported over IPC.
  EXPECT_TRUE(wait_until([&] { return logs.raw().find("\nExiting... (End of file)\n") != std::string::npos; },
                         kMpvWait)) << logs.raw();
  // The token appears nowhere in mpv's output that was captured.
  EXPECT_EQ(logs.raw().find(token), std::string::npos) << logs.raw();
}

TEST_F(RealMpv, StreamThatAnswers404EndsWithTheNoticeAndStopped) {
  testing::LogCapture logs("info");
  auto p = player();
  const std::string missing =
      "http://127.0.0.1:" + std::to_string(port_) + "/Missing/gone/stream?static=true&api_key=" + kToken;
  ASSERT_TRUE(p->play(missing, "Weg", "video", std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(wait_until([&] { return p->snapshot().error.has_value(); }, kMpvWait)) << logs.raw();
  PlayerState s = p->snapshot();
  // The message is the fixed prefix plus mpv's own file_error text, as in the table test.
  EXPECT_EQ(*s.error, "Afspelen mislukt: loading failed");
  EXPECT_EQ(s.status, PlaybackStatus::Stopped);
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(p->published().borrow().error, s.error);
  // mpv ends with its file; the slot empties and the message stays.
  EXPECT_TRUE(wait_until([&] { return !p->child_pid(); }, kMpvWait));
  EXPECT_TRUE(wait_until([&] { return testing::live_children() == 0; }, kMpvWait));
  EXPECT_EQ(p->snapshot().error, s.error);
  EXPECT_TRUE(wait_until([&] { return logs.raw().find("Failed to open") != std::string::npos; }, kMpvWait));
  const std::string out = logs.raw();
  EXPECT_EQ(out.find(kToken), std::string::npos) << out;
  // The next play clears the message.
  ASSERT_TRUE(p->play(url("long"), "Long", "video", std::nullopt, std::nullopt).ok());
  // Checked without waiting: play() clears the error before it returns.
  EXPECT_FALSE(p->snapshot().error);
}

TEST_F(RealMpv, KilledMpvIsAStoppedPlayer) {
  auto p = player();
  ASSERT_TRUE(p->play(url("long"), "Long", "video", std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(wait_until([&] { return p->snapshot().duration > 50; }, kMpvWait));
  auto pid = p->child_pid();
  ASSERT_TRUE(pid);
  // SIGKILL gives mpv no chance to send end-file, yet the player must still reach Stopped with a
  // cleared state.
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return p->snapshot().status == PlaybackStatus::Stopped; }, kMpvWait));
  EXPECT_EQ(p->snapshot().duration, 0);
  EXPECT_EQ(p->snapshot().title, "");
  EXPECT_FALSE(p->child_pid());
  EXPECT_EQ(p->published().borrow(), p->snapshot());
}

TEST_F(RealMpv, PauseVolumeAndMuteComeBackFromMpv) {
  auto p = player();
  ASSERT_TRUE(p->play(url("long"), "Long", "video", std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(wait_until([&] { return p->snapshot().duration > 50; }, kMpvWait));
  MpvClient mpv(config_.ipc_socket);
  ASSERT_TRUE(mpv.ok());

  // Changes made in mpv itself reach the state through the reader.
  mpv.request({"set_property", "pause", true});
  // A pause set directly in mpv shows up as Paused through the reader.
  ASSERT_TRUE(wait_until([&] { return p->snapshot().status == PlaybackStatus::Paused; }, kMpvWait));
  mpv.request({"set_property", "volume", 42});
  ASSERT_TRUE(wait_until([&] { return p->snapshot().volume == 42; }, kMpvWait));
  EXPECT_EQ(p->published().borrow().volume, 42);

  // The player's commands reach mpv.
  p->toggle_pause();
  // Checked at once: toggle_pause updates the snapshot before mpv confirms.
  EXPECT_EQ(p->snapshot().status, PlaybackStatus::Playing);
  ASSERT_TRUE(wait_until([&] { return mpv.property("pause") == false; }, kMpvWait));
  // 150 ends up as 100 in both mpv and the snapshot.
  p->set_volume(150);
  ASSERT_TRUE(wait_until([&] { return mpv.property("volume") == 100; }, kMpvWait));
  EXPECT_EQ(p->snapshot().volume, 100);
  p->toggle_mute();
  ASSERT_TRUE(wait_until([&] { return mpv.property("mute") == true; }, kMpvWait));
  EXPECT_TRUE(p->snapshot().muted);
  p->set_mute(false);
  ASSERT_TRUE(wait_until([&] { return mpv.property("mute") == false; }, kMpvWait));
  // Seeks 20 s ahead and accepts anything past 15 s, to allow for playback between the two reads.
  double before = mpv.property("time-pos").get<double>();
  p->seek_relative(20);
  ASSERT_TRUE(wait_until([&] { return mpv.property("time-pos").get<double>() > before + 15; }, kMpvWait));
  ASSERT_TRUE(wait_until([&] { return p->snapshot().position > before + 15; }, kMpvWait));

  auto pid = p->child_pid();
  ASSERT_TRUE(pid);
  // stop() is synchronous: Stopped and no child pid right after it returns.
  p->stop();
  EXPECT_EQ(p->snapshot().status, PlaybackStatus::Stopped);
  EXPECT_FALSE(p->child_pid());
  EXPECT_TRUE(wait_until([&] { return testing::live_children() == 0; }, kMpvWait));
}

TEST_F(RealMpv, PlayWhilePlayingLeavesOneMpv) {
  auto p = player();
  ASSERT_TRUE(p->play(url("long"), "One", "video", std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(wait_until([&] { return p->snapshot().duration > 50; }, kMpvWait));
  auto first = p->child_pid();
  // Two plays race from two threads on top of a running one; in the end only one mpv may remain.
  std::thread other([p] { (void)p->play(url("long"), "Two", "video", std::nullopt, std::nullopt); });
  (void)p->play(url("long"), "Three", "video", std::nullopt, std::nullopt);
  other.join();
  auto last = p->child_pid();
  ASSERT_TRUE(last);
  // The survivor is a new mpv, not the first.
  EXPECT_NE(*first, *last);
  EXPECT_TRUE(wait_until([&] { return testing::live_children() == 1; }, kMpvWait));
  // The survivor plays: its reader reports a duration again.
  ASSERT_TRUE(wait_until([&] {
    auto s = p->snapshot();
    return s.status == PlaybackStatus::Playing && s.duration > 50;
  }, kMpvWait));
}

TEST_F(RealMpv, MissingMpvGivesStoppedAndTheMessage) {
  testing::LogCapture logs("info");
  // A path where no mpv exists, set before player() creates the player.
  config_.mpv_path = *dir_ + "/nowhere/mpv";
  auto p = player();
  // play() fails synchronously and leaves Stopped with the message as the error.
  EXPECT_FALSE(p->play(url("long"), "X", "video", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(p->snapshot().status, PlaybackStatus::Stopped);
  std::string message = "MPV niet gevonden ('" + config_.mpv_path + "')! Installeer MPV via: sudo apt install mpv";
  EXPECT_EQ(p->snapshot().error, message);
  // The warning is the message followed by ": " and further text.
  EXPECT_TRUE(logs.contains("WARN quillet::player: " + message + ": "));
}

}  // namespace
}  // namespace quillet
