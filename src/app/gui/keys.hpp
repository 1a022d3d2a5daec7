// The keyboard input of one frame, as the window loop collected it from SDL events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/keyboard.hpp"

namespace quillet::gui {

// The user interface's own key vocabulary; the window maps SDL's keys onto it.
using quillet::Key;

struct FrameKeys {
  std::vector<Key> pressed;        // key presses (auto-repeat included), oldest first
  std::vector<std::string> text;   // text-input events (UTF-8), oldest first
  bool text_field_active = false;  // an ImGui text field had the keyboard at the previous frame
};

// This frame's keyboard input; valid during App::update.
const FrameKeys& frame_keys();

// SDL keycode to Key: arrows, Enter (and keypad Enter), Escape, Backspace, Space,
// Tab and Q (either case); nothing for other keys.
std::optional<Key> key_from_sdl(int32_t keycode);

}  // namespace quillet::gui
