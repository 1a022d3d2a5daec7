// Tables for the views' pure texts and sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/gui/widgets.hpp"
#include "app/layout.hpp"
#include "app/views/view_layout.hpp"
#include "app/views/views.hpp"

namespace quillet::views {
namespace {

// Checks the pure text and size helpers behind the views against tables of inputs and expected
// outputs. Each test loops a case table and streams the input into the failure message, then adds
// single checks for edge values. The NaN and infinity constants feed the clamping cases. item_of
// builds the minimal MediaItem that the card, hero and album checks start from. The grid test ties
// layout::grid_layout to layout::jump_scroll_offset, so the two must change together.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FormatTime, Clock) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Whole seconds are truncated, not rounded: 75.9 gives 75 s, which is 01:15, and 59.999 stays
  // 00:59. Hours appear only from 3600 on and are neither padded nor capped at two digits.
  // Negative values, negative infinity and NaN of either sign read as zero. The saturating cases
  // follow from 2^64 - 1 = 18446744073709551615 seconds: divided by 3600 that is 5124095576030431
  // hours, with 15 seconds left over.
  const Case cases[] = {
      {75.9, "01:15"},
      {3725, "1:02:05"},
      {0, "00:00"},
      {59.999, "00:59"},
      {3599, "59:59"},
      {3600, "1:00:00"},
      {360000, "100:00:00"},
      {-5, "00:00"},
      {-kInf, "00:00"},
      {kNaN, "00:00"},
      {-kNaN, "00:00"},
      // Saturates at 2^64 - 1 seconds.
      {kInf, "5124095576030431:00:15"},
      {1e300, "5124095576030431:00:15"},
      {18446744073709551616.0, "5124095576030431:00:15"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time(c.seconds), c.text) << c.seconds;
  // time_text formats position and duration separately and joins them with " / ", so a zero
  // duration still shows as 00:00.
  EXPECT_EQ(time_text(75.9, 3725), "01:15 / 1:02:05");
  EXPECT_EQ(time_text(12, 0), "00:12 / 00:00");
}

TEST(Fractions, ClampedAndDefined) {
  struct Case {
    double position, duration;
    float fraction;
  };
  // The fraction is position over duration, clamped to 0..1, so 30 / 120 gives 0.25. A zero,
  // negative, NaN or infinite duration gives 0, as does a NaN position. An infinite position over
  // a finite duration clamps to 1.
  const Case cases[] = {
      {30, 120, 0.25f}, {0, 0, 0},       {50, 0, 0},     {500, 100, 1},   {-3, 100, 0},
      {kNaN, 100, 0},   {10, kNaN, 0},   {10, -5, 0},    {kInf, 100, 1},  {10, kInf, 0},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(progress_fraction(c.position, c.duration), c.fraction)
        << c.position << " / " << c.duration;

  // watched_fraction takes a percentage: 50 maps to 0.5, values past 100 clamp to 1, and negative
  // or NaN values clamp to 0.
  EXPECT_FLOAT_EQ(watched_fraction(50), 0.5f);
  EXPECT_FLOAT_EQ(watched_fraction(250), 1.0f);
  EXPECT_FLOAT_EQ(watched_fraction(-10), 0.0f);
  EXPECT_FLOAT_EQ(watched_fraction(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(Shorten, CardTextsCutOnACharacterBoundary) {
  struct Case {
    std::string in, out;
  };
  const std::string b24(24, 'a');
  const std::string b25(25, 'b');
  // "é" is two bytes: 21 ASCII + é puts byte 22 inside the é.
  const std::string split = std::string(21, 'x') + "é" + "yyyy";
  // "🎬" is four bytes starting at byte 20.
  const std::string emoji = std::string(20, 'z') + "🎬" + "tail";
  // Card texts keep up to 24 bytes; longer ones are cut to 22 bytes plus "...", so 25 b's come
  // back as 25 bytes again. The cut backs off to the start of a multi-byte character. With 21 x's
  // the é fills bytes 22 and 23, so only the x's stay. With 20 x's the é ends at byte 22 and is
  // kept. The emoji fills bytes 21 to 24 and is dropped whole.
  const Case cases[] = {
      {"", ""},
      {"Up", "Up"},
      {b24, b24},
      {b25, std::string(22, 'b') + "..."},
      {split, std::string(21, 'x') + "..."},
      {std::string(20, 'x') + "é" + "yyyy", std::string(20, 'x') + "é" + "..."},
      {emoji, std::string(20, 'z') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_card_text(c.in), c.out) << c.in;

  // Overviews use a 140-byte limit: 141 bytes become 137 bytes plus "...", which is again 140.
  EXPECT_EQ(shorten_overview(std::string(140, 'o')), std::string(140, 'o'));
  EXPECT_EQ(shorten_overview(std::string(141, 'o')), std::string(137, 'o') + "...");
  // Three-byte characters: 45 x "€" = 135 bytes, byte 137 falls inside the 46th.
  std::string euros;
  for (int i = 0; i < 50; ++i) euros += "€";
  std::string cut;
  for (int i = 0; i < 45; ++i) cut += "€";
  // The result is 45 euros plus the dots, 138 bytes, because the partial 46th character is dropped
  // rather than split.
  EXPECT_EQ(shorten_overview(euros), cut + "...");
  // Line breaks stay; the rule counts bytes only.
  EXPECT_EQ(shorten_overview("een\ntwee"), "een\ntwee");
}

// Concatenates n copies of unit, to build inputs whose byte count and character count differ.
std::string repeat(const std::string& unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(Bounded, OutsideTextsCutOnACharacterBoundaryWithAnEllipsis) {
  struct Case {
    const char* name;
    std::string in;
    size_t max_chars;
    std::string out;
  };
  // max_chars counts characters, the ellipsis included: nine letters against a bound of 8 keep
  // seven plus "…". A byte that starts no valid sequence, or a truncated sequence, counts as one
  // character on its own. A bound of one leaves only the ellipsis, and a bound of zero leaves
  // nothing.
  const Case cases[] = {
      {"empty", "", 5, ""},
      {"short stays", "Testfilm", 8, "Testfilm"},
      {"one over", "Testfilms", 8, "Testfil…"},
      {"counts characters, not bytes", repeat("é", 8), 8, repeat("é", 8)},
      {"cut before a two-byte character", repeat("é", 9), 8, repeat("é", 7) + "…"},
      {"four-byte characters stay whole", repeat("🎬", 4) + "x", 4, repeat("🎬", 3) + "…"},
      {"a stray byte is a character", "ab\x80" "cd", 4, "ab\x80…"},
      {"so is a cut-off sequence", "\xE2\x82" "abc", 3, "\xE2\x82…"},
      {"a run of stray bytes is cut", std::string(5000, '\x80'), 3, "\x80\x80…"},
      {"a line break is a character", "een\ntwee", 5, "een\n…"},
      {"bound of one", "abc", 1, "…"},
      {"bound of zero", "abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::bounded_text(c.in, c.max_chars), c.out) << c.name;

  // The default bound: a megabyte word comes back as 1000 characters, idempotently,
  // small enough for one draw call of the toolkit's 16-bit indices (4 vertices a byte).
  const std::string word(1 << 20, 'W');
  // Without a bound argument kMaxDrawnChars applies: the cut keeps kMaxDrawnChars - 1 letters and
  // adds the ellipsis, so the result sits exactly at the bound.
  const std::string cut = gui::bounded_text(word);
  EXPECT_EQ(cut, std::string(gui::kMaxDrawnChars - 1, 'W') + "…");
  EXPECT_EQ(gui::bounded_text(cut), cut);
  const std::string wide = gui::bounded_text(repeat("€", 5000));
  EXPECT_EQ(wide, repeat("€", gui::kMaxDrawnChars - 1) + "…");
  // Three-byte characters give the most bytes per character, so this is the case closest to the
  // index limit.
  EXPECT_LT(wide.size() * 4, 65536u);
  // The texts of the views stay whole.
  EXPECT_EQ(gui::bounded_text("• Druk op een letter op je toetsenbord om te springen, Tab om te wisselen"),
            "• Druk op een letter op je toetsenbord om te springen, Tab om te wisselen");
}

// Builds a MediaItem with only an id and the given type string, so each check sets just the fields
// it is about.
MediaItem item_of(std::string type) {
  MediaItem m;
  m.id = "1";
  m.item_type = ItemType(std::move(type));
  return m;
}

TEST(Card, IconsArtworkAndSubtitle) {
  struct Case {
    const char* type;
    const char* icon;
  };
  // Type names match case-sensitively: "audio" and the empty string fall back to the Movie icon.
  // Photo and PhotoAlbum share an icon, as do Series and Episode.
  const Case icons[] = {
      {"Audio", "🎵"},  {"MusicArtist", "🎤"}, {"MusicAlbum", "💿"}, {"Photo", "📷"},
      {"PhotoAlbum", "📷"}, {"Series", "📺"}, {"Episode", "📺"},   {"Movie", "🎬"},
      {"audio", "🎬"},  {"", "🎬"},
  };
  for (const auto& c : icons) EXPECT_STREQ(card_icon(item_kind_of(c.type)), c.icon) << c.type;

  // Any one of the parent's primary image, the parent's backdrop or the item's own primary image
  // counts as artwork.
  MediaItem m = item_of("Episode");
  EXPECT_FALSE(has_artwork(m));
  m.parent_primary_image_item_id = "p";
  EXPECT_TRUE(has_artwork(m));
  m = item_of("Episode");
  m.parent_backdrop_item_id = "b";
  EXPECT_TRUE(has_artwork(m));
  m = item_of("Movie");
  m.has_primary_image = true;
  EXPECT_TRUE(has_artwork(m));

  // An album has no subtitle without a year or an artist. The artist wins over the year and is
  // shortened like card texts, to 22 bytes plus "...".
  MediaItem album = item_of("MusicAlbum");
  EXPECT_EQ(card_subtitle(album), std::nullopt);
  album.production_year = 1999;
  EXPECT_EQ(card_subtitle(album), "1999");
  album.album_artist = "Een Heel Lange Artiestennaam Hier";
  EXPECT_EQ(card_subtitle(album), "Een Heel Lange Artiest...");

  // In these cases the radius stays within 10 to 18: 16.8 for a 140-point square, and 10 for a
  // 30-point side and for a NaN width.
  EXPECT_FLOAT_EQ(loading_dot_radius(152, 228), 18.0f);
  EXPECT_FLOAT_EQ(loading_dot_radius(140, 140), 16.8f);
  EXPECT_FLOAT_EQ(loading_dot_radius(60, 30), 10.0f);
  EXPECT_FLOAT_EQ(loading_dot_radius(kNaN, 30), 10.0f);
}

TEST(Hero, HintsContextAndBadges) {
  struct Case {
    const char* type;
    bool folder;
    const char* hint;
  };
  // A Photo gets the view hint even when flagged as a folder. Folder, PhotoAlbum and MusicArtist
  // get the open hint, while MusicAlbum and Movie get the play hint.
  const Case hints[] = {
      {"Photo", false, "🔍  Foto Bekijken (Enter / OK)"},
      {"Photo", true, "🔍  Foto Bekijken (Enter / OK)"},
      {"Folder", true, "📂  Map Openen (Enter / OK)"},
      {"PhotoAlbum", false, "📂  Map Openen (Enter / OK)"},
      {"MusicArtist", false, "📂  Map Openen (Enter / OK)"},
      {"MusicAlbum", false, "▶  Afspelen (Enter / OK)"},
      {"Movie", false, "▶  Afspelen (Enter / OK)"},
  };
  for (const auto& c : hints) {
    MediaItem m = item_of(c.type);
    m.is_folder = c.folder;
    EXPECT_STREQ(hint_label(m), c.hint) << c.type << c.folder;
  }

  // The series name takes precedence over the album artist; with neither set, the hero has no
  // context line.
  MediaItem ep = item_of("Episode");
  EXPECT_EQ(hero_context(ep), std::nullopt);
  ep.album_artist = "Artiest";
  EXPECT_EQ(hero_context(ep), "Artiest");
  ep.series_name = "Serie";
  EXPECT_EQ(hero_context(ep), "Serie");

  MediaItem film = item_of("Movie");
  // Badges come in the order year, rating, run time, type. A missing year or rating and an empty
  // run-time string are left out, while the type badge is present in both cases.
  EXPECT_EQ(hero_badges(film, ""), (std::vector<Badge>{{BadgeKind::Type, "Movie"}}));
  film.production_year = 2010;
  film.community_rating = 6.8f;
  EXPECT_EQ(hero_badges(film, "2u 28m"), (std::vector<Badge>{{BadgeKind::Year, "2010"},
                                                             {BadgeKind::Rating, "★ 6.8"},
                                                             {BadgeKind::RunTime, "2u 28m"},
                                                             {BadgeKind::Type, "Movie"}}));
  // The rating shows one decimal: 10 keeps its ".0" and 7.25 shows as 7.2. Index 1 is the rating
  // because the year badge comes first.
  film.community_rating = 10.0f;
  EXPECT_EQ(hero_badges(film, "")[1].text, "★ 10.0");
  film.community_rating = 7.25f;
  EXPECT_EQ(hero_badges(film, "")[1].text, "★ 7.2");

  // A badge is 16 points wider than its text, and the next badge starts after it plus a 6-point
  // gap: 100 + 46 + 6 = 152.
  EXPECT_FLOAT_EQ(badge_width(30), 46);
  EXPECT_FLOAT_EQ(next_badge_x(100, 30), 152);
}

TEST(Album, SummaryAndNumbers) {
  // Run times are in ticks of 10,000,000 per second, so twelve tracks of 210 s make 2520 s, which
  // is 42 minutes.
  std::vector<MediaItem> tracks(12, item_of("Audio"));
  for (auto& t : tracks) t.run_time_ticks = 210ULL * 10'000'000ULL;
  tracks[0].album_artist = "Band";

  auto a = album_summary("Plaat", tracks);
  EXPECT_EQ(a.name, "Plaat");
  EXPECT_EQ(a.artist, "Band");
  EXPECT_EQ(a.year, "");
  EXPECT_EQ(a.track_count, 12u);
  EXPECT_EQ(a.minutes, 42u);
  EXPECT_EQ(a.summary, "12 nummers • 42 min");

  // A year set on the first track leads the summary.
  tracks[0].production_year = 1999;
  EXPECT_EQ(album_summary("Plaat", tracks).summary, "1999 • 12 nummers • 42 min");

  // Only the first track's artist and year count; missing run times add nothing.
  std::vector<MediaItem> loose(3, item_of("Audio"));
  loose[1].album_artist = "Later";
  loose[1].production_year = 2001;
  // 599,999,999 ticks are just under one minute, and minutes are truncated, so the total stays 0.
  loose[2].run_time_ticks = 599'999'999ULL;
  // Without a name the summary is called "Album".
  auto b = album_summary(std::nullopt, loose);
  EXPECT_EQ(b.name, "Album");
  EXPECT_EQ(b.artist, "");
  EXPECT_EQ(b.summary, "3 nummers • 0 min");

  EXPECT_EQ(album_summary(std::nullopt, {}).summary, "0 nummers • 0 min");

  // Huge run times saturate rather than wrap around.
  std::vector<MediaItem> huge(2, item_of("Audio"));
  for (auto& t : huge) t.run_time_ticks = std::numeric_limits<uint64_t>::max();
  // A minute is 600,000,000 ticks. Two maximal run times clamp to the largest uint64_t before
  // dividing, so the result equals the minutes of one maximal run time.
  EXPECT_EQ(album_summary("X", huge).minutes, std::numeric_limits<uint64_t>::max() / 600'000'000ULL);

  MediaItem t = item_of("Audio");
  // Without an index number the track shows its position plus one, so position 2 reads "3".
  EXPECT_EQ(track_number(t, 2), "3");
  t.index_number = 7;
  EXPECT_EQ(track_number(t, 2), "7");
}

TEST(PlayerBar, SitsFortyPointsAboveTheBottom) {
  // A 720-point window leaves 580 points above the bar. A window too small for the bar gives 0,
  // not a negative space.
  EXPECT_FLOAT_EQ(player_bar_top_space(720), 580);
  EXPECT_FLOAT_EQ(player_bar_top_space(100), 0);
}

TEST(BrowseScreen, GridOfTheWindowAndTheJumpAgree) {
  // At both sizes the content width is the window less 276 points: 1280 - 276 = 1004.
  EXPECT_FLOAT_EQ(browse_content_width(1280), 1004);
  EXPECT_FLOAT_EQ(browse_content_width(1920), 1644);

  struct Case {
    float window;
    ImageStyle style;
    bool bar;
    size_t columns;
    float card_width, image_height;
  };
  // Image height follows card width per style. Poster is 1.5 times the width (179 gives 268.5),
  // square equals it, thumb is 0.5625 times (321 gives 180.5625) and wide is 0.66 times (309 gives
  // 203.94). Below the grid's minimum width a single 200-point column remains.
  const Case cases[] = {
      {1280, ImageStyle::Poster, true, 5, 179, 268.5f},    // Films
      {1280, ImageStyle::Square, true, 5, 179, 179},       // Muziek
      {1280, ImageStyle::Thumb, false, 3, 321, 180.5625f},  // Live TV
      {1280, ImageStyle::Wide, true, 3, 309, 203.94f},     // Foto's
      {1920, ImageStyle::Poster, true, 9, 163, 244.5f},
      {400, ImageStyle::Poster, true, 1, 200, 300},         // narrower than the grid's minimum
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window << " style " << int(c.style));
    auto g = layout::grid_layout(browse_content_width(c.window), c.style, c.bar, 100);
    EXPECT_EQ(g.columns, c.columns);
    EXPECT_FLOAT_EQ(g.card_width, c.card_width);
    EXPECT_FLOAT_EQ(g.image_height, c.image_height);
    // The grid's clipper rows are row_pitch high: a jump to row r lands on its top.
    for (size_t row : {0u, 1u, 7u, 19u})
      EXPECT_FLOAT_EQ(layout::jump_scroll_offset(row, g.card_width, c.style), row * g.row_pitch);
  }
}

TEST(Sidebar, OneLabelPerSectionInTheEntriesOrder) {
  const char* const labels[] = {
      "🏠  Dashboard", "📡  Live TV", "🍿  Films",       "📺  Series",      "🎵  Muziek",
      "📷  Foto's",    "🎬  Muziek Video's", "▶\xEF\xB8\x8F  YouTube", "⭐  Favorieten",
  };
  ASSERT_EQ(kSectionCount, std::size(labels));
  // Each index is cast to SidebarSection, so the enum order and the label table must agree.
  for (size_t i = 0; i < kSectionCount; ++i)
    EXPECT_STREQ(section_label(static_cast<SidebarSection>(i)), labels[i]) << i;
  // An index past the last entry reads as the last section.
  EXPECT_EQ(section_info(kSectionCount + 3).section, SidebarSection::Favorites);
}

}  // namespace
}  // namespace quillet::views
