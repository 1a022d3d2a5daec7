// Player.Open over HTTP with a recording stand-in for mpv: the reply comes first.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "http_fixture.hpp"
#include "support/proc.hpp"

namespace quillet {
namespace {

// True when stat succeeds on any kind of entry; the test uses it to check that the fake player has
// not yet written its argument file when the reply arrives.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A missing or unreadable file gives an empty vector, so the polling loop below can run before the
// fake has created its IPC log.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PlayerOpen, RepliesBeforePlaybackStartsAndHandsTheUrlOverIpc) {
  const std::string dir = testing::temp_path("mpv-record");
  // Fails if the directory already exists, so a leftover recording can't satisfy the checks below.
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // A stand-in that records its arguments and IPC lines, started a little late.
  ::setenv("FAKE_MPV_RECORD", dir.c_str(), 1);
  ::setenv("FAKE_MPV_START_DELAY", "0.3", 1);

  auto [tx, rx] = make_channel<NavCommand>();
  PlayerHandle player =
      testing::test_player(dir + "/mpv.sock", QUILLET_SOURCE_DIR "/tests/support/fake_mpv_program.py");
  testing::RpcServer server(player, tx);
  const std::string url = "https://media.invalid/a b.mp4?x=1&y=--fs";
  auto res = server.client().Post(
      "/jsonrpc",
      R"({"jsonrpc":"2.0","method":"Player.Open","params":{"item":{"file":")" + url + R"("}},"id":9})",
      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"id":9,"jsonrpc":"2.0","result":"OK"})");
  // The fake starts 0.3 s late, so its argument file is still absent only if the server answered
  // without waiting for playback to begin.
  EXPECT_FALSE(exists(dir + "/args")) << "the reply waited for the player";

  // The URL is never an argument: it arrives as the file of "loadfile".
  std::string loaded;
  // Polls for at most about 10 s (1000 rounds of 10 ms) and stops on the first round that finds a
  // "loadfile" line.
  for (int i = 0; i < 1000 && loaded.empty(); ++i) {
    for (const auto& line : read_lines(dir + "/ipc.log"))
      if (line.find("\"loadfile\"") != std::string::npos) loaded = line;
    if (loaded.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The space, "&" and "--fs" in the URL reach the player unchanged as one JSON string element.
  EXPECT_EQ(loaded, R"({"command":["loadfile","https://media.invalid/a b.mp4?x=1&y=--fs"]})");
  // The argument file is NUL-separated; it is read only after "loadfile" was seen, when the player
  // has already started.
  const std::vector<std::string> argv = testing::split_nul(testing::read_file(dir + "/args"));
  ASSERT_GE(argv.size(), 3u) << "mpv was not started";
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--title=Media from Yatse"), argv.end());
  EXPECT_EQ(argv.back(), "--idle=once");
  // Because the URL is absent from argv, its "--fs" can't be taken as an option.
  EXPECT_EQ(std::find(argv.begin(), argv.end(), url), argv.end());
  EXPECT_EQ(player->snapshot().title, "Media from Yatse");

  // Stopped before the directory is removed, so the player no longer writes into it.
  player->stop();
  ::unsetenv("FAKE_MPV_RECORD");
  ::unsetenv("FAKE_MPV_START_DELAY");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillet
