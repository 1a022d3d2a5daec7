// Pure texts and sizes of the views: clock, shortened texts, card and hero texts, badges, album summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/layout.hpp"
#include "jellyfin/media_item.hpp"

namespace quillet::views {

// Panel geometry of the browsing screen (the frame sets the panels up).
using layout::browse_content_width;
using layout::kCentralMarginX;
using layout::kSidebarWidth;

// A sidebar entry and the space below it.
inline constexpr float kSidebarEntryHeight = 42.0f;
inline constexpr float kSidebarEntryGap = 6.0f;
// Top of sidebar entry `index` below the first entry's top.
inline constexpr float sidebar_entry_offset(size_t index) {
  return static_cast<float>(index) * (kSidebarEntryHeight + kSidebarEntryGap);
}

// "mm:ss", or "h:mm:ss" from one hour on. Negative and NaN count as 0; values
// past the largest 64-bit count saturate there.
std::string format_time(double seconds);
// "{} / {}" of both clocks.
std::string time_text(double position, double duration);

// clamp(position / duration, 0, 1) when duration is above 0, else 0 (NaN gives 0).
float progress_fraction(double position, double duration);
// clamp(percentage / 100, 0, 1); NaN gives 0.
float watched_fraction(float percentage);

// The text when it has at most `max_bytes` bytes; else its first `keep_bytes`
// bytes, cut back to a character boundary, followed by "...".
std::string shorten_text(std::string_view text, size_t max_bytes, size_t keep_bytes);
// Card title and subtitle rule: over 24 bytes, the first 22 and "...".
std::string shorten_card_text(std::string_view text);
// Hero overview rule: over 140 bytes, the first 137 and "...".
std::string shorten_overview(std::string_view text);

// The emoji of a card without artwork, by item type.
const char* card_icon(ItemKind kind);
// Whether a card loads an image: its own primary image or a parent's.
bool has_artwork(const MediaItem& item);
// Album artist, else the year, shortened; nothing when neither is there.
std::optional<std::string> card_subtitle(const MediaItem& item);
// Radius of the loading dots' circle: clamp(0.12 x min(width, image height), 10, 18).
float loading_dot_radius(float card_width, float image_height);

// What Enter / OK does with the item.
const char* hint_label(const MediaItem& item);
// Series name, else album artist, else nothing.
std::optional<std::string> hero_context(const MediaItem& item);

enum class BadgeKind : uint8_t { Year, Rating, RunTime, Type };
struct Badge {
  BadgeKind kind;
  std::string text;
  bool operator==(const Badge&) const = default;
};
// The hero's badges in order; `runtime` is the item's run-time text.
std::vector<Badge> hero_badges(const MediaItem& item, std::string_view runtime);
// A badge is its text's width plus 8 points on each side.
float badge_width(float text_width);
// Left edge of the next badge: 6 points after this one.
float next_badge_x(float x, float text_width);

struct AlbumSummary {
  std::string name;
  std::string artist;
  std::string year;
  size_t track_count = 0;
  uint64_t minutes = 0;
  std::string summary;
};
// The album header's texts from the folder's name (if a folder is open) and its tracks.
AlbumSummary album_summary(std::optional<std::string_view> folder_name,
                           std::span<const MediaItem> tracks);
// A track's number: its index number, else its place (from 1).
std::string track_number(const MediaItem& track, size_t index);

// Vertical space above the player bar, so that it sits 40 points above the bottom.
float player_bar_top_space(float available_height);

}  // namespace quillet::views
