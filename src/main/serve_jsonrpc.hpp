// The task that serves the JSON-RPC router on all IPv4 interfaces.
#pragma once

#include <cstdint>

#include "yatse/router.hpp"

namespace quillet {

// Logs the listening line, binds and serves until the process ends. A failed
// bind or a serving error ends the call quietly.
void serve_jsonrpc(yatse::Router router, uint16_t port);

}  // namespace quillet
