// Folding mpv's IPC event lines into PlayerState: pure, so that tests drive it line by line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "player/player.hpp"

namespace quillet::player_events {

// What one line did to the state.
struct LineEffect {
  bool publish = false;           // a copy of the state goes on the latest-value channel
  bool end = false;               // the reader stops: no further line is read
  std::vector<std::string> logs;  // INFO lines for the player target
};

// The observe commands written once after connecting, in order, without "\n".
const std::vector<std::string>& observe_commands();
// The command that hands mpv its URL, written after them, without "\n".
std::string load_command(const std::string& url);

// The event object of a line that may change the state (a property-change, or
// an end-file other than a playlist redirect); nullopt for every other line.
// Parsed before the state lock is taken.
std::optional<nlohmann::json> parse_event(std::string_view line);

// Applies one parsed event to `state` (called under the state lock).
LineEffect apply_event(PlayerState& state, const nlohmann::json& event);

// Both steps for one line (without its line feed). A line that is not valid
// UTF-8 counts as a read error: it ends the reader and leaves the state alone.
LineEffect fold_line(PlayerState& state, std::string_view line);

}  // namespace quillet::player_events
