// The client against the fake server's sample library: a whole session.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "jellyfin/client.hpp"
#include "jellyfin/http.hpp"
#include "support/fake_jellyfin.hpp"

namespace quillet {
namespace {

using testing::FakeJellyfin;

TEST(SampleLibrary, LoadsEveryListAndResolves) {
  FakeJellyfin server;
  ASSERT_TRUE(server.ok());
  JellyfinConfig config = server.client_config();
  config.server_url += "/";
  JellyfinClient client(config);
  auto data = client.load_libraries();
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(data->movies.size(), 9u);
  EXPECT_EQ(data->series.size(), 3u);
  EXPECT_EQ(data->artists.size(), 3u);
  EXPECT_EQ(data->albums.size(), 3u);
  EXPECT_EQ(data->music_videos.size(), 3u);
  EXPECT_EQ(data->photos.size(), 3u);
  EXPECT_EQ(data->live_tv.size(), 3u);
  EXPECT_FALSE(data->resume.empty());
  EXPECT_FALSE(data->favorites.empty());
  EXPECT_FALSE(data->latest_movies.empty());
  EXPECT_EQ(data->movies.front().name, "12 Uur Later");

  auto tracks = client.get_children("album-zomernacht").items;
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks.front().index_number, 1);

  auto albums = client.get_children("artist-nachtegalen").items;
  EXPECT_EQ(albums.size(), 2u);
  auto anna = client.get_children("artist-anna-vos").items;
  ASSERT_EQ(anna.size(), 1u);
  EXPECT_EQ(anna.front().item_type.kind(), ItemKind::Audio);

  MediaItem series;
  series.id = "series-polderpraat";
  series.name = "Polderpraat";
  series.item_type = ItemType("Series");
  auto resolved = client.resolve_playable(series);
  ASSERT_TRUE(std::holds_alternative<ResolvedPlay>(resolved));
  EXPECT_EQ(std::get<ResolvedPlay>(resolved).title, "Polderpraat: Aflevering 2");
}

TEST(SampleLibrary, CopiesWorkAtTheSameTimeOverOnePool) {
  FakeJellyfin server;
  JellyfinClient client(server.client_config());
  ASSERT_TRUE(client.authenticate().ok());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([copy = client, &good] {
      for (int i = 0; i < 10; ++i) {
        if (copy.get_children("album-zomernacht").items.size() == 4 &&
            copy.get_children("artist-nachtegalen").items.size() == 2) {
          ++good;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

TEST(SampleLibrary, ServesImagesAndStreams) {
  FakeJellyfin server;
  JellyfinClient client(server.client_config());
  ASSERT_TRUE(client.authenticate().ok());
  HttpClient http;
  MediaItem film;
  film.id = "movie-avondtrein";
  film.has_primary_image = true;
  film.has_backdrop = true;

  auto poster = http.send("GET", poster_url(film, server.url()), {}, nullptr);
  ASSERT_TRUE(poster.ok());
  EXPECT_EQ(poster->status, 200);
  EXPECT_EQ(poster->body.substr(1, 3), "PNG");
  auto backdrop = http.send("GET", backdrop_url(film, server.url()), {}, nullptr);
  ASSERT_TRUE(backdrop.ok());
  EXPECT_EQ(backdrop->body.substr(0, 2), "\xFF\xD8");

  auto resolved = client.resolve_playable(film);
  const auto& play = std::get<ResolvedPlay>(resolved);
  auto stream = http.send("GET", play.url, {}, nullptr);
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(stream->status, 200);
  ASSERT_GT(stream->body.size(), 1000u);
  EXPECT_EQ(stream->body.substr(4, 4), "ftyp");
  MediaItem track;
  track.id = "album-zomernacht-t1";
  track.item_type = ItemType("Audio");
  auto audio = http.send("GET", stream_url(track, server.url(), FakeJellyfin::kToken), {}, nullptr);
  ASSERT_TRUE(audio.ok());
  EXPECT_EQ(audio->status, 200);
  auto refused = http.send("GET", stream_url(track, server.url(), "wrong"), {}, nullptr);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(server.stream_api_keys(),
            (std::vector<std::string>{FakeJellyfin::kToken, FakeJellyfin::kToken, "wrong"}));
}

}  // namespace
}  // namespace quillet
