// Colours of the views: opaque RGB, and RGBA with straight alpha that is
// premultiplied here, once, because the renderer blends premultiplied.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace quillet::gui {

// An opaque colour.
constexpr ImU32 rgb(uint8_t r, uint8_t g, uint8_t b) { return IM_COL32(r, g, b, 255); }

// One component times the alpha, rounded to the nearest step.
constexpr uint8_t premultiply(uint8_t c, uint8_t a) {
  return static_cast<uint8_t>((static_cast<unsigned>(c) * a + 127) / 255);
}

// A translucent tint given with straight alpha: (0, 164, 220, 70) lays 70/255 of
// that blue over what lies beneath. Packed premultiplied for the draw lists.
constexpr ImU32 rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return IM_COL32(premultiply(r, a), premultiply(g, a), premultiply(b, a), a);
}

// A colour whose components are already multiplied by its alpha: the renderer's
// own form, packed as given (the views give straight alpha through rgba).
constexpr ImU32 rgba_premul(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return IM_COL32(r, g, b, a); }

constexpr ImU32 kWhite = rgb(255, 255, 255);
constexpr ImU32 kTransparent = IM_COL32(0, 0, 0, 0);

// The same colour for ImGui's style and colour-stack calls (still premultiplied).
inline ImVec4 to_vec4(ImU32 colour) { return ImGui::ColorConvertU32ToFloat4(colour); }

}  // namespace quillet::gui
