// Images by URL: downloads on a small pool of worker threads, textures made on the
// main thread, a bounded cache that drops textures not drawn recently.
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

// Polls the image at `url` (http or https, PNG or JPEG), asking for it when it is
// not known yet. An empty or unusable URL is Failed. Main thread only.
ImageState image_state(std::string_view url);

// Paints the image stretched into [min, max] with corner radius `rounding` when it
// is ready; paints nothing while it loads or after it failed, except the loading
// spinner at the centre while pending when `spinner` is set. Returns the state.
ImageState paint_image(ImDrawList* draw_list, std::string_view url, ImVec2 min, ImVec2 max,
                       float rounding = 0.0f, bool spinner = false);

struct ImageCacheStats {
  size_t textures = 0;  // live GL textures
  size_t bytes = 0;     // their pixel bytes
  size_t entries = 0;   // known URLs (any state)
  size_t queued = 0;    // waiting for a worker
};
ImageCacheStats image_cache_stats();

// Bounds of the texture cache (defaults 300 textures, 256 MiB). Textures drawn in
// the current or the previous frame are never dropped, so one screen more than
// the bound may stay alive.
void set_image_cache_limits(size_t max_textures, size_t max_bytes);

// Decoding apart from I/O and GL: PNG or JPEG bytes to premultiplied RGBA, scaled
// down so that no side exceeds `max_side`.
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // premultiplied, row-major, 4 bytes per pixel
};
Result<DecodedImage> decode_image(std::span<const uint8_t> bytes, int max_side = 8192);

}  // namespace quillet::gui
