// Player.Open over HTTP with a recording stand-in for mpv: the reply comes first.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "http_fixture.hpp"

namespace quillet {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PlayerOpen, RepliesBeforePlaybackStartsAndPassesTheUrlAfterDashes) {
  const std::string argv_file = testing::temp_path("mpv-argv");
  const std::string script = testing::temp_path("fake-mpv");
  {
    std::ofstream out(script);
    // Records its arguments a little later, then stays up like a player.
    out << "#!/bin/sh\nsleep 0.3\nprintf '%s\\n' \"$@\" > '" << argv_file << ".tmp'\nmv '" << argv_file
        << ".tmp' '" << argv_file << "'\nexec sleep 30\n";
  }
  ::chmod(script.c_str(), 0755);

  auto [tx, rx] = make_channel<NavCommand>();
  PlayerHandle player = testing::test_player(testing::temp_path("mpv-sock"), script);
  testing::RpcServer server(player, tx);
  const std::string url = "https://media.invalid/a b.mp4?x=1&y=--fs";
  auto res = server.client().Post(
      "/jsonrpc",
      R"({"jsonrpc":"2.0","method":"Player.Open","params":{"item":{"file":")" + url + R"("}},"id":9})",
      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"id":9,"jsonrpc":"2.0","result":"OK"})");
  EXPECT_FALSE(exists(argv_file)) << "the reply waited for the player";

  for (int i = 0; i < 1000 && !exists(argv_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto argv = read_lines(argv_file);
  ASSERT_GE(argv.size(), 3u) << "mpv was not started";
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--title=Media from Yatse"), argv.end());
  EXPECT_EQ(argv[argv.size() - 2], "--");
  EXPECT_EQ(argv.back(), url);
  EXPECT_EQ(player->snapshot().title, "Media from Yatse");

  player->stop();
  ::unlink(argv_file.c_str());
  ::unlink(script.c_str());
}

}  // namespace
}  // namespace quillet
