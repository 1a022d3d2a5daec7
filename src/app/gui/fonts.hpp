// Fonts of the views: DejaVu Sans at every size they use, colour emoji, text measurement.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

namespace quillet::gui {

// Size of the toolkit's default text style (plain labels, buttons, text fields)
// and of its heading style (strong).
constexpr float kDefaultTextSize = 14.0f;
constexpr float kHeadingSize = 20.0f;

// The baked font nearest to `size` points (regular or bold). Sizes from 8.5 to 14
// are baked in steps of 0.5, and 15, 16, 18, 20, 22, 24 and 34; bold at 13 to 16,
// 18, 20, 22 and 24. Valid once the window runs; null before.
ImFont* font(float size, bool strong = false);

// The size text of `size` points is drawn at: the baked size, so glyphs stay crisp.
float font_size(float size, bool strong = false);

// The text as the fonts draw it: the emoji of the views become the code points
// of their colour glyphs (control codes U+000E on, which no text draws), U+FE0F
// and U+FE0E are dropped, and
// other characters beyond U+FFFF become U+FFFD. Every text given to ImGui or to
// the painter must pass through here (the helpers of widgets.hpp do it).
std::string display_text(std::string_view utf8);

// Size of the laid-out text (already mapped or not: mapping is idempotent);
// line breaks start new lines.
ImVec2 text_size(std::string_view utf8, float size, bool strong = false);

}  // namespace quillet::gui
