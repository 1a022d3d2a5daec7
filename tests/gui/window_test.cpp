// The window loop: idle draws nothing, a wake or a timed request draws a frame,
// and key presses and typed text reach the frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <SDL.h>
#undef Status
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/gui/keys.hpp"
#include "app/gui/window.hpp"
#include "core/channel.hpp"
#include "core/spawn.hpp"
#include "harness.hpp"
#include "support/fake_mpv.hpp"
#include "support/proc.hpp"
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

// What a child started after prepare_process sees of the session bus address.
std::string child_bus_address() {
  const std::string out = testing::temp_path("bus-address");
  auto child = spawn_process({"sh", "-c", "printf '%s' \"${DBUS_SESSION_BUS_ADDRESS-unset}\" > " + out});
  if (!child.ok() || !child.value()->wait_exit(10000)) return "no child";
  std::string text = testing::read_file(out);
  std::filesystem::remove(out);
  return text;
}

// The session bus address is made one that fails at once only where libdbus would
// fork for nothing: no address, no user bus, no dbus-launch. Children never see it.
// Each case runs in a process of its own, which has no other thread as it sets
// the environment.
TEST(PrepareProcess, SessionBusAddressOnlyWhereNoBusCanBeFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  namespace fs = std::filesystem;
  const bool system_launcher = ::access("/usr/bin/dbus-launch", X_OK) == 0;
  struct Case {
    const char* name;
    const char* address;  // null: unset
    bool user_bus;
    bool launcher_on_path;
    const char* want_inside;  // null: unset
  };
  const Case cases[] = {
      {"address given", "unix:path=/nonexistent/bus", false, false, "unix:path=/nonexistent/bus"},
      {"user bus", nullptr, true, false, nullptr},
      {"dbus-launch on PATH", nullptr, false, true, nullptr},
      {"nothing found", nullptr, false, false, system_launcher ? nullptr : "disabled:"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          const fs::path dir = testing::temp_path("prepare-process");
          fs::create_directories(dir / "bin");
          fs::create_directories(dir / "run");
          if (c.user_bus) std::ofstream(dir / "run/bus") << "";
          if (c.launcher_on_path) {
            std::ofstream(dir / "bin/dbus-launch") << "#!/bin/sh\nexit 1\n";
            fs::permissions(dir / "bin/dbus-launch", fs::perms::owner_all);
          }
          ::setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
          ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
          if (c.address != nullptr) ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address, 1);
          else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
          prepare_process();
          const char* inside = std::getenv("DBUS_SESSION_BUS_ADDRESS");
          const bool inside_ok = c.want_inside == nullptr ? inside == nullptr
                                                          : inside != nullptr && std::string(inside) == c.want_inside;
          const bool child_ok = child_bus_address() == (c.address != nullptr ? c.address : "unset");
          fs::remove_all(dir);
          std::_Exit(inside_ok && child_ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

}  // namespace
}  // namespace quillet::gui
