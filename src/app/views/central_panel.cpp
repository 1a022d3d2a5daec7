// The central panel of the browsing screen (placeholder drawing).
#include <string>

#include "app/gui/widgets.hpp"
#include "app/views/views.hpp"

namespace quillet::views {

void central_panel(MediaApp& app) {
  if (app.loading) {
    gui::spinner();
    gui::label("Bibliotheken synchroniseren...", 22.0f, gui::rgb(0, 174, 240));
    return;
  }
  if (app.load_error) {
    gui::label("Fout bij laden van Jellyfin", 24.0f, gui::rgb(239, 68, 68));
    gui::label(*app.load_error);
    return;
  }
  ViewList list = app.current_list();
  gui::label(list.title, 20.0f);
  gui::label(std::to_string(list.items.size()));
}

}  // namespace quillet::views
