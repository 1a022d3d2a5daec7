// MediaApp in a real window under Xvfb: remote commands and task results draw a
// frame without any input, keys reach the key table, the player screen repaints.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/views/frame.hpp"
#include "app_fixture.hpp"
#include "harness.hpp"
#include "support/wait.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// Wraps the frame adapter and publishes what the driver thread checks after each frame.
class Probe : public gui::App {
 public:
  explicit Probe(std::unique_ptr<MediaAppFrame> frame)
      : frame_(std::move(frame)), app_(&frame_->app()) {}
  void update() override {
    frame_->update();
    section = test_state(*app_).section;
    focus = static_cast<int>(test_state(*app_).focus);
    photo = test_state(*app_).photo.has_value();
    ++frames;
  }
  std::atomic<int> frames{0};
  std::atomic<size_t> section{0};
  std::atomic<int> focus{1};
  std::atomic<bool> photo{false};

 private:
  std::unique_ptr<MediaAppFrame> frame_;
  MediaApp* app_;
};

// Waits until no frame has been drawn for a while: the loop is idle.
bool wait_idle(Probe& probe) {
  int last = probe.frames;
  for (int quiet = 0, round = 0; quiet < 30; ++round) {
    if (round > 1000) return false;
    std::this_thread::sleep_for(10ms);
    int now = probe.frames;
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  return true;
}

// Runs under the DISPLAY the GuiDisplay set.
int xdotool(const std::string& args) {
  std::string cmd = "timeout 10 xdotool " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

TEST(MediaAppWindow, WakesForMessagesAndCommandsAndReadsKeys) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());

  auto tasks = std::make_shared<testing_app::RecordingStarter>();
  auto [nav_tx, nav_rx] = make_channel<NavCommand>();
  UiSender ui_tx;
  Probe* probe = nullptr;
  std::atomic<bool> created{false};

  gui::WindowOptions options;
  options.title = "appcore window test";
  options.fullscreen = false;

  PlayerHandle player = MpvPlayer::create(PlayerConfig{});
  auto set_status = [&](PlaybackStatus status) {
    std::lock_guard lock(player->shared_state()->mutex);
    player->shared_state()->value.status = status;
  };

  std::string failure;
  std::thread driver([&] {
    auto fail = [&](const char* what) {
      if (failure.empty()) failure = what;
    };
    if (!wait_until([&] { return created.load() && probe->frames > 0; })) fail("no first frame");
    if (failure.empty()) {
      // The loading page's spinner keeps frames coming; the library ends it.
      ui_tx.send(UiMessage{UiMessage::LibraryLoaded{LibraryData{}}});
      if (!wait_idle(*probe)) fail("the window never went idle");
    }
    if (failure.empty()) {
      int before = probe->frames;
      ui_tx.send(UiMessage{UiMessage::ShowPhoto{"http://127.0.0.1:1/p.jpg", "Strand"}});
      if (!wait_until([&] { return probe->photo.load(); })) fail("a task result drew no frame");
      if (probe->frames <= before) fail("no frame counted");
      if (!wait_idle(*probe)) fail("the window never went idle");
      nav_tx.send(NavCommand::Back);
      if (!wait_until([&] { return !probe->photo.load(); })) fail("a remote command drew no frame");
      if (!wait_idle(*probe)) fail("the window never went idle");
      xdotool("search --name 'appcore window test' windowfocus --sync");
      xdotool("keydown Tab sleep 0.1 keyup Tab");
      if (!wait_until([&] { return probe->focus == static_cast<int>(FocusArea::Sidebar); }))
        fail("Tab did not move the focus");
      xdotool("keydown Down sleep 0.1 keyup Down");
      if (!wait_until([&] { return probe->section == 1; })) fail("Down did not change the section");
      // While the player screen is shown frames keep coming, so its clock moves.
      if (!wait_idle(*probe)) fail("the window never went idle");
      set_status(PlaybackStatus::Playing);
      nav_tx.send(NavCommand::Up);
      int start = probe->frames;
      std::this_thread::sleep_for(1500ms);
      if (probe->frames < start + 3) fail("the player screen drew no frames by itself");
      set_status(PlaybackStatus::Stopped);
      if (!wait_idle(*probe)) fail("the window did not go idle after playback");
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // The loop may not be up yet when the first frame never came; keep asking.
    for (int i = 0; i < 100 && created && SDL_PushEvent(&quit) < 0; ++i)
      std::this_thread::sleep_for(10ms);
  });

  Status st = gui::run_window(options, [&](const gui::CreationContext&) -> std::unique_ptr<gui::App> {
    auto frame = MediaAppFrame::create(AppConfig{}, JellyfinClient(JellyfinConfig{}), player,
                                       std::move(nav_rx), tasks);
    ui_tx = frame->app().ui_sender();
    auto p = std::make_unique<Probe>(std::move(frame));
    probe = p.get();
    created = true;
    return p;
  });
  driver.join();
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message());
  EXPECT_EQ(failure, "");
  EXPECT_EQ(tasks->kinds(), std::vector<std::string>{"library"});
}

// Counts the pixels of the central panel (right of the sidebar) within 2 of `c`.
size_t central_pixels(const testing::Pixels& p, int r, int g, int b) {
  return testing::count_colour(p, 240, 0, p.width, p.height, {r, g, b});
}

// An open folder whose children could not be fetched shows the failure's text
// (red) where an empty folder shows its grey text; nothing of the other one.
TEST(MediaAppWindow, AFailedFolderShowsItsFailureNotTheEmptyText) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  auto [nav_tx, nav_rx] = make_channel<NavCommand>();
  MediaApp* app = nullptr;
  std::vector<testing::Pixels> shots;

  class Shots : public gui::App {
   public:
    Shots(std::unique_ptr<MediaAppFrame> frame, std::vector<testing::Pixels>& shots)
        : frame_(std::move(frame)), app_(&frame_->app()), shots_(shots) {}
    void update() override {
      frame_->update();
      gui::request_repaint();
      if (++frames_ == 12) {
        capture_ = true;
      } else if (frames_ == 13) {
        test_state(*app_).folder_error.reset();  // the same folder, found empty
      } else if (frames_ == 24) {
        capture_ = true;
      }
    }
    void on_frame_rendered() override {
      if (!capture_) return;
      capture_ = false;
      shots_.push_back(testing::read_frame());
      if (shots_.size() == 2) gui::close_window();
    }

   private:
    std::unique_ptr<MediaAppFrame> frame_;
    MediaApp* app_;
    std::vector<testing::Pixels>& shots_;
    int frames_ = 0;
    bool capture_ = false;
  };

  gui::WindowOptions options;
  options.title = "folder failure test";
  Status st = gui::run_window(options, [&](const gui::CreationContext&) -> std::unique_ptr<gui::App> {
    auto made = MediaAppFrame::create(AppConfig{}, JellyfinClient(JellyfinConfig{}),
                                      MpvPlayer::create(PlayerConfig{}), std::move(nav_rx),
                                      std::make_shared<testing_app::RecordingStarter>());
    app = &made->app();
    app->apply_message(UiMessage{UiMessage::LibraryLoaded{LibraryData{}}});
    app->change_section(static_cast<size_t>(SidebarSection::Movies));
    app->apply_message(UiMessage{UiMessage::FolderLoaded{
        "f1", "Vakantie",
        Error::msg("error sending request for url (http://127.0.0.1:9/Users/u/Items?parentId=f1): "
        "Couldn't connect to server")}});
    return std::make_unique<Shots>(std::move(made), shots);
  });
  ASSERT_TRUE(st.ok()) << st.error().message();
  ASSERT_EQ(shots.size(), 2u);
  testing::write_png(testing::artifact_path("app_folder_failure.png"), shots[0]);
  testing::write_png(testing::artifact_path("app_folder_empty.png"), shots[1]);
  const size_t failure_red = central_pixels(shots[0], 239, 68, 68);
  const size_t failure_grey = central_pixels(shots[0], 150, 160, 175);
  const size_t empty_red = central_pixels(shots[1], 239, 68, 68);
  const size_t empty_grey = central_pixels(shots[1], 150, 160, 175);
  EXPECT_GT(failure_red, 100u) << "no failure text";
  EXPECT_LT(failure_grey, failure_red / 10) << "the empty-folder text is drawn too";
  EXPECT_GT(empty_grey, 50u) << "no empty-folder text";
  EXPECT_EQ(empty_red, 0u);
}

}  // namespace
}  // namespace quillet
