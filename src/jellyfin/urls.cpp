// Image and stream addresses of media items, and the run-time text.
#include "jellyfin/urls.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace quillet {
namespace {

// The item comes from image_item_id, so an item without its own image borrows the parent's.
std::string primary_image(const MediaItem& item, std::string_view server_url,
                          std::string_view query) {
  return fmt::format("{}/Items/{}/Images/Primary?{}", server_base(server_url),
                     image_item_id(item), query);
}

}  // namespace

std::string server_base(std::string_view server_url) {
  size_t end = server_url.find_last_not_of('/');
  return std::string(end == std::string_view::npos ? std::string_view() : server_url.substr(0, end + 1));
}

std::string image_item_id(const MediaItem& item) {
  // If no parent id is known, the item's own id is used even without a primary image.
  if (item.has_primary_image) return item.id;
  if (item.parent_primary_image_item_id) return *item.parent_primary_image_item_id;
  if (item.parent_backdrop_item_id) return *item.parent_backdrop_item_id;
  return item.id;
}

std::string poster_url(const MediaItem& item, std::string_view server_url) {
  return primary_image(item, server_url, "fillWidth=320&fillHeight=480&quality=85");
}

std::string square_image_url(const MediaItem& item, std::string_view server_url) {
  return primary_image(item, server_url, "fillWidth=300&fillHeight=300&quality=85");
}

std::string thumb_url(const MediaItem& item, std::string_view server_url) {
  return primary_image(item, server_url, "fillWidth=480&fillHeight=270&quality=85");
}

std::string wide_image_url(const MediaItem& item, std::string_view server_url) {
  return primary_image(item, server_url, "fillWidth=1280&quality=90");
}

// This does not use image_item_id. The item's own backdrop comes first. With no parent backdrop,
// the item's own primary image at 1280 wide is used; otherwise the parent's first backdrop.
std::string backdrop_url(const MediaItem& item, std::string_view server_url) {
  std::string base = server_base(server_url);
  if (item.has_backdrop) {
    return fmt::format("{}/Items/{}/Images/Backdrop/0?maxWidth=1920&quality=85", base, item.id);
  }
  if (!item.parent_backdrop_item_id) {
    return fmt::format("{}/Items/{}/Images/Primary?maxWidth=1280&quality=85", base, item.id);
  }
  return fmt::format("{}/Items/{}/Images/Backdrop/0?maxWidth=1920&quality=85", base,
                     *item.parent_backdrop_item_id);
}

std::string stream_url(const MediaItem& item, std::string_view server_url, std::string_view token) {
  const ItemKind kind = item.item_type.kind();
  // Audio and MusicAlbum stream under "/Audio/"; every other kind streams under "/Videos/".
  const char* form = kind == ItemKind::Audio || kind == ItemKind::MusicAlbum ? "Audio" : "Videos";
  // The token travels as api_key in the query, which shown_url removes from error texts.
  return fmt::format("{}/{}/{}/stream?static=true&api_key={}", server_base(server_url), form,
                     item.id, token);
}

std::string runtime_text(const MediaItem& item) {
  if (!item.run_time_ticks) return {};
  uint64_t ticks = *item.run_time_ticks;
  // The constants mean 10,000,000 ticks per second. For example, 39,000,000,000 ticks gives 1 hour
  // and 5 minutes, "1u 5m". Seconds are dropped, so 30 seconds shows as "0m".
  uint64_t hours = ticks / 36'000'000'000ULL;
  uint64_t minutes = (ticks / 600'000'000ULL) % 60;
  if (hours > 0) return fmt::format("{}u {}m", hours, minutes);
  return fmt::format("{}m", minutes);
}

}  // namespace quillet
