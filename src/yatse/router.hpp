// The HTTP face of the JSON-RPC service: routes, refusals and server limits.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <httplib.h>

#include "core/nav.hpp"
#include "player/player.hpp"
#include "yatse/methods.hpp"

namespace quillet::yatse {

using Router = std::shared_ptr<httplib::Server>;

inline constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;
// Connections are served one thread each while they are open, so the pool
// grows with them: 64 idle keep-alive connections still leave room for more.
inline constexpr size_t kMaxConnectionThreads = 128;
inline constexpr size_t kKeepAliveMaxRequests = 1000;
inline constexpr time_t kKeepAliveSeconds = 5;

inline constexpr std::string_view kRootText =
    "Jellyfin BRENU Quillet (C++) - Kodi JSON-RPC server for Yatse";

// "application/json" or "application/<x>+json", with parameters, any case.
bool is_json_content_type(std::string_view value);

// The answer to a POST /jsonrpc body; the status and the reply text.
struct RpcAnswer {
  int status;
  std::string body;
  std::string content_type;
};
RpcAnswer answer_post(KodiRpcState state, std::string_view content_type, std::string_view body);

// The server with its routes and limits, bound to nothing yet.
Router router(PlayerHandle player, NavSender nav_tx);

// Only SO_REUSEADDR: a taken port must fail the bind.
void listener_socket_options(int fd);

}  // namespace quillet::yatse
