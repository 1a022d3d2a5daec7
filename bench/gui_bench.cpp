// Figures of the GUI layer without a window: atlas build, the premultiplied vertex
// pass over a browsing screen's draw data, and text mapping.
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/gui/colors.hpp"
#include "app/gui/fonts.hpp"
#include "app/gui/internal.hpp"
#include "app/gui/widgets.hpp"

using namespace quillet::gui;
using Clock = std::chrono::steady_clock;

// Milliseconds since t as a double.
static double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Roughly what the browsing screen draws: sidebar, hero, 30 cards, letter bar.
static void draw_screen() {
  // Draws onto the background list only, so no ImGui window is created.
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  const char* labels[] = {"\xF0\x9F\x8F\xA0  Dashboard", "\xF0\x9F\x93\xA1  Live TV", "\xF0\x9F\x8D\xBF  Films",
                          "\xF0\x9F\x93\xBA  Series", "\xF0\x9F\x8E\xB5  Muziek", "\xF0\x9F\x93\xB7  Foto's",
                          "\xF0\x9F\x8E\xAC  Muziek Video's", "\xE2\x96\xB6\xEF\xB8\x8F  YouTube",
                          "\xE2\xAD\x90  Favorieten"};
  // Nine sidebar rows 48 px apart, each a filled rounded rectangle with a label centred vertically
  // at its middle, 81 + 48 × i.
  for (int i = 0; i < 9; ++i) {
    dl->AddRectFilled({14, 60.0f + i * 48}, {206, 102.0f + i * 48}, rgb(0, 164, 220), 8);
    paint_text(dl, {28, 81.0f + i * 48}, Anchor::LeftCentre, labels[i], 15, rgb(180, 190, 205));
  }
  dl->AddRectFilled({248, 20}, {1250, 220}, rgb(18, 24, 34), 12);
  dl->AddRect({248, 20}, {1250, 220}, rgba_premul(255, 255, 255, 12), 12);
  paint_text(dl, {264, 36}, Anchor::LeftTop, "Een hele lange titel van een film uit 2010", 24, kWhite);
  for (int c = 0; c < 30; ++c) {
    // Thirty cards in 6 columns 166 px apart and 5 rows 274 px apart from y = 240, so rows start
    // at 240, 514, 788, 1062 and 1336.
    float x = 248 + (c % 6) * 166, y = 240 + (c / 6) * 274;
    dl->AddRectFilled({x, y}, {x + 150, y + 225}, rgb(22, 28, 38), 6);
    dl->AddRect({x - 2.5f, y - 2.5f}, {x + 152.5f, y + 227.5f}, rgb(0, 190, 250), 8, 0, 3);
    for (int k = 0; k < 3; ++k) dl->AddCircleFilled({x + 75 + 14.0f * k, y + 112}, 2.5f, rgb(0, 184, 245));
    paint_text(dl, {x + 75, y + 231}, Anchor::CentreTop, "Titel van het item ...", 13, rgb(215, 225, 235));
    paint_text(dl, {x + 75, y + 247}, Anchor::CentreTop, "1999", 11.5f, rgb(135, 145, 160));
  }
  // Twenty-seven single letters 18 px apart, from y = 100 to 568.
  for (int k = 0; k < 27; ++k) paint_text(dl, {1264, 100.0f + k * 18}, Anchor::Centre, "A", 12.5f, rgb(0, 184, 245));
}

int main() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Null IniFilename keeps settings out of a file; DisplaySize must be set before NewFrame.
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 720);
  auto t0 = Clock::now();
  if (!internal::build_fonts()) {
    std::printf("fonts missing\n");
    return 1;
  }
  // The time covers build_fonts only; on failure the bench exits with 1 and no figures.
  double build_ms = ms_since(t0);
  // Four bytes per texel: a 2048 × 2048 atlas is 16.0 MiB.
  std::printf("atlas: %dx%d RGBA (%.1f MiB), %d fonts, built in %.1f ms\n", io.Fonts->TexWidth, io.Fonts->TexHeight,
              io.Fonts->TexWidth * io.Fonts->TexHeight * 4 / 1048576.0, io.Fonts->Fonts.Size, build_ms);

  constexpr int kFrames = 300;
  double frame_ms = 0, pass_ms = 0;
  int vertices = 0;
  // layout+draw covers NewFrame to Render; the pass is timed apart, and vertices keeps the last
  // frame's count.
  for (int i = 0; i < kFrames; ++i) {
    io.DeltaTime = 1.0f / 60.0f;
    auto f0 = Clock::now();
    ImGui::NewFrame();
    draw_screen();
    ImGui::Render();
    frame_ms += ms_since(f0);
    ImDrawData* dd = ImGui::GetDrawData();
    vertices = dd->TotalVtxCount;
    auto p0 = Clock::now();
    internal::prepare_draw_data(dd);
    pass_ms += ms_since(p0);
  }
  std::printf("browsing screen: %d vertices; layout+draw %.3f ms/frame, premultiplied pass %.3f ms/frame\n",
              vertices, frame_ms / kFrames, pass_ms / kFrames);

  const std::string texts[] = {"\xF0\x9F\x8F\xA0  Dashboard", "Een gewone titel zonder symbolen",
                               "\xE2\x9A\xA0\xEF\xB8\x8F Kon MPV niet starten: bestand niet gevonden"};
  size_t bytes = 0;
  auto m0 = Clock::now();
  // Cycles the three texts 200000 times; summing the sizes keeps the result in use.
  for (int i = 0; i < 200000; ++i) bytes += display_text(texts[i % 3]).size();
  double map_ms = ms_since(m0);
  // ms × 1e6 / 200000 is ns per call.
  std::printf("display_text: %.0f ns per text (%zu bytes out)\n", map_ms * 1e6 / 200000, bytes);
  ImGui::DestroyContext();
  return 0;
}
