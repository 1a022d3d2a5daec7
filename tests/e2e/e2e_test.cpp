// The whole program end to end under Xvfb: keys through the views, playback in a real
// embedded mpv, remote commands over JSON-RPC and the EventServer, the photo viewer and
// the notice for an mpv that cannot start. Screenshots land in test-artifacts/e2e.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/layout.hpp"
#include "app/views/view_layout.hpp"
#include "config/config.hpp"
#include "e2e/harness.hpp"

namespace quillet::e2e {
namespace {

using namespace std::chrono_literals;

const Rgb kSidebarBg{16, 20, 28};
const Rgb kCentralBg{10, 14, 20};
const Rgb kHeroFill{18, 24, 34};
const Rgb kSelectFill{0, 164, 220};
const Rgb kFocusOutline{0, 190, 250};
const Rgb kPlayAllIdle{0, 150, 210};
const Rgb kNoticeRed{180, 40, 40};

// Panel edges in window pixels, from the layout the views use.
constexpr int kSidebarRight = static_cast<int>(layout::kSidebarWidth);
constexpr int kContentLeft = static_cast<int>(layout::kSidebarWidth + layout::kCentralMarginX);
constexpr int kContentRight = Scene::kWidth - static_cast<int>(layout::kCentralMarginX);
// The entries, below the title (whose anti-aliased edges come near the fill colour).
const Rect kSidebar{0, 60, kSidebarRight, Scene::kHeight};
const Rect kCentral{kSidebarRight, 0, Scene::kWidth, Scene::kHeight};
// Below the 200-point detail hero (panel margin 20, hero 200, gap 16).
const Rect kBelowHero{kSidebarRight, 232, Scene::kWidth, Scene::kHeight};
// The letter bar's column at the content's right edge, with a bar's width of room
// to its left for the grid's scroll bar gap.
const Rect kLetterBar{kContentRight - 2 * static_cast<int>(layout::kLetterBarWidth), 232, Scene::kWidth,
                      Scene::kHeight};
// The artists' grid of square cards sits a little lower.
const Rect kBelowArtistHero{kSidebarRight, 260, Scene::kWidth, Scene::kHeight};
// The notice box's row at the top of the central panel.
const Rect kNoticeRow{kSidebarRight, 0, Scene::kWidth, 90};

// The colour (r, g, b) with straight alpha a over an opaque background.
Rgb over(int r, int g, int b, int a, const Rgb& bg) {
  auto mix = [&](int c, int d) { return (c * a + d * (255 - a) + 127) / 255; };
  return {mix(r, bg.r), mix(g, bg.g), mix(b, bg.b)};
}
const Rgb kSidebarSoftFill = over(0, 164, 220, 70, kSidebarBg);

std::optional<Rect> sidebar_solid(const Shot& s) { return s.band(kSidebar, kSelectFill, 3, 100); }
std::optional<Rect> sidebar_soft(const Shot& s) { return s.band(kSidebar, kSidebarSoftFill, 4, 100); }
// The focus outline of a card (its top and bottom edges), or of a track row.
std::optional<Rect> focused_card(const Shot& s, const Rect& area = kBelowHero) {
  return s.band(area, kFocusOutline, 3, 100);
}
std::optional<Rect> focused_letter(const Shot& s) { return s.band(kLetterBar, kSelectFill, 3, 20); }
bool browsing(const Shot& s) { return s.at(100, 650).near(kSidebarBg, 2); }
// The folder header sits where the hero would begin at a section's root.
bool folder_header_shown(const Shot& s) { return s.at(700, 26).near(kCentralBg, 2); }

bool has_request(Scene& scene, const std::string& needle) {
  for (const auto& line : scene.server().request_lines())
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

// The child of the program that is mpv, or -1.
pid_t mpv_child(Scene& scene) {
  for (pid_t pid : scene.program().children())
    if (cmdline_of(pid).find("--input-ipc-server=") != std::string::npos && proc_alive(pid)) return pid;
  return -1;
}

// Sidebar entry index of a highlight, from entry 0's top and the entries' pitch in the
// views' layout.
struct SidebarRuler {
  int top0 = 0;
  int pitch = static_cast<int>(views::sidebar_entry_offset(1));
  int index(const Rect& r) const { return (r.y0 - top0 + pitch / 2) / pitch; }
  // The focused sidebar's highlight is on entry `i`.
  bool at(const Shot& s, int i) const {
    auto e = sidebar_solid(s);
    return e && index(*e) == i;
  }
};

#define SCENE_OR_SKIP(scene)                                  \
  do {                                                        \
    if (!(scene).failure().empty()) FAIL() << (scene).failure(); \
  } while (0)

// The library has loaded once the dashboard shows its first (focused) card.
void wait_dashboard(Scene& scene) {
  ASSERT_TRUE(scene.wait_shot("dashboard", [](const Shot& s) { return focused_card(s).has_value(); }, 20s))
      << "no focused card on the dashboard; output:\n"
      << scene.log();
}

// From the dashboard: the sidebar, two entries down to Films, into the film grid. The
// keys are paced: keys of one frame are dropped, and long texts make slow frames.
void open_films(Scene& scene) {
  scene.key("Left");
  ASSERT_TRUE(scene.wait_shot("sidebar", [](const Shot& s) { return sidebar_solid(s).has_value(); }));
  scene.key("Down");
  std::this_thread::sleep_for(300ms);
  scene.key("Down");
  std::this_thread::sleep_for(300ms);
  scene.key("Right");
  ASSERT_TRUE(scene.wait_shot("films", [](const Shot& s) { return focused_card(s) && sidebar_soft(s); }));
}

TEST(EndToEnd, KeysMoveThroughSidebarDashboardGridSeriesAndAlbum) {
  Scene scene("browse");
  SCENE_OR_SKIP(scene);
  ASSERT_NO_FATAL_FAILURE(wait_dashboard(scene));

  // Dashboard: the continue-watching row's first landscape card has the focus outline,
  // the selected sidebar entry the translucent fill.
  Shot shot = scene.snap("dashboard-start");
  EXPECT_TRUE(shot.at(100, 650).near(kSidebarBg, 2)) << to_string(shot.at(100, 650));
  EXPECT_TRUE(shot.at(1266, 710).near(kCentralBg, 2)) << to_string(shot.at(1266, 710));
  EXPECT_TRUE(shot.at(700, 26).near(kHeroFill, 2)) << to_string(shot.at(700, 26));
  auto soft = sidebar_soft(shot);
  ASSERT_TRUE(soft) << "no translucent fill " << to_string(kSidebarSoftFill) << " on the selected entry";
  EXPECT_FALSE(sidebar_solid(shot));
  auto card = focused_card(shot);
  ASSERT_TRUE(card);
  EXPECT_GT(card->width(), 230) << to_string(*card);  // a 250-point landscape card

  scene.key("Right");
  std::optional<Rect> moved;
  EXPECT_TRUE(scene.wait_shot("dashboard-right", [&](const Shot& s) {
    moved = focused_card(s);
    return moved && moved->x0 >= card->x0 + 200;
  })) << "Right did not move the focus to the next card";

  scene.key("Down");
  EXPECT_TRUE(scene.wait_shot("dashboard-down", [&](const Shot& s) {
    moved = focused_card(s);
    return moved && moved->width() < 200;  // a 140-point poster of the next row
  })) << "Down did not move to the next row";

  // Left twice: to the row's first card, then into the sidebar (solid fill, white text).
  scene.key("Left");
  scene.key("Left");
  std::optional<Rect> entry0;
  ASSERT_TRUE(scene.wait_shot("sidebar-focused", [&](const Shot& s) {
    entry0 = sidebar_solid(s);
    return entry0 && !focused_card(s);
  })) << "Left at the first card did not focus the sidebar";
  EXPECT_NEAR(entry0->y0, soft->y0, 2);

  // Down twice: Films; the highlight moves two entries down.
  scene.key("Down");
  std::optional<Rect> entry1;
  ASSERT_TRUE(scene.wait_shot("sidebar-live-tv", [&](const Shot& s) {
    entry1 = sidebar_solid(s);
    return entry1 && entry1->y0 > entry0->y0 + 20;
  }));
  SidebarRuler ruler{entry0->y0};
  EXPECT_NEAR(entry1->y0 - entry0->y0, ruler.pitch, 2) << to_string(*entry0) << " then " << to_string(*entry1);
  scene.key("Down");
  ASSERT_TRUE(scene.wait_shot("sidebar-films", [&](const Shot& s) { return ruler.at(s, 2); }));

  // Into the film grid: five poster columns beside the letter bar.
  scene.key("Right");
  std::optional<Rect> first;
  ASSERT_TRUE(scene.wait_shot("grid-films", [&](const Shot& s) {
    first = focused_card(s);
    return first && sidebar_soft(s);
  })) << "Right in the sidebar did not focus the grid";
  EXPECT_LT(first->width(), 200) << to_string(*first);
  const int start_x = first->x0;
  for (int i = 1; i <= 4; ++i) {
    scene.key("Right");
    EXPECT_TRUE(scene.wait_shot("grid-right-" + std::to_string(i), [&](const Shot& s) {
      auto c = focused_card(s);
      return c && c->x0 > start_x + (i - 1) * 150 + 100 && std::abs(c->y0 - first->y0) < 4;
    })) << "Right " << i << " in the grid";
  }
  // Right at the last column: the letter bar takes the focus on "#".
  scene.key("Right");
  std::optional<Rect> letter;
  ASSERT_TRUE(scene.wait_shot("letterbar-hash", [&](const Shot& s) {
    letter = focused_letter(s);
    return letter && !focused_card(s);
  })) << "Right at the last column did not focus the letter bar";
  EXPECT_LE(letter->width(), 32) << to_string(*letter);
  scene.key("Down");
  EXPECT_TRUE(scene.wait_shot("letterbar-a", [&](const Shot& s) {
    auto l = focused_letter(s);
    return l && l->y0 > letter->y0 + 8 && l->y0 < letter->y0 + 30;
  })) << "Down in the letter bar did not move to A";
  // Left: back in the grid, on the first film under A (the second card).
  scene.key("Left");
  std::optional<Rect> under_a;
  EXPECT_TRUE(scene.wait_shot("grid-letter-a", [&](const Shot& s) {
    under_a = focused_card(s);
    return under_a && !focused_letter(s);
  }));
  if (under_a) {
    EXPECT_GT(under_a->x0, first->x0 + 100);
  }
  // A typed letter jumps too: Z is the last film, fourth on the second row (the grid
  // scrolls it into view).
  scene.key("z");
  const int pitch = under_a ? under_a->x0 - first->x0 : 195;
  EXPECT_TRUE(scene.wait_shot("grid-letter-z", [&](const Shot& s) {
    auto c = focused_card(s);
    return c && std::abs(c->x0 - (first->x0 + 3 * pitch)) < 6 && c->y0 > first->y0 + 60;
  })) << "typing z did not jump to the last film";

  // Series: Escape at the grid's root focuses the sidebar; one down, into the grid on the
  // second series (Polderpraat). Enter on a series plays its next episode.
  scene.key("Escape");
  ASSERT_TRUE(scene.wait_shot("sidebar-from-grid", [&](const Shot& s) { return ruler.at(s, 2); }));
  scene.key("Down");
  ASSERT_TRUE(scene.wait_shot("sidebar-series", [&](const Shot& s) { return ruler.at(s, 3); }));
  scene.key("Right");
  scene.key("Right");
  ASSERT_TRUE(scene.wait_shot("grid-series", [&](const Shot& s) {
    auto c = focused_card(s);
    return c && c->x0 > 400;
  }));
  scene.key("Return");
  pid_t mpv = -1;
  EXPECT_TRUE(wait_until([&] { return (mpv = mpv_child(scene)) > 0; }, 15s)) << "the series did not play";
  EXPECT_TRUE(has_request(scene, "GET /Shows/NextUp?seriesId=series-polderpraat&"));
  if (mpv > 0) {
    // The episode's URL reaches mpv over its socket: the title is the last argument before idling.
    const std::string cmdline = cmdline_of(mpv);
    EXPECT_NE(cmdline.find(" --title=Polderpraat: Aflevering 2 --idle=once"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(testing::FakeJellyfin::kToken), std::string::npos) << cmdline;
  }
  EXPECT_TRUE(wait_until([&] { return has_request(scene, "GET /Videos/series-polderpraat-s1e2/stream?static=true&api_key="); }, 15s))
      << "mpv never fetched the episode";
  scene.snap("series-playing");
  // Escape on the player screen stops playback; the grid returns with its focus kept.
  scene.key("Escape");
  EXPECT_TRUE(wait_until([&] { return mpv_child(scene) < 0; }, 10s)) << "Escape did not stop the episode";
  ASSERT_TRUE(scene.wait_shot("series-stopped", [&](const Shot& s) {
    return browsing(s) && sidebar_soft(s) && focused_card(s);
  }));
  // Escape at the grid's root focuses the sidebar again.
  scene.key("Escape");
  ASSERT_TRUE(scene.wait_shot("series-sidebar", [&](const Shot& s) { return browsing(s) && ruler.at(s, 3); }));

  // Album: Music lists the artists; the second (De Nachtegalen) opens, then its first album.
  scene.key("Down");
  ASSERT_TRUE(scene.wait_shot("sidebar-music", [&](const Shot& s) { return ruler.at(s, 4); }));
  scene.key("Right");
  scene.key("Right");
  ASSERT_TRUE(scene.wait_shot("grid-artists", [&](const Shot& s) {
    auto c = focused_card(s, kBelowArtistHero);
    return c && c->x0 > 400;
  }));
  scene.key("Return");
  EXPECT_TRUE(wait_until([&] { return has_request(scene, "artist-nachtegalen"); }, 10s));
  EXPECT_TRUE(scene.wait_shot("artist-albums", [&](const Shot& s) {
    return folder_header_shown(s) && focused_card(s);
  })) << "the artist did not open";
  scene.key("Return");
  // The album view: the focused play-all button, 180 x 36, then the first track row.
  std::optional<Rect> play_all;
  EXPECT_TRUE(scene.wait_shot("album", [&](const Shot& s) {
    play_all = s.bbox(kBelowHero, kFocusOutline, 3, 2000);
    return folder_header_shown(s) && play_all && play_all->width() <= 190 && play_all->height() <= 42;
  })) << "no album view with a focused play-all button";
  scene.key("Down");
  EXPECT_TRUE(scene.wait_shot("album-track-1", [&](const Shot& s) {
    auto row = s.bbox(kBelowHero, kFocusOutline, 3, 100);
    return s.count(kBelowHero, kPlayAllIdle, 3) > 2000 && row && row->width() >= 300;
  })) << "Down did not move from the play-all button to the first track";
  // The first track's row is the second of the folder request's answer; no play yet.
  EXPECT_EQ(mpv_child(scene), -1);
}

TEST(EndToEnd, EnterPlaysAFilmInEmbeddedMpvSpacePausesEscapeStops) {
  SceneOptions options;
  options.kodi_rpc = false;
  Scene scene("play", options);
  SCENE_OR_SKIP(scene);
  ASSERT_NO_FATAL_FAILURE(wait_dashboard(scene));
  // Into the grid on its first film ("12 Uur Later").
  ASSERT_NO_FATAL_FAILURE(open_films(scene));
  scene.server().clear_requests();
  scene.key("Return");

  pid_t mpv = -1;
  ASSERT_TRUE(wait_until([&] { return (mpv = mpv_child(scene)) > 0; }, 15s))
      << "no mpv child; output:\n" << scene.log();
  // The stream URL with its token goes to mpv over IPC, never on its command line.
  const std::string cmdline = cmdline_of(mpv);
  EXPECT_EQ(cmdline.find(testing::FakeJellyfin::kToken), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("/Videos/"), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find(" --idle=once"), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find("--wid="), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find("--vo=x11"), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find("--input-ipc-server=" + scene.ipc_socket()), std::string::npos) << cmdline;
  EXPECT_TRUE(wait_until([&] { return has_request(scene, "GET /Videos/movie-12-uur/stream?static=true&api_key="); }, 15s))
      << "mpv never fetched the stream";
  ASSERT_TRUE(wait_until([&] { return mpv_property(scene.ipc_socket(), "pause") == "false"; }, 15s))
      << "mpv does not answer over IPC as playing";
  EXPECT_TRUE(wait_until([&] {
    auto t = mpv_property(scene.ipc_socket(), "time-pos");
    return t && std::atof(t->c_str()) > 0.2;
  }, 10s)) << "the position does not advance";
  // mpv's picture fills the window as an embedded child window.
  EXPECT_TRUE(scene.wait_shot("player-video", [&](const Shot& s) {
    auto kids = scene.embedded_windows();
    return !browsing(s) && kids.size() == 1 && kids[0].width() == Scene::kWidth &&
           kids[0].height() == Scene::kHeight;
  })) << "mpv's window does not cover the program's window";
  // Keys reach the program with the pointer on mpv's picture too (X hands them to the
  // window under the pointer): Enter pauses and resumes.
  scene.point_at(Scene::kWidth / 2, Scene::kHeight / 2);
  scene.key("Return");
  EXPECT_TRUE(wait_until([&] { return mpv_property(scene.ipc_socket(), "pause") == "true"; }, 10s))
      << "Enter over the picture did not pause";
  scene.key("Return");
  EXPECT_TRUE(wait_until([&] { return mpv_property(scene.ipc_socket(), "pause") == "false"; }, 10s))
      << "a second Enter over the picture did not resume";
  scene.point_away();
  // Beneath it the program draws the player screen: the bar 40 points above the bottom
  // with its Stop and Pause buttons. Unmapping mpv's window lets it show.
  EXPECT_EQ(scene.hide_embedded(), 1);
  EXPECT_TRUE(scene.wait_shot("player-screen", [](const Shot& s) {
    // The bar, 0.85 of the width and centred, with 20 pixels of room around it.
    const int bar_top = static_cast<int>(views::player_bar_top_space(Scene::kHeight));
    const int bar_left = static_cast<int>(0.15f * Scene::kWidth / 2);
    const Rect bar{bar_left, bar_top - 20, Scene::kWidth - bar_left, Scene::kHeight - 20};
    return !browsing(s) && s.count(bar, over(20, 26, 36, 230, {0, 0, 0}), 3) > 50000 && s.count(bar, kNoticeRed, 2) > 2500 &&
           s.count(bar, kSelectFill, 2) > 2500 && s.count(bar, {0, 184, 245}, 2) > 50;
  })) << "no player screen beneath mpv's window";

  scene.key("space");
  EXPECT_TRUE(wait_until([&] { return mpv_property(scene.ipc_socket(), "pause") == "true"; }, 10s))
      << "Space did not pause mpv";
  scene.snap("paused");
  scene.key("Escape");
  EXPECT_TRUE(wait_until([&] { return !proc_alive(mpv); }, 10s)) << "Escape did not stop mpv";
  // Back on the player screen stops; the grid comes back as it was, its film focused.
  EXPECT_TRUE(scene.wait_shot("stopped", [](const Shot& s) {
    return browsing(s) && sidebar_soft(s) && focused_card(s);
  })) << "the browsing screen did not come back after the stop";
}

// Remote moves: the selected sidebar entry's fill turns solid and moves down, with no key typed.
TEST(EndToEnd, JsonRpcInputMovesTheSelectionWithoutLocalInput) {
  Scene scene("jsonrpc");
  SCENE_OR_SKIP(scene);
  ASSERT_NO_FATAL_FAILURE(wait_dashboard(scene));
  auto soft = sidebar_soft(scene.grab());
  ASSERT_TRUE(soft);

  std::string reply = jsonrpc(scene.rpc_port(), "Input.Left");
  EXPECT_NE(reply.find("\"result\""), std::string::npos) << reply;
  std::optional<Rect> entry0;
  ASSERT_TRUE(scene.wait_shot("rpc-left", [&](const Shot& s) {
    entry0 = sidebar_solid(s);
    return entry0.has_value();
  })) << "Input.Left did not focus the sidebar";
  EXPECT_NEAR(entry0->y0, soft->y0, 2);

  reply = jsonrpc(scene.rpc_port(), "Input.Down");
  EXPECT_NE(reply.find("\"result\""), std::string::npos) << reply;
  std::optional<Rect> entry1;
  ASSERT_TRUE(scene.wait_shot("rpc-down", [&](const Shot& s) {
    entry1 = sidebar_solid(s);
    return entry1 && entry1->y0 > entry0->y0 + 20;
  })) << "Input.Down did not move the sidebar selection";
  SidebarRuler ruler{entry0->y0};
  EXPECT_NEAR(entry1->y0 - entry0->y0, ruler.pitch, 2) << to_string(*entry0) << " then " << to_string(*entry1);
  reply = jsonrpc(scene.rpc_port(), "Input.Down");
  EXPECT_TRUE(scene.wait_shot("rpc-down-2", [&](const Shot& s) { return ruler.at(s, 2); }))
      << "a second Input.Down did not move on to Films";
}

// UDP 9777 is fixed: another program on this machine may hold it for a while, or take it
// before the program binds it. Either skips the test: the caller returns on IsSkipped().
void start_eventserver_scene(const std::string& name, std::unique_ptr<Scene>& scene) {
  if (!wait_until([] { return udp_port_free(9777); }, 15s, 250ms)) {
    GTEST_SKIP() << "UDP 9777 is taken on this machine: the EventServer check is skipped";
  }
  scene = std::make_unique<Scene>(name);
  SCENE_OR_SKIP(*scene);
  if (!scene->eventserver_up()) {
    GTEST_SKIP() << "UDP 9777 was taken before the program bound it: the EventServer check is skipped";
  }
}

// One button press of the EventServer's own sender; its exit status.
int kodi_send(const std::string& button) {
  const std::string cmd =
      "timeout 10 kodi-send --host=127.0.0.1 --port=9777 --button=" + button + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

TEST(EndToEnd, KodiSendButtonMovesTheSelectionWithoutLocalInput) {
  std::unique_ptr<Scene> started;
  ASSERT_NO_FATAL_FAILURE(start_eventserver_scene("eventserver", started));
  if (IsSkipped()) return;
  Scene& scene = *started;
  ASSERT_NO_FATAL_FAILURE(wait_dashboard(scene));
  // Left: from the dashboard's first card into the sidebar.
  EXPECT_EQ(kodi_send("left"), 0);
  std::optional<Rect> entry0;
  ASSERT_TRUE(scene.wait_shot("es-left", [&](const Shot& s) {
    entry0 = sidebar_solid(s);
    return entry0.has_value();
  })) << "the EventServer button left did not focus the sidebar";
  EXPECT_EQ(kodi_send("down"), 0);
  EXPECT_TRUE(scene.wait_shot("es-down", [&](const Shot& s) {
    auto e = sidebar_solid(s);
    return e && e->y0 > entry0->y0 + 20;
  })) << "the EventServer button down did not move the selection";
}

TEST(EndToEnd, PhotoOpensFullScreenAndBackClosesIt) {
  SceneOptions options;
  options.kodi_rpc = false;
  Scene scene("photo", options);
  SCENE_OR_SKIP(scene);
  ASSERT_NO_FATAL_FAILURE(wait_dashboard(scene));
  scene.key("Left");
  ASSERT_TRUE(scene.wait_shot("sidebar", [](const Shot& s) { return sidebar_solid(s).has_value(); }));
  for (int i = 0; i < 5; ++i) scene.key("Down");
  scene.key("Right");
  ASSERT_TRUE(scene.wait_shot("photos", [](const Shot& s) { return focused_card(s) && sidebar_soft(s); }));
  auto viewer = [](const Shot& s) {
    // Black panel (header row) and the stretched photo where the sidebar was.
    return s.at(1270, 6).near({0, 0, 0}, 1) && !browsing(s) && !s.at(640, 500).near({0, 0, 0}, 2);
  };
  scene.key("Return");
  // The first entry may be the photo album: then its first photo.
  bool shown = wait_until([&] { return viewer(scene.grab()) || has_request(scene, "parentId=photoalbum-vakantie"); }, 10s);
  if (shown && !viewer(scene.grab())) {
    ASSERT_TRUE(scene.wait_shot("photo-album", [](const Shot& s) { return folder_header_shown(s) && focused_card(s); }));
    scene.key("Return");
  }
  ASSERT_TRUE(scene.wait_shot("photo-viewer", viewer, 15s)) << "no full-screen photo";
  // The viewer shows the photo's wide image (the card's address: the loader's cache serves both).
  EXPECT_TRUE(has_request(scene, "/Images/Primary?fillWidth=1280&quality=90")) << "the photo was not fetched";
  scene.key("Escape");
  EXPECT_TRUE(scene.wait_shot("photo-closed", [](const Shot& s) { return browsing(s) && focused_card(s); }))
      << "Back did not close the photo";
}

// The red notice box at the top of the central panel, when shown.
std::optional<Rect> notice_box(const Shot& s) { return s.bbox(kNoticeRow, kNoticeRed, 3, 5000); }

bool no_active_player(Scene& scene) {
  return jsonrpc(scene.rpc_port(), "Player.GetActivePlayers").find("\"result\":[]") != std::string::npos;
}

// Yatse opens a token URL that real mpv plays and one that it cannot open: no argument of any
// child and no line of the program's output (mpv's own included) holds the token, and the failure
// ends with the Dutch notice and a stopped player.
TEST(EndToEnd, YatseOpensTokenUrlsAndTheTokenShowsNowhere) {
  Scene scene("token");
  SCENE_OR_SKIP(scene);
  ASSERT_NO_FATAL_FAILURE(wait_dashboard(scene));
  const std::string token = testing::FakeJellyfin::kToken;
  const std::string good = scene.server().url() + "/Videos/movie-12-uur/stream?static=true&api_key=" + token;
  const std::string bad = scene.server().url() + "/Missing/gone/stream?static=true&api_key=" + token;

  std::string reply = jsonrpc(scene.rpc_port(), "Player.Open", R"({"item":{"file":")" + good + R"("}})");
  EXPECT_NE(reply.find("\"result\":\"OK\""), std::string::npos) << reply;
  ASSERT_TRUE(wait_until([&] {
    auto t = mpv_property(scene.ipc_socket(), "time-pos");
    return t && std::atof(t->c_str()) > 0.2;
  }, 15s)) << "mpv does not play the opened URL; output:\n" << scene.log();
  EXPECT_FALSE(no_active_player(scene));
  auto children = scene.program().children();
  EXPECT_GE(children.size(), 1u);
  for (pid_t child : children) {
    const std::string cmdline = cmdline_of(child);
    EXPECT_EQ(cmdline.find(token), std::string::npos) << cmdline;
  }

  reply = jsonrpc(scene.rpc_port(), "Player.Open", R"({"item":{"file":")" + bad + R"("}})");
  EXPECT_NE(reply.find("\"result\":\"OK\""), std::string::npos) << reply;
  EXPECT_TRUE(wait_until([&] { return has_request(scene, "GET /Missing/gone/stream"); }, 15s));
  EXPECT_TRUE(wait_until([&] { return no_active_player(scene); }, 15s)) << "the failed play did not stop";
  std::optional<Rect> box;
  EXPECT_TRUE(scene.wait_shot("failed-notice", [&](const Shot& s) {
    box = notice_box(s);
    return box.has_value() && browsing(s);
  })) << "no red notice box after the failed play";
  if (box) { EXPECT_NEAR(box->height(), 40, 3) << to_string(*box); }
  // mpv ends on its own after its failed file, a moment after reporting it.
  EXPECT_TRUE(wait_until([&] { return mpv_child(scene) < 0; }, 10s)) << "mpv stayed after the failed play";
  for (pid_t child : scene.program().children()) {
    const std::string cmdline = cmdline_of(child);
    EXPECT_EQ(cmdline.find(token), std::string::npos) << cmdline;
  }

  // The whole output, the JSON-RPC request lines and mpv's own lines included.
  const std::string out = scene.log();
  EXPECT_NE(out.find("Playing media [type=stream]: 'Media from Yatse' -> " + scene.server().url() +
                     "/Missing/gone/stream?static=true&api_key=\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Yatse JSON-RPC: method=Player.Open"), std::string::npos);
  EXPECT_EQ(out.find(token), std::string::npos) << out;
}

// An mpv that dies without a word (SIGKILL) leaves no player behind: the remote sees none within a
// second and the window goes back to browsing.
TEST(EndToEnd, KilledMpvIsAStoppedPlayer) {
  SceneOptions options;
  options.mpv_path = QUILLET_SOURCE_DIR "/tests/support/fake_mpv_program.py";
  Scene scene("killed", options);
  SCENE_OR_SKIP(scene);
  ASSERT_NO_FATAL_FAILURE(wait_dashboard(scene));
  const std::string url =
      scene.server().url() + "/Videos/movie-12-uur/stream?static=true&api_key=" + testing::FakeJellyfin::kToken;
  jsonrpc(scene.rpc_port(), "Player.Open", R"({"item":{"file":")" + url + R"("}})");
  pid_t mpv = -1;
  ASSERT_TRUE(wait_until([&] { return (mpv = mpv_child(scene)) > 0; }, 15s)) << scene.log();
  // Playing: the fake has its URL and reported a duration; the player screen is up.
  ASSERT_TRUE(wait_until([&] {
    return jsonrpc(scene.rpc_port(), "Player.GetProperties", R"({"playerid":1,"properties":["totaltime"]})")
               .find("\"minutes\":1") != std::string::npos;
  }, 15s)) << jsonrpc(scene.rpc_port(), "Player.GetProperties", R"({"playerid":1,"properties":["totaltime"]})");
  EXPECT_FALSE(no_active_player(scene));
  ASSERT_TRUE(scene.wait_shot("killed-playing", [](const Shot& s) { return !browsing(s); }))
      << "no player screen";

  ASSERT_EQ(::kill(mpv, SIGKILL), 0);
  EXPECT_TRUE(wait_until([&] { return no_active_player(scene); }, 1s, 20ms))
      << jsonrpc(scene.rpc_port(), "Player.GetActivePlayers");
  EXPECT_TRUE(scene.wait_shot("killed-stopped", [](const Shot& s) { return browsing(s); }))
      << "the window stayed on the player screen";
  EXPECT_NE(jsonrpc(scene.rpc_port(), "Player.PlayPause", R"({"playerid":1})").find("\"speed\":0"),
            std::string::npos);
}

TEST(EndToEnd, MpvThatCannotStartShowsTheDutchNotice) {
  SceneOptions options;
  options.kodi_rpc = false;
  options.mpv_path = "/nonexistent/mpv-ontbreekt";
  Scene scene("no-mpv", options);
  SCENE_OR_SKIP(scene);
  ASSERT_NO_FATAL_FAILURE(wait_dashboard(scene));
  ASSERT_NO_FATAL_FAILURE(open_films(scene));
  scene.key("Return");
  std::optional<Rect> box;
  EXPECT_TRUE(scene.wait_shot("notice", [&](const Shot& s) {
    box = notice_box(s);
    return box.has_value();
  })) << "no red notice box at the top of the central panel";
  if (box) {
    EXPECT_NEAR(box->x0, kContentLeft, 3) << to_string(*box);
    EXPECT_NEAR(box->x1, kContentRight, 3) << to_string(*box);
    EXPECT_NEAR(box->height(), 40, 3) << to_string(*box);
  }
  EXPECT_NE(scene.log().find("MPV niet gevonden ('/nonexistent/mpv-ontbreekt')"), std::string::npos)
      << scene.log();
  EXPECT_EQ(mpv_child(scene), -1);
}


// From the dashboard: Music, the second artist (De Nachtegalen), its first album, the
// first track row focused. Each key waits for its effect: keys of one frame are dropped.
void open_album_track(Scene& scene) {
  scene.key("Left");
  std::optional<Rect> entry0;
  ASSERT_TRUE(scene.wait_shot("album-sidebar", [&](const Shot& s) {
    entry0 = sidebar_solid(s);
    return entry0.has_value();
  }));
  scene.key("Down");
  std::optional<Rect> entry1;
  ASSERT_TRUE(scene.wait_shot("album-sidebar-1", [&](const Shot& s) {
    entry1 = sidebar_solid(s);
    return entry1 && entry1->y0 > entry0->y0 + 20;
  }));
  SidebarRuler ruler{entry0->y0};
  EXPECT_NEAR(entry1->y0 - entry0->y0, ruler.pitch, 2) << to_string(*entry0) << " then " << to_string(*entry1);
  for (int i = 2; i <= 4; ++i) {
    scene.key("Down");
    ASSERT_TRUE(
        scene.wait_shot("album-sidebar-" + std::to_string(i), [&](const Shot& s) { return ruler.at(s, i); }));
  }
  scene.key("Right");
  ASSERT_TRUE(scene.wait_shot("album-artists", [](const Shot& s) {
    return focused_card(s, kBelowArtistHero).has_value();
  }));
  scene.key("Right");
  ASSERT_TRUE(scene.wait_shot("album-artist-2", [](const Shot& s) {
    auto c = focused_card(s, kBelowArtistHero);
    return c && c->x0 > 400;
  }));
  scene.key("Return");
  ASSERT_TRUE(scene.wait_shot("album-artist", [](const Shot& s) { return folder_header_shown(s) && focused_card(s); }))
      << "the artist did not open";
  scene.key("Return");
  ASSERT_TRUE(scene.wait_shot("album-open", [](const Shot& s) {
    auto b = s.bbox(kBelowHero, kFocusOutline, 3, 2000);
    return folder_header_shown(s) && b && b->width() <= 190;
  })) << "the album did not open";
  scene.key("Down");
  ASSERT_TRUE(scene.wait_shot("album-track", [](const Shot& s) {
    auto row = s.bbox(kBelowHero, kFocusOutline, 3, 100);
    return s.count(kBelowHero, kPlayAllIdle, 3) > 2000 && row && row->width() >= 300;
  })) << "the first track row is not focused";
}

// The album is open with its first track row focused, nothing playing.
bool album_track_focused(const Shot& s) {
  auto row = s.bbox(kBelowHero, kFocusOutline, 3, 100);
  return browsing(s) && folder_header_shown(s) && s.count(kBelowHero, kPlayAllIdle, 3) > 2000 && row &&
         row->width() >= 300;
}

// Starts the focused track with `select`, then checks that `select` pauses the same mpv and
// `back` stops it, the album coming back as it was.
void select_pauses_back_stops(Scene& scene, const std::string& how, const std::function<void()>& select,
                              const std::function<void()>& back) {
  select();
  pid_t mpv = -1;
  ASSERT_TRUE(wait_until([&] { return (mpv = mpv_child(scene)) > 0; }, 15s))
      << how << ": the track did not play; output:\n" << scene.log();
  ASSERT_TRUE(wait_until([&] { return mpv_property(scene.ipc_socket(), "pause") == "false"; }, 15s))
      << how << ": mpv does not answer as playing";
  ASSERT_TRUE(scene.wait_shot(how + "-player", [](const Shot& s) { return !browsing(s); }))
      << how << ": no player screen";

  select();
  EXPECT_TRUE(wait_until([&] { return mpv_property(scene.ipc_socket(), "pause") == "true"; }, 10s))
      << how << ": Select did not pause; output:\n" << scene.log();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(proc_alive(mpv)) << how << ": Select replaced what plays";
  EXPECT_EQ(mpv_child(scene), mpv) << how << ": Select started another item";
  select();
  EXPECT_TRUE(wait_until([&] { return mpv_property(scene.ipc_socket(), "pause") == "false"; }, 10s))
      << how << ": a second Select did not resume";

  back();
  EXPECT_TRUE(wait_until([&] { return !proc_alive(mpv); }, 10s)) << how << ": one Back did not stop mpv";
  EXPECT_TRUE(scene.wait_shot(how + "-stopped", album_track_focused))
      << how << ": the album did not come back as it was";
  EXPECT_EQ(mpv_child(scene), -1);
}

TEST(EndToEnd, OnThePlayerScreenSelectPausesAndOneBackStopsInsideAnAlbum) {
  Scene scene("album-player");
  SCENE_OR_SKIP(scene);
  ASSERT_NO_FATAL_FAILURE(wait_dashboard(scene));
  ASSERT_NO_FATAL_FAILURE(open_album_track(scene));
  select_pauses_back_stops(scene, "keys", [&] { scene.key("Return"); }, [&] { scene.key("Escape"); });
  auto rpc = [&](const char* method) {
    std::string reply = jsonrpc(scene.rpc_port(), method);
    EXPECT_NE(reply.find("\"result\""), std::string::npos) << method << ": " << reply;
  };
  select_pauses_back_stops(scene, "jsonrpc", [&] { rpc("Input.Select"); }, [&] { rpc("Input.Back"); });
}

TEST(EndToEnd, OnThePlayerScreenKodiSendSelectPausesAndBackStops) {
  std::unique_ptr<Scene> started;
  ASSERT_NO_FATAL_FAILURE(start_eventserver_scene("album-eventserver", started));
  if (IsSkipped()) return;
  Scene& scene = *started;
  ASSERT_NO_FATAL_FAILURE(wait_dashboard(scene));
  ASSERT_NO_FATAL_FAILURE(open_album_track(scene));
  auto press = [](const char* button) { EXPECT_EQ(kodi_send(button), 0) << button; };
  select_pauses_back_stops(scene, "kodi-send", [&] { press("select"); }, [&] { press("back"); });
}

// A server that sends megabytes where a name or a message belongs: every page still draws.
std::string megabyte_word(char c) { return std::string(1 << 20, c); }

TEST(EndToEnd, MegabyteErrorTextsShowOnTheFailurePage) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"login-401", 401, megabyte_word('Q')},
      // Not JSON: the parser's message quotes what it read last.
      {"login-garbage", 200, "{\"AccessToken\":" + megabyte_word('x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SceneOptions options;
    options.kodi_rpc = false;
    options.prepare_server = [&](testing::FakeJellyfin& server) {
      server.set_response("/Users/AuthenticateByName", c.status, c.body, "text/plain");
    };
    Scene scene(c.name, options);
    SCENE_OR_SKIP(scene);
    // The failure page's red title, and the cut text below it in the default colour.
    EXPECT_TRUE(scene.wait_shot("failure", [](const Shot& s) {
      return s.count(kCentral, {239, 68, 68}, 40) > 100 && s.count(kCentral, {240, 244, 248}, 40) > 200;
    }, 20s)) << "no failure page; output:\n" << scene.log().substr(0, 2000);
    // Frames go on: a key still draws, and the program lives.
    scene.key("Left");
    EXPECT_TRUE(scene.wait_shot("failure-sidebar", [](const Shot& s) { return sidebar_solid(s).has_value(); }));
    EXPECT_TRUE(scene.program().running()) << scene.log().substr(0, 2000);
  }
}

TEST(EndToEnd, MegabyteNamesAndOverviewsShowInTheHeroAndTheGrid) {
  SceneOptions options;
  options.kodi_rpc = false;
  options.prepare_server = [](testing::FakeJellyfin& server) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 3; ++i) {
      items.push_back({{"Id", "groot-" + std::to_string(i)},
                       {"Name", std::string(1, static_cast<char>('K' + i)) + megabyte_word('w')},
                       {"Overview", megabyte_word('o')},
                       {"Type", "Movie"},
                       {"ProductionYear", 2020},
                       {"UserData", {{"PlayedPercentage", 40.0}}}});
    }
    const std::string body = nlohmann::json({{"Items", items}, {"TotalRecordCount", 3}}).dump();
    server.set_response(std::string("/Users/") + testing::FakeJellyfin::kUserId + "/Items", 200, body);
    server.set_response("/UserItems/Resume", 200, body);
  };
  Scene scene("megabyte-names", options);
  SCENE_OR_SKIP(scene);
  // The hero's title (white, size 24) and overview on the dashboard's first card.
  const Rect hero_text{264, 36, 880, 110};
  EXPECT_TRUE(scene.wait_shot("hero", [&](const Shot& s) {
    return focused_card(s) && s.count(hero_text, {255, 255, 255}, 30) > 300 &&
           s.count(hero_text, {190, 200, 215}, 30) > 50;
  }, 30s)) << "no hero with the long title; output:\n" << scene.log().substr(0, 2000);
  // Films: the grid of the long names.
  ASSERT_NO_FATAL_FAILURE(open_films(scene));
  EXPECT_TRUE(scene.wait_shot("grid", [&](const Shot& s) {
    return focused_card(s) && sidebar_soft(s) && s.count(hero_text, {255, 255, 255}, 30) > 300;
  })) << "no grid with the long names";
  EXPECT_TRUE(scene.program().running()) << scene.log().substr(0, 2000);
}

// What scripts/run does without a config.yaml: the example's video outputs, on this
// machine (no GPU), embedded in the window.
TEST(EndToEnd, TheSampleConfigsVideoOutputPlaysEmbeddedWithoutAGpu) {
  auto example = load_config_file(QUILLET_SOURCE_DIR "/config.example.yaml");
  ASSERT_TRUE(example) << example.error().message();
  SceneOptions options;
  options.kodi_rpc = false;
  options.vo = example->player.vo;
  Scene scene("sample-vo", options);
  SCENE_OR_SKIP(scene);
  ASSERT_NO_FATAL_FAILURE(wait_dashboard(scene));
  ASSERT_NO_FATAL_FAILURE(open_films(scene));
  scene.key("Return");
  pid_t mpv = -1;
  ASSERT_TRUE(wait_until([&] { return (mpv = mpv_child(scene)) > 0; }, 15s)) << "no mpv; output:\n" << scene.log();
  const std::string cmdline = cmdline_of(mpv);
  EXPECT_NE(cmdline.find("--wid="), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find("--vo=" + example->player.vo), std::string::npos) << cmdline;
  // The clip's test pattern (saturated bars) fills the window from mpv's embedded window.
  EXPECT_TRUE(scene.wait_shot("sample-picture", [&](const Shot& s) {
    auto kids = scene.embedded_windows();
    if (kids.size() != 1 || kids[0].width() != Scene::kWidth) return false;
    int colourful = 0;
    for (int y = 0; y < Scene::kHeight; y += 8)
      for (int x = 0; x < Scene::kWidth; x += 8) {
        Rgb c = s.at(x, y);
        if (std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 120) ++colourful;
      }
    return colourful > 2000;
  }, 20s)) << "the clip's picture does not show in the window; output:\n" << scene.log();
  EXPECT_TRUE(proc_alive(mpv)) << "mpv gave up; output:\n" << scene.log();
}

}  // namespace
}  // namespace quillet::e2e
