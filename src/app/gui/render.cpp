// Premultiplied rendering of ImGui's draw data, and the textures it draws from.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "app/gui/internal.hpp"

namespace quillet::gui::internal {

namespace {

// Runs inside the OpenGL3 backend, after it set its own straight-alpha blending.
void premultiplied_blending(const ImDrawList*, const ImDrawCmd*) {
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Colour emoji: the triangles of their quads are drawn from the emoji texture
// of their size, in commands of their own at their place in the list, and
// their tint gives only its alpha (the texture carries the colour).
void move_emoji(ImDrawList* list, std::vector<uint8_t>& moved) {
  ImVector<ImDrawCmd> out;
  bool split = false;
  moved.clear();
  for (const ImDrawCmd& cmd : list->CmdBuffer) {
    EmojiSheet sheet = cmd.UserCallback == nullptr ? emoji_sheet(cmd.TextureId) : EmojiSheet{};
    if (!sheet) {
      out.push_back(cmd);
      continue;
    }
    if (moved.empty()) moved.assign(static_cast<size_t>(list->VtxBuffer.Size), 0);
    unsigned run_start = 0;
    bool run_emoji = false;
    auto close_run = [&](unsigned end) {
      if (end == run_start) return;
      ImDrawCmd part = cmd;
      part.IdxOffset = cmd.IdxOffset + run_start;
      part.ElemCount = end - run_start;
      if (run_emoji) part.TextureId = sheet.texture;
      out.push_back(part);
      run_start = end;
    };
    for (unsigned t = 0; t + 3 <= cmd.ElemCount; t += 3) {
      const ImDrawIdx* tri = &list->IdxBuffer[static_cast<int>(cmd.IdxOffset + t)];
      ImDrawVert* v[3];
      for (int k = 0; k < 3; ++k) v[k] = &list->VtxBuffer[static_cast<int>(cmd.VtxOffset + tri[k])];
      // `moved` holds the place + 1 of a vertex already moved: the two
      // triangles of a quad share two vertices.
      uint8_t* mark[3];
      for (int k = 0; k < 3; ++k) mark[k] = &moved[cmd.VtxOffset + tri[k]];
      int place = *mark[0] != 0 ? *mark[0] - 1
                                : sheet.find(ImVec2((v[0]->uv.x + v[1]->uv.x + v[2]->uv.x) / 3.0f,
                                                    (v[0]->uv.y + v[1]->uv.y + v[2]->uv.y) / 3.0f));
      bool emoji = place >= 0;
      if (emoji != run_emoji) {
        close_run(t);
        run_emoji = emoji;
      }
      if (!emoji) continue;
      split = true;
      for (int k = 0; k < 3; ++k) {
        if (*mark[k] != 0) continue;
        v[k]->uv = sheet.map(place, v[k]->uv);
        v[k]->col = (v[k]->col >> IM_COL32_A_SHIFT) * 0x01010101u;
        *mark[k] = static_cast<uint8_t>(place + 1);
      }
    }
    close_run(cmd.ElemCount);
  }
  if (split) list->CmdBuffer.swap(out);
}

// Triangles that draw only the atlas's white texel, whose sample is exactly 1,
// give their vertex colour: a program without the texture sample draws the
// same pixels for less. Its vertex stage is the backend's own, on the
// backend's attribute places and projection.
struct SolidProgram {
  GLuint program = 0;
  GLuint backend = 0;  // the backend's program, current when the frame's first callback runs
  GLint backend_projection = -1;
  GLint projection = -1;
  bool failed = false;
  // The backend sets its projection once per frame: ours is copied from it at
  // the frame's first switch and stays set on our program after that.
  bool projection_set = false;
};
SolidProgram g_solid;
bool g_shortcuts = true;
// The window's first frame is drawn with the backend's program alone: making the
// second one (a compile and the driver's first draw with it) would hold that
// frame back, and the frames after it are what the shortcut is for.
bool g_first_frame = true;

GLuint compile_shader(GLenum kind, const char* text) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  glDeleteShader(shader);
  return 0;
}

// Made beside the backend's program (current now); false when it cannot be.
bool make_solid_program() {
  if (g_solid.failed) return false;
  if (g_solid.program != 0) return true;
  g_solid.failed = true;
  GLint backend = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &backend);
  if (backend == 0) return false;
  const GLint position = glGetAttribLocation(backend, "Position");
  const GLint colour = glGetAttribLocation(backend, "Color");
  g_solid.backend_projection = glGetUniformLocation(backend, "ProjMtx");
  if (position < 0 || colour < 0 || g_solid.backend_projection < 0) return false;
  GLuint vs = compile_shader(GL_VERTEX_SHADER,
                             "#version 330\n"
                             "uniform mat4 ProjMtx;\n"
                             "in vec2 Position;\n"
                             "in vec4 Color;\n"
                             "out vec4 Frag_Color;\n"
                             "void main() {\n"
                             "  Frag_Color = Color;\n"
                             "  gl_Position = ProjMtx * vec4(Position.xy, 0, 1);\n"
                             "}\n");
  GLuint fs = compile_shader(GL_FRAGMENT_SHADER,
                             "#version 330\n"
                             "in vec4 Frag_Color;\n"
                             "out vec4 Out_Color;\n"
                             "void main() { Out_Color = Frag_Color; }\n");
  GLuint program = vs != 0 && fs != 0 ? glCreateProgram() : 0;
  if (program != 0) {
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, static_cast<GLuint>(position), "Position");
    glBindAttribLocation(program, static_cast<GLuint>(colour), "Color");
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      glDeleteProgram(program);
      program = 0;
    }
  }
  if (vs != 0) glDeleteShader(vs);
  if (fs != 0) glDeleteShader(fs);
  if (program == 0) return false;
  g_solid = {program, static_cast<GLuint>(backend), g_solid.backend_projection,
             glGetUniformLocation(program, "ProjMtx"), false, false};
  return true;
}

void use_solid_program(const ImDrawList*, const ImDrawCmd*) {
  if (!make_solid_program()) return;
  glUseProgram(g_solid.program);
  if (g_solid.projection_set) return;
  GLfloat projection[16];
  glGetUniformfv(g_solid.backend, g_solid.backend_projection, projection);
  glUniformMatrix4fv(g_solid.projection, 1, GL_FALSE, projection);
  g_solid.projection_set = true;
}

void use_backend_program(const ImDrawList*, const ImDrawCmd*) {
  if (g_solid.program != 0) glUseProgram(g_solid.backend);
}

bool white_triangle(const ImDrawList* list, const ImDrawCmd& cmd, unsigned first, ImVec2 white) {
  for (unsigned k = first; k < first + 3; ++k) {
    const ImDrawIdx index = list->IdxBuffer[static_cast<int>(cmd.IdxOffset + k)];
    const ImVec2 uv = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + index)].uv;
    if (uv.x != white.x || uv.y != white.y) return false;
  }
  return true;
}

// Splits the list's commands into runs of white-texel triangles and the rest,
// with a program switch where the run changes; `solid` carries the program in
// use from one list to the next.
void switch_programs(ImDrawList* list, bool& solid, ImTextureID white_texture, ImVec2 white) {
  ImVector<ImDrawCmd> out;
  bool changed = false;
  auto emit = [&](const ImDrawCmd& cmd, unsigned begin, unsigned end, bool run_solid) {
    if (run_solid != solid) {
      solid = run_solid;
      changed = true;
      ImDrawCmd sw;
      sw.UserCallback = solid ? &use_solid_program : &use_backend_program;
      sw.ClipRect = cmd.ClipRect;
      out.push_back(sw);
    }
    ImDrawCmd part = cmd;
    part.IdxOffset = cmd.IdxOffset + begin;
    part.ElemCount = end - begin;
    out.push_back(part);
  };
  for (const ImDrawCmd& cmd : list->CmdBuffer) {
    if (cmd.UserCallback != nullptr) {
      out.push_back(cmd);
      continue;
    }
    if (cmd.TextureId != white_texture || cmd.ElemCount < 3) {
      emit(cmd, 0, cmd.ElemCount, false);
      continue;
    }
    unsigned run_start = 0;
    bool run_white = white_triangle(list, cmd, 0, white);
    for (unsigned t = 3; t + 3 <= cmd.ElemCount; t += 3) {
      const bool w = white_triangle(list, cmd, t, white);
      if (w == run_white) continue;
      emit(cmd, run_start, t, run_white);
      run_start = t;
      run_white = w;
    }
    emit(cmd, run_start, cmd.ElemCount, run_white);
  }
  if (changed) list->CmdBuffer.swap(out);
}

struct PanelFill {
  int x, y, width, height;  // framebuffer pixels, from the top left
  ImU32 colour;
};
std::vector<PanelFill> g_fills;  // the render thread's, for the frame being built

}  // namespace

void set_draw_shortcuts(bool on) { g_shortcuts = on; }

void drop_solid_program() {
  if (g_solid.program != 0) glDeleteProgram(g_solid.program);
  g_solid = {};
  g_first_frame = true;
}

bool fill_by_clear(ImVec2 min, ImVec2 max, ImU32 colour) {
  // The driver's first clear of a part of the window makes a program of its own.
  if (!g_shortcuts || g_first_frame || (colour & IM_COL32_A_MASK) != IM_COL32_A_MASK) return false;
  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  const float edges[4] = {min.x * scale.x, min.y * scale.y, max.x * scale.x, max.y * scale.y};
  int px[4];
  for (int k = 0; k < 4; ++k) {
    // A rectangle's edge between pixels is drawn blended: only whole pixels are a clear's.
    if (edges[k] != std::floor(edges[k]) || std::fabs(edges[k]) > 1e6f) return false;
    px[k] = static_cast<int>(edges[k]);
  }
  if (px[2] <= px[0] || px[3] <= px[1]) return false;
  g_fills.push_back({px[0], px[1], px[2] - px[0], px[3] - px[1], colour});
  return true;
}

void clear_frame(int height) {
  glClearColor(0.f, 0.f, 0.f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (g_fills.empty()) return;
  glEnable(GL_SCISSOR_TEST);
  for (const PanelFill& f : g_fills) {
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(f.colour);
    glScissor(f.x, height - f.y - f.height, f.width, f.height);
    glClearColor(c.x, c.y, c.z, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  g_fills.clear();
}

unsigned make_texture(int internal_format, unsigned format, int width, int height, const void* pixels) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
  return tex;
}

void warm_shader_compiler() {
  if (GLuint shader = compile_shader(GL_VERTEX_SHADER, kThrowawayShader))
    glDeleteShader(shader);
}

void prepare_draw_data(ImDrawData* draw_data) {
  if (draw_data == nullptr || draw_data->CmdListsCount == 0) return;
  g_solid.projection_set = false;
  static std::vector<uint8_t> moved;  // the render thread's; kept for its capacity
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const ImTextureID white_texture = atlas->TexID;
  const ImVec2 white = atlas->TexUvWhitePixel;
  bool solid = false;
  for (int l = 0; l < draw_data->CmdListsCount; ++l) {
    ImDrawList* list = draw_data->CmdLists[l];
    move_emoji(list, moved);
    if (g_shortcuts && !g_first_frame) switch_programs(list, solid, white_texture, white);
    // The anti-aliasing fringe keeps the colour at alpha 0, which would add light.
    for (ImDrawVert& v : list->VtxBuffer)
      if ((v.col & IM_COL32_A_MASK) == 0) v.col = 0;
  }
  ImDrawCmd switch_blend;
  switch_blend.UserCallback = &premultiplied_blending;
  ImDrawList* first = draw_data->CmdLists[0];
  switch_blend.ClipRect = first->CmdBuffer.empty() ? ImVec4(0, 0, 0, 0) : first->CmdBuffer[0].ClipRect;
  first->CmdBuffer.push_front(switch_blend);
  g_first_frame = false;
}

}  // namespace quillet::gui::internal
