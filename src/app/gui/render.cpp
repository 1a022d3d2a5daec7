// Premultiplied rendering of ImGui's draw data.
#include <SDL_opengl.h>
#include <imgui.h>

#include "app/gui/internal.hpp"

namespace quillet::gui::internal {

namespace {

// Runs inside the OpenGL3 backend, after it set its own straight-alpha blending.
void premultiplied_blending(const ImDrawList*, const ImDrawCmd*) {
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

void prepare_draw_data(ImDrawData* draw_data) {
  if (draw_data == nullptr || draw_data->CmdListsCount == 0) return;
  for (int l = 0; l < draw_data->CmdListsCount; ++l) {
    ImDrawList* list = draw_data->CmdLists[l];
    // Colour emoji: the texture carries the colour, the tint only its alpha.
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;
      EmojiCover cover = emoji_cover(cmd.TextureId);
      if (!cover) continue;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        ImDrawVert& v = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
        if (cover.covers(v.uv)) {
          ImU32 a = v.col >> IM_COL32_A_SHIFT;
          v.col = a * 0x01010101u;
        }
      }
    }
    // The anti-aliasing fringe keeps the colour at alpha 0, which would add light.
    for (ImDrawVert& v : list->VtxBuffer)
      if ((v.col & IM_COL32_A_MASK) == 0) v.col = 0;
  }
  ImDrawCmd switch_blend;
  switch_blend.UserCallback = &premultiplied_blending;
  ImDrawList* first = draw_data->CmdLists[0];
  switch_blend.ClipRect = first->CmdBuffer.empty() ? ImVec4(0, 0, 0, 0) : first->CmdBuffer[0].ClipRect;
  first->CmdBuffer.push_front(switch_blend);
}

}  // namespace quillet::gui::internal
