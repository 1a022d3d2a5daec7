/*
 * Polls a condition until a deadline on the steady clock.
 */
#include "support/wait.hpp"

#include <thread>

namespace quillet::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  // One last check after the deadline, so a condition that turned true during the final sleep
  // still counts.
  return condition();
}

}  // namespace quillet::testing
