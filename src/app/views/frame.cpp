// MediaAppFrame: the frame's keyboard from the GUI layer, the theme and the three layouts.
#include "app/views/frame.hpp"

#include <algorithm>

#include "app/gui/colors.hpp"
#include "app/gui/keys.hpp"
#include "app/gui/widgets.hpp"
#include "app/layout.hpp"
#include "app/views/views.hpp"
#include "core/text.hpp"

namespace quillet {

namespace {

// Collects the frame's pressed keys and, for each text event, only its first code point. Events
// that decode to nothing are skipped.
KeyboardInput read_keyboard() {
  KeyboardInput keys;
  const gui::FrameKeys& frame = gui::frame_keys();
  // Keys typed into a text field (the YouTube address) belong to the field.
  if (frame.text_field_active) return keys;
  keys.pressed = frame.pressed;
  for (const std::string& event : frame.text) {
    std::u32string chars = text::decode_utf8(event);
    if (!chars.empty()) keys.typed.push_back(chars.front());
  }
  return keys;
}

}  // namespace

std::unique_ptr<MediaAppFrame> MediaAppFrame::create(AppConfig config, JellyfinClient client,
                                                     PlayerHandle player, NavReceiver nav_rx,
                                                     std::shared_ptr<TaskStarter> tasks) {
  // The window's wake is passed as the waker, so messages from background tasks can trigger a new
  // frame.
  return std::make_unique<MediaAppFrame>(MediaApp::create(std::move(config), std::move(client),
                                                          std::move(player), std::move(nav_rx),
                                                          std::move(tasks), gui::wake));
}

// The width is set before begin_frame so this frame's layout is planned for the current window
// size. begin_frame consumes the keyboard before anything is drawn.
void MediaAppFrame::update() {
  app_->set_window_width(gui::screen_rect().width());
  FramePlan plan = app_->begin_frame(read_keyboard());
  if (plan.repaint) gui::request_repaint();
  gui::apply_dark_theme(gui::rgb(240, 244, 248), gui::rgb(12, 16, 22));
  draw(plan.layout);
}

void MediaAppFrame::draw(FrameLayout layout) {
  const gui::Rect screen = gui::screen_rect();

  switch (layout) {
    case FrameLayout::Photo: {
      // Dereferences the photo, so it must be set whenever the plan picks this layout.
      auto [url, title] = *app_->state().photo;  // the viewer gets copies
      bool close = false;
      gui::begin_panel("photo_panel", screen, gui::rgb(0, 0, 0), ImVec2(0, 0));
      views::photo_viewer(url, title, close);
      gui::end_panel();
      // Closing happens after the panel ends, so the state is not changed while the viewer is
      // still drawing.
      if (close) app_->close_photo();
      break;
    }
    case FrameLayout::Player: {
      gui::begin_panel("player_panel", screen, gui::rgba(0, 0, 0, 180), ImVec2(0, 0));
      views::player_screen(*app_);
      gui::end_panel();
      break;
    }
    case FrameLayout::Browse: {
      // On a window narrower than the sidebar, the sidebar takes the whole width and the central
      // panel gets none.
      float side = std::min(layout::kSidebarWidth, screen.width());
      gui::Rect sidebar{screen.min, {screen.min.x + side, screen.max.y}};
      gui::begin_panel("kodi_sidebar", sidebar, gui::rgb(16, 20, 28), ImVec2(14, 24));
      views::sidebar_panel(*app_);
      gui::end_panel();
      gui::Rect central{{sidebar.max.x, screen.min.y}, screen.max};
      gui::begin_panel("central_panel", central, gui::rgb(10, 14, 20),
                       ImVec2(layout::kCentralMarginX, 20));
      views::central_panel(*app_);
      gui::end_panel();
      break;
    }
  }
}

}  // namespace quillet
