// Widgets and painter helpers over ImGui.
#include "app/gui/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "app/gui/internal.hpp"
#include "app/gui/window.hpp"
#include "core/text.hpp"

namespace quillet::gui {

namespace {

// Scales the colour channels by alpha, matching the premultiplied blending the renderer switches
// to; for example (1, 0.5, 0, 0.5) becomes (0.5, 0.25, 0, 0.5).
ImVec4 premultiplied(ImVec4 c) { return {c.x * c.w, c.y * c.w, c.z * c.w, c.w}; }

// Pushes the font of the given size and weight for the scope's lifetime and pops it in the
// destructor; when `font` returns null nothing is pushed or popped, so the toolkit's current font
// stays in use.
struct FontScope {
  FontScope(float size, bool strong) {
    f = font(size, strong);
    if (f != nullptr) ImGui::PushFont(f);
  }
  ~FontScope() {
    if (f != nullptr) ImGui::PopFont();
  }
  ImFont* f;
};

// What a widget draws of `text`: cut to the bound, mapped for the fonts. A text of
// no more bytes than the bound has no more characters either, so it is not cut.
std::string drawn_text(std::string_view text) {
  if (text.size() <= kMaxDrawnChars) return display_text(text);
  return display_text(bounded_text(text));
}

}  // namespace

// Returns the text unchanged when it has at most max_chars characters, otherwise its first
// max_chars - 1 characters followed by "…", so the result still counts max_chars characters.
// Example with "abcdef" and 4: cut is set to 3 after the third character, and at the fifth the
// loop returns "abc…".
std::string bounded_text(std::string_view text, size_t max_chars) {
  if (max_chars == 0) return {};
  // Only the first max_chars + 1 characters are looked at, whatever the length.
  auto next = [&](size_t i) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // Reads the UTF-8 lead byte: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. A continuation byte or any other lead counts as a one-byte character, as does a sequence
    // cut short by the end or by a bad continuation.
    size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + n > text.size()) return i + 1;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return i + 1;  // a stray byte
    return i + n;
  };
  size_t cut = 0;  // the end of the first max_chars - 1 characters
  size_t i = 0;
  for (size_t chars = 0; i < text.size(); ++chars) {
    if (chars == max_chars) return std::string(text.substr(0, cut)) + "…";
    i = next(i);
    // After stepping past character index max_chars - 2, i is the end of max_chars - 1 characters,
    // where the ellipsis goes. With max_chars 1 this never fires and cut stays 0.
    if (chars + 2 == max_chars) cut = i;
  }
  return std::string(text);
}

// Left and top anchors fall to the defaults and keep p. Example: CentreBottom at (100, 50) with
// size (40, 10) gives (80, 40).
ImVec2 anchored_top_left(ImVec2 p, Anchor anchor, ImVec2 size) {
  float x = p.x, y = p.y;
  switch (anchor) {
    case Anchor::CentreTop: case Anchor::Centre: case Anchor::CentreBottom: x -= size.x * 0.5f; break;
    case Anchor::RightTop: case Anchor::RightCentre: case Anchor::RightBottom: x -= size.x; break;
    default: break;
  }
  switch (anchor) {
    case Anchor::LeftCentre: case Anchor::Centre: case Anchor::RightCentre: y -= size.y * 0.5f; break;
    case Anchor::LeftBottom: case Anchor::CentreBottom: case Anchor::RightBottom: y -= size.y; break;
    default: break;
  }
  return {x, y};
}

// Measures the mapped text unwrapped and places it by the anchor. With no font for the size or no
// draw list it draws nothing and returns an empty rectangle at `point`.
Rect paint_text(ImDrawList* dl, ImVec2 point, Anchor anchor, std::string_view text, float size, ImU32 colour,
                bool strong) {
  ImFont* f = font(size, strong);
  if (f == nullptr || dl == nullptr) return {point, point};
  std::string mapped = drawn_text(text);
  const char* b = mapped.data();
  const char* e = b + mapped.size();
  ImVec2 sz = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, b, e);
  ImVec2 tl = anchored_top_left(point, anchor, sz);
  // Whole pixels keep hinted glyphs sharp.
  tl = {std::floor(tl.x + 0.5f), std::floor(tl.y + 0.5f)};
  // Each size has a texture of its own: the draw list switches to it for the text.
  dl->PushTextureID(f->ContainerAtlas->TexID);
  dl->AddText(f, f->FontSize, tl, colour, b, e);
  dl->PopTextureID();
  return {tl, {tl.x + sz.x, tl.y + sz.y}};
}

// The arc's start turns at 4 radians a second, and its sweep swings between 0.4π and 1.6π. Pulling
// the radius in by half the thickness keeps the stroke inside `radius`. A repaint is requested
// about 60 times a second for as long as the spinner is drawn.
void paint_spinner(ImDrawList* dl, ImVec2 centre, float radius, ImU32 colour) {
  double t = input_time();
  float start = static_cast<float>(std::fmod(t * 4.0, 2.0 * M_PI));
  float sweep = static_cast<float>(M_PI * (1.0 + 0.6 * std::sin(t * 2.0)));
  float thickness = std::max(1.5f, radius * 0.2f);
  dl->PathArcTo(centre, radius - thickness * 0.5f, start, start + sweep, 24);
  dl->PathStroke(colour, 0, thickness);
  request_repaint_after(1.0 / 60.0);
}

// Reserves a square of `size` in the layout and draws the spinner in the current text colour.
void spinner(float size) {
  Rect r = reserve_rect({size, size});
  paint_spinner(ImGui::GetWindowDrawList(), r.centre(), size * 0.5f, ImGui::GetColorU32(ImGuiCol_Text));
}

// The colour, when given, overrides the text colour for this call only.
void label(std::string_view text, float size, std::optional<ImU32> colour, bool strong) {
  FontScope fs(size, strong);
  std::string mapped = drawn_text(text);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  ImGui::TextUnformatted(mapped.data(), mapped.data() + mapped.size());
  if (colour) ImGui::PopStyleColor();
}

void heading(std::string_view text) { label(text, kHeadingSize, std::nullopt, true); }

// The mapped text is also the toolkit's ID, so two buttons with the same text in one ID scope
// share their state.
bool button(std::string_view text, float size, std::optional<ImU32> colour) {
  FontScope fs(size, false);
  std::string mapped = drawn_text(text);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  bool clicked = ImGui::Button(mapped.c_str());
  if (colour) ImGui::PopStyleColor();
  return clicked;
}

// The item is sized to its text, with anything after "##" left out of the measurement.
bool selectable(std::string_view text, bool selected, float size) {
  FontScope fs(size, false);
  std::string mapped = drawn_text(text);
  ImVec2 sz = ImGui::CalcTextSize(mapped.c_str(), nullptr, true);
  return ImGui::Selectable(mapped.c_str(), selected, ImGuiSelectableFlags_None, sz);
}

// The "##" prefix hides the label and makes `id` the field's ID. The value is cut on a UTF-8
// boundary to fit the buffer with its terminator, and a cut value is written back even when the
// user typed nothing. Returns true only for an edit.
bool text_field(const char* id, std::string& value, float width) {
  FontScope fs(kDefaultTextSize, false);
  if (width > 0) ImGui::SetNextItemWidth(width);
  std::string label = std::string("##") + id;
  // The toolkit's Escape puts back the text the field had when it was entered;
  // leaving the field first keeps what was typed.
  if (ImGui::GetActiveID() == ImGui::GetID(label.c_str()) &&
      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
    ImGui::ClearActiveID();
  }
  // A fixed buffer bounds what a paste can put in (the field draws its whole text).
  char buffer[kMaxFieldBytes];
  std::string_view kept = text::utf8_prefix(value, sizeof buffer - 1);
  std::memcpy(buffer, kept.data(), kept.size());
  buffer[kept.size()] = '\0';
  bool changed = ImGui::InputText(label.c_str(), buffer, sizeof buffer);
  if (changed || kept.size() != value.size()) value = buffer;
  return changed;
}

// InvisibleButton needs a non-zero size, hence the one-point minimum. The returned rectangle keeps
// the requested size, so a zero size gives an empty rectangle while a 1×1 button is still laid
// out.
Response click_rect(const char* id, ImVec2 size) {
  Response r;
  ImVec2 p = ImGui::GetCursorScreenPos();
  r.clicked = ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  r.hovered = ImGui::IsItemHovered();
  r.rect = {p, {p.x + size.x, p.y + size.y}};
  return r;
}

// Pushing the integer gives rects made in a loop distinct IDs under one shared label.
Response click_rect(int id, ImVec2 size) {
  ImGui::PushID(id);
  Response r = click_rect("##rect", size);
  ImGui::PopID();
  return r;
}

// Advances the layout by `size` and returns the screen rectangle the cursor stood at.
Rect reserve_rect(ImVec2 size) {
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  return {p, {p.x + size.x, p.y + size.y}};
}

// Registers an item over `rect` without advancing the layout. When ItemAdd refuses it (for
// example, clipped), the result is neither hovered nor clicked. The held state is discarded.
Response interact(const char* id, Rect rect) {
  Response r;
  r.rect = rect;
  ImGuiID gid = ImGui::GetID(id);
  ImRect bb(rect.min, rect.max);
  if (!ImGui::ItemAdd(bb, gid)) return r;
  bool held = false;
  r.clicked = ImGui::ButtonBehavior(bb, gid, &r.hovered, &held);
  return r;
}

void vspace(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

// Zero-spacing SameLine on both sides makes the gap exactly `points` wide, and the next item
// continues on the same line.
void hspace(float points) {
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::Dummy(ImVec2(points, 0.0f));
  ImGui::SameLine(0.0f, 0.0f);
}

void scroll_into_view_centred(Rect rect) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImRect r(rect.min, rect.max);
  bool moved = false;
  // ImGui only keeps parents' edges in view; here each enclosing area centres it.
  while (window != nullptr) {
    ImVec2 delta = ImGui::ScrollToRectEx(window, r,
                                         ImGuiScrollFlags_AlwaysCenterX | ImGuiScrollFlags_AlwaysCenterY |
                                             ImGuiScrollFlags_NoScrollParent);
    if (std::fabs(delta.x) >= 0.5f || std::fabs(delta.y) >= 0.5f) moved = true;
    // Scrolling moved the content by -delta, so the rectangle is shifted into where the parent
    // will see it before the next window up centres it.
    r.Min = ImVec2(r.Min.x - delta.x, r.Min.y - delta.y);
    r.Max = ImVec2(r.Max.x - delta.x, r.Max.y - delta.y);
    if (!(window->Flags & ImGuiWindowFlags_ChildWindow)) break;
    window = window->ParentWindow;
  }
  // The new scroll position only shows in the next frame, so one is requested.
  if (moved) request_repaint();
}

// Opens a transparent child window filling the remaining region. A given offset, clamped at 0,
// sets the scroll for this frame and asks for the repaint that shows it. Each call must be paired
// with end_vertical_scroll.
void begin_vertical_scroll(const char* id, std::optional<float> offset) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::BeginChild(id, ImVec2(0, 0), false, ImGuiWindowFlags_NoNav);
  ImGui::PopStyleColor();
  if (offset) {
    ImGui::SetScrollY(std::max(0.0f, *offset));
    request_repaint();
  }
}

void end_vertical_scroll() { ImGui::EndChild(); }

void begin_horizontal_scroll(const char* id, ImVec2 content_size) {
  const ImGuiStyle& style = ImGui::GetStyle();
  float avail = ImGui::GetContentRegionAvail().x;
  // The child is only as wide as its content, up to the space available. The scrollbar's height is
  // added only when the content is wider than that. Example: with 300 available and content (500,
  // 40), the child is 300 × (40 + ScrollbarSize). The 1-point minimum keeps a zero size from
  // meaning "fill the rest".
  float width = std::min(avail, content_size.x);
  float height = content_size.y + (content_size.x > avail ? style.ScrollbarSize : 0.0f);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild(id, ImVec2(std::max(width, 1.0f), std::max(height, 1.0f)), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void end_horizontal_scroll() { ImGui::EndChild(); }

// The clipper calls draw_row only for rows in view and skips the others by row_height, so all rows
// are taken as that one fixed height.
void visible_rows(int row_count, float row_height, const std::function<void(int)>& draw_row) {
  if (row_count <= 0) return;
  ImGuiListClipper clipper;
  clipper.Begin(row_count, row_height);
  while (clipper.Step()) {
    for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
      float y0 = ImGui::GetCursorPosY();
      draw_row(r);
      // Every row takes exactly its height, whatever its widgets added.
      ImGui::SetCursorPosY(y0 + row_height);
    }
  }
  clipper.End();
}

// Places a fixed, undecorated window on `rect`. The style pushes are popped right after Begin,
// which reads them. Each call must be paired with end_panel.
void begin_panel(const char* id, Rect rect, ImU32 background, ImVec2 margin) {
  ImGui::SetNextWindowPos(rect.min);
  ImGui::SetNextWindowSize(ImVec2(rect.width(), rect.height()));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                           ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav;
  // When the clear takes the background, the window skips drawing its own, and the panel's colour
  // lies under everything drawn that frame.
  if (internal::fill_by_clear(rect.min, rect.max, background)) flags |= ImGuiWindowFlags_NoBackground;
  ImGui::Begin(id, nullptr, flags);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
}

void end_panel() { ImGui::End(); }

// In display points, with the top left at the origin.
Rect screen_rect() {
  ImVec2 s = ImGui::GetIO().DisplaySize;
  return {{0, 0}, s};
}

void apply_dark_theme(ImU32 text, ImU32 panel_background) {
  ImGuiStyle& style = ImGui::GetStyle();
  ImGui::StyleColorsDark(&style);
  // The dark colours are premultiplied for the renderer's blending; the text and panel colours set
  // after this are taken as given.
  for (ImVec4& c : style.Colors) c = premultiplied(c);
  style.Colors[ImGuiCol_Text] = to_vec4(text);
  style.Colors[ImGuiCol_WindowBg] = to_vec4(panel_background);
  style.Colors[ImGuiCol_ChildBg] = to_vec4(kTransparent);
}

}  // namespace quillet::gui
