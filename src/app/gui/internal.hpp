// What the window loop calls of the fonts, the renderer and the image loader.
#pragma once

#include <imgui.h>

namespace quillet::gui::internal {

// Starts baking the default size and the sizes of the first screens on a
// thread of their own while the window and its GL context are made; no ImGui
// context may exist until fonts_take_atlas.
void fonts_begin();
// Stops that thread and returns the atlas of the default size, baked now if the
// thread did not get to it, for the ImGui context to use; null when DejaVu Sans
// is missing. Sizes not baked yet are baked when first used or in idle time.
ImFontAtlas* fonts_take_atlas();
// With the context made on that atlas: makes the default size the toolkit's
// default font. False when there is none.
bool build_fonts();
// Bakes one size not baked yet (GL context current, between frames); false when
// none is left.
bool bake_pending_font();
// Stops the baking thread and drops every font atlas and texture of its own
// (GL context still current; after the ImGui context is destroyed).
void fonts_stop();

// Where the colour emoji lie on one font texture.
struct EmojiCover {
  int width = 0;
  int height = 0;
  const unsigned char* corners = nullptr;  // (width+1) x (height+1) texel corners
  explicit operator bool() const { return corners != nullptr; }
  // True when a texture coordinate lies on one of the colour emoji.
  bool covers(ImVec2 uv) const;
};
// The emoji of a font texture; empty for any other texture.
EmojiCover emoji_cover(ImTextureID texture);

// Makes the frame's draw data premultiplied: vertices of alpha 0 become (0,0,0,0),
// colour emoji take only the alpha of their tint, and the first draw command
// switches blending to (GL_ONE, GL_ONE_MINUS_SRC_ALPHA).
void prepare_draw_data(ImDrawData* draw_data);

// Image loader hooks: start the workers (GL context current), per-frame
// bookkeeping around the app's update, and the end (before the context goes).
void images_start();
void images_begin_frame();
void images_end_frame();
void images_stop();

}  // namespace quillet::gui::internal
