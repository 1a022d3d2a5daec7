// Small widgets and painter helpers over ImGui for the views: texts at anchors,
// labels and buttons in the fonts of fonts.hpp, click rectangles, scroll areas,
// the spinner, panels and the theme.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/gui/colors.hpp"
#include "app/gui/fonts.hpp"

namespace quillet::gui {

struct Rect {
  ImVec2 min;
  ImVec2 max;
  ImVec2 centre() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  Rect shrink(float by) const { return {{min.x + by, min.y + by}, {max.x - by, max.y - by}}; }
  Rect grow(float by) const { return shrink(-by); }
};

// Which point of a text's box is placed at the given point.
enum class Anchor : uint8_t {
  LeftTop, CentreTop, RightTop,
  LeftCentre, Centre, RightCentre,
  LeftBottom, CentreBottom, RightBottom,
};

// Top-left corner of a box of `size` whose anchor point is `point`.
ImVec2 anchored_top_left(ImVec2 point, Anchor anchor, ImVec2 size);

// Every text is cut to this many characters before it is drawn: names, titles
// and error texts come from peers, and one draw call reserves four vertices per
// byte of its text while the toolkit's 16-bit indices reach 65,536 vertices.
inline constexpr size_t kMaxDrawnChars = 1000;
// The text when it has at most `max_chars` characters (code points; a stray
// byte counts as one); else its first max_chars - 1 characters and "…".
std::string bounded_text(std::string_view text, size_t max_chars = kMaxDrawnChars);

// Longest text the text field holds, in bytes (a paste is cut there).
inline constexpr size_t kMaxFieldBytes = 4096;

// Paints a text (bounded, then mapped by display_text) with its anchor at `point`; returns its box.
Rect paint_text(ImDrawList* draw_list, ImVec2 point, Anchor anchor, std::string_view text,
                float size, ImU32 colour, bool strong = false);

// The spinner: a turning arc; keeps frames coming while it is drawn.
constexpr float kSpinnerSize = 18.0f;
void paint_spinner(ImDrawList* draw_list, ImVec2 centre, float radius, ImU32 colour);
void spinner(float size = kSpinnerSize);  // reserves size x size in the layout

// Layout widgets. Texts are bounded and mapped; colours default to the style's text colour.
void label(std::string_view text, float size = kDefaultTextSize,
           std::optional<ImU32> colour = std::nullopt, bool strong = false);
void heading(std::string_view text);
bool button(std::string_view text, float size = kDefaultTextSize,
            std::optional<ImU32> colour = std::nullopt);
bool selectable(std::string_view text, bool selected, float size = kDefaultTextSize);
// Single-line text field editing `value` (at most kMaxFieldBytes); `id` is not
// shown. Escape leaves the field and keeps what was typed.
bool text_field(const char* id, std::string& value, float width = 0.0f);

struct Response {
  Rect rect;
  bool hovered = false;
  bool clicked = false;
};
// Reserves `size` at the cursor; clickable under `id` (derived from the current ID stack).
Response click_rect(const char* id, ImVec2 size);
Response click_rect(int id, ImVec2 size);
// Reserves `size` at the cursor without input.
Rect reserve_rect(ImVec2 size);
// Interaction on an arbitrary rectangle under `id`; the layout is not moved.
Response interact(const char* id, Rect rect);

// Blank space in the current layout: vertical below the last item, or horizontal
// on the same line.
void vspace(float points);
void hspace(float points);

// Scrolls every enclosing scroll area so that the rectangle sits at its centre.
void scroll_into_view_centred(Rect rect);

// A vertical scroll area filling the available space, keeping its position under
// `id`; `offset`, when given, replaces that position. Always call the end.
void begin_vertical_scroll(const char* id, std::optional<float> offset = std::nullopt);
void end_vertical_scroll();
// A horizontal scroll area as wide as its content (or the available width) and
// as high as the content plus its scroll bar when the content is wider.
void begin_horizontal_scroll(const char* id, ImVec2 content_size);
void end_horizontal_scroll();
// Lays out only the visible rows of a list of `row_count` rows, each `row_height`
// high (its content plus its spacing); calls draw_row for each visible row.
void visible_rows(int row_count, float row_height, const std::function<void(int row)>& draw_row);

// A fixed panel (an undecorated ImGui window) filling `rect` with `background`
// and the inner margin (left/right, top/bottom). Always call the end. An opaque
// background is filled before anything is drawn: panels must not overlap.
void begin_panel(const char* id, Rect rect, ImU32 background, ImVec2 margin);
void end_panel();
// The window's full rectangle in points.
Rect screen_rect();

// The dark theme with the text colour and panel background given; style colours
// are premultiplied here, like everything the renderer draws.
void apply_dark_theme(ImU32 text, ImU32 panel_background);

}  // namespace quillet::gui
