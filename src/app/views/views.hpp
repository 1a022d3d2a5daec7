// Entry points of the views that the frame draws; each draws into the current panel.
#pragma once

#include <string>

#include "app/media_app.hpp"

namespace quillet::views {

// The label of a sidebar entry: an emoji, two spaces and a word.
const char* section_label(SidebarSection section);

// One entry per section; a click makes a section change and focuses the content.
void sidebar_panel(MediaApp& app);
// Loading page, failure page or the browsing page of the current section.
void central_panel(MediaApp& app);
// The control bar over playback; its buttons start the stop and pause tasks.
void player_screen(MediaApp& app);
// The photo over the whole window; raises `close` on a close request.
void photo_viewer(const std::string& url, const std::string& title, bool& close);

}  // namespace quillet::views
