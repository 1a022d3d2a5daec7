/*
 * Checks that mpv_command_line passes a title through as a literal --title argument, with each "$"
 * doubled so that mpv does not expand "${...}" property references in it; for example, "$$"
 * becomes "--title=$$$$".
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "player/play_args.hpp"

namespace quillet {

TEST(MpvCommandLine, TitleIsTakenLiterally) {
  PlayerConfig config;
  struct Case {
    std::string title, argument;
  } cases[] = {{"Film", "--title=Film"},
               {"A ${path} B", "--title=A $${path} B"},
               {"$$", "--title=$$$$"}};
  for (const auto& c : cases) {
    auto argv = mpv_command_line(config, std::nullopt, "yt-dlp", c.title);
    EXPECT_NE(std::find(argv.begin(), argv.end(), c.argument), argv.end()) << c.title;
  }
}

}  // namespace quillet
