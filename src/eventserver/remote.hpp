// Remote buttons, key codes and actions: a NavCommand for the user interface or a player task.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "core/nav.hpp"
#include "player/player.hpp"

namespace quillet::eventserver {

enum class PlayerAction : uint8_t { TogglePause, Stop, ToggleMute };

using RemoteResult = std::variant<NavCommand, PlayerAction>;

// The lookups behind handle_button / handle_action (names compared after lower-casing).
std::optional<RemoteResult> button_result(std::string_view button_name);
std::optional<NavCommand> key_code_result(uint16_t key_code);
std::optional<RemoteResult> action_result(std::string_view action_text);

// Post the command or start the player task; never waits, cannot fail.
void handle_button(std::string_view button_name, uint16_t key_code, const NavSender& nav_tx,
                   const PlayerHandle& player);
void handle_action(std::string_view action_text, const NavSender& nav_tx,
                   const PlayerHandle& player);

// Short tasks on the runtime, each with its own player handle; their handles are not kept.
void remote_pause_task(PlayerHandle player);
void remote_stop_task(PlayerHandle player);
void remote_mute_task(PlayerHandle player);

}  // namespace quillet::eventserver
