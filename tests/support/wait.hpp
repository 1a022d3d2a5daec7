// Polling for a condition in tests: bounded, so that a failing test fails instead of hanging.
#pragma once

#include <chrono>
#include <functional>

namespace quillet::testing {

// Checks `condition` every `step` until it holds or `limit` has passed; the last result.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds step = std::chrono::milliseconds(10));

}  // namespace quillet::testing
