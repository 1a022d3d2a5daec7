// The tasks the user interface starts: the YouTube field and what each trigger starts.
#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace quillet {
namespace {

using testing_app::AppFixture;

// Each case builds its own fixture, so no recorded start carries over between cases. Only the
// empty field starts nothing: blank spaces and text that is no link still start a "youtube" task,
// and the task's text is the field exactly as typed, untrimmed.
TEST(YouTubePlay, StartsOnlyWithTextAsTyped) {
  struct Case {
    std::string field;
    bool starts;
  };
  const Case cases[] = {
      {"", false},
      {"  ", true},
      {" https://youtu.be/abc ", true},
      {"niet een link", true},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.state().youtube_url = c.field;
    f.app->play_youtube_url();
    auto started = f.tasks->started();
    ASSERT_EQ(started.size(), c.starts ? 1u : 0u) << "'" << c.field << "'";
    if (c.starts) {
      EXPECT_EQ(started[0].kind, "youtube");
      EXPECT_EQ(started[0].text1, c.field);
    }
    EXPECT_EQ(f.state().youtube_url, c.field) << "the field keeps its text";
  }
}

// Two presses with the same field record two "youtube" starts, in order, so a press is never
// merged with an earlier one that has the same text.
TEST(YouTubePlay, EveryPressStartsItsOwnTask) {
  AppFixture f;
  f.state().youtube_url = "https://www.youtube.com/watch?v=x";
  f.app->play_youtube_url();
  f.app->play_youtube_url();
  EXPECT_EQ(f.tasks->kinds(), (std::vector<std::string>{"youtube", "youtube"}));
}

}  // namespace
}  // namespace quillet
