// Premultiplied colours: what the renderer puts on screen for the views' colours.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <cstring>

#include "app/gui/colors.hpp"
#include "app/gui/internal.hpp"
#include "app/gui/widgets.hpp"
#include "harness.hpp"

namespace quillet::gui {
namespace {

TEST(RenderWindow, ColoursArePremultipliedAndFringesAddNoLight) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  struct Patch {
    ImU32 under;   // opaque background
    ImU32 colour;  // premultiplied
    int want[3];
  };
  // out = colour + under * (1 - alpha)
  const Patch patches[] = {
      {rgb(0, 0, 0), rgba_premul(255, 255, 255, 12), {255, 255, 255}},
      {rgb(16, 20, 28), rgba_premul(0, 164, 220, 70), {12, 179, 240}},
      {rgb(255, 255, 255), rgba_premul(60, 60, 60, 120), {195, 195, 195}},
      {rgb(200, 100, 50), rgba_premul(0, 0, 0, 160), {75, 37, 19}},
      {rgb(10, 14, 20), rgb(0, 184, 245), {0, 184, 245}},
  };
  int frames = 0;
  testing::Pixels shot;
  auto frame = [&]() {
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    float x = 10;
    for (const Patch& p : patches) {
      dl->AddRectFilled({x, 10}, {x + 40, 50}, p.under);
      dl->AddRectFilled({x + 10, 20}, {x + 30, 40}, p.colour);
      x += 50;
    }
    // An anti-aliased disc: its outer fringe has alpha 0 and must add nothing.
    dl->AddCircleFilled({100.5f, 150.5f}, 30.0f, rgb(255, 0, 0), 64);
    return ++frames < 3;
  };
  auto rendered = [&]() {
    if (frames == 2) shot = testing::read_frame();
  };
  ASSERT_TRUE(testing::run_frames(frame, rendered));
  ASSERT_GT(shot.width, 0);
  testing::write_png(testing::artifact_path("premultiplied.png"), shot);
  int x = 10;
  for (const Patch& p : patches) {
    const uint8_t* c = shot.at(x + 20, 30);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], p.want[k], 2) << "patch at x " << x << " channel " << k;
    x += 50;
  }
  // Just outside the disc's edge nothing is lit; on the edge it fades.
  for (int i = 0; i < 64; ++i) {
    double a = i * 2 * M_PI / 64;
    int ox = static_cast<int>(std::lround(100.5 + 31.6 * std::cos(a)));
    int oy = static_cast<int>(std::lround(150.5 + 31.6 * std::sin(a)));
    EXPECT_LE(shot.at(ox, oy)[0], 40) << "fringe pixel at " << ox << "," << oy;
  }
  EXPECT_EQ(shot.at(100, 150)[0], 255);
}

// Opaque panels filled by the clear and white-texel triangles drawn without the
// texture: the same pixels as the plain way, to the bit.
TEST(RenderWindow, DrawShortcutsKeepEveryPixel) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  int frames = 0;
  testing::Pixels plain, shortcut;
  auto frame = [&]() {
    internal::set_draw_shortcuts(frames >= 3);
    begin_panel("left", {{0, 0}, {220, 360}}, rgb(16, 20, 28), ImVec2(14, 24));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled({14, 60}, {206, 102}, rgb(0, 164, 220), 8.0f);
    label("Films", 15.0f, rgb(180, 190, 205));
    label("Standaard grootte", kDefaultTextSize);
    end_panel();
    begin_panel("right", {{220, 0}, {640, 300}}, rgb(10, 14, 20), ImVec2(28, 20));
    dl = ImGui::GetWindowDrawList();
    // A fill, its 1-point border (drawn from the texture's baked lines) and text in one command.
    dl->AddRectFilled({248, 20}, {620, 120}, rgb(18, 24, 34), 12.0f);
    dl->AddRect({248, 20}, {620, 120}, rgba(255, 255, 255, 12), 12.0f, 0, 1.0f);
    label("Een titel in de standaardletter");
    dl->AddRect({257.5f, 137.5f}, {432.5f, 282.5f}, rgb(0, 190, 250), 8.0f, 0, 3.0f);
    dl->AddRectFilled({260, 140}, {430, 280}, rgb(22, 28, 38), 6.0f);
    dl->AddCircleFilled({500.3f, 200.7f}, 2.5f, rgba(0, 184, 245, 160));
    dl->AddLine({450, 200}, {630, 290}, rgb(239, 68, 68), 2.0f);
    dl->AddRectFilled({450, 150}, {630, 154}, rgba(0, 0, 0, 160));
    end_panel();
    // A translucent panel is drawn, not cleared.
    begin_panel("bar", {{220, 300}, {640, 360}}, rgba(30, 40, 60, 180), ImVec2(0, 0));
    ImGui::GetWindowDrawList()->AddRectFilled({300, 320}, {400, 340}, rgb(0, 164, 220), 15.0f);
    end_panel();
    return ++frames < 6;
  };
  auto rendered = [&]() {
    if (frames == 2) plain = testing::read_frame();
    if (frames == 5) shortcut = testing::read_frame();
  };
  ASSERT_TRUE(testing::run_frames(frame, rendered));
  internal::set_draw_shortcuts(true);
  ASSERT_GT(plain.width, 0);
  ASSERT_EQ(shortcut.width, plain.width);
  testing::write_png(testing::artifact_path("shortcuts.png"), shortcut);
  int different = 0;
  for (size_t i = 0; i < plain.rgba.size(); i += 4)
    different += std::memcmp(&plain.rgba[i], &shortcut.rgba[i], 3) != 0;
  EXPECT_EQ(different, 0);
  EXPECT_EQ(plain.at(100, 300)[0], 16) << "the left panel's colour";
  EXPECT_EQ(plain.at(300, 200)[2], 38) << "the card's fill";
  EXPECT_EQ(plain.at(250, 350)[2], 42) << "the translucent panel over black";
}

}  // namespace
}  // namespace quillet::gui
