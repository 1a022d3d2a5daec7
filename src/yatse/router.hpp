// The HTTP face of the JSON-RPC service: routes, refusals and the event-driven server.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/nav.hpp"
#include "player/player.hpp"
#include "yatse/methods.hpp"

namespace quillet::yatse {

inline constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;
inline constexpr size_t kMaxHeadBytes = 64 * 1024;
inline constexpr size_t kKeepAliveMaxRequests = 1000;
inline constexpr int kKeepAliveSeconds = 5;
// The whole head must arrive within this time of its first byte, however
// slowly it trickles in; a body within its own, longer time.
inline constexpr int kHeadSeconds = 5;
inline constexpr int kBodySeconds = 30;
// A reply that the client does not take in for this long ends the connection.
inline constexpr int kWriteStallSeconds = 10;
// When either cap is reached, an idle connection (then one still sending its
// head) is closed to make room; one being answered never is.
inline constexpr size_t kMaxConnections = 512;
inline constexpr size_t kMaxConnectionsPerSource = 128;
// When this many were open at once and all have closed, freed heap goes back to the system.
inline constexpr size_t kBurstConnections = 64;
// Methods that wait on the player run on these; they end when idle.
inline constexpr size_t kMaxBlockingThreads = 8;

inline constexpr std::string_view kRootText =
    "Jellyfin BRENU Quillet (C++) - Kodi JSON-RPC server for Yatse";

// The answer to a POST /jsonrpc body; the status and the reply text.
struct RpcAnswer {
  int status;
  std::string body;
  std::string content_type;
};
RpcAnswer answer_post(KodiRpcState state, std::string_view content_type, std::string_view body);

// An HTTP/1.1 server for the three routes: an event loop per processor (at
// most eight), each owning its connections, and a pool that shrinks back for
// the methods that block.
class RpcHttpServer {
 public:
  static constexpr int kListenBacklog = 1024;

  explicit RpcHttpServer(KodiRpcState state);
  ~RpcHttpServer();
  RpcHttpServer(const RpcHttpServer&) = delete;
  RpcHttpServer& operator=(const RpcHttpServer&) = delete;

  // IPv4 only; a taken port fails (no port sharing).
  bool bind(const std::string& host, int port);
  // Binds a free port; its number, or -1.
  int bind_any(const std::string& host);
  // Serves on the calling thread (and the loops' own) until stop(); false
  // when nothing is bound.
  bool listen_after_bind();
  bool is_running() const;
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

using Router = std::shared_ptr<RpcHttpServer>;

// The server with its routes and limits, bound to nothing yet.
Router router(PlayerHandle player, NavSender nav_tx);

}  // namespace quillet::yatse
