// The keyboard of one frame as the user interface reads it, whichever window reports it.
#pragma once

#include <cstdint>
#include <vector>

namespace quillet {

// The keys that the user interface reads; the window reports no others.
enum class Key : uint8_t { Up, Down, Left, Right, Enter, Escape, Backspace, Space, Tab, Q };

// This frame's keyboard: the keys pressed (any order) and the first character
// of every text-input event, in order.
struct KeyboardInput {
  std::vector<Key> pressed;
  std::vector<char32_t> typed;
};

}  // namespace quillet
