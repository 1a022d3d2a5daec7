// The photo viewer: a close row with the title above the photo stretched over the window.
#include "app/gui/images.hpp"
#include "app/views/views.hpp"
#include "app/views/views_internal.hpp"

namespace quillet::views {

namespace {

// Header row of the photo view: the close button and the title.
void close_photo_button(const std::string& title, bool& close) {
  if (gui::button("⬅ Sluiten (Esc / Back)", 15.0f, gui::kWhite)) close = true;
  gui::hspace(16.0f);
  gui::label(title, 20.0f, gui::kWhite, true);
}

}  // namespace

void photo_viewer(const std::string& url, const std::string& title, bool& close) {
  NoItemSpacing spacing;
  close_photo_button(title, close);
  gui::vspace(10.0f);
  ImVec2 avail = ImGui::GetContentRegionAvail();
  gui::Response r = gui::click_rect("photo", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)));
  gui::paint_image(ImGui::GetWindowDrawList(), url, r.rect.min, r.rect.max, 0.0f, true);
  if (r.clicked) close = true;
}

}  // namespace quillet::views
