// Serving the JSON-RPC router: the listening line, the bind, the accept loop.
#include "main/serve_jsonrpc.hpp"

#include <string>

#include "core/log.hpp"

namespace quillet {

void serve_jsonrpc(yatse::Router router, uint16_t port) {
  const std::string host = "0.0.0.0";
  QLOG_INFO(log::kMain, "Yatse Kodi JSON-RPC server listening on http://{}:{}", host, port);
  if (!router->bind_to_port(host, port)) return;
  (void)router->listen_after_bind();
}

}  // namespace quillet
