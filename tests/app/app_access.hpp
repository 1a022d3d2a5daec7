// The tests' access to a MediaApp's state: they set a scene up directly.
#pragma once

#include "app/media_app.hpp"

namespace quillet {

struct MediaAppTestAccess {
  static BrowseState& state(MediaApp& app) { return app; }
  static UiReceiver& ui_rx(MediaApp& app) { return app.ui_rx_; }
  static NavReceiver& nav_rx(MediaApp& app) { return app.nav_rx_; }
};

inline BrowseState& test_state(MediaApp& app) { return MediaAppTestAccess::state(app); }

}  // namespace quillet
