// Card shapes of the item lists, and the image address each shape asks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jellyfin/media_item.hpp"

namespace quillet {

enum class ImageStyle : uint8_t { Poster = 0, Square = 1, Thumb = 2, Wide = 3 };

// The card image address of a style.
std::string card_image_url(const MediaItem& item, ImageStyle style, std::string_view server_url);

}  // namespace quillet
