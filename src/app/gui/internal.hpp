// What the window loop calls of the fonts, the renderer and the image loader.
#pragma once

#include <imgui.h>

namespace quillet::gui::internal {

// Starts baking the default size and the sizes of the first screens on a
// thread of their own while the window and its GL context are made; no ImGui
// context may exist until fonts_take_atlas. Does nothing when begun already
// and not stopped since (the window's preparation starts it early).
void fonts_begin();
// Stops that thread and returns the atlas of the default size, baked now if the
// thread did not get to it, for the ImGui context to use; null when DejaVu Sans
// is missing. Sizes not baked yet are baked when first used.
ImFontAtlas* fonts_take_atlas();
// With the context made on that atlas: makes the default size the toolkit's
// default font. False when there is none.
bool build_fonts();
// In idle time (GL context current, between frames): uploads one size of the
// start-up's, baking it first if the thread stopped before it; once none is
// left, drops what the bakes read. False when none was left.
bool settle_fonts();
// Stops the baking thread and drops every font atlas and texture of its own
// (GL context still current; after the ImGui context is destroyed).
void fonts_stop();

// With the renderer backend started: puts the default size's atlas on a texture
// of ours in place of the backend's.
void upload_default_font();

// Where one colour emoji lies: on its size's glyph texture and on its own texture.
struct EmojiPlace {
  ImVec2 atlas_min, atlas_max;
  ImVec2 own_min, own_max;
};
// The colour emoji of one glyph texture, drawn from a texture of their own.
struct EmojiSheet {
  ImTextureID texture = nullptr;  // the emoji's texture (premultiplied colour)
  const EmojiPlace* places = nullptr;
  size_t count = 0;
  ImVec4 bounds{0, 0, 0, 0};  // around every place on the glyph texture
  explicit operator bool() const { return texture != nullptr; }
  // The place a glyph-texture coordinate lies strictly inside of, or -1 (the
  // emoji touch each other: only a point inside a quad, never a corner, tells).
  int find(ImVec2 uv) const;
  // The point of the emoji's texture for a glyph-texture coordinate of `place`.
  ImVec2 map(int place, ImVec2 uv) const;
};
// The emoji of a glyph texture; empty for any other texture.
EmojiSheet emoji_sheet(ImTextureID texture);

// A new GL texture of `pixels` (rows packed), linear filtering, left bound.
unsigned make_texture(int internal_format, unsigned format, int width, int height, const void* pixels);

// The driver's shader compiler sets itself up at the first compile (most of the
// toolkit's first frame on a software renderer). A throwaway compile does it
// before the font thread is stopped, which bakes on meanwhile; where the warm-up
// beside the window made the set-up, it only waits for that. GL context current.
void warm_shader_compiler();
// The vertex shader of the throwaway compiles, beside the window and in it.
inline constexpr const char* kThrowawayShader = "#version 330\nvoid main() { gl_Position = vec4(0.0); }\n";

// Beside the window's making, once the GL driver is loaded (on a thread of its
// own): makes the compiler's set-up on a context of no window, which lives until
// release_compiler_warmup or a few seconds. Does nothing where that cannot be made.
void warm_compiler_beside_window();
// Once the window has compiled and shown its first frame: the set-up is its own.
void release_compiler_warmup();

// Makes the frame's draw data premultiplied: vertices of alpha 0 become (0,0,0,0),
// colour emoji are drawn from their own texture with only the alpha of their
// tint, and the first draw command
// switches blending to (GL_ONE, GL_ONE_MINUS_SRC_ALPHA). Runs of triangles that
// draw only the atlas's white texel switch to a program without the texture.
void prepare_draw_data(ImDrawData* draw_data);

// Records an opaque panel background for the frame's clear to fill instead of
// a drawn rectangle (a software renderer clears far faster than it shades);
// false, and nothing recorded, unless the colour is opaque and the rectangle
// lies on whole framebuffer pixels. Panels so filled must not overlap.
bool fill_by_clear(ImVec2 min, ImVec2 max, ImU32 colour);
// Clears the framebuffer (`height` pixels high) to black, then each recorded
// panel to its colour, and forgets the records.
void clear_frame(int height);

// Deletes the program of the white-texel runs (GL context still current, the
// backend about to stop); the next window's renderer makes its own.
void drop_solid_program();

// Whether opaque panels are filled by the clear and white-texel runs drawn
// without the texture (on by default); the tests compare both ways' pixels.
void set_draw_shortcuts(bool on);

// Image loader hooks: start the workers (GL context current), per-frame
// bookkeeping around the app's update, and the end (before the context goes).
void images_start();
void images_begin_frame();
void images_end_frame();
void images_stop();

}  // namespace quillet::gui::internal
