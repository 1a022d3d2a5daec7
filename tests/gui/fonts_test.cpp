// Text mapping for the fonts, and every emoji of the views drawn as a colour glyph.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cfloat>

#include "app/gui/colors.hpp"
#include "app/gui/fonts.hpp"
#include "app/gui/internal.hpp"
#include "app/gui/widgets.hpp"
#include "core/text.hpp"
#include "harness.hpp"

namespace quillet::gui {
namespace {

std::u32string cps(const std::string& s) { return text::decode_utf8(s); }

TEST(DisplayText, MapsEmojiAndDropsSelectors) {
  struct Case {
    const char* in;
    std::u32string want;
  };
  const Case cases[] = {
      {"Films", U"Films"},
      {"Caf\xC3\xA9 \xE2\x82\xAC 5 \xE2\x80\xA2 \xE2\x98\x85", U"Café € 5 • ★"},  // text glyphs stay
      {"\xF0\x9F\x8F\xA0  Dashboard", U"\x0E  Dashboard"},                   // 🏠 always colour
      {"\xE2\x96\xB6\xEF\xB8\x8F  YouTube", U"\x15  YouTube"},               // ▶️ asks for colour
      {"\xE2\x96\xB6  Afspelen", U"▶  Afspelen"},                              // ▶ stays text
      {"\xE2\x9A\xA0\xEF\xB8\x8F boem", U"\x17 boem"},                       // ⚠️
      {"\xE2\xAC\x85 Terug", U"⬅ Terug"},                                      // ⬅ text in DejaVu
      {"\xE2\x8F\xB9 Stop", U"\x1D Stop"},                                   // ⏹ not in DejaVu
      {"\xE2\xAD\x90\xEF\xB8\x8E", U"\x16"},                                 // ⭐ with text selector: no text form
      {"a\xEF\xB8\x8F" "b", U"ab"},                                            // stray U+FE0F dropped
      {"\xF0\x9F\x98\x80!", U"\uFFFD!"},                                       // emoji without a glyph
  };
  for (const Case& c : cases) {
    std::string got = display_text(c.in);
    EXPECT_EQ(cps(got), c.want) << c.in;
    EXPECT_EQ(display_text(got), got) << "mapping twice changes nothing: " << c.in;
  }
}

// The emoji of the views' texts, each as the views write it.
const char* const kViewEmoji[] = {
    "\xF0\x9F\x8F\xA0", "\xF0\x9F\x93\xA1", "\xF0\x9F\x8D\xBF", "\xF0\x9F\x93\xBA", "\xF0\x9F\x8E\xB5",
    "\xF0\x9F\x93\xB7", "\xF0\x9F\x8E\xAC", "\xE2\x96\xB6\xEF\xB8\x8F", "\xE2\xAD\x90",
    "\xE2\x9A\xA0\xEF\xB8\x8F", "\xF0\x9F\x93\x82", "\xF0\x9F\x8E\xA4", "\xF0\x9F\x92\xBF",
    "\xF0\x9F\x94\x8D", "\xE2\x8F\xB9", "\xE2\x8F\xB8",
};
// Drawn from DejaVu in text form: ▶ ⬅ • ★ €.
const char* const kTextSymbols[] = {"\xE2\x96\xB6", "\xE2\xAC\x85", "\xE2\x80\xA2", "\xE2\x98\x85", "\xE2\x82\xAC"};

struct Stats {
  int colourful = 0;  // pixels whose channels differ clearly
  int lit = 0;        // pixels brighter than the background
  int red = 0;        // pixels with red, which the tint (0, 200, 255) has none of
};

Stats measure(const testing::Pixels& p, Rect r) {
  Stats s;
  for (int y = std::max(0, (int)r.min.y); y < std::min(p.height, (int)r.max.y); ++y)
    for (int x = std::max(0, (int)r.min.x); x < std::min(p.width, (int)r.max.x); ++x) {
      const uint8_t* c = p.at(x, y);
      int mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
      if (mx - mn > 24) ++s.colourful;
      if (mx > 60) ++s.lit;
      if (c[0] > 60) ++s.red;
    }
  return s;
}

TEST(FontsWindow, EveryEmojiOfTheViewsDrawsInColour) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  std::vector<Rect> emoji_boxes, tinted_boxes, text_boxes, small_boxes;
  Rect missing_box, missing_tinted_box;
  std::vector<Stats> emoji, tinted, symbols, small;
  Stats missing, missing_tinted;
  int frames = 0;
  auto frame = [&]() {
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    emoji_boxes.clear(), tinted_boxes.clear(), text_boxes.clear(), small_boxes.clear();
    float x = 10;
    for (const char* e : kViewEmoji) {
      emoji_boxes.push_back(paint_text(dl, {x, 10}, Anchor::LeftTop, e, 34, kWhite));
      // The sidebar's non-white text colours must not tint the emoji.
      tinted_boxes.push_back(paint_text(dl, {x, 60}, Anchor::LeftTop, e, 15, rgb(0, 200, 255)));
      small_boxes.push_back(paint_text(dl, {x, 90}, Anchor::LeftTop, e, 13, rgb(180, 190, 205)));
      x += 52;
    }
    x = 10;
    for (const char* t : kTextSymbols) {
      text_boxes.push_back(paint_text(dl, {x, 130}, Anchor::LeftTop, t, 34, kWhite));
      x += 44;
    }
    missing_box = paint_text(dl, {300, 130}, Anchor::LeftTop, "\xF0\x9F\x98\x80", 34, kWhite);
    missing_tinted_box = paint_text(dl, {360, 130}, Anchor::LeftTop, "\xF0\x9F\x98\x80", 34, rgb(0, 200, 255));
    paint_text(dl, {10, 190}, Anchor::LeftTop,
               "\xF0\x9F\x8F\xA0  Dashboard  \xE2\x96\xB6\xEF\xB8\x8F  YouTube  \xE2\xAD\x90  Favorieten  "
               "\xE2\x8F\xB9 Stop (Esc / Q)  \xE2\x8F\xB8 Pauze (Spatie)",
               15, rgb(180, 190, 205));
    paint_text(dl, {10, 220}, Anchor::LeftTop,
               "\xE2\x9A\xA0\xEF\xB8\x8F Fout  \xF0\x9F\x93\x82 Map  \xE2\xAC\x85 Terug  \xE2\x96\xB6  Speel Alles Af  "
               "\xE2\x98\x85 6.8  \xE2\x80\xA2 \xE2\x82\xAC",
               20, kWhite, true);
    paint_text(dl, {10, 260}, Anchor::LeftTop, "Bibliotheken synchroniseren... Foto's Muziek Video's", 12.5f,
               rgb(0, 174, 240));
    paint_text(dl, {10, 290}, Anchor::LeftTop, "\xF0\x9F\x8E\xAC", 34, rgba_premul(120, 120, 120, 120));
    return ++frames < 3;
  };
  auto rendered = [&]() {
    if (frames < 2) return;
    testing::Pixels p = testing::read_frame();
    testing::write_png(testing::artifact_path("emoji.png"), p);
    emoji.clear(), tinted.clear(), symbols.clear(), small.clear();
    for (auto& b : emoji_boxes) emoji.push_back(measure(p, b));
    for (auto& b : tinted_boxes) tinted.push_back(measure(p, b));
    for (auto& b : small_boxes) small.push_back(measure(p, b));
    for (auto& b : text_boxes) symbols.push_back(measure(p, b));
    missing = measure(p, missing_box);
    missing_tinted = measure(p, missing_tinted_box);
  };
  ASSERT_TRUE(testing::run_frames(frame, rendered, 900, 360));
  ASSERT_EQ(emoji.size(), std::size(kViewEmoji));
  // A glyph the fonts lack draws in the text colour only (grey, or no red
  // under the blue tint). A colour emoji keeps its own colours under any tint,
  // and all but the black-and-white clapper board show colour in white text too.
  EXPECT_GT(missing.lit, 0);
  EXPECT_EQ(missing.colourful, 0);
  EXPECT_GT(missing_tinted.lit, 0);
  EXPECT_EQ(missing_tinted.red, 0);
  int in_colour = 0;
  for (size_t i = 0; i < emoji.size(); ++i) {
    EXPECT_GT(emoji[i].lit, 200) << kViewEmoji[i];
    EXPECT_GT(tinted[i].red, 10) << kViewEmoji[i];
    EXPECT_GT(small[i].lit, 30) << kViewEmoji[i];
    EXPECT_GE(emoji_boxes[i].width(), 30.0f) << kViewEmoji[i];
    if (emoji[i].colourful > 50) ++in_colour;
  }
  EXPECT_GE(in_colour, static_cast<int>(emoji.size()) - 1);
  for (size_t i = 0; i < symbols.size(); ++i) {
    EXPECT_GT(symbols[i].lit, 20) << kTextSymbols[i];
    EXPECT_EQ(symbols[i].colourful, 0) << kTextSymbols[i];
  }
}

// Sizes are baked when first drawn: from the first frame on, every size is drawn
// at the baked size nearest to the one asked for (ties go to the smaller), its
// glyphs and a shape drawn after them on the same draw list come out right.
// Idle time bakes no size beyond the start-up's and drops the font files: a
// size first drawn after that draws as it would have from the start.
TEST(FontsWindow, SizesBakedWhenFirstDrawnMatchTheBakedSizes) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  struct Case {
    float asked;
    bool strong;
    float baked;
  };
  const Case cases[] = {
      {8.0f, false, 8.5f},   {12.74f, false, 12.5f}, {14.0f, false, 14.0f}, {14.6f, false, 15.0f},
      {17.0f, false, 16.0f}, {19.0f, false, 18.0f},  {28.0f, false, 24.0f}, {40.0f, false, 34.0f},
      {12.0f, true, 13.0f},  {17.0f, true, 16.0f},   {21.0f, true, 20.0f},  {30.0f, true, 24.0f},
  };
  const ImU32 kMark = rgb(200, 40, 90);
  const char* kText = "Films \xE2\x82\xAC \xF0\x9F\x8F\xA0 Muziek";
  std::vector<Rect> text_boxes, label_boxes;
  std::vector<ImVec2> marks;
  // Draws every case, or every other one; a case left out still takes its place.
  auto draw = [&](bool all) {
    text_boxes.clear(), label_boxes.clear(), marks.clear();
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    float y = 4;
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      if (!all && i % 2 == 1) continue;
      ImFont* f = font(c.asked, c.strong);
      EXPECT_NE(f, nullptr);
      if (f == nullptr) return;
      EXPECT_EQ(f->FontSize, c.baked) << c.asked << (c.strong ? " bold" : "");
      EXPECT_EQ(font_size(c.asked, c.strong), c.baked);
      EXPECT_NE(f->ContainerAtlas->TexID, nullptr) << "drawn before it was uploaded: " << c.asked;
      ImVec2 want = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, "Films");
      ImVec2 got = text_size("Films", c.asked, c.strong);
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
      Rect r = paint_text(bg, {4, y}, Anchor::LeftTop, kText, c.asked, kWhite, c.strong);
      text_boxes.push_back(r);
      // A shape after the text on the same list: drawn with the white texel of the list's own texture.
      bg->AddRectFilled({r.max.x + 6, y}, {r.max.x + 16, y + 10}, kMark);
      marks.push_back({r.max.x + 11, y + 5});
      y = r.max.y + 2;
    }
    // The same sizes through the toolkit's own widgets.
    ImGui::SetNextWindowPos({360, 0});
    ImGui::SetNextWindowSize({440, 600});
    ImGui::Begin("labels", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      if (!all && i % 2 == 1) continue;
      ImVec2 p = ImGui::GetCursorScreenPos();
      label(kText, c.asked, std::nullopt, c.strong);
      ImVec2 q = ImGui::GetItemRectMax();
      label_boxes.push_back({p, q});
      ImGui::GetWindowDrawList()->AddRectFilled({q.x + 6, p.y}, {q.x + 16, p.y + 10}, kMark);
      marks.push_back({q.x + 11, p.y + 5});
    }
    ImGui::End();
  };
  auto check = [&](const testing::Pixels& px) {
    for (size_t i = 0; i < marks.size(); ++i) {
      const uint8_t* c = px.at(static_cast<int>(marks[i].x), static_cast<int>(marks[i].y));
      EXPECT_NEAR(c[0], 200, 2) << "mark " << i;
      EXPECT_NEAR(c[1], 40, 2) << "mark " << i;
      EXPECT_NEAR(c[2], 90, 2) << "mark " << i;
    }
    auto boxes = text_boxes;
    boxes.insert(boxes.end(), label_boxes.begin(), label_boxes.end());
    for (size_t i = 0; i < boxes.size(); ++i) {
      Stats s = measure(px, boxes[i]);
      EXPECT_GT(s.lit, 20) << "text " << i;
      EXPECT_GT(s.colourful, 5) << "the house emoji in colour in text " << i;
    }
  };

  // Every size from the first frame, with the start-up's font files still read.
  int frames = 0;
  testing::Pixels whole;
  ASSERT_TRUE(testing::run_frames([&] { draw(true); return ++frames < 2; },
                                  [&] {
                                    if (frames != 2) return;
                                    whole = testing::read_frame();
                                    check(whole);
                                  },
                                  800, 600));
  testing::write_png(testing::artifact_path("font_sizes.png"), whole);

  // Half the sizes first; idle time between frames, as the window loop has it;
  // then every size, the other half baked from the files read anew.
  frames = 0;
  int uploads = 0;
  bool upload_left = true;
  testing::Pixels late, later;
  ASSERT_TRUE(testing::run_frames([&] { draw(frames > 0); return ++frames < 3; },
                                  [&] {
                                    if (frames == 2) {
                                      late = testing::read_frame();
                                      check(late);
                                    } else if (frames == 3) {
                                      later = testing::read_frame();
                                    }
                                    while (uploads < 64 && internal::settle_fonts()) ++uploads;
                                    upload_left = internal::settle_fonts();
                                  },
                                  800, 600));
  EXPECT_FALSE(upload_left);
  ASSERT_EQ(whole.width, late.width);
  EXPECT_EQ(whole.rgba, late.rgba) << "a size baked after the files were dropped draws otherwise";
  EXPECT_EQ(late.rgba, later.rgba) << "idle time changed what was drawn";
}

}  // namespace
}  // namespace quillet::gui
