// The client against the fake server's sample library: a whole session.
#include <gtest/gtest.h>

#include "jellyfin/client.hpp"
#include "support/fake_jellyfin.hpp"

namespace quillet {
namespace {

using testing::FakeJellyfin;

TEST(SampleLibrary, LoadsEveryListAndResolves) {
  FakeJellyfin server;
  ASSERT_TRUE(server.ok());
  JellyfinConfig config;
  config.server_url = server.url() + "/";
  config.username = "kijker";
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

  auto tracks = client.get_children("album-zomernacht");
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks.front().index_number, 1);

  auto albums = client.get_children("artist-nachtegalen");
  EXPECT_EQ(albums.size(), 2u);
  auto anna = client.get_children("artist-anna-vos");
  ASSERT_EQ(anna.size(), 1u);
  EXPECT_EQ(anna.front().item_type, "Audio");

  MediaItem series;
  series.id = "series-polderpraat";
  series.name = "Polderpraat";
  series.item_type = "Series";
  auto resolved = client.resolve_playable(series);
  ASSERT_TRUE(std::holds_alternative<ResolvedPlay>(resolved));
  EXPECT_EQ(std::get<ResolvedPlay>(resolved).title, "Polderpraat: Aflevering 2");
}

}  // namespace
}  // namespace quillet
