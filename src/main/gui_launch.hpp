// The window launch: window options, the application creator and the
// registration of the X11 window id with the player.
#pragma once

#include <cstdint>

#include "config/config.hpp"
#include "core/nav.hpp"
#include "core/result.hpp"
#include "jellyfin/client.hpp"
#include "player/player.hpp"

namespace quillet {

// Starts the window's slow preparations beside the rest of the start-up; see
// gui::prepare_window.
void prepare_gui(const AppConfig& config);

// Runs the window until it is closed; "GUI runtime error: ..." on failure.
Status run_gui(const AppConfig& config, JellyfinClient client, PlayerHandle player,
               NavReceiver nav_rx);

// Tells the player the window id (a short task).
void register_window_task(PlayerHandle player, uint64_t window_id);

}  // namespace quillet
