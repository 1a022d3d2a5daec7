// Scroll areas (kept offset, settable offset, visible rows only, centring on an
// element in nested areas), texts at anchors and the widgets in a real window.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "app/gui/colors.hpp"
#include "app/gui/images.hpp"
#include "app/gui/widgets.hpp"
#include "harness.hpp"

namespace quillet::gui {
namespace {

// For a 20 x 10 size at (100, 50): centring subtracts half, giving x 90 and y 45, while right or
// bottom subtracts the full width or height, giving x 80 and y 40.
TEST(Anchors, TopLeftCornerOfEveryAnchor) {
  const ImVec2 p(100, 50), s(20, 10);
  struct Case {
    Anchor a;
    float x, y;
  };
  const Case cases[] = {
      {Anchor::LeftTop, 100, 50},     {Anchor::CentreTop, 90, 50},   {Anchor::RightTop, 80, 50},
      {Anchor::LeftCentre, 100, 45},  {Anchor::Centre, 90, 45},      {Anchor::RightCentre, 80, 45},
      {Anchor::LeftBottom, 100, 40},  {Anchor::CentreBottom, 90, 40}, {Anchor::RightBottom, 80, 40},
  };
  for (const Case& c : cases) {
    ImVec2 tl = anchored_top_left(p, c.a, s);
    EXPECT_EQ(tl.x, c.x) << static_cast<int>(c.a);
    EXPECT_EQ(tl.y, c.y) << static_cast<int>(c.a);
  }
}

// Opens a panel over the whole screen with padding 20 on each side.
void full_window(const char* id) {
  begin_panel(id, screen_rect(), rgb(10, 14, 20), ImVec2(20, 20));
}

// 300 rows of 60, with row 150 selected.
TEST(WidgetsWindow, GridRowsAreClippedAndTheSelectionIsCentred) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  constexpr int kRows = 300;
  constexpr float kRowHeight = 60;
  int frames = 0, most_rows_drawn = 0, selected = 150;
  float area_centre = 0, selected_centre = 0, scroll_after_offset = -1;
  // Rows off screen are not laid out, so the jump sets an offset near it first.
  std::optional<float> pending_offset = 150 * kRowHeight - 100;
  auto frame = [&]() {
    full_window("grid");
    // The offset is passed once and then cleared, so later frames keep their own scroll.
    begin_vertical_scroll("grid_scroll", pending_offset);
    pending_offset.reset();
    area_centre = ImGui::GetWindowPos().y + ImGui::GetWindowHeight() * 0.5f;
    int drawn = 0;
    // Calls the callback only for the rows in view, which the most_rows_drawn bound checks.
    visible_rows(kRows, kRowHeight, [&](int row) {
      ++drawn;
      Rect r = reserve_rect({200, kRowHeight - 16});
      ImGui::GetWindowDrawList()->AddRectFilled(r.min, r.max, row == selected ? rgb(0, 164, 220) : rgb(28, 36, 48), 6);
      paint_text(ImGui::GetWindowDrawList(), r.centre(), Anchor::Centre, std::to_string(row), 14, kWhite);
      if (row == selected) {
        selected_centre = r.centre().y;
        // Asks the scroll area to bring this row's rect to its centre. This repeats each frame
        // while the row stays selected.
        scroll_into_view_centred(r);
      }
    });
    if (frames == 12) scroll_after_offset = ImGui::GetScrollY();
    end_vertical_scroll();
    end_panel();
    // Frame 0 is left out of the maximum.
    if (frames > 0) most_rows_drawn = std::max(most_rows_drawn, drawn);
    ++frames;
    // By frame 8 the row must be centred. Clearing the selection stops the centring, so the 600
    // offset set next is left alone and is read back at frame 12.
    if (frames == 8) {
      EXPECT_NEAR(selected_centre, area_centre, 2.0f) << "selected row centred";
      selected = -1;
      pending_offset = 600.0f;  // as the letter jump asks for
    }
    return frames < 14;
  };
  ASSERT_TRUE(testing::run_frames(frame, {}, 640, 400));
  // 400/60 truncates to 6, so at most 9 rows may be laid out in a frame.
  EXPECT_LE(most_rows_drawn, static_cast<int>(400 / kRowHeight) + 3);
  EXPECT_NEAR(scroll_after_offset, 600.0f, 0.5f);
}

TEST(WidgetsWindow, NestedRowsCentreBothWaysAndKeepTheirOwnScroll) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  constexpr int kRowsN = 6, kCards = 25;
  constexpr float kCardW = 140, kCardH = 120, kGap = 10;
  int frames = 0, focus_row = 4, focus_col = 20;
  Rect focused{};
  float vcentre = 0, hcentre = 0;
  std::vector<float> row_scroll(kRowsN, 0);
  testing::Pixels shot;
  auto frame = [&]() {
    full_window("dash");
    begin_vertical_scroll("dash_scroll");
    // The vertical scroll window, whose inner centre is where the focused row should end up.
    ImGuiWindow* outer = ImGui::GetCurrentContext()->CurrentWindow;
    vcentre = outer->InnerRect.GetCenter().y;
    for (int i = 0; i < kRowsN; ++i) {
      label("Rij " + std::to_string(i), 20, i == focus_row ? rgb(0, 184, 245) : kWhite, true);
      std::string id = "dash_row_" + std::to_string(i);
      // Content width is 25 × 150 = 3750, so each row scrolls on its own.
      begin_horizontal_scroll(id.c_str(), {kCards * (kCardW + kGap), kCardH});
      for (int j = 0; j < kCards; ++j) {
        // The card index is the id, which is unique within each row's own scroll window.
        Response r = click_rect(j, {kCardW, kCardH});
        bool f = i == focus_row && j == focus_col;
        ImGui::GetWindowDrawList()->AddRectFilled(r.rect.min, r.rect.max, f ? rgb(0, 164, 220) : rgb(22, 28, 38), 6);
        paint_text(ImGui::GetWindowDrawList(), r.rect.centre(), Anchor::Centre, std::to_string(j), 16, kWhite);
        if (f) {
          focused = r.rect;
          // The centre of this row's own horizontal scroll window, against which the card's x is
          // compared.
          hcentre = ImGui::GetCurrentContext()->CurrentWindow->InnerRect.GetCenter().x;
          scroll_into_view_centred(r.rect);
        }
        ImGui::SameLine(0, kGap);
      }
      // Read before end_horizontal_scroll, while the row's window is still the current one.
      row_scroll[i] = ImGui::GetScrollX();
      end_horizontal_scroll();
      vspace(16);
    }
    end_vertical_scroll();
    end_panel();
    return ++frames < 10;
  };
  auto rendered = [&]() {
    if (frames == 9) shot = testing::read_frame();
  };
  ASSERT_TRUE(testing::run_frames(frame, rendered, 800, 500));
  testing::write_png(testing::artifact_path("nested_scroll.png"), shot);
  EXPECT_NEAR(focused.centre().x, hcentre, 2.0f);
  EXPECT_NEAR(focused.centre().y, vcentre, 2.0f);
  for (int i = 0; i < kRowsN; ++i) {
    // Card 20 sits at 20 × 150 = 3000 to 3140, so centring it must scroll past 1000. Every other
    // row must stay at 0.
    if (i == focus_row) EXPECT_GT(row_scroll[i], 1000.0f);
    else EXPECT_EQ(row_scroll[i], 0.0f) << "row " << i << " keeps its own position";
  }
}

// Lays out a page of widgets and saves it as widgets.png. The only check is that a frame was read.
TEST(WidgetsWindow, PageOfWidgetsScreenshot) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  int frames = 0;
  std::string url = "https://";
  bool mode = true;
  testing::Pixels shot;
  auto frame = [&]() {
    apply_dark_theme(rgb(240, 244, 248), rgb(12, 16, 22));
    full_window("page");
    label("JELLYFIN", 22, rgb(0, 184, 245), true);
    spinner();
    label("Bibliotheken synchroniseren...", 22, rgb(0, 174, 240));
    heading("\xE2\x96\xB6\xEF\xB8\x8F  YouTube Receiver & Speler");
    label("Deel een YouTube video via Yatse of plak hieronder een link:");
    label("Plak YouTube URL:");
    ImGui::SameLine();
    text_field("yt", url, 300);
    ImGui::SameLine();
    button("Speel af");
    label("Weergave:", 16, rgb(150, 160, 175));
    ImGui::SameLine();
    if (selectable("\xF0\x9F\x8E\xA4  Artiesten (A-Z)", mode)) mode = true;
    ImGui::SameLine();
    if (selectable("\xF0\x9F\x92\xBF  Albums", !mode)) mode = false;
    button("\xE2\xAC\x85 Terug (Esc / Back)", 14, kWhite);
    ImGui::SameLine();
    label("\xF0\x9F\x93\x82 Muziek", 20, rgb(0, 184, 245), true);
    Rect hero = reserve_rect({560, 120});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(hero.min, hero.max, rgb(18, 24, 34), 12);
    dl->AddRect(hero.min, hero.max, rgba_premul(255, 255, 255, 12), 12, 0, 1);
    paint_text(dl, {hero.min.x + 16, hero.min.y + 16}, Anchor::LeftTop, "The Office", 13, rgb(0, 184, 245));
    paint_text(dl, {hero.min.x + 16, hero.min.y + 34}, Anchor::LeftTop, "Caf\xC3\xA9 \xE2\x80\x94 aflevering", 24, kWhite);
    Rect notice = {{hero.min.x + 300, hero.min.y + 70}, {hero.max.x - 16, hero.max.y - 16}};
    dl->AddRectFilled(notice.min, notice.max, rgb(180, 40, 40), 8);
    paint_text(dl, notice.centre(), Anchor::Centre, "\xE2\x9A\xA0\xEF\xB8\x8F mpv start mislukt", 15, kWhite);
    dl->AddRectFilled({hero.min.x + 16, hero.min.y + 80}, {hero.min.x + 236, hero.min.y + 110}, rgb(0, 164, 220), 15);
    paint_text(dl, {hero.min.x + 126, hero.min.y + 95}, Anchor::Centre, "\xE2\x96\xB6  Afspelen (Enter / OK)", 13, kWhite);
    paint_text(dl, {hero.max.x, hero.max.y + 4}, Anchor::RightTop, "01:15 / 1:02:05", 14, rgb(180, 190, 205));
    // A URL on the refused port, so the image fails and the screenshot shows its empty space.
    paint_image(dl, "http://127.0.0.1:1/never.png", {600, 40}, {700, 140}, 0, false);
    end_panel();
    // Four frames; the screenshot is taken after the fourth is drawn.
    return ++frames < 4;
  };
  auto rendered = [&]() {
    if (frames == 3) shot = testing::read_frame();
  };
  ASSERT_TRUE(testing::run_frames(frame, rendered, 720, 420));
  testing::write_png(testing::artifact_path("widgets.png"), shot);
  EXPECT_GT(shot.width, 0);
}

}  // namespace
}  // namespace quillet::gui
