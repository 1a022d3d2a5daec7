// Image and stream addresses of media items, and the run-time text.
#pragma once

#include <string>
#include <string_view>

#include "jellyfin/media_item.hpp"

namespace quillet {

// server_url with every trailing "/" removed.
std::string server_base(std::string_view server_url);

std::string image_item_id(const MediaItem& item);
std::string poster_url(const MediaItem& item, std::string_view server_url);
std::string square_image_url(const MediaItem& item, std::string_view server_url);
std::string thumb_url(const MediaItem& item, std::string_view server_url);
std::string wide_image_url(const MediaItem& item, std::string_view server_url);
std::string backdrop_url(const MediaItem& item, std::string_view server_url);
std::string stream_url(const MediaItem& item, std::string_view server_url, std::string_view token);
// "1u 5m", "42m", or "" without a run time.
std::string runtime_text(const MediaItem& item);

}  // namespace quillet
