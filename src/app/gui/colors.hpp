// Colours of the views: opaque RGB and premultiplied RGBA, packed for the draw lists as given.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace quillet::gui {

// An opaque colour.
constexpr ImU32 rgb(uint8_t r, uint8_t g, uint8_t b) { return IM_COL32(r, g, b, 255); }

// A colour whose components are already multiplied by its alpha; used unchanged,
// so (255, 255, 255, 12) brightens what lies beneath almost like added light.
constexpr ImU32 rgba_premul(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return IM_COL32(r, g, b, a); }

constexpr ImU32 kWhite = rgb(255, 255, 255);
constexpr ImU32 kTransparent = IM_COL32(0, 0, 0, 0);

// The same colour for ImGui's style and colour-stack calls (still premultiplied).
inline ImVec4 to_vec4(ImU32 colour) { return ImGui::ColorConvertU32ToFloat4(colour); }

}  // namespace quillet::gui
