// Images by URL: downloads on a small pool of worker threads that shrinks when idle,
// decoded at the size they are drawn, textures made on the main thread, a bounded
// cache that drops textures not drawn recently.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quillet::gui {

enum class ImageState : uint8_t { Pending, Ready, Failed };

// Paints the image stretched into [min, max] with corner radius `rounding` when it
// is ready; paints nothing while it loads or after it failed, except the loading
// spinner at the centre while pending when `spinner` is set. Returns the state.
// The image is decoded at the size of [min, max] in pixels (never larger than stored).
ImageState paint_image(ImDrawList* draw_list, std::string_view url, ImVec2 min, ImVec2 max,
                       float rounding = 0.0f, bool spinner = false);

struct ImageCacheStats {
  size_t textures = 0;        // live GL textures
  size_t bytes = 0;           // their pixel bytes
  size_t entries = 0;         // known URLs (any state)
  size_t queued = 0;          // waiting for a worker
  size_t workers = 0;         // live worker threads
  size_t decode_bytes = 0;    // memory held by decodes in flight and pixels awaiting upload
};
ImageCacheStats image_cache_stats();

// Bounds of the texture cache (defaults 300 textures, 24 MiB). Textures drawn in
// the current or the previous frame are never dropped, so one screen more than
// the bound may stay alive.
void set_image_cache_limits(size_t max_textures, size_t max_bytes);

// Decoding apart from I/O and GL.

// The largest image accepted, in source pixels: a 4K backdrop or a large poster fits;
// anything above is refused from its header, before any pixel is decoded.
inline constexpr long long kMaxImagePixels = 4096ll * 4096ll;

enum class ImageFormat : uint8_t { Png, Jpeg };

struct ImageInfo {
  ImageFormat format = ImageFormat::Png;
  int width = 0;
  int height = 0;
  bool interlaced = false;  // an interlaced PNG is decoded whole before it is scaled
};
// Reads the format and dimensions from the header alone.
Result<ImageInfo> probe_image(std::span<const uint8_t> bytes);
// Whether the header's picture is within kMaxImagePixels; one past it is refused undecoded.
bool within_pixel_bound(const ImageInfo& info);

// The size an image is decoded to: `want` per axis (the drawn size in pixels),
// never more than the source; 0 asks for the source size. No side exceeds `max_side`
// (the proportions are kept when that bound applies).
struct ImageSize {
  int width = 0;
  int height = 0;
};
ImageSize decode_size(const ImageInfo& info, ImageSize want, int max_side = 8192);

// The most memory a decode of `info` to `target` holds at once, output included.
size_t decode_cost(const ImageInfo& info, ImageSize target);

// PNG or JPEG bytes to premultiplied RGBA at decode_size(info, want, max_side):
// JPEG through the scaled decoder, PNG row by row, scaled by area averaging and
// premultiplied in the same pass. Refuses images over kMaxImagePixels.
struct DecodedImage {
  int width = 0;
  int height = 0;
  int source_width = 0;
  int source_height = 0;
  std::vector<uint8_t> rgba;  // premultiplied, row-major, 4 bytes per pixel
};
Result<DecodedImage> decode_image(std::span<const uint8_t> bytes, ImageSize want = {}, int max_side = 8192);
// The same for bytes whose header was read already (`info`, from probe_image, its
// pixels within the bound) to a size from decode_size.
Result<DecodedImage> decode_image(std::span<const uint8_t> bytes, const ImageInfo& info, ImageSize target);

}  // namespace quillet::gui
