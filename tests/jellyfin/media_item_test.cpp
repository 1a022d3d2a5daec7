// Item parsing, index letters and the order of items.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jellyfin/media_item.hpp"

namespace quillet {
namespace {

using nlohmann::json;

MediaItem parse(const char* text) { return parse_item(json::parse(text)); }

TEST(ParseItem, OnlyAnIdGivesTheDefaults) {
  MediaItem expected;
  expected.id = "a";
  EXPECT_EQ(parse(R"({"Id":"a"})"), expected);
  EXPECT_EQ(expected.name, "Onbekend");
  EXPECT_EQ(expected.item_type.text(), "Video");
  EXPECT_EQ(expected.item_type.kind(), ItemKind::Video);
}

TEST(ParseItem, EveryField) {
  MediaItem m = parse(R"({"Id":"e1","Name":"Aflevering","SortName":"afl","Type":"Episode",
    "SeriesName":"Polder","AlbumArtist":"Band","Genres":["Drama",3,"Komedie"],"IndexNumber":4,
    "ProductionYear":2001,"Overview":"Tekst","CommunityRating":7.25,"RunTimeTicks":72000000000,
    "UserData":{"PlayedPercentage":12.5},"IsFolder":true,"ImageTags":{"Primary":"t"},
    "BackdropImageTags":[null],"ParentPrimaryImageItemId":"pp","ParentBackdropItemId":"pb"})");
  EXPECT_EQ(m.id, "e1");
  EXPECT_EQ(m.name, "Aflevering");
  EXPECT_EQ(m.sort_name, "afl");
  EXPECT_EQ(m.item_type.text(), "Episode");
  EXPECT_EQ(m.item_type.kind(), ItemKind::Episode);
  EXPECT_EQ(m.series_name, "Polder");
  EXPECT_EQ(m.album_artist, "Band");
  EXPECT_EQ(m.genres, "Drama, Komedie");
  EXPECT_EQ(m.index_number, 4);
  EXPECT_EQ(m.production_year, 2001);
  EXPECT_EQ(m.overview, "Tekst");
  EXPECT_EQ(m.community_rating, 7.25f);
  EXPECT_EQ(m.run_time_ticks, 72000000000ULL);
  EXPECT_EQ(m.played_percentage, 12.5f);
  EXPECT_TRUE(m.is_folder);
  EXPECT_TRUE(m.has_primary_image);
  EXPECT_TRUE(m.has_backdrop);
  EXPECT_EQ(m.parent_primary_image_item_id, "pp");
  EXPECT_EQ(m.parent_backdrop_item_id, "pb");
}

TEST(ParseItem, AcceptanceRules) {
  struct Case {
    const char* entry;
    std::function<bool(const MediaItem&)> check;
  };
  const Case cases[] = {
      {R"({"IndexNumber":-1})", [](auto& m) { return !m.index_number; }},
      {R"({"IndexNumber":3.0})", [](auto& m) { return !m.index_number; }},
      {R"({"IndexNumber":3e0})", [](auto& m) { return !m.index_number; }},
      {R"({"IndexNumber":"3"})", [](auto& m) { return !m.index_number; }},
      {R"({"IndexNumber":4294967295})", [](auto& m) { return m.index_number == -1; }},
      {R"({"ProductionYear":4294969297})", [](auto& m) { return m.production_year == 2001; }},
      {R"({"ProductionYear":2001.0})", [](auto& m) { return !m.production_year; }},
      {R"({"RunTimeTicks":18446744073709551615})",
       [](auto& m) { return m.run_time_ticks == 18446744073709551615ULL; }},
      {R"({"RunTimeTicks":18446744073709551616})", [](auto& m) { return !m.run_time_ticks; }},
      {R"({"RunTimeTicks":-5})", [](auto& m) { return !m.run_time_ticks; }},
      {R"({"CommunityRating":8})", [](auto& m) { return m.community_rating == 8.0f; }},
      {R"({"CommunityRating":"8"})", [](auto& m) { return !m.community_rating; }},
      {R"({"CommunityRating":0.1})",
       [](auto& m) { return m.community_rating == static_cast<float>(0.1); }},
      {R"({"UserData":{"PlayedPercentage":100}})", [](auto& m) { return m.played_percentage == 100.0f; }},
      {R"({"UserData":5})", [](auto& m) { return !m.played_percentage; }},
      {R"({"PlayedPercentage":5})", [](auto& m) { return !m.played_percentage; }},
      {R"({"IsFolder":1})", [](auto& m) { return !m.is_folder; }},
      {R"({"IsFolder":false})", [](auto& m) { return !m.is_folder; }},
      {R"({"ImageTags":{"Primary":5}})", [](auto& m) { return !m.has_primary_image; }},
      {R"({"ImageTags":{"Primary":""}})", [](auto& m) { return m.has_primary_image; }},
      {R"({"ImageTags":["Primary"]})", [](auto& m) { return !m.has_primary_image; }},
      {R"({"BackdropImageTags":[]})", [](auto& m) { return !m.has_backdrop; }},
      {R"({"BackdropImageTags":{"a":1}})", [](auto& m) { return !m.has_backdrop; }},
      {R"({"AlbumArtist":"","Artist":"X"})", [](auto& m) { return m.album_artist == ""; }},
      {R"({"AlbumArtist":5,"Artist":"X"})", [](auto& m) { return m.album_artist == "X"; }},
      {R"({"Genres":[],"Genre":"Jazz"})", [](auto& m) { return m.genres == "Jazz"; }},
      {R"({"Genres":[1,null],"Genre":"Jazz"})", [](auto& m) { return m.genres == "Jazz"; }},
      {R"({"Genres":"Rock","Genre":5})", [](auto& m) { return !m.genres; }},
      {R"({"Genres":[""]})", [](auto& m) { return m.genres == ""; }},
      {R"({"Name":"","SortName":null})", [](auto& m) { return m.name == "" && !m.sort_name; }},
      {R"({"Name":7,"Type":null})", [](auto& m) { return m.name == "Onbekend" && m.item_type == ItemType(); }},
      {R"({"AlbumId":"al","SeriesId":"s"})",
       [](auto& m) { return m.parent_primary_image_item_id == "al" && m.parent_backdrop_item_id == "s"; }},
      {R"({"SeriesId":"s"})",
       [](auto& m) { return m.parent_primary_image_item_id == "s" && m.parent_backdrop_item_id == "s"; }},
      {R"({"ParentPrimaryImageItemId":"","AlbumId":"al"})",
       [](auto& m) { return m.parent_primary_image_item_id == ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_TRUE(c.check(parse(c.entry)));
  }
}

TEST(ParseItems, ListsAndDroppedEntries) {
  auto items = parse_items(json::parse(
      R"({"Items":[{"Id":"a"},{"Name":"geen id"},{"Id":""},{"Id":5},7,null,{"Id":"b"}]})"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "a");
  EXPECT_EQ(items[1].id, "b");
  EXPECT_TRUE(parse_items(json::parse(R"({"Items":{"Id":"a"}})")).empty());
  EXPECT_TRUE(parse_items(json::parse(R"([{"Id":"a"}])")).empty());
  EXPECT_TRUE(parse_items(json::parse(R"({"items":[{"Id":"a"}]})")).empty());
  EXPECT_TRUE(parse_items(json()).empty());
}

MediaItem named(const char* name, std::optional<std::string> sort = std::nullopt) {
  MediaItem m;
  m.id = name;
  m.name = name;
  m.sort_name = std::move(sort);
  return m;
}

TEST(IndexLetter, Table) {
  struct Case {
    MediaItem item;
    char letter;
  };
  const Case cases[] = {
      {named("  (The) Wall"), 'T'},
      {named("\xC3\x89" "cole"), 'C'},
      {named("zomer"), 'Z'},
      {named("12345"), '#'},
      {named("!?...", std::nullopt), '#'},
      {named(""), '#'},
      {named("Alfa", std::string("")), '#'},
      {named("Alfa", std::string("beta")), 'B'},
      {named("-- 3 Musketiers"), '#'},
      {named("\xC3\xA9\xC3\xA9"), '#'},
      {named("\xD0\x9C\xD0\xB8\xD1\x80 x"), 'X'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.name);
    EXPECT_EQ(index_letter(c.item), c.letter);
  }
}

std::vector<std::string> sorted_names(std::vector<MediaItem> items) {
  sort_items(items);
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST(SortItems, SystemOrder) {
  // "#" first; within a letter by lower-cased key without leading punctuation;
  // an accented first letter sorts after the ASCII names of its letter.
  auto order = sorted_names({named("Zee"), named("\xC3\x89" "clair"), named("Cello"),
                             named("2 Broers"), named("10 Jaar"), named("(Het) Dak"),
                             named("alfa"), named("Citroen"), named("Beta", std::string("Aap"))});
  EXPECT_EQ(order, (std::vector<std::string>{"10 Jaar", "2 Broers", "Beta", "alfa", "Cello",
                                             "Citroen", "\xC3\x89" "clair", "(Het) Dak", "Zee"}));
}

TEST(SortItems, StableForEqualKeys) {
  auto a = named("Film");
  a.id = "first";
  auto b = named("FILM");
  b.id = "second";
  auto c = named("film");
  c.id = "third";
  EXPECT_EQ(compare_items(a, b), 0);
  EXPECT_EQ(compare_names(b, c), 0);
  EXPECT_EQ(sorted_names({a, b, c}), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(sorted_names({c, a, b}), (std::vector<std::string>{"third", "first", "second"}));
}

TEST(CompareItems, Table) {
  struct Case {
    MediaItem a, b;
    int sign;
  };
  const Case cases[] = {
      {named("9"), named("A"), -1},
      {named("Ab"), named("Abc"), -1},
      {named("b"), named("A"), 1},
      {named("...alfa"), named("alfa"), 0},
      {named("alfa..."), named("alfa"), 1},
      // Full lower-case mapping: "İ" becomes "i" plus a combining dot.
      {named("\xC4\xB0x"), named("ix"), 1},
      {named("Straße"), named("STRASSE"), 1},
      {named("", std::string("")), named("!"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.name + " / " + c.b.name);
    int r = compare_items(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    int back = compare_items(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
}

TEST(ParseItem, TypeWordsBecomeKindsExactlyAndKeepTheirText) {
  struct Case {
    const char* word;
    ItemKind kind;
  };
  const Case cases[] = {
      {"Audio", ItemKind::Audio},           {"MusicAlbum", ItemKind::MusicAlbum},
      {"MusicArtist", ItemKind::MusicArtist}, {"MusicVideo", ItemKind::MusicVideo},
      {"Photo", ItemKind::Photo},           {"PhotoAlbum", ItemKind::PhotoAlbum},
      {"Series", ItemKind::Series},         {"Episode", ItemKind::Episode},
      {"TvChannel", ItemKind::TvChannel},   {"Video", ItemKind::Video},
      {"Movie", ItemKind::Other},           {"audio", ItemKind::Other},
      {"Audio ", ItemKind::Other},          {"", ItemKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    MediaItem m = parse_item(json{{"Id", "x"}, {"Type", c.word}});
    EXPECT_EQ(m.item_type.kind(), c.kind);
    EXPECT_EQ(m.item_type.text(), c.word);  // the hero's badge shows it unchanged
  }
}

}  // namespace
}  // namespace quillet
