// The button, key-code and action tables and the player tasks they start.
#include "eventserver/remote.hpp"

#include <string>
#include <utility>

#include "core/runtime.hpp"
#include "core/text.hpp"

namespace quillet::eventserver {

namespace {

struct NameEntry {
  std::string_view name;
  RemoteResult result;
};

constexpr NavCommand kUp = NavCommand::Up;
constexpr NavCommand kDown = NavCommand::Down;
constexpr NavCommand kLeft = NavCommand::Left;
constexpr NavCommand kRight = NavCommand::Right;
constexpr NavCommand kSelect = NavCommand::Select;
constexpr NavCommand kBack = NavCommand::Back;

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

const NameEntry kActions[] = {
    {"up", kUp},
    {"action(3)", kUp},
    {"cursorup", kUp},
    {"down", kDown},
    {"action(4)", kDown},
    {"cursordown", kDown},
    {"left", kLeft},
    {"action(1)", kLeft},
    {"cursorleft", kLeft},
    {"right", kRight},
    {"action(2)", kRight},
    {"cursorright", kRight},
    {"select", kSelect},
    {"enter", kSelect},
    {"action(7)", kSelect},
    {"selectitem", kSelect},
    {"back", kBack},
    {"action(9)", kBack},
    {"action(10)", kBack},
    {"previousmenu", kBack},
    {"parentdir", kBack},
    {"close", kBack},
    {"playpause", PlayerAction::TogglePause},
    {"pause", PlayerAction::TogglePause},
    {"play", PlayerAction::TogglePause},
    {"stop", PlayerAction::Stop},
    {"mute", PlayerAction::ToggleMute},
};

struct CodeEntry {
  uint16_t code;
  NavCommand command;
};

const CodeEntry kKeyCodes[] = {
    {0xF001, kSelect}, {0xF010, kUp},    {0xF011, kDown},   {0xF012, kLeft},
    {0xF013, kRight},  {0xF014, kSelect}, {0xF016, kBack},  {0xF050, kUp},
    {0xF051, kDown},   {0xF052, kLeft},  {0xF053, kRight},  {8, kBack},
    {13, kSelect},     {27, kBack},      {273, kUp},        {274, kDown},
    {275, kRight},     {276, kLeft},
};

template <size_t N>
std::optional<RemoteResult> lookup(const NameEntry (&table)[N], std::string_view text_in) {
  const std::string lowered = text::to_lower(text_in);
  for (const auto& e : table)
    if (e.name == lowered) return e.result;
  return std::nullopt;
}

void apply(const RemoteResult& r, const NavSender& nav_tx, const PlayerHandle& player) {
  if (const auto* nav = std::get_if<NavCommand>(&r)) {
    (void)nav_tx.send(*nav);  // the user interface may be gone: ignored
    return;
  }
  switch (std::get<PlayerAction>(r)) {
    case PlayerAction::TogglePause:
      remote_pause_task(player);
      break;
    case PlayerAction::Stop:
      remote_stop_task(player);
      break;
    case PlayerAction::ToggleMute:
      remote_mute_task(player);
      break;
  }
}

}  // namespace

std::optional<RemoteResult> button_result(std::string_view button_name) {
  return lookup(kButtons, button_name);
}

std::optional<NavCommand> key_code_result(uint16_t key_code) {
  for (const auto& e : kKeyCodes)
    if (e.code == key_code) return e.command;
  return std::nullopt;
}

std::optional<RemoteResult> action_result(std::string_view action_text) {
  return lookup(kActions, action_text);
}

void handle_button(std::string_view button_name, uint16_t key_code, const NavSender& nav_tx,
                   const PlayerHandle& player) {
  if (auto r = button_result(button_name)) {
    apply(*r, nav_tx, player);
  } else if (auto nav = key_code_result(key_code)) {
    (void)nav_tx.send(*nav);
  }
}

void handle_action(std::string_view action_text, const NavSender& nav_tx,
                   const PlayerHandle& player) {
  if (auto r = action_result(action_text)) apply(*r, nav_tx, player);
}

void remote_pause_task(PlayerHandle player) {
  if (!player) return;
  runtime::spawn([p = std::move(player)] { p->toggle_pause(); });
}

void remote_stop_task(PlayerHandle player) {
  if (!player) return;
  runtime::spawn([p = std::move(player)] { p->stop(); });
}

void remote_mute_task(PlayerHandle player) {
  if (!player) return;
  runtime::spawn([p = std::move(player)] { p->toggle_mute(); });
}

}  // namespace quillet::eventserver
