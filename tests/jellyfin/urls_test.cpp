// Image and stream addresses and the run-time text.
#include <gtest/gtest.h>

#include "jellyfin/urls.hpp"

namespace quillet {
namespace {

MediaItem item(const char* id, const char* type = "Movie") {
  MediaItem m;
  m.id = id;
  m.item_type = ItemType(type);
  return m;
}

TEST(ServerBase, TrailingSlashes) {
  EXPECT_EQ(server_base("http://h:8096///"), "http://h:8096");
  EXPECT_EQ(server_base("http://h/jf/"), "http://h/jf");
  EXPECT_EQ(server_base(" http://h "), " http://h ");
  EXPECT_EQ(server_base("///"), "");
  EXPECT_EQ(server_base(""), "");
}

TEST(ImageItemId, FirstThatApplies) {
  auto m = item("own");
  EXPECT_EQ(image_item_id(m), "own");
  m.parent_backdrop_item_id = "back";
  EXPECT_EQ(image_item_id(m), "back");
  m.parent_primary_image_item_id = "";
  EXPECT_EQ(image_item_id(m), "");
  m.parent_primary_image_item_id = "parent";
  EXPECT_EQ(image_item_id(m), "parent");
  m.has_primary_image = true;
  EXPECT_EQ(image_item_id(m), "own");
}

TEST(ImageUrls, CardForms) {
  auto ep = item("ep", "Episode");
  ep.parent_primary_image_item_id = "series";
  const std::string base = "http://h:8096/";
  EXPECT_EQ(poster_url(ep, base), "http://h:8096/Items/series/Images/Primary?fillWidth=320&fillHeight=480&quality=85");
  EXPECT_EQ(square_image_url(ep, base), "http://h:8096/Items/series/Images/Primary?fillWidth=300&fillHeight=300&quality=85");
  EXPECT_EQ(thumb_url(ep, base), "http://h:8096/Items/series/Images/Primary?fillWidth=480&fillHeight=270&quality=85");
  EXPECT_EQ(wide_image_url(ep, base), "http://h:8096/Items/series/Images/Primary?fillWidth=1280&quality=90");
  EXPECT_EQ(poster_url(ep, "http://h:8096"), poster_url(ep, "http://h:8096///"));
  // Ids go in as they stand.
  EXPECT_EQ(poster_url(item("a b&c"), ""), "/Items/a b&c/Images/Primary?fillWidth=320&fillHeight=480&quality=85");
}

TEST(BackdropUrl, FirstThatApplies) {
  const std::string base = "https://m/";
  auto film = item("f");
  EXPECT_EQ(backdrop_url(film, base), "https://m/Items/f/Images/Primary?maxWidth=1280&quality=85");
  auto ep = item("e", "Episode");
  ep.parent_backdrop_item_id = "ser";
  EXPECT_EQ(backdrop_url(ep, base), "https://m/Items/ser/Images/Backdrop/0?maxWidth=1920&quality=85");
  ep.has_backdrop = true;
  EXPECT_EQ(backdrop_url(ep, base), "https://m/Items/e/Images/Backdrop/0?maxWidth=1920&quality=85");
}

TEST(StreamUrl, AudioOrVideo) {
  const char* base = "http://h//";
  EXPECT_EQ(stream_url(item("t", "Audio"), base, "tok"), "http://h/Audio/t/stream?static=true&api_key=tok");
  EXPECT_EQ(stream_url(item("al", "MusicAlbum"), base, "tok"), "http://h/Audio/al/stream?static=true&api_key=tok");
  for (const char* type : {"Episode", "Movie", "MusicVideo", "TvChannel", "Video", "audio"}) {
    EXPECT_EQ(stream_url(item("v", type), base, "tok"), "http://h/Videos/v/stream?static=true&api_key=tok") << type;
  }
  EXPECT_EQ(stream_url(item("v"), base, ""), "http://h/Videos/v/stream?static=true&api_key=");
}

TEST(RuntimeText, Table) {
  constexpr uint64_t kMinute = 600'000'000ULL;
  constexpr uint64_t kHour = 60 * kMinute;
  const std::pair<std::optional<uint64_t>, const char*> cases[] = {
      {std::nullopt, ""},
      {0, "0m"},
      {kMinute - 1, "0m"},
      {kMinute, "1m"},
      {42 * kMinute + 59 * 10'000'000ULL, "42m"},
      {kHour - 1, "59m"},
      {kHour, "1u 0m"},
      {kHour + 5 * kMinute, "1u 5m"},
      {kHour + kHour / 2, "1u 30m"},
      {10 * kHour, "10u 0m"},
      {18446744073709551615ULL, "512409557u 36m"},
  };
  for (const auto& [ticks, text] : cases) {
    MediaItem m;
    m.run_time_ticks = ticks;
    EXPECT_EQ(runtime_text(m), text);
  }
}

}  // namespace
}  // namespace quillet
