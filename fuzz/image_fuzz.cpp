// Fuzz target: image bytes from a hostile server, decoded to a drawn size taken from
// the first bytes; the result must have exactly the size it claims.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/gui/images.hpp"

using namespace quillet::gui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const ImageSize want{data[0] | (data[1] & 0x03) << 8, data[2] | (data[3] & 0x03) << 8};
  std::span<const uint8_t> bytes(data + 4, size - 4);
  auto info = probe_image(bytes);
  auto img = decode_image(bytes, want, 1024);
  if (!img) return 0;
  if (!info || img->width <= 0 || img->height <= 0 || img->width > 1024 || img->height > 1024) std::abort();
  if (img->rgba.size() != static_cast<size_t>(img->width) * img->height * 4) std::abort();
  if (img->source_width != info->width || img->source_height != info->height) std::abort();
  // Premultiplied: no colour above its alpha.
  for (size_t i = 0; i < img->rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (img->rgba[i + c] > img->rgba[i + 3] + 1) std::abort();
  return 0;
}
