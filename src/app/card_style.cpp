// The image address of each card shape.
#include "app/card_style.hpp"

#include "jellyfin/urls.hpp"

namespace quillet {

// Each of the four styles has its own address builder; the server address is passed through
// unchanged.
std::string card_image_url(const MediaItem& item, ImageStyle style, std::string_view server_url) {
  switch (style) {
    case ImageStyle::Poster: return poster_url(item, server_url);
    case ImageStyle::Square: return square_image_url(item, server_url);
    case ImageStyle::Thumb: return thumb_url(item, server_url);
    case ImageStyle::Wide: return wide_image_url(item, server_url);
  }
  // Reached only for a value outside the four enumerators, such as 7 cast from uint8_t; that card
  // falls back to the poster address.
  return poster_url(item, server_url);
}

}  // namespace quillet
