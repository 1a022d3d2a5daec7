// The font atlases: DejaVu Sans at the views' sizes plus colour emoji as custom glyphs.
#include "app/gui/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#include <backends/imgui_impl_opengl3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "app/gui/internal.hpp"
#include "core/memory.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

namespace quillet::gui {

namespace {

using internal::EmojiPlace;

constexpr const char* kRegularPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBoldPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kEmojiPath = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

constexpr float kRegularSizes[] = {8.5f, 9.0f,  9.5f,  10.0f, 10.5f, 11.0f, 11.5f, 12.0f, 12.5f, 13.0f,
                                   13.5f, 14.0f, 15.0f, 16.0f, 18.0f, 20.0f, 22.0f, 24.0f, 34.0f};
constexpr float kBoldSizes[] = {13.0f, 14.0f, 15.0f, 16.0f, 18.0f, 20.0f, 22.0f, 24.0f};

// The emoji of the views' texts. Those DejaVu has in text form (play sign,
// warning sign, left arrow) are colour glyphs only when U+FE0F asks for it.
struct EmojiDef {
  char32_t code_point;
  bool text_form_in_dejavu;
};
constexpr EmojiDef kEmoji[] = {
    {0x1F3E0, false}, {0x1F4E1, false}, {0x1F37F, false}, {0x1F4FA, false}, {0x1F3B5, false},
    {0x1F4F7, false}, {0x1F3AC, false}, {0x25B6, true},   {0x2B50, false},  {0x26A0, true},
    {0x2B05, true},   {0x1F4C2, false}, {0x1F3A4, false}, {0x1F4BF, false}, {0x1F50D, false},
    {0x23F9, false},  {0x23F8, false},
};
// The colour emoji take control code points no text draws (ImGui looks up every
// character from U+0020 down as a glyph), and the replacement glyph the last of
// them: a font's glyph index runs to its highest code point, and U+E000 or
// U+FFFD made that 384 KiB a size.
constexpr char32_t kEmojiSlotBase = 0x0E;
constexpr char32_t kReplacementSlot = 0x1F;
static_assert(kEmojiSlotBase + std::size(kEmoji) <= kReplacementSlot);
constexpr char32_t kEmojiSelector = 0xFE0F;
constexpr char32_t kTextSelector = 0xFE0E;

// Latin, the punctuation, currency and symbols the texts use (U+FFFD moves to its slot).
const ImWchar kRanges[] = {
    0x0020, 0x024F,  // Basic Latin to Latin Extended-B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x04FF,  // Cyrillic
    0x2010, 0x205E,  // general punctuation (dashes, quotes, bullet, ellipsis)
    0x20AC, 0x20AC,  // euro
    0x2122, 0x2122,  // trade mark
    0x2190, 0x2195,  // arrows
    0x25A0, 0x25CF,  // geometric shapes (play sign)
    0x2605, 0x2606,  // stars
    0x26A0, 0x26A0,  // warning sign
    0x2B05, 0x2B07,  // left, up, down arrows
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

// Every size of the lists, regular then bold, each in an atlas and a texture
// of its own (the default size's atlas is the one the toolkit draws its own
// widgets with): a size is baked at start-up for the first screens or in the
// frame that first draws it, so a size no view draws costs nothing, and
// nothing is ever baked twice.
// The glyphs' texture holds coverage only (one channel, read as premultiplied
// white); the colour emoji of a size lie on a small texture of their own.
struct Baked {
  float size;
  bool strong;
  ImFont* font = nullptr;               // null until baked
  std::unique_ptr<ImFontAtlas> atlas;  // its own; the default size's is the toolkit's atlas
  unsigned texture = 0;                // GL texture of `atlas`
  unsigned emoji_texture = 0;          // GL texture of the emoji, 0 without any
  int emoji_w = 0;
  int emoji_h = 0;
  std::vector<uint8_t> emoji_rgba;     // premultiplied, until uploaded
  std::vector<EmojiPlace> emoji_places;
  ImVec4 emoji_bounds{0, 0, 0, 0};     // atlas coordinates around every emoji
  bool failed = false;
  bool shared = false;  // the toolkit's atlas: uploaded once the backend is up
  bool ready() const { return font != nullptr && texture != 0; }
};
std::vector<Baked> g_fonts;

// The font files, read once and shared by every atlas (which copies nothing).
std::vector<unsigned char> g_regular_ttf;
std::vector<unsigned char> g_bold_ttf;

int emoji_index(char32_t c) {
  for (size_t i = 0; i < std::size(kEmoji); ++i)
    if (kEmoji[i].code_point == c) return static_cast<int>(i);
  return -1;
}

struct EmojiBitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // premultiplied
};

// FreeType gives the one strike of the bitmap font as premultiplied BGRA.
std::vector<EmojiBitmap> load_emoji_bitmaps() {
  std::vector<EmojiBitmap> out(std::size(kEmoji));
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return out;
  FT_Face face = nullptr;
  if (FT_New_Face(lib, kEmojiPath, 0, &face) == 0) {
    if (face->num_fixed_sizes > 0 && FT_Select_Size(face, 0) == 0) {
      for (size_t i = 0; i < std::size(kEmoji); ++i) {
        FT_UInt glyph = FT_Get_Char_Index(face, kEmoji[i].code_point);
        if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0) continue;
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
        const FT_Bitmap& bm = face->glyph->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) continue;
        EmojiBitmap& e = out[i];
        e.width = static_cast<int>(bm.width);
        e.height = static_cast<int>(bm.rows);
        e.rgba.resize(static_cast<size_t>(e.width) * e.height * 4);
        for (int y = 0; y < e.height; ++y) {
          const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
          uint8_t* dst = e.rgba.data() + static_cast<size_t>(y) * e.width * 4;
          for (int x = 0; x < e.width; ++x) {
            dst[x * 4 + 0] = src[x * 4 + 2];
            dst[x * 4 + 1] = src[x * 4 + 1];
            dst[x * 4 + 2] = src[x * 4 + 0];
            dst[x * 4 + 3] = src[x * 4 + 3];
          }
        }
      }
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return out;
}

// Area-averaging downscale of premultiplied RGBA into a rectangle of `dst`.
void resample_into(const EmojiBitmap& src, uint8_t* atlas, int atlas_w, int x0, int y0, int w, int h) {
  const float sx = static_cast<float>(src.width) / w;
  const float sy = static_cast<float>(src.height) / h;
  for (int dy = 0; dy < h; ++dy) {
    float fy0 = dy * sy, fy1 = (dy + 1) * sy;
    for (int dx = 0; dx < w; ++dx) {
      float fx0 = dx * sx, fx1 = (dx + 1) * sx;
      float acc[4] = {0, 0, 0, 0};
      float total = 0;
      for (int y = static_cast<int>(fy0); y < std::min(src.height, static_cast<int>(std::ceil(fy1))); ++y) {
        float wy = std::min(fy1, y + 1.0f) - std::max(fy0, static_cast<float>(y));
        if (wy <= 0) continue;
        for (int x = static_cast<int>(fx0); x < std::min(src.width, static_cast<int>(std::ceil(fx1))); ++x) {
          float wx = std::min(fx1, x + 1.0f) - std::max(fx0, static_cast<float>(x));
          if (wx <= 0) continue;
          const uint8_t* p = src.rgba.data() + (static_cast<size_t>(y) * src.width + x) * 4;
          float wgt = wx * wy;
          for (int c = 0; c < 4; ++c) acc[c] += p[c] * wgt;
          total += wgt;
        }
      }
      uint8_t* d = atlas + (static_cast<size_t>(y0 + dy) * atlas_w + (x0 + dx)) * 4;
      for (int c = 0; c < 4; ++c)
        d[c] = total > 0 ? static_cast<uint8_t>(std::clamp(acc[c] / total + 0.5f, 0.0f, 255.0f)) : 0;
    }
  }
}

}  // namespace

std::string display_text(std::string_view utf8) {
  bool plain = true;
  for (unsigned char c : utf8) {
    if (c >= 0xE2) {  // the first byte of every code point from U+2000 up
      plain = false;
      break;
    }
  }
  if (plain) return std::string(utf8);
  std::u32string cps = text::decode_utf8(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == kEmojiSelector || c == kTextSelector) continue;
    int k = emoji_index(c);
    if (k >= 0) {
      bool emoji_asked = i + 1 < cps.size() && cps[i + 1] == kEmojiSelector;
      bool colour = !kEmoji[k].text_form_in_dejavu || emoji_asked;
      text::append_utf8(out, colour ? kEmojiSlotBase + static_cast<char32_t>(k) : c);
    } else if (c > 0xFFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, c);
    }
  }
  return out;
}

namespace {

// The font files and the emoji bitmaps, read for a bake and dropped in idle time.
std::vector<EmojiBitmap> g_emoji;  // one entry per emoji once read, even where none loaded

// Frees a vector's storage: assigning {} empties it but keeps its capacity.
template <class T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

bool read_file(const char* path, std::vector<unsigned char>& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  out.clear();
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = std::ferror(f) == 0 && !out.empty();
  std::fclose(f);
  return ok;
}

struct EmojiSlot {
  int rect_id;
  size_t emoji;
};

// Lays the emoji of a baked size side by side on their own pixels, at the size
// of their glyphs' rectangles in the atlas, and notes where each lies in both.
void place_emoji(ImFontAtlas* atlas, Baked& b, const std::vector<EmojiSlot>& slots) {
  std::vector<const ImFontAtlasCustomRect*> rects;
  int w = 0, h = 0;
  for (const EmojiSlot& s : slots) {
    const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(s.rect_id);
    rects.push_back(r != nullptr && r->IsPacked() ? r : nullptr);
    if (rects.back() == nullptr) continue;
    w += r->Width + 1;  // a clear texel between them, as in the atlas, for linear filtering
    h = std::max(h, r->Height + 1);
  }
  b.emoji_places.clear();
  if (w == 0) return;
  b.emoji_w = w;
  b.emoji_h = h;
  b.emoji_rgba.assign(static_cast<size_t>(w) * h * 4, 0);
  const ImVec2 scale = atlas->TexUvScale;  // as the toolkit computes its glyphs' coordinates
  ImVec4 bounds{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  int x = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    const ImFontAtlasCustomRect* r = rects[i];
    if (r == nullptr) continue;
    resample_into(g_emoji[slots[i].emoji], b.emoji_rgba.data(), w, x, 0, r->Width, r->Height);
    EmojiPlace p;
    p.atlas_min = ImVec2(r->X * scale.x, r->Y * scale.y);
    p.atlas_max = ImVec2((r->X + r->Width) * scale.x, (r->Y + r->Height) * scale.y);
    p.own_min = ImVec2(static_cast<float>(x) / w, 0.0f);
    p.own_max = ImVec2(static_cast<float>(x + r->Width) / w, static_cast<float>(r->Height) / h);
    bounds = ImVec4(std::min(bounds.x, p.atlas_min.x), std::min(bounds.y, p.atlas_min.y),
                    std::max(bounds.z, p.atlas_max.x), std::max(bounds.w, p.atlas_max.y));
    b.emoji_places.push_back(p);
    x += r->Width + 1;
  }
  b.emoji_bounds = bounds;
}

// Moves the replacement glyph (drawn for every character the font lacks) from
// U+FFFD to its low slot, so that the glyph index ends below U+2C00.
void renumber_replacement(ImFont* f) {
  for (ImFontGlyph& g : f->Glyphs) {
    if (g.Codepoint != 0xFFFD) continue;
    g.Codepoint = kReplacementSlot;
    f->FallbackChar = static_cast<ImWchar>(kReplacementSlot);
    return;
  }
}

// The glyph list grew by half again at each step of the bake (a third of it
// unused, some 20 KiB a size): a copy holds just the glyphs. The lookup table
// is rebuilt for the renumbering and for the fallback glyph, which points into
// the list; the tab glyph it appends is there since the bake, so the list does
// not grow again.
void fit_glyphs(ImFont* f) {
  ImVector<ImFontGlyph> exact = f->Glyphs;
  f->Glyphs.swap(exact);
  f->BuildLookupTable();
}

// Bakes one size with its colour emoji into `atlas`, premultiplied; leaves the
// pixels in the atlas for the upload.
bool bake_into(ImFontAtlas* atlas, Baked& b) {
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  atlas->Flags |= ImFontAtlasFlags_NoMouseCursors | ImFontAtlasFlags_NoPowerOfTwoHeight;

  std::vector<unsigned char>& ttf = b.strong ? g_bold_ttf : g_regular_ttf;
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the atlas takes a copy, dropped once the size is uploaded
  cfg.OversampleH = 1;  // FreeType hints; no oversampling needed
  cfg.OversampleV = 1;
  cfg.PixelSnapH = true;
  std::snprintf(cfg.Name, sizeof(cfg.Name), "DejaVu Sans%s %.1f", b.strong ? " Bold" : "", b.size);
  ImFont* f = atlas->AddFontFromMemoryTTF(ttf.data(), static_cast<int>(ttf.size()), b.size, &cfg, kRanges);
  if (f == nullptr) return false;
  std::vector<EmojiSlot> slots;
  for (size_t k = 0; k < g_emoji.size(); ++k) {
    if (g_emoji[k].width == 0) continue;
    int h = std::max(1, static_cast<int>(std::lround(b.size)));
    int w = std::max(1, static_cast<int>(std::lround(b.size * g_emoji[k].width / g_emoji[k].height)));
    int id = atlas->AddCustomRectFontGlyph(f, static_cast<ImWchar>(kEmojiSlotBase + k), w, h, w + 1.0f,
                                           ImVec2(0.5f, std::floor((b.size - h) * 0.5f)));
    slots.push_back({id, k});
  }

  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
  if (pixels == nullptr || !f->IsLoaded()) return false;
  place_emoji(atlas, b, slots);
  renumber_replacement(f);
  fit_glyphs(f);
  b.font = f;
  return true;
}

// Reads what a bake of a regular or bold size needs, unless still there.
bool take_sources(bool strong) {
  std::vector<unsigned char>& ttf = strong ? g_bold_ttf : g_regular_ttf;
  if (ttf.empty() && !read_file(strong ? kBoldPath : kRegularPath, ttf)) return false;
  if (g_emoji.empty()) g_emoji = load_emoji_bitmaps();
  return true;
}

// Frees the font files and the emoji bitmaps.
void release_sources() {
  release(g_emoji);
  release(g_regular_ttf);
  release(g_bold_ttf);
}

// Drops them (some 2.6 MiB) once no bake is near, and gives the pages freed by
// the bakes and uploads back to the system.
void drop_sources() {
  if (g_emoji.empty() && g_regular_ttf.empty() && g_bold_ttf.empty()) return;
  release_sources();
  memory::release_free_memory();
}

// Bakes a size into an atlas of its own; the pixels wait there for the upload.
void bake(Baked& b) {
  if (b.atlas || b.failed) return;
  if (!take_sources(b.strong)) {
    b.failed = true;
    return;
  }
  auto atlas = std::make_unique<ImFontAtlas>();
  if (!bake_into(atlas.get(), b)) {
    b.font = nullptr;
    b.failed = true;
    return;
  }
  b.atlas = std::move(atlas);
}

// The renderer backend makes a texture of the toolkit's atlas of its own when it
// starts; ours replaces it after that.
bool g_backend_up = false;

// Uploads a baked size and frees its pixels (the textures hold them). GL context current.
void upload(Baked& b) {
  if (!b.atlas || b.texture != 0 || (b.shared && !g_backend_up)) return;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  b.atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
  b.texture = internal::make_texture(GL_R8, GL_RED, w, h, pixels);
  // Coverage a read as (a, a, a, a): white, premultiplied.
  const GLint coverage[] = {GL_RED, GL_RED, GL_RED, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, coverage);
  b.atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(b.texture)));
  if (!b.emoji_rgba.empty()) {
    b.emoji_texture = internal::make_texture(GL_RGBA, GL_RGBA, b.emoji_w, b.emoji_h, b.emoji_rgba.data());
    release(b.emoji_rgba);
  }
  b.atlas->ClearTexData();
  // The glyphs are built: the atlas's copy of the font file (about 0.7 MiB a size) can go.
  b.atlas->ClearInputData();
}

// The baking thread of the start-up, which runs while the window and its GL
// context are made: no ImGui context exists then, so the toolkit's allocation
// counter is not shared with the main thread.
std::thread g_baker;
// The bakes are independent: a second thread halves the wait for them. It is
// made with the first, before the GL driver's load holds up every new thread,
// and waits for the first to read the sources; both only read them then.
std::thread g_second_baker;
std::atomic<bool> g_baker_stop{false};
std::atomic<size_t> g_next_bake{0};
enum class Sources { Pending, Read, Missing };
std::atomic<Sources> g_sources{Sources::Pending};
std::vector<Baked*> g_start_up;  // the thread's sizes, which idle time finishes if it stopped early

// The default size and the sizes of the first screens (side bar, loading and
// failure pages, then the dashboard, which a quick server fills before the
// first frame). Any other size is baked in the frame that first draws it.
std::vector<Baked*> start_up_order() {
  std::vector<Baked*> order;
  auto add = [&](float size, bool strong) {
    for (Baked& b : g_fonts)
      if (b.size == size && b.strong == strong &&
          std::find(order.begin(), order.end(), &b) == order.end())
        order.push_back(&b);
  };
  add(kDefaultTextSize, false);
  add(22.0f, true);
  add(15.0f, false);
  add(22.0f, false);
  add(24.0f, false);
  add(20.0f, true);
  add(13.0f, false);
  add(12.0f, false);
  add(11.5f, false);
  return order;
}

void stop_baker() {
  g_baker_stop = true;
  if (g_baker.joinable()) g_baker.join();
  if (g_second_baker.joinable()) g_second_baker.join();
}

// Takes the start-up's sizes in their order until none is left or the bakers are stopped.
void bake_start_up(const std::vector<Baked*>& order) {
  for (size_t i = g_next_bake++; i < order.size() && !g_baker_stop; i = g_next_bake++) bake(*order[i]);
}

void start_baking_thread() {
  runtime::name_this_thread("font-baker");
  // On a busy machine the JSON-RPC server's start and the window's own come first.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

// The entry of the size `size` is drawn at: the nearest of the lists.
Baked* nearest(float size, bool strong) {
  Baked* best = nullptr;
  float best_d = FLT_MAX;
  for (Baked& b : g_fonts) {
    if (b.strong != strong) continue;
    float d = std::fabs(b.size - size);
    if (d < best_d) {
      best_d = d;
      best = &b;
    }
  }
  return best;
}

}  // namespace

ImFont* font(float size, bool strong) {
  Baked* b = nearest(size, strong);
  if (b != nullptr && !b->ready() && !b->failed) {
    bake(*b);
    upload(*b);
  }
  if (b != nullptr && b->font != nullptr) return b->font;
  return ImGui::GetCurrentContext() != nullptr ? ImGui::GetFont() : nullptr;
}

float font_size(float size, bool strong) {
  ImFont* f = font(size, strong);
  return f != nullptr ? f->FontSize : size;
}

ImVec2 text_size(std::string_view utf8, float size, bool strong) {
  ImFont* f = font(size, strong);
  if (f == nullptr) return {0, 0};
  std::string mapped = display_text(utf8);
  return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, mapped.data(), mapped.data() + mapped.size());
}

namespace internal {

void fonts_begin() {
  if (!g_fonts.empty()) return;  // begun already (the window's preparation), not yet stopped
  for (float s : kRegularSizes) g_fonts.push_back({s, false});
  for (float s : kBoldSizes) g_fonts.push_back({s, true});
  g_baker_stop = false;
  g_next_bake = 0;
  g_sources = Sources::Pending;
  g_start_up = start_up_order();
  g_baker = std::thread([order = g_start_up] {
    start_baking_thread();
    const bool read = take_sources(false) && take_sources(true);
    g_sources = read ? Sources::Read : Sources::Missing;
    g_sources.notify_all();
    if (read) bake_start_up(order);
  });
  try {
    g_second_baker = std::thread([order = g_start_up] {
      start_baking_thread();
      g_sources.wait(Sources::Pending);
      if (g_sources == Sources::Read) bake_start_up(order);
    });
  } catch (const std::exception&) {
    // The first thread bakes them all.
  }
}

ImFontAtlas* fonts_take_atlas() {
  stop_baker();
  Baked* def = nearest(kDefaultTextSize, false);
  if (g_sources != Sources::Read || def == nullptr) return nullptr;
  bake(*def);
  if (def->font == nullptr) return nullptr;
  def->shared = true;
  return def->atlas.get();
}

bool build_fonts() {
  Baked* def = nearest(kDefaultTextSize, false);
  if (def == nullptr || def->font == nullptr || ImGui::GetIO().Fonts != def->atlas.get()) return false;
  ImGui::GetIO().FontDefault = def->font;
  return true;
}

void upload_default_font() {
  // The backend's own texture of the atlas (four channels, straight alpha) is made and dropped here,
  // not in the first frame, so that it never draws.
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  g_backend_up = true;
  Baked* def = nearest(kDefaultTextSize, false);
  if (def != nullptr && def->shared) upload(*def);
}

bool settle_fonts() {
  for (Baked* b : g_start_up) {
    if (b->failed || b->ready()) continue;
    bake(*b);
    upload(*b);
    return true;
  }
  drop_sources();
  return false;
}

void fonts_stop() {
  stop_baker();
  for (Baked& b : g_fonts) {
    for (GLuint tex : {b.texture, b.emoji_texture})
      if (tex != 0) glDeleteTextures(1, &tex);
    // The toolkit locks the atlas it draws with and unlocks only its own.
    if (b.atlas) b.atlas->Locked = false;
  }
  g_fonts.clear();
  g_start_up.clear();
  release_sources();
  g_sources = Sources::Pending;
  g_backend_up = false;
}

EmojiSheet emoji_sheet(ImTextureID texture) {
  if (texture == nullptr) return {};
  for (const Baked& b : g_fonts)
    if (b.font != nullptr && b.emoji_texture != 0 && b.atlas->TexID == texture)
      return {reinterpret_cast<ImTextureID>(static_cast<intptr_t>(b.emoji_texture)), b.emoji_places.data(),
              b.emoji_places.size(), b.emoji_bounds};
  return {};
}

int EmojiSheet::find(ImVec2 uv) const {
  if (uv.x <= bounds.x || uv.y <= bounds.y || uv.x >= bounds.z || uv.y >= bounds.w) return -1;
  for (size_t i = 0; i < count; ++i) {
    const EmojiPlace& p = places[i];
    if (uv.x > p.atlas_min.x && uv.y > p.atlas_min.y && uv.x < p.atlas_max.x && uv.y < p.atlas_max.y)
      return static_cast<int>(i);
  }
  return -1;
}

ImVec2 EmojiSheet::map(int place, ImVec2 uv) const {
  const EmojiPlace& p = places[place];
  float tx = std::clamp((uv.x - p.atlas_min.x) / (p.atlas_max.x - p.atlas_min.x), 0.0f, 1.0f);
  float ty = std::clamp((uv.y - p.atlas_min.y) / (p.atlas_max.y - p.atlas_min.y), 0.0f, 1.0f);
  return ImVec2(p.own_min.x + tx * (p.own_max.x - p.own_min.x), p.own_min.y + ty * (p.own_max.y - p.own_min.y));
}

}  // namespace internal

}  // namespace quillet::gui
