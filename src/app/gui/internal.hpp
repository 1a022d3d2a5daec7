// What the window loop calls of the fonts, the renderer and the image loader.
#pragma once

#include <imgui.h>

namespace quillet::gui::internal {

// Bakes every font and the colour emoji into the atlas and premultiplies it.
// Needs an ImGui context; before the first frame. False when DejaVu Sans is missing.
bool build_fonts();
// True when a texture coordinate lies on one of the colour emoji of the atlas.
bool is_emoji_uv(ImVec2 uv);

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
