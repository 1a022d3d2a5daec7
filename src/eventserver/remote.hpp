// Remote buttons, key codes and Kodi actions: a NavCommand for the user interface or a
// player action.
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

// The two servers that take Kodi action texts: ACTION packets here, and the
// JSON-RPC "Input.ExecuteAction". One table serves both; each row says which.
enum class ActionServer : uint8_t { EventServer, JsonRpc };

// The lookups behind handle_button / handle_action (names compared after lower-casing).
std::optional<RemoteResult> button_result(std::string_view button_name);
std::optional<NavCommand> key_code_result(uint16_t key_code);
std::optional<RemoteResult> kodi_action(std::string_view action_text, ActionServer server);
// The EventServer's action vocabulary.
std::optional<RemoteResult> action_result(std::string_view action_text);

// Post the command or start the player task; never waits, cannot fail.
void handle_button(std::string_view button_name, uint16_t key_code, const NavSender& nav_tx,
                   const PlayerHandle& player);
void handle_action(std::string_view action_text, const NavSender& nav_tx,
                   const PlayerHandle& player);

// The handler of each player action; returns when the player has done it.
void run_player_action(MpvPlayer& player, PlayerAction action);
// The same as a short task on the runtime with its own player handle, which is
// not kept: the receive loop never waits for the player.
void remote_player_task(PlayerHandle player, PlayerAction action);

}  // namespace quillet::eventserver
