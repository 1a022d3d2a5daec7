// Premultiplied colours: what the renderer puts on screen for the views' colours.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>

#include "app/gui/colors.hpp"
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

}  // namespace
}  // namespace quillet::gui
