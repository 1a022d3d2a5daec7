// The window loop: idle draws nothing, a wake or a timed request draws a frame,
// and key presses and typed text reach the frame.
#include <gtest/gtest.h>

#include <SDL.h>
#undef Status
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/gui/keys.hpp"
#include "app/gui/window.hpp"
#include "core/channel.hpp"
#include "harness.hpp"
#include "support/wait.hpp"

namespace quillet::gui {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::wait_until;

TEST(KeyFromSdl, KeysOfTheKeyTable) {
  struct Case {
    int32_t code;
    std::optional<Key> want;
  };
  const Case cases[] = {
      {SDLK_UP, Key::Up},         {SDLK_DOWN, Key::Down},       {SDLK_LEFT, Key::Left},
      {SDLK_RIGHT, Key::Right},   {SDLK_RETURN, Key::Enter},    {SDLK_KP_ENTER, Key::Enter},
      {SDLK_ESCAPE, Key::Escape}, {SDLK_BACKSPACE, Key::Backspace}, {SDLK_SPACE, Key::Space},
      {SDLK_TAB, Key::Tab},       {SDLK_q, Key::Q},             {'Q', Key::Q},
      {SDLK_a, std::nullopt},     {SDLK_F1, std::nullopt},      {SDLK_LSHIFT, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(key_from_sdl(c.code), c.want) << c.code;
}

class QuietApp : public App {
 public:
  explicit QuietApp(Receiver<int>* rx) : rx_(rx) {}
  void update() override {
    while (auto v = rx_->try_recv()) {
      seen.fetch_add(1);
      if (*v == 2) request_repaint_after(0.3);
    }
  }
  static inline std::atomic<int> seen{0};

 private:
  Receiver<int>* rx_;
};

TEST(WindowLoop, IdleDrawsNothingWhileWakesAndTimedRequestsDrawFrames) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  auto [tx, rx] = make_channel<int>();
  rx.set_waker(&wake);
  QuietApp::seen = 0;
  uint64_t idle_before = 0, idle_after = 0, before_wake = 0, after_delay_start = 0;
  bool woke = false, timed = false, settled = false;
  std::atomic<bool> started{false};
  double wake_ms = 0;
  std::thread checker([&, tx = tx] {
    // Let the start-up frames settle: no frame for 300 ms.
    // The first frame can take seconds on a loaded machine (atlas, software GL).
    settled = wait_until([&] { return started.load() && frame_count() > 0; }, 60000ms) && wait_until([&] {
      uint64_t n = frame_count();
      std::this_thread::sleep_for(300ms);
      return frame_count() == n;
    }, 20000ms);
    idle_before = frame_count();
    std::this_thread::sleep_for(1500ms);  // longer than the loop's own wait timeout
    idle_after = frame_count();

    before_wake = frame_count();
    auto t0 = Clock::now();
    tx.send(1);  // as a task result or a remote command would arrive
    woke = wait_until([&] { return QuietApp::seen.load() == 1; }, 5000ms, 2ms);
    wake_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

    wait_until([&] { return false; }, 200ms);
    tx.send(2);  // the frame that takes it asks for another frame 0.3 s later
    wait_until([&] { return QuietApp::seen.load() == 2; });
    after_delay_start = frame_count();
    timed = wait_until([&] { return frame_count() > after_delay_start; }, 3000ms);
    close_window();
  });
  auto creator = [&](const CreationContext&) {
    started = true;
    return std::make_unique<QuietApp>(&rx);
  };
  WindowOptions opt;
  opt.title = "wake test";
  opt.width = 320;
  opt.height = 200;
  Status st = run_window(opt, creator);
  checker.join();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(settled);
  EXPECT_EQ(idle_after, idle_before) << "an idle loop drew frames";
  EXPECT_TRUE(woke) << "a send with the window's waker did not reach a frame";
  EXPECT_TRUE(timed) << "no frame after request_repaint_after";
  std::printf("wake to frame: %.2f ms\n", wake_ms);
}

class KeyApp : public App {
 public:
  void update() override {
    const FrameKeys& k = frame_keys();
    for (Key key : k.pressed) keys.push_back(key);
    for (const std::string& t : k.text) text += t;
  }
  static inline std::vector<Key> keys;
  static inline std::string text;
};

TEST(WindowLoop, KeyPressesAndTypedTextReachTheFrame) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0);
  KeyApp::keys.clear();
  KeyApp::text.clear();
  uint64_t window_id = 0;
  std::atomic<bool> have_window{false};
  int rc = -1;
  std::thread typist([&] {
    if (!wait_until([&] { return have_window.load() && frame_count() > 0; }, 60000ms)) return close_window();
    std::string cmd = "timeout 10 xdotool mousemove --window " + std::to_string(window_id) +
                      " 20 20 sleep 0.2 key --delay 30 Down Up Left Right Return q shift+q space Tab "
                      "BackSpace Escape e 7 KP_Enter";
    rc = std::system(cmd.c_str());
    wait_until([&] { return KeyApp::keys.size() >= 12; }, 3000ms);
    close_window();
  });
  WindowOptions opt;
  opt.title = "key test";
  opt.width = 320;
  opt.height = 200;
  Status st = run_window(opt, [&](const CreationContext& ctx) {
    window_id = ctx.window_id;
    have_window = true;
    return std::make_unique<KeyApp>();
  });
  typist.join();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(rc, 0);
  const std::vector<Key> want = {Key::Down,  Key::Up,  Key::Left, Key::Right, Key::Enter,
                                 Key::Q,     Key::Q,   Key::Space, Key::Tab,  Key::Backspace,
                                 Key::Escape, Key::Enter};
  EXPECT_EQ(KeyApp::keys, want);
  EXPECT_EQ(KeyApp::text, "qQ e7");
}

// Draws a line of text each frame and closes the window after a few.
class FewFramesApp : public App {
 public:
  void update() override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("few", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("Bibliotheek \xE2\x82\xAC");
    ImGui::End();
    if (++frames >= 3) close_window();
    request_repaint();
  }
  int frames = 0;
};

// The early preparations change nothing of the window: prepared or not, one
// after the other, each opens on the display, draws text and closes.
TEST(WindowLoop, PreparedAndPlainWindowsOpenDrawAndClose) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  WindowOptions opt;
  opt.title = "prepare test";
  opt.width = 320;
  opt.height = 200;
  for (bool prepared : {true, false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "plain");
    if (prepared) prepare_window(opt);
    uint64_t window_id = 0;
    Status st = run_window(opt, [&](const CreationContext& ctx) {
      window_id = ctx.window_id;
      return std::make_unique<FewFramesApp>();
    });
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_NE(window_id, 0u);
    EXPECT_GE(frame_count(), 3u);
  }
}

}  // namespace
}  // namespace quillet::gui
