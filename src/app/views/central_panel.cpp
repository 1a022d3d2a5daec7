// The central panel: loading and failure pages, notice, folder header, music-mode choice,
// the YouTube page, and the hero above the dashboard, album view or grid.
#include <imgui_internal.h>

#include <string>

#include "app/gui/fonts.hpp"
#include "app/views/views.hpp"
#include "app/views/views_internal.hpp"

namespace quillet::views {

namespace {

// Width of the YouTube page's URL field.
constexpr float kUrlFieldWidth = 420.0f;

void centre_next(float width) {
  float avail = ImGui::GetContentRegionAvail().x;
  if (width < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
}

void centred_label(std::string_view whole, float size, std::optional<ImU32> colour, bool strong = false) {
  // Measured as it is drawn: cut to the bound.
  const std::string text = gui::bounded_text(whole);
  float width = gui::text_size(text, size, strong).x;
  float avail = ImGui::GetContentRegionAvail().x;
  if (width <= avail) {
    centre_next(width);
    gui::label(text, size, colour, strong);
    return;
  }
  // Too wide to centre on one line: wrapped at the panel's edge.
  ImGui::PushTextWrapPos(0.0f);
  gui::label(text, size, colour, strong);
  ImGui::PopTextWrapPos();
}

void loading_page() {
  centre_next(gui::kSpinnerSize);
  gui::spinner();
  gui::vspace(16.0f);
  centred_label("Bibliotheken synchroniseren...", 22.0f, gui::rgb(0, 174, 240));
}

void failure_page(const std::string& error) {
  centred_label("Fout bij laden van Jellyfin", 24.0f, gui::rgb(239, 68, 68));
  gui::vspace(8.0f);
  centred_label(error, gui::kDefaultTextSize, std::nullopt);
}

// In the place of the empty grid's text, so a server that is down or a token
// that expired does not look like an empty folder.
void folder_failure(const std::string& error) {
  gui::vspace(40.0f);
  ImGui::PushTextWrapPos(0.0f);
  gui::label(error, 16.0f, gui::rgb(239, 68, 68));
  ImGui::PopTextWrapPos();
}

void notice_box(const std::string& notice) {
  gui::Rect r = gui::reserve_rect(ImVec2(ImGui::GetContentRegionAvail().x, 40.0f));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(r.min, r.max, gui::rgb(180, 40, 40), 8.0f);
  gui::paint_text(dl, r.centre(), gui::Anchor::Centre, "⚠️ " + notice, 15.0f, gui::kWhite);
  gui::vspace(10.0f);
}

void folder_header(MediaApp& app) {
  std::string title = "📂 " + app.state().folder_stack.back().second;
  bool back = gui::button("⬅ Terug (Esc / Back)", 14.0f, gui::kWhite);
  gui::hspace(12.0f);
  gui::label(title, 20.0f, kAccentText, true);
  if (app.state().folder_loading) {
    gui::hspace(12.0f);
    gui::spinner();
  }
  gui::vspace(12.0f);
  if (back) app.go_back();
}

void music_mode_selector(MediaApp& app) {
  gui::label("Weergave:", 16.0f, gui::rgb(150, 160, 175));
  gui::hspace(8.0f);
  bool artists = gui::selectable("🎤  Artiesten (A-Z)", app.state().music_mode == MusicMode::Artists);
  // The two choices keep the toolkit's usual gap apart.
  ImGui::SameLine(0.0f, 8.0f);
  bool albums = gui::selectable("💿  Albums", app.state().music_mode != MusicMode::Artists);
  gui::hspace(16.0f);
  gui::label("• Druk op een letter op je toetsenbord om te springen, Tab om te wisselen", 13.0f,
             gui::rgb(120, 130, 145));
  if (artists) app.choose_music_mode(MusicMode::Artists);
  if (albums) app.choose_music_mode(MusicMode::Albums);
  gui::vspace(12.0f);
}

void youtube_page(MediaApp& app) {
  gui::heading("▶️  YouTube Receiver & Speler");
  gui::vspace(12.0f);
  gui::label("Deel een YouTube video via Yatse of plak hieronder een link:");
  gui::vspace(16.0f);
  ImGui::AlignTextToFramePadding();
  gui::label("Plak YouTube URL:");
  ImGui::SameLine(0.0f, 8.0f);
  // The field edits a copy; what it made of the text (typed, or cut to its bound) goes back.
  std::string url = app.state().youtube_url;
  gui::text_field("youtube_url", url, kUrlFieldWidth);
  if (url != app.state().youtube_url) app.set_youtube_url(std::move(url));
  ImGui::SameLine(0.0f, 8.0f);
  if (gui::button("Speel af")) app.play_youtube_url();
}

}  // namespace

void central_panel(MediaApp& app) {
  NoItemSpacing spacing;
  if (app.state().loading) {
    loading_page();
    return;
  }
  if (app.state().load_error) {
    failure_page(*app.state().load_error);
    return;
  }

  if (app.state().notice) notice_box(*app.state().notice);
  if (!app.state().folder_stack.empty()) folder_header(app);
  const SidebarSection section = app.current_section();
  if (section == SidebarSection::Music && app.state().folder_stack.empty()) music_mode_selector(app);
  if (section == SidebarSection::YouTube) {
    youtube_page(app);
    return;
  }

  detail_hero(app);
  gui::vspace(16.0f);
  const bool content_focus = app.state().focus == FocusArea::Content;
  if (!app.state().folder_stack.empty() && app.state().folder_error) {
    folder_failure(*app.state().folder_error);
  } else if (section == SidebarSection::Dashboard && app.state().folder_stack.empty()) {
    dashboard_rows_view(app, content_focus);
  } else if (app.is_track_list()) {
    album_view(app, content_focus);
  } else {
    item_grid(app, content_focus);
  }
}

}  // namespace quillet::views
