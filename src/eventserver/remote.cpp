// The EventServer's button and key-code tables, the Kodi action table of both
// remote servers, and the player actions they start.
#include "eventserver/remote.hpp"

#include <string>
#include <utility>

#include "core/runtime.hpp"
#include "core/text.hpp"

namespace quillet::eventserver {

namespace {

// One row of the button table, pairing a lower-case name with what it does.
struct NameEntry {
  std::string_view name;
  RemoteResult result;
};

// Short aliases that keep the table rows below on one line.
constexpr NavCommand kUp = NavCommand::Up;
constexpr NavCommand kDown = NavCommand::Down;
constexpr NavCommand kLeft = NavCommand::Left;
constexpr NavCommand kRight = NavCommand::Right;
constexpr NavCommand kSelect = NavCommand::Select;
constexpr NavCommand kBack = NavCommand::Back;

// Searched from the top and the first match wins. Several names share a result. Names must be
// written in lower case here because button_result compares them with lower-cased input.
const NameEntry kButtons[] = {
    {"up", kUp},
    {"bigstepforward", kUp},
    {"cursorup", kUp},
    {"down", kDown},
    {"bigstepback", kDown},
    {"cursordown", kDown},
    {"left", kLeft},
    {"stepback", kLeft},
    {"cursorleft", kLeft},
    {"right", kRight},
    {"stepforward", kRight},
    {"cursorright", kRight},
    {"select", kSelect},
    {"enter", kSelect},
    {"ok", kSelect},
    {"back", kBack},
    {"parentdir", kBack},
    {"previousmenu", kBack},
    {"escape", kBack},
    {"play", PlayerAction::TogglePause},
    {"pause", PlayerAction::TogglePause},
    {"playpause", PlayerAction::TogglePause},
    {"stop", PlayerAction::Stop},
    {"mute", PlayerAction::ToggleMute},
    {"volumemute", PlayerAction::ToggleMute},
};

// Which server takes an action text. Remotes send the numbered forms, "selectitem"
// and "mute" only as packets, so JSON-RPC does not take them.
constexpr uint8_t bit(ActionServer server) { return uint8_t(1u << static_cast<unsigned>(server)); }
// One bit per server. EventServer is bit 0, which gives 1, JsonRpc gives 2, and kBoth is 3, so a
// row is seen by a server only when its bit is set.
constexpr uint8_t kPacket = bit(ActionServer::EventServer);
constexpr uint8_t kRpc = bit(ActionServer::JsonRpc);
constexpr uint8_t kBoth = kPacket | kRpc;

// The Kodi actions. A new one is a row here, and for a new player action a
// case in run_player_action.
struct ActionEntry {
  std::string_view text;
  RemoteResult result;
  uint8_t servers;
};

// Text must be lower case because kodi_action compares it with lower-cased input. The "action(n)"
// rows and "selectitem" are seen only by the EventServer.
const ActionEntry kActions[] = {
    {"up", kUp, kBoth},
    {"action(3)", kUp, kPacket},
    {"cursorup", kUp, kBoth},
    {"down", kDown, kBoth},
    {"action(4)", kDown, kPacket},
    {"cursordown", kDown, kBoth},
    {"left", kLeft, kBoth},
    {"action(1)", kLeft, kPacket},
    {"cursorleft", kLeft, kBoth},
    {"right", kRight, kBoth},
    {"action(2)", kRight, kPacket},
    {"cursorright", kRight, kBoth},
    {"select", kSelect, kBoth},
    {"enter", kSelect, kBoth},
    {"action(7)", kSelect, kPacket},
    {"selectitem", kSelect, kPacket},
    {"back", kBack, kBoth},
    {"action(9)", kBack, kPacket},
    {"action(10)", kBack, kPacket},
    {"previousmenu", kBack, kBoth},
    {"parentdir", kBack, kBoth},
    {"close", kBack, kBoth},
    {"playpause", PlayerAction::TogglePause, kBoth},
    {"pause", PlayerAction::TogglePause, kBoth},
    {"play", PlayerAction::TogglePause, kBoth},
    {"stop", PlayerAction::Stop, kBoth},
    {"mute", PlayerAction::ToggleMute, kPacket},
};

// A numeric key code that stands for a navigation command. These codes never start a player
// action.
struct CodeEntry {
  uint16_t code;
  NavCommand command;
};

// Consulted only when the button name matched nothing, and several codes lead to the same command.
const CodeEntry kKeyCodes[] = {
    {0xF001, kSelect}, {0xF010, kUp},    {0xF011, kDown},   {0xF012, kLeft},
    {0xF013, kRight},  {0xF014, kSelect}, {0xF016, kBack},  {0xF050, kUp},
    {0xF051, kDown},   {0xF052, kLeft},  {0xF053, kRight},  {8, kBack},
    {13, kSelect},     {27, kBack},      {273, kUp},        {274, kDown},
    {275, kRight},     {276, kLeft},
};

// The variant holds one of two types. When it is not a NavCommand it must be a PlayerAction, so
// std::get below cannot throw.
void apply(const RemoteResult& r, const NavSender& nav_tx, const PlayerHandle& player) {
  if (const auto* nav = std::get_if<NavCommand>(&r)) {
    (void)nav_tx.send(*nav);  // the user interface may be gone: ignored
    return;
  }
  // Runs as a separate task, so this call returns before the player has acted.
  remote_player_task(player, std::get<PlayerAction>(r));
}

}  // namespace

std::optional<RemoteResult> button_result(std::string_view button_name) {
  // Lower-cased once here, then compared with each lower-case row.
  const std::string lowered = text::to_lower(button_name);
  for (const auto& e : kButtons)
    if (e.name == lowered) return e.result;
  return std::nullopt;
}

std::optional<NavCommand> key_code_result(uint16_t key_code) {
  for (const auto& e : kKeyCodes)
    if (e.code == key_code) return e.command;
  return std::nullopt;
}

std::optional<RemoteResult> kodi_action(std::string_view action_text, ActionServer server) {
  const std::string lowered = text::to_lower(action_text);
  for (const auto& e : kActions)
    if ((e.servers & bit(server)) != 0 && e.text == lowered) return e.result;
  return std::nullopt;
}

std::optional<RemoteResult> action_result(std::string_view action_text) {
  return kodi_action(action_text, ActionServer::EventServer);
}

void handle_button(std::string_view button_name, uint16_t key_code, const NavSender& nav_tx,
                   const PlayerHandle& player) {
  // A known button name comes before the key code. Name "Play" with code 13 toggles pause and the
  // code is ignored. An unknown name with code 13 becomes Select.
  if (auto r = button_result(button_name)) {
    apply(*r, nav_tx, player);
  } else if (auto nav = key_code_result(key_code)) {
    (void)nav_tx.send(*nav);
  }
}

void handle_action(std::string_view action_text, const NavSender& nav_tx,
                   const PlayerHandle& player) {
  // An action text that is not in the table, or not meant for packets, is dropped without any
  // notice.
  if (auto r = action_result(action_text)) apply(*r, nav_tx, player);
}

// Blocks until the player returns. A value that is none of the three listed cases does nothing.
void run_player_action(MpvPlayer& player, PlayerAction action) {
  switch (action) {
    case PlayerAction::TogglePause:
      player.toggle_pause();
      return;
    case PlayerAction::Stop:
      player.stop();
      return;
    case PlayerAction::ToggleMute:
      player.toggle_mute();
      return;
  }
}

void remote_player_task(PlayerHandle player, PlayerAction action) {
  // With an empty handle the action is dropped and no task is started.
  if (!player) return;
  // The task takes ownership of the moved handle, which keeps the player alive until
  // run_player_action returns.
  runtime::spawn([p = std::move(player), action] { run_player_action(*p, action); });
}

}  // namespace quillet::eventserver
