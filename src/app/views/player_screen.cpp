// The player screen: the control bar with title, progress, clock and the Stop and Pause buttons.
#include "app/gui/window.hpp"
#include "app/views/view_layout.hpp"
#include "app/views/views.hpp"
#include "app/views/views_internal.hpp"

namespace quillet::views {

namespace {

// The clock moves without input while playback shows.
constexpr double kClockRepaintSeconds = 0.25;

// Hit-tests `r` under `id`, which must differ per button, then paints it with hover_fill while
// hovered. It returns whether the button was clicked this frame, and it paints either way.
bool bar_button(const char* id, ImVec2 min, ImVec2 size, const char* text, ImU32 fill, ImU32 hover_fill) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  gui::Rect r{min, {min.x + size.x, min.y + size.y}};
  gui::Response resp = gui::interact(id, r);
  dl->AddRectFilled(r.min, r.max, resp.hovered ? hover_fill : fill, 6.0f);
  gui::paint_text(dl, r.centre(), gui::Anchor::Centre, text, 13.0f, gui::kWhite);
  return resp.clicked;
}

// The control bar of the player screen.
void player_overlay(MediaApp& app, const std::string& title, double position, double duration) {
  // player_bar_top_space pushes the bar down. With avail.y = 720 the space is 580, the 100-high
  // bar fills 580 to 680, and 40 stays below it.
  ImVec2 avail = ImGui::GetContentRegionAvail();
  gui::vspace(player_bar_top_space(avail.y));

  float bar_width = 0.85f * avail.x;
  // Centres the bar by shifting it half the leftover width. With avail.x = 1000 the bar is 850
  // wide and starts 75 in.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail.x - bar_width) * 0.5f);
  gui::Rect bar = gui::reserve_rect(ImVec2(bar_width, 100.0f));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(bar.min, bar.max, gui::rgba(20, 26, 36, 230), 12.0f);
  dl->AddRect(bar.min, bar.max, gui::rgba(255, 255, 255, 30), 12.0f, 0, 1.0f);

  gui::Rect inner = bar.shrink(16.0f);
  const float l = inner.min.x;
  const float r = inner.max.x;
  const float t = inner.min.y;

  gui::paint_text(dl, ImVec2(l, t), gui::Anchor::LeftTop, title, 22.0f, gui::kWhite);

  ImVec2 track_min(l, t + 36.0f);
  ImVec2 track_max(r, t + 44.0f);
  dl->AddRectFilled(track_min, track_max, gui::rgba(255, 255, 255, 30), 4.0f);
  // progress_fraction is clamped to [0, 1], so the fill never passes r. A zero or unknown duration
  // gives 0, and then the fill rect is skipped.
  float fill = (r - l) * progress_fraction(position, duration);
  if (fill > 0.0f) dl->AddRectFilled(track_min, ImVec2(l + fill, track_max.y), kAccentText, 4.0f);

  // The clock is right-aligned to the track's end, on the row of the buttons.
  gui::paint_text(dl, ImVec2(r, t + 50.0f), gui::Anchor::RightTop, time_text(position, duration), 14.0f,
                  gui::rgb(180, 190, 205));

  if (bar_button("stop_btn", ImVec2(l, t + 48.0f), ImVec2(130.0f, 30.0f), "⏹ Stop (Esc / Q)",
                 gui::rgb(180, 40, 40), gui::rgb(220, 50, 50)))
    app.stop_playback();
  // The Pause button starts 10 points after the 130-wide Stop button.
  if (bar_button("pause_btn", ImVec2(l + 140.0f, t + 48.0f), ImVec2(140.0f, 30.0f), "⏸ Pauze (Spatie)",
                 kSelectedFill, kFocusOutline))
    app.toggle_pause();
}

}  // namespace

// Before any player state exists, the bar shows the fallback title and 00:00 / 00:00.
void player_screen(MediaApp& app) {
  NoItemSpacing spacing;
  std::string title = "Media afspelen";
  double position = 0.0;
  double duration = 0.0;
  if (const std::optional<PlayerState>& state = app.last_player_state()) {
    title = state->title;
    position = state->position;
    duration = state->duration;
  }
  player_overlay(app, title, position, duration);
  // Position and clock change without input, so a repaint is requested every quarter second.
  gui::request_repaint_after(kClockRepaintSeconds);
}

}  // namespace quillet::views
