// Pure texts and sizes of the views.
#include "app/views/view_layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text.hpp"

namespace quillet::views {

namespace {

// Example: 1,800,000,000 ticks divide to 3 minutes.
constexpr uint64_t kTicksPerMinute = 600'000'000ULL;

// Comparisons with NaN are false, so NaN falls into the first branch with zero and negatives and
// gives 0.
float clamp_unit(double x) {
  if (!(x > 0.0)) return 0.0f;  // NaN too
  if (x > 1.0) return 1.0f;
  return static_cast<float>(x);
}

}  // namespace

std::string format_time(double seconds) {
  uint64_t s = 0;
  // 2^64 as a double: every value at or above it saturates.
  constexpr double kLimit = 18446744073709551616.0;
  // Converting a double at or above 2^64 to uint64_t is undefined, hence this test first. Negative
  // and NaN input fail both tests and keep s = 0.
  if (seconds >= kLimit) {
    s = std::numeric_limits<uint64_t>::max();
  } else if (seconds > 0.0) {
    s = static_cast<uint64_t>(seconds);
  }
  // Example: 3725.9 truncates to 3725, which gives h = 1, m = 2, sec = 5 and "1:02:05". 65 gives
  // "01:05".
  uint64_t h = s / 3600;
  uint64_t m = (s % 3600) / 60;
  uint64_t sec = s % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, sec);
  return fmt::format("{:02}:{:02}", m, sec);
}

std::string time_text(double position, double duration) {
  return fmt::format("{} / {}", format_time(position), format_time(duration));
}

float progress_fraction(double position, double duration) {
  // Tested first, because dividing by zero or NaN would give inf or NaN.
  if (!(duration > 0.0)) return 0.0f;
  return clamp_unit(position / duration);
}

float watched_fraction(float percentage) { return clamp_unit(percentage / 100.0); }

std::string shorten_text(std::string_view text, size_t max_bytes, size_t keep_bytes) {
  // Byte counts, not characters. A 30-byte card title keeps at most 22 bytes, cut back to a
  // character boundary, plus "...".
  if (text.size() <= max_bytes) return std::string(text);
  std::string out(text::utf8_prefix(text, keep_bytes));
  out += "...";
  return out;
}

std::string shorten_card_text(std::string_view text) { return shorten_text(text, 24, 22); }

std::string shorten_overview(std::string_view text) { return shorten_text(text, 140, 137); }

const char* card_icon(ItemKind kind) {
  switch (kind) {
    case ItemKind::Audio: return "🎵";
    case ItemKind::MusicArtist: return "🎤";
    case ItemKind::MusicAlbum: return "💿";
    case ItemKind::Photo:
    case ItemKind::PhotoAlbum: return "📷";
    case ItemKind::Series:
    case ItemKind::Episode: return "📺";
    // Every kind not listed above gets this icon.
    default: return "🎬";
  }
}

bool has_artwork(const MediaItem& item) {
  return item.has_primary_image || item.parent_primary_image_item_id.has_value() ||
         item.parent_backdrop_item_id.has_value();
}

std::optional<std::string> card_subtitle(const MediaItem& item) {
  if (item.album_artist) return shorten_card_text(*item.album_artist);
  if (item.production_year) return shorten_card_text(fmt::format("{}", *item.production_year));
  return std::nullopt;
}

float loading_dot_radius(float card_width, float image_height) {
  float r = 0.12f * std::min(card_width, image_height);
  // The negated test also turns NaN into 10. Example: width 100 and image height 150 give 0.12 ×
  // 100 = 12.
  if (!(r >= 10.0f)) return 10.0f;
  return std::min(r, 18.0f);
}

const char* hint_label(const MediaItem& item) {
  const ItemKind kind = item.item_type.kind();
  if (kind == ItemKind::Photo) return "🔍  Foto Bekijken (Enter / OK)";
  // Photo is tested first, so a photo flagged as a folder still gets the view label.
  if (item.is_folder || kind == ItemKind::PhotoAlbum || kind == ItemKind::MusicArtist)
    return "📂  Map Openen (Enter / OK)";
  return "▶  Afspelen (Enter / OK)";
}

std::optional<std::string> hero_context(const MediaItem& item) {
  if (item.series_name) return *item.series_name;
  if (item.album_artist) return *item.album_artist;
  return std::nullopt;
}

// The order is Year, Rating, RunTime, Type. Type is always added, so the list is never empty.
std::vector<Badge> hero_badges(const MediaItem& item, std::string_view runtime) {
  std::vector<Badge> badges;
  if (item.production_year)
    badges.push_back({BadgeKind::Year, fmt::format("{}", *item.production_year)});
  if (item.community_rating)
    badges.push_back({BadgeKind::Rating, fmt::format("★ {:.1f}", *item.community_rating)});
  if (!runtime.empty()) badges.push_back({BadgeKind::RunTime, std::string(runtime)});
  badges.push_back({BadgeKind::Type, item.item_type.text()});
  return badges;
}

float badge_width(float text_width) { return text_width + 16.0f; }

// Example: x = 0 and text 40 wide give a 56-wide badge, and the next badge starts at 62.
float next_badge_x(float x, float text_width) { return x + badge_width(text_width) + 6.0f; }

AlbumSummary album_summary(std::optional<std::string_view> folder_name,
                           std::span<const MediaItem> tracks) {
  AlbumSummary a;
  a.name = folder_name ? std::string(*folder_name) : std::string("Album");
  if (!tracks.empty()) {
    // Artist and year come from the first track only. An empty list leaves both empty and the
    // summary without a year.
    const MediaItem& first = tracks.front();
    if (first.album_artist) a.artist = *first.album_artist;
    if (first.production_year) a.year = fmt::format("{}", *first.production_year);
  }
  a.track_count = tracks.size();
  uint64_t ticks = 0;
  for (const MediaItem& t : tracks) {
    if (!t.run_time_ticks) continue;
    // Saturate rather than wrap on absurd run times.
    uint64_t add = *t.run_time_ticks;
    // If add would pass the room left below the maximum, ticks stays at the maximum instead of
    // wrapping to a small number.
    ticks = add > std::numeric_limits<uint64_t>::max() - ticks ? std::numeric_limits<uint64_t>::max()
                                                               : ticks + add;
  }
  // Integer division truncates: 1,799,999,999 ticks give 2 minutes.
  a.minutes = ticks / kTicksPerMinute;
  a.summary = fmt::format("{} nummers • {} min", a.track_count, a.minutes);
  // With a year, the summary reads like "2001 • 12 nummers • 48 min".
  if (!a.year.empty()) a.summary = fmt::format("{} • {}", a.year, a.summary);
  return a;
}

std::string track_number(const MediaItem& track, size_t index) {
  if (track.index_number) return fmt::format("{}", *track.index_number);
  // `index` counts from 0, so the first track without an index number shows 1.
  return fmt::format("{}", index + 1);
}

float player_bar_top_space(float available_height) {
  // A window shorter than 140 gives 0 space rather than a negative one.
  float space = available_height - 140.0f;
  return space > 0.0f ? space : 0.0f;
}

}  // namespace quillet::views
