// The album view: cover, names, summary and play-all button beside the track table.
#include <algorithm>
#include <optional>
#include <string_view>

#include "app/gui/images.hpp"
#include "app/views/view_layout.hpp"
#include "app/views/views_internal.hpp"

namespace quillet::views {

namespace {

// Draws the 200-point cover, the album's names and summary, and the play-all button. A click on
// the button sets `clicked` to 0.
void album_header(const AlbumSummary& album, const std::string& cover, bool content_focus,
                  size_t selected, std::optional<size_t>& clicked) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  gui::Rect c = gui::reserve_rect(ImVec2(200.0f, 200.0f));
  // An empty cover URL (no items in the folder) leaves a plain rounded placeholder in the cover's
  // place.
  if (cover.empty()) {
    dl->AddRectFilled(c.min, c.max, gui::rgb(28, 36, 48), 8.0f);
  } else {
    gui::paint_image(dl, cover, c.min, c.max, 8.0f, false);
  }
  gui::vspace(10.0f);
  gui::label(album.name, 20.0f, gui::kWhite, true);
  if (!album.artist.empty()) gui::label(album.artist, 15.0f, kAccentText);
  gui::label(album.summary, 13.0f, gui::rgb(150, 160, 175));
  gui::vspace(12.0f);

  // Selection index 0 is the play-all button, and the tracks take indices 1 to n.
  bool focused = content_focus && selected == 0;
  gui::Rect b = gui::reserve_rect(ImVec2(180.0f, 36.0f));
  dl->AddRectFilled(b.min, b.max, focused ? kFocusOutline : gui::rgb(0, 150, 210), 18.0f);
  if (focused) dl->AddRect(b.min, b.max, gui::kWhite, 18.0f, 0, 2.5f);
  gui::paint_text(dl, b.centre(), gui::Anchor::Centre, "▶  Speel Alles Af", 14.0f, gui::kWhite);
  // Reporting 0 makes play-all indistinguishable from a click on the first track: both lead to
  // play_track_row(1).
  if (gui::interact("play_all_btn", b).clicked) clicked = 0;
}

void track_table(size_t selected, const std::vector<MediaItem>& tracks, bool content_focus,
                 std::optional<size_t>& clicked) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The floor of 300 keeps the title column at least 180 points wide. For example, w = 500 gives
  // columns of 36, 380 and 60.
  const float w = std::max(ImGui::GetContentRegionAvail().x, 300.0f);
  const ImU32 header_colour = gui::rgb(120, 130, 145);

  struct Cell {
    float width;
    const char* text;
  };
  const Cell cells[] = {{36.0f, "#"}, {w - 120.0f, "TITEL"}, {60.0f, "TIJD"}};
  bool first = true;
  for (const Cell& cell : cells) {
    if (!first) ImGui::SameLine(0.0f, 0.0f);
    first = false;
    // Clamps the width to zero, so a negative width never reaches reserve_rect.
    gui::Rect r = gui::reserve_rect(ImVec2(std::max(cell.width, 0.0f), 24.0f));
    gui::paint_text(dl, ImVec2(r.min.x, r.centre().y), gui::Anchor::LeftCentre, cell.text, 13.0f,
                    header_colour);
  }

  gui::vspace(4.0f);
  ImVec2 p = ImGui::GetCursorScreenPos();
  // The half-point offset puts the 1-point line on a pixel centre, so it is drawn crisp rather
  // than smeared over two rows.
  dl->AddLine(ImVec2(p.x, p.y + 0.5f), ImVec2(p.x + w, p.y + 0.5f), gui::rgba(255, 255, 255, 15),
              1.0f);
  gui::vspace(6.0f);

  // Scopes the per-row integer ids passed to click_rect, so they don't clash with other
  // small-integer ids in the same window.
  ImGui::PushID("tracks");
  for (size_t i = 0; i < tracks.size(); ++i) {
    const MediaItem& track = tracks[i];
    // Track i is selection row i + 1 because row 0 is play-all. For example, selected = 3
    // highlights tracks[2].
    bool focused = content_focus && selected == i + 1;
    gui::Response r = gui::click_rect(static_cast<int>(i), ImVec2(w, 36.0f));
    if (r.clicked) clicked = i;
    if (focused) {
      dl->AddRectFilled(r.rect.min, r.rect.max, gui::rgba(0, 164, 220, 60), 6.0f);
      dl->AddRect(r.rect.min, r.rect.max, kFocusOutline, 6.0f, 0, 1.5f);
      // Keeps the focused row centred while the selection moves by keyboard.
      gui::scroll_into_view_centred(r.rect);
    } else if (r.hovered) {
      dl->AddRectFilled(r.rect.min, r.rect.max, gui::rgba(255, 255, 255, 10), 6.0f);
    }
    float cy = r.rect.centre().y;
    gui::paint_text(dl, ImVec2(r.rect.min.x + 12.0f, cy), gui::Anchor::LeftCentre, track_number(track, i),
                    14.0f, focused ? kFocusOutline : gui::rgb(140, 150, 165));
    gui::paint_text(dl, ImVec2(r.rect.min.x + 48.0f, cy), gui::Anchor::LeftCentre, track.name, 14.0f,
                    focused ? gui::kWhite : gui::rgb(220, 225, 235));
    gui::paint_text(dl, ImVec2(r.rect.max.x - 12.0f, cy), gui::Anchor::RightCentre, runtime_text(track),
                    13.0f, gui::rgb(140, 150, 165));
    gui::vspace(2.0f);
  }
  ImGui::PopID();
}

}  // namespace

// The album's name comes from the top of the folder stack, if there is one. The cover comes from
// the first track's square image.
void album_view(MediaApp& app, bool content_focus) {
  std::optional<std::string_view> name;
  if (!app.state().folder_stack.empty()) name = app.state().folder_stack.back().second;
  AlbumSummary album = album_summary(name, app.state().folder_items);
  std::string cover;
  if (!app.state().folder_items.empty())
    cover = square_image_url(app.state().folder_items.front(), app.server_url());

  // Clicks are only recorded while drawing and acted on after the scroll area is closed, so the
  // state changes after this frame's layout is done.
  std::optional<size_t> clicked;
  gui::begin_vertical_scroll("album_view");
  ImGui::BeginGroup();
  album_header(album, cover, content_focus, app.state().selected, clicked);
  ImGui::EndGroup();
  // Gap after the header's group, placing the track table beside the header rather than below it.
  gui::hspace(24.0f);
  ImGui::BeginGroup();
  track_table(app.state().selected, app.state().folder_items, content_focus, clicked);
  ImGui::EndGroup();
  gui::end_vertical_scroll();

  // Track k is row k + 1; play-all reports track 0.
  if (clicked) app.play_track_row(*clicked + 1);
}

}  // namespace quillet::views
