// NavCommand: the one vocabulary for moving around the user interface.
#pragma once

#include <cstdint>

#include "core/channel.hpp"

namespace quillet {

enum class NavCommand : uint8_t { Up = 0, Down = 1, Left = 2, Right = 3, Select = 4, Back = 5 };

using NavSender = Sender<NavCommand>;
using NavReceiver = Receiver<NavCommand>;

}  // namespace quillet
