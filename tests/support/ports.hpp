// Free ports for programs and servers started by tests, so that parallel runs never collide.
#pragma once

#include <cstdint>

namespace quillet::testing {

// A loopback TCP port that was free a moment ago; 0 when none could be had.
uint16_t free_tcp_port();
// Nobody holds UDP `port` on any address just now.
bool udp_port_free(int port);

}  // namespace quillet::testing
