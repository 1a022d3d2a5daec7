// Free ports for programs and servers started by tests, so that parallel runs never collide.
#pragma once

#include <cstdint>
#include <string>

namespace quillet::testing {

// A TCP port that was free on every address a moment ago, outside the range the
// kernel gives outgoing connections; 0 when none could be had.
uint16_t free_tcp_port();
// Nobody holds UDP `port` on any address just now.
bool udp_port_free(int port);
// A loopback listener on the first free X display port over TCP (displays 100 to
// 899): its descriptor, or -1; `display` gets the DISPLAY name that reaches it.
int listen_display_port(std::string& display);

}  // namespace quillet::testing
