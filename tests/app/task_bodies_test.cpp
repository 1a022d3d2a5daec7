// The task bodies against the fake media server and a player whose mpv cannot start,
// and the activation outcomes through the runtime as the program starts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app_fixture.hpp"
#include "support/fake_jellyfin.hpp"
#include "support/fake_mpv.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::FakeJellyfin;
using testing_app::item;

JellyfinConfig server_config(const std::string& url) {
  JellyfinConfig c;
  c.server_url = url;
  c.username = "kijker";
  return c;
}

// A player whose mpv cannot be started: play leaves its title and message behind.
PlayerHandle failing_player() {
  PlayerConfig pc;
  pc.mpv_path = "/nonexistent/quillet-test-mpv";
  pc.ipc_socket = testing::temp_path("appcore-mpv");
  return MpvPlayer::create(pc);
}

MediaItem find_item(const std::vector<MediaItem>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const MediaItem& m) { return m.id == id; });
  EXPECT_NE(it, list.end()) << id;
  return it == list.end() ? MediaItem{} : *it;
}

struct Received {
  std::vector<UiMessage> messages;
};

Received drain(UiReceiver& rx) {
  Received r;
  while (auto m = rx.try_recv()) r.messages.push_back(std::move(*m));
  return r;
}

class TaskBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    auto [tx, rx] = make_channel<UiMessage>();
    ui_tx = tx;
    ui_rx = std::move(rx);
  }
  // Logs in and loads the library, as the first task of the program does.
  LibraryData logged_in() {
    load_library_task(client, ui_tx);
    auto m = ui_rx.try_recv();
    EXPECT_TRUE(m);
    auto* lib = m ? std::get_if<UiMessage::LibraryLoaded>(&m->value) : nullptr;
    EXPECT_TRUE(lib && lib->result.ok());
    return lib && lib->result.ok() ? lib->result.value() : LibraryData{};
  }

  FakeJellyfin server;
  JellyfinClient client{server_config(server.url())};
  UiSender ui_tx;
  UiReceiver ui_rx;
};

TEST_F(TaskBodies, LibraryLoadSendsTheLists) {
  LibraryData lib = logged_in();
  EXPECT_FALSE(lib.movies.empty());
  EXPECT_FALSE(lib.photos.empty());
  EXPECT_FALSE(ui_rx.try_recv()) << "exactly one message";
}

// A loopback port on which nobody listens.
std::string closed_port_url() { return "http://127.0.0.1:" + std::to_string(testing::free_tcp_port()); }

TEST(TaskBodiesOffline, FailedLibraryLoadSendsItsText) {
  std::string url = closed_port_url();
  auto [tx, rx] = make_channel<UiMessage>();
  load_library_task(JellyfinClient(server_config(url)), tx);
  auto m = rx.try_recv();
  ASSERT_TRUE(m);
  auto& lib = std::get<UiMessage::LibraryLoaded>(m->value);
  ASSERT_FALSE(lib.result.ok());
  EXPECT_FALSE(lib.result.error().message().empty());
}

TEST_F(TaskBodies, ActivationOutcomes) {
  LibraryData lib = logged_in();
  // A single photo: the photo message and nothing else.
  {
    PlayerHandle player = failing_player();
    activate_item_task(find_item(lib.photos, "photo-molen"), client, player, ui_tx);
    auto got = drain(ui_rx);
    ASSERT_EQ(got.messages.size(), 1u);
    auto* photo = std::get_if<UiMessage::ShowPhoto>(&got.messages[0].value);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->title, "Molen");
    EXPECT_EQ(photo->url.rfind(server.url(), 0), 0u) << photo->url;
    EXPECT_EQ(player->snapshot().title, "") << "the player is not touched";
  }
  // A photo album: its children arrive as a folder under the album's id and name.
  {
    activate_item_task(find_item(lib.photos, "photoalbum-vakantie"), client, failing_player(),
                       ui_tx);
    auto got = drain(ui_rx);
    ASSERT_EQ(got.messages.size(), 1u);
    auto* folder = std::get_if<UiMessage::FolderLoaded>(&got.messages[0].value);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->id, "photoalbum-vakantie");
    EXPECT_EQ(folder->name, "Vakantie 2023");
    ASSERT_TRUE(folder->children.ok());
    EXPECT_FALSE(folder->children.value().empty());
  }
  // Something to play: the player gets it, nothing is sent back.
  {
    PlayerHandle player = failing_player();
    MediaItem film = find_item(lib.movies, "movie-blauwe-maan");
    activate_item_task(film, client, player, ui_tx);
    EXPECT_TRUE(drain(ui_rx).messages.empty());
    PlayerState s = player->snapshot();
    EXPECT_EQ(s.title, "Blauwe Maan");
    EXPECT_EQ(s.media_type, "video");
    EXPECT_TRUE(s.error) << "mpv could not start: the player's own message";
  }
}

TEST(TaskBodiesOffline, AlbumWhoseChildrenCannotBeFetchedOpensEmpty) {
  // Without a login the folder query gives nothing; the folder still opens.
  MediaItem album = item("photoalbum-vakantie", "Vakantie 2023", "PhotoAlbum");
  album.is_folder = true;
  auto [ui_tx, ui_rx] = make_channel<UiMessage>();
  activate_item_task(album, JellyfinClient(server_config(closed_port_url())), failing_player(),
                     ui_tx);
  auto got = drain(ui_rx);
  ASSERT_EQ(got.messages.size(), 1u);
  auto& folder = std::get<UiMessage::FolderLoaded>(got.messages[0].value);
  EXPECT_EQ(folder.name, "Vakantie 2023");
  EXPECT_TRUE(!folder.children.ok() || folder.children.value().empty());
}

TEST_F(TaskBodies, PlayTaskOnlyPlays) {
  LibraryData lib = logged_in();
  PlayerHandle player = failing_player();
  play_item_task(find_item(lib.photos, "photo-molen"), client, player);
  play_item_task(find_item(lib.photos, "photoalbum-vakantie"), client, player);
  EXPECT_EQ(player->snapshot().title, "") << "photo and folder outcomes are dropped";
  EXPECT_TRUE(drain(ui_rx).messages.empty());
  play_item_task(find_item(lib.movies, "movie-avondtrein"), client, player);
  EXPECT_EQ(player->snapshot().title, "De Avondtrein");
}

TEST_F(TaskBodies, FolderLoadSendsTheGivenIdAndName) {
  logged_in();
  load_children_task(client, "photoalbum-vakantie", "Naam van de knop", ui_tx);
  load_children_task(client, "does-not-exist", "Leeg", ui_tx);
  auto got = drain(ui_rx);
  ASSERT_EQ(got.messages.size(), 2u);
  auto& a = std::get<UiMessage::FolderLoaded>(got.messages[0].value);
  EXPECT_EQ(a.name, "Naam van de knop");
  ASSERT_TRUE(a.children.ok());
  EXPECT_FALSE(a.children.value().empty());
  auto& b = std::get<UiMessage::FolderLoaded>(got.messages[1].value);
  EXPECT_EQ(b.id, "does-not-exist");
  EXPECT_TRUE(!b.children.ok() || b.children.value().empty());
}

TEST(YouTubeTask, PlaysTheTextWithTheTitleYouTube) {
  PlayerHandle player = failing_player();
  youtube_play_task("  ", player);
  EXPECT_EQ(player->snapshot().title, "YouTube");
  EXPECT_TRUE(player->snapshot().error);
}

// The program's own starter against a media server at `url`: tasks run on the
// runtime and their results are applied by a later frame.
class RuntimeTasks : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server->ok()); }
  void start(const std::string& url) {
    auto [tx, rx] = make_channel<NavCommand>();
    nav_tx = tx;
    AppConfig config;
    config.jellyfin = server_config(url);
    app = MediaApp::create(config, JellyfinClient(config.jellyfin), failing_player(), std::move(rx));
    ASSERT_TRUE(frames_until([&] { return !test_state(*app).loading; }));
    ASSERT_FALSE(test_state(*app).load_error) << *test_state(*app).load_error;
  }
  // Frames (10 ms apart, 5 s at most) until the condition holds; the last result.
  bool frames_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 500 && !condition(); ++i) {
      app->begin_frame({});
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }
  // Photos, the first photo album selected and opened; its id.
  std::string open_photo_album() {
    app->change_section(static_cast<size_t>(SidebarSection::Photos));
    auto& photos = test_state(*app).library.photos;
    auto album = std::find_if(photos.begin(), photos.end(),
                              [](const MediaItem& m) { return m.item_type.is(ItemKind::PhotoAlbum); });
    EXPECT_NE(album, photos.end());
    if (album == photos.end()) return "";
    test_state(*app).selected = static_cast<size_t>(album - photos.begin());
    nav_tx.send(NavCommand::Select);
    EXPECT_TRUE(frames_until([&] { return !test_state(*app).folder_stack.empty(); }));
    return album->id;
  }

  std::unique_ptr<FakeJellyfin> server = std::make_unique<FakeJellyfin>();  // outlives the app
  NavSender nav_tx;
  std::unique_ptr<MediaApp> app;
};

TEST_F(RuntimeTasks, LibraryThenActivationThroughTheFrames) {
  ASSERT_NO_FATAL_FAILURE(start(server->url()));

  ASSERT_FALSE(open_photo_album().empty());
  ASSERT_FALSE(test_state(*app).folder_stack.empty());
  EXPECT_EQ(test_state(*app).folder_stack.back().second, "Vakantie 2023");
  EXPECT_EQ(app->current_list().title, std::string("Map Inhoud"));

  // A photo in the folder shows full screen; Back closes it, Back again leaves the folder.
  ASSERT_FALSE(test_state(*app).folder_items.empty());
  test_state(*app).selected = 0;
  nav_tx.send(NavCommand::Select);
  ASSERT_TRUE(frames_until([&] { return test_state(*app).photo.has_value(); }));
  EXPECT_EQ(app->begin_frame({}).layout, FrameLayout::Photo);
  nav_tx.send(NavCommand::Back);
  EXPECT_EQ(app->begin_frame({}).layout, FrameLayout::Browse);
  EXPECT_FALSE(test_state(*app).photo);
  EXPECT_EQ(test_state(*app).folder_stack.size(), 1u);

  // A film plays: its failed start reaches the user as the notice.
  app->change_section(static_cast<size_t>(SidebarSection::Movies));
  ASSERT_FALSE(test_state(*app).library.movies.empty());
  nav_tx.send(NavCommand::Select);
  ASSERT_TRUE(frames_until([&] { return test_state(*app).notice.has_value(); }));
  EXPECT_NE(test_state(*app).notice->find("MPV"), std::string::npos) << *test_state(*app).notice;
}

// A server that stops after the library load: the folder opened next shows the
// request's failure instead of looking empty, and the log says why.
TEST_F(RuntimeTasks, AFolderOfAStoppedServerShowsItsFailure) {
  const std::string url = server->url();
  ASSERT_NO_FATAL_FAILURE(start(url));
  server.reset();

  testing::LogCapture log("warn");
  const std::string album_id = open_photo_album();
  ASSERT_FALSE(album_id.empty());
  ASSERT_FALSE(test_state(*app).folder_stack.empty());
  EXPECT_EQ(test_state(*app).folder_stack.back().first, album_id);
  EXPECT_TRUE(test_state(*app).folder_items.empty());
  ASSERT_TRUE(test_state(*app).folder_error);
  const std::string request = url + "/Users/" + FakeJellyfin::kUserId + "/Items?parentId=" + album_id;
  EXPECT_EQ(test_state(*app).folder_error->rfind("error sending request for url (" + request, 0), 0u)
      << *test_state(*app).folder_error;
  EXPECT_TRUE(log.contains("WARN quillet::jellyfin: GET " + request)) << "no WARN line";
  EXPECT_TRUE(log.contains(" failed: " + *test_state(*app).folder_error));

  // The next folder message replaces the failure; a section change forgets it.
  app->apply_message(UiMessage{UiMessage::FolderLoaded{album_id, "Vakantie", testing_app::items(1)}});
  EXPECT_FALSE(test_state(*app).folder_error);
  app->apply_message(UiMessage{UiMessage::FolderLoaded{"x", "X", Error::msg("kapot")}});
  EXPECT_EQ(test_state(*app).folder_error, "kapot");
  app->change_section(static_cast<size_t>(SidebarSection::Movies));
  EXPECT_FALSE(test_state(*app).folder_error);
}

}  // namespace
}  // namespace quillet
