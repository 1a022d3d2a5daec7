// The views in a real window under Xvfb against the fake media server: colours at
// known points of the dashboard, sidebar focus, a film grid, an album, the player
// screen and the photo viewer; each screen is also left as a PNG.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/gui/fonts.hpp"
#include "app/gui/images.hpp"
#include "app/gui/window.hpp"
#include "app/app_access.hpp"
#include "app/media_app.hpp"
#include "app/views/frame.hpp"
#include "app/views/view_layout.hpp"
#include "core/runtime.hpp"
#include "harness.hpp"
#include "support/fake_jellyfin.hpp"

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

using testing::count_colour;
using testing::near;
using testing::Rgb;

std::string describe(const uint8_t* px) {
  return "(" + std::to_string(px[0]) + ", " + std::to_string(px[1]) + ", " + std::to_string(px[2]) + ")";
}

// One step of the script: an action on the app, time to settle, then checks on
// the rendered frame.
struct Step {
  const char* name;
  std::function<void(MediaApp&)> action;
  double settle_seconds;  // after the action, or after `done` first holds
  std::function<void(const testing::Pixels&, std::vector<std::string>&)> check;
  std::function<bool()> done = nullptr;  // e.g. a key sender has finished; bounded by the script's deadline
};

class ScriptApp : public gui::App {
 public:
  ScriptApp(std::unique_ptr<MediaAppFrame> frame, std::vector<Step> steps, std::vector<std::string>& failures)
      : failures(failures), frame_(std::move(frame)), app_(&frame_->app()), steps_(std::move(steps)) {}

  void update() override {
    frame_->update();
    gui::request_repaint();
    auto now = Clock::now();
    if (now > deadline_) {
      failures.push_back("the script did not finish in time");
      gui::close_window();
      return;
    }
    if (!started_) {
      // The library load comes first, then the images settle.
      if (test_state(*app_).loading) return;
      started_ = true;
      begin_step(now);
      return;
    }
    if (capture_) return;
    const Step& step = steps_[index_];
    if (step.done && !done_seen_) {
      if (!step.done()) return;
      done_seen_ = true;
      step_end_ = now + std::chrono::milliseconds(static_cast<int>(step.settle_seconds * 1000));
    }
    if (now >= step_end_) capture_ = true;
  }

  void on_frame_rendered() override {
    if (!capture_) return;
    capture_ = false;
    const Step& step = steps_[index_];
    testing::Pixels pixels = testing::read_frame();
    testing::write_png(testing::artifact_path(std::string("views_") + step.name + ".png"), pixels);
    std::vector<std::string> found;
    step.check(pixels, found);
    for (auto& f : found) failures.push_back(std::string(step.name) + ": " + f);
    if (++index_ >= steps_.size()) {
      gui::close_window();
      return;
    }
    begin_step(Clock::now());
  }

  std::vector<std::string>& failures;

 private:
  void begin_step(Clock::time_point now) {
    done_seen_ = false;
    steps_[index_].action(*app_);
    step_end_ = now + std::chrono::milliseconds(static_cast<int>(steps_[index_].settle_seconds * 1000));
  }

  std::unique_ptr<MediaAppFrame> frame_;
  MediaApp* app_;
  std::vector<Step> steps_;
  size_t index_ = 0;
  bool started_ = false;
  bool capture_ = false;
  bool done_seen_ = false;
  Clock::time_point step_end_;
  Clock::time_point deadline_ = Clock::now() + std::chrono::seconds(40);
};

void expect_colour(const testing::Pixels& p, int x, int y, Rgb c, const char* what,
                   std::vector<std::string>& failures) {
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) {
    failures.push_back(std::string(what) + ": point outside the frame");
    return;
  }
  const uint8_t* px = p.at(x, y);
  if (!near(px, c))
    failures.push_back(std::string(what) + " at " + std::to_string(x) + "," + std::to_string(y) + " is " +
                       describe(px));
}

// Left edge of the central panel's content, from the layout the views use.
constexpr int kContentLeft = static_cast<int>(views::kSidebarWidth + views::kCentralMarginX);

// Top of the first sidebar entry: the panel's 24-point margin, the title, 20 points.
float sidebar_entry_top() { return 24.0f + gui::text_size("JELLYFIN", 22.0f, true).y + 20.0f; }

int max_component(const uint8_t* px) { return std::max({px[0], px[1], px[2]}); }

// A translucent tint stays dark over the dark panels.
void expect_dark(const testing::Pixels& p, int x, int y, int limit, const char* what,
                 std::vector<std::string>& failures) {
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) {
    failures.push_back(std::string(what) + ": point outside the frame");
    return;
  }
  if (max_component(p.at(x, y)) > limit)
    failures.push_back(std::string(what) + " at " + std::to_string(x) + "," + std::to_string(y) + " is " +
                       describe(p.at(x, y)) + ", brighter than " + std::to_string(limit));
}

// Pixels of the area that differ from `fill` by at least `by` in some component:
// a text drawn on the fill that can be read.
size_t count_distinct(const testing::Pixels& p, int x0, int y0, int x1, int y1, const uint8_t* fill, int by) {
  size_t n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, p.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, p.width); ++x) {
      const uint8_t* px = p.at(x, y);
      if (std::abs(px[0] - fill[0]) >= by || std::abs(px[1] - fill[1]) >= by || std::abs(px[2] - fill[2]) >= by)
        ++n;
    }
  return n;
}

// The views' own window under Xvfb against the fake media server, with a player
// whose state the steps set.
class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.ok());
    ASSERT_TRUE(server.ok());
    runtime::init();
    config.jellyfin.server_url = server.url();
    config.jellyfin.username = "demo";
    player = MpvPlayer::create(PlayerConfig{});
  }

  // Runs the steps in a window titled `title`; every failure of a step is the test's.
  void run(const char* title, std::vector<Step> steps) {
    std::vector<std::string> failures;
    bool created = false;
    gui::WindowOptions options;
    options.title = title;
    options.fullscreen = false;
    Status st = gui::run_window(options, [&](const gui::CreationContext& context) -> std::unique_ptr<gui::App> {
      window_id = context.window_id;
      auto app = MediaAppFrame::create(config, JellyfinClient(config.jellyfin), player, std::move(nav.second));
      created = true;
      return std::make_unique<ScriptApp>(std::move(app), std::move(steps), failures);
    });
    ASSERT_TRUE(st.ok()) << st.error().message();
    ASSERT_TRUE(created);
    for (const auto& failure : failures) ADD_FAILURE() << failure;
  }

  testing::GuiDisplay display;
  testing::FakeJellyfin server;
  AppConfig config;
  PlayerHandle player;
  std::pair<NavSender, NavReceiver> nav = make_channel<NavCommand>();
  NavSender& nav_tx = nav.first;
  uint64_t window_id = 0;
};

// The pointer to a point of the test's window (X hands it the focus too).
void pointer_to(uint64_t window, int x, int y) {
  std::string cmd = "timeout 10 xdotool mousemove --window " + std::to_string(window) + " " +
                    std::to_string(x) + " " + std::to_string(y) + " >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
}

TEST_F(Screens, BrowsingPlayerAndPhotoColours) {
  const std::string photo_url = server.url() + "/Items/photo-strand/Images/Primary?fillWidth=800";
  // Translucent selection fill (0, 164, 220, 70), straight alpha, over the sidebar (16, 20, 28).
  const Rgb translucent{16 * 185 / 255, (164 * 70 + 20 * 185) / 255, (220 * 70 + 28 * 185) / 255};
  // The album view: the track table right of the 200-point header column and 24 points;
  // its rows are 36 high and 2 apart, the first found by its focus outline.
  const int table_x = kContentLeft + 200 + 24;
  int row1_top = -1;
  int row2_top = -1;

  std::vector<Step> steps = {
      {"dashboard", [](MediaApp&) {}, 2.0,
       [&](const testing::Pixels& p, std::vector<std::string>& f) {
         int y = static_cast<int>(sidebar_entry_top()) + 21;
         expect_colour(p, 18, y, translucent, "selected entry without sidebar focus", f);
         expect_dark(p, 18, y, 100, "selected entry's tint", f);
         // Its label (0, 200, 255) reads on the tint.
         if (count_distinct(p, 28, y - 12, 200, y + 12, p.at(18, y), 90) < 60)
           f.push_back("the selected entry's label does not stand out from its fill");
         expect_colour(p, 18, y + static_cast<int>(views::sidebar_entry_offset(1)), {16, 20, 28}, "next entry unfilled", f);
         expect_colour(p, 700, 212, {18, 24, 34}, "hero fill", f);
         // The hero's outline (255, 255, 255, 12) is a faint edge, not a white frame.
         for (int oy = 18; oy <= 22; ++oy) expect_dark(p, 700, oy, 60, "hero outline", f);
         for (int ox = kContentLeft - 2; ox <= kContentLeft + 2; ++ox)
           expect_dark(p, ox, 120, 60, "hero outline", f);
         expect_colour(p, p.width - 10, p.height - 5, {10, 14, 20}, "central background", f);
         // The focused first card of the first row: its outline left of the image.
         if (count_colour(p, kContentLeft - 8, 250, kContentLeft + 2, p.height, {0, 190, 250}) < 50)
           f.push_back("no focus outline on the first dashboard card");
       }},
      {"sidebar_focus", [&](MediaApp&) { nav_tx.send(NavCommand::Left); }, 0.4,
       [&](const testing::Pixels& p, std::vector<std::string>& f) {
         int y = static_cast<int>(sidebar_entry_top()) + 21;
         expect_colour(p, 18, y, {0, 164, 220}, "selected entry with sidebar focus", f);
         if (count_colour(p, kContentLeft - 8, 250, kContentLeft + 2, p.height, {0, 190, 250}) > 0)
           f.push_back("a card keeps its outline while the sidebar has the focus");
       }},
      {"films",
       [&](MediaApp&) {
         nav_tx.send(NavCommand::Down);
         nav_tx.send(NavCommand::Down);
         nav_tx.send(NavCommand::Right);
       },
       2.0,
       [&](const testing::Pixels& p, std::vector<std::string>& f) {
         int y = static_cast<int>(sidebar_entry_top() +
                                  views::sidebar_entry_offset(static_cast<size_t>(SidebarSection::Movies))) +
                 21;
         expect_colour(p, 18, y, translucent, "Films entry selected", f);
         // Grid top: margin 20, hero 200, 16 points; the outline ring lies 1 to 4 points outside.
         expect_colour(p, kContentLeft - 3, 236 + 60, {0, 190, 250}, "focused card outline", f);
         // The poster has loaded over the placeholder.
         if (near(p.at(kContentLeft + 20, 236 + 20), {22, 28, 38}, 1)) f.push_back("the first poster did not load");
       }},
      {"album",
       [&](MediaApp& app) {
         app.change_section(static_cast<size_t>(SidebarSection::Music));
         test_state(app).music_mode = MusicMode::Albums;
         test_state(app).focus = FocusArea::Content;
         app.activate_selected();
       },
       2.0,
       [&](const testing::Pixels& p, std::vector<std::string>& f) {
         // The focused play-all button: 180 x 36 in (0, 190, 250) left in the album view.
         if (count_colour(p, kContentLeft, 236, kContentLeft + 212, p.height, {0, 190, 250}) < 3000)
           f.push_back("no focused play-all button");
       }},
      {"album_track_focus", [&](MediaApp& app) { test_state(app).selected = 1; }, 0.4,
       [&](const testing::Pixels& p, std::vector<std::string>& f) {
         for (int y = 236; y < p.height && row1_top < 0; ++y)
           if (near(p.at(1000, y), {0, 190, 250}, 40)) row1_top = y;
         if (row1_top < 0) {
           f.push_back("no focused track row");
           return;
         }
         row2_top = row1_top + 38;
         // The focused row's fill (0, 164, 220, 60) is a dark tint between title and time.
         const int cy = row1_top + 18;
         expect_dark(p, 1000, cy, 100, "focused track row's fill", f);
         if (max_component(p.at(1000, cy)) < 40) f.push_back("no fill on the focused track row");
         // Its number (0, 190, 250), 12 points in, reads on the fill.
         if (count_distinct(p, table_x + 8, cy - 9, table_x + 40, cy + 9, p.at(1000, cy), 90) < 8)
           f.push_back("the focused track's number does not stand out from its fill");
       }},
      {"album_track_hover", [&](MediaApp&) { pointer_to(window_id, 1000, std::max(row2_top, 0) + 18); }, 0.5,
       [&](const testing::Pixels& p, std::vector<std::string>& f) {
         if (row2_top < 0) return;
         // The row under the pointer lightens faintly, (255, 255, 255, 10) over (10, 14, 20).
         expect_dark(p, 1000, row2_top + 18, 60, "track row under the pointer", f);
         expect_colour(p, 1000, row2_top + 18, {20, 23, 29}, "track row under the pointer", f);
         // The title beside it still reads.
         if (count_distinct(p, table_x + 48, row2_top + 9, table_x + 200, row2_top + 27, p.at(1000, row2_top + 18),
                            120) < 30)
           f.push_back("the title under the pointer does not stand out");
         pointer_to(window_id, 100, 700);  // off every button of the later screens
       }},
      {"youtube_notice",
       [&](MediaApp& app) {
         app.change_section(static_cast<size_t>(SidebarSection::YouTube));
         std::lock_guard lock(player->shared_state()->mutex);
         player->shared_state()->value.error = "Could not launch MPV: test";
       },
       0.5,
       [&](const testing::Pixels& p, std::vector<std::string>& f) {
         // The red notice box across the top of the central panel, no hero below it.
         expect_colour(p, kContentLeft + 8, 24, {180, 40, 40}, "notice box", f);
         expect_colour(p, 700, 212, {10, 14, 20}, "no hero on the YouTube page", f);
       }},
      {"player",
       [&](MediaApp&) {
         std::lock_guard lock(player->shared_state()->mutex);
         auto& s = player->shared_state()->value;
         s.status = PlaybackStatus::Playing;
         s.error.reset();
         s.title = "Testfilm";
         s.position = 75.9;
         s.duration = 3725;
       },
       0.6,
       [&](const testing::Pixels& p, std::vector<std::string>& f) {
         // Bar 0.85 of the width, centred, at the views' top space; inner edges 16 in.
         const int top = static_cast<int>(views::player_bar_top_space(static_cast<float>(p.height)));
         const int l = static_cast<int>(0.15f * static_cast<float>(p.width) / 2) + 16;
         const int t = top + 16;
         expect_colour(p, l + 5, t + 63, {180, 40, 40}, "Stop button", f);
         expect_colour(p, l + 145, t + 50, {0, 164, 220}, "Pause button", f);
         expect_colour(p, l + 2, t + 40, {0, 184, 245}, "progress fill", f);
         // The empty track and the bar's outline are faint on the dark bar: not full at 2 %.
         expect_dark(p, 900, t + 40, 60, "empty progress track", f);
         if (max_component(p.at(900, t + 40)) <= max_component(p.at(900, t + 30)))
           f.push_back("the empty progress track does not show on the bar");
         for (int oy = top - 2; oy <= top + 2; ++oy) expect_dark(p, p.width / 2, oy, 60, "player bar outline", f);
       }},
      {"photo",
       [&](MediaApp& app) {
         {
           std::lock_guard lock(player->shared_state()->mutex);
           player->shared_state()->value.status = PlaybackStatus::Stopped;
         }
         app.ui_sender().send(UiMessage{UiMessage::ShowPhoto{photo_url, "Strand"}});
       },
       1.5,
       [&](const testing::Pixels& p, std::vector<std::string>& f) {
         expect_colour(p, p.width - 10, 8, {0, 0, 0}, "black header row", f);
         if (near(p.at(p.width / 2, 400), {0, 0, 0}, 1)) f.push_back("no photo painted");
       }},
  };

  run("views screens test", std::move(steps));
}

TEST_F(Screens, EscapeInTheUrlFieldKeepsTheTypedText) {
  ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0);
  MediaApp* shown = nullptr;
  // Keys go in the background, so that frames run while xdotool types; a step settles
  // once xdotool has finished, however long a busy machine takes to start it.
  const std::string marker = testing::artifact_path("views_xdotool_done");
  auto xdotool = [&](const std::string& args) {
    std::filesystem::remove(marker);
    std::string cmd = "(timeout 10 xdotool " + args + " >/dev/null 2>&1; touch '" + marker + "') &";
    (void)std::system(cmd.c_str());
  };
  auto sent = [&] { return std::filesystem::exists(marker); };

  std::vector<Step> steps = {
      {"url_field",
       [&](MediaApp& app) {
         shown = &app;
         app.change_section(static_cast<size_t>(SidebarSection::YouTube));
       },
       0.4, [](const testing::Pixels&, std::vector<std::string>&) {}},
      {"url_typed",
       [&](MediaApp&) {
         // The field: below the heading, 12, the hint, 16; right of its label and 8 points.
         const float y = 20.0f + gui::text_size("YouTube", gui::kHeadingSize, true).y + 12.0f +
                         gui::text_size("Deel", gui::kDefaultTextSize).y + 16.0f + 11.0f;
         const float x = static_cast<float>(kContentLeft) +
                         gui::text_size("Plak YouTube URL:", gui::kDefaultTextSize).x + 8.0f + 100.0f;
         xdotool("mousemove --window " + std::to_string(window_id) + " " + std::to_string(int(x)) + " " +
                 std::to_string(int(y)) + " click 1 sleep 0.3 type --delay 60 'abc'");
       },
       0.5,
       [&](const testing::Pixels&, std::vector<std::string>& f) {
         if (shown->state().youtube_url != "abc") f.push_back("the field holds '" + shown->state().youtube_url + "' after typing");
       },
       sent},
      {"url_escape", [&](MediaApp&) { xdotool("key Escape"); }, 0.5,
       [&](const testing::Pixels&, std::vector<std::string>& f) {
         if (shown->state().youtube_url != "abc") f.push_back("Escape left '" + shown->state().youtube_url + "' in the field");
         if (shown->state().focus != FocusArea::Content) f.push_back("Escape in the field acted as Back");
       },
       // Settled once a frame has seen the field left, however slow the frames are.
       [&] { return sent() && !ImGui::GetIO().WantTextInput; }},
      {"url_left", [&](MediaApp&) { xdotool("key Left"); }, 1.0,
       [&](const testing::Pixels&, std::vector<std::string>& f) {
         // The field was left: the arrow moves the focus instead of the cursor.
         if (shown->state().focus != FocusArea::Sidebar) f.push_back("Left after Escape did not reach navigation");
         if (shown->state().youtube_url != "abc") f.push_back("the text changed to '" + shown->state().youtube_url + "'");
       },
       sent},
  };

  run("views field test", std::move(steps));
}

}  // namespace
}  // namespace quillet
