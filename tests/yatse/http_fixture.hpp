// A JSON-RPC server on a free loopback port for the duration of a test.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <httplib.h>

#include "rpc_fixture.hpp"

namespace quillet::testing {

class RpcServer {
 public:
  RpcServer(PlayerHandle player, NavSender nav, const std::string& host = "127.0.0.1")
      : router_(yatse::router(std::move(player), std::move(nav))) {
    port_ = router_->bind_any(host);
    thread_ = std::thread([r = router_] { r->listen_after_bind(); });
    // stop() before the accept loop runs would be lost.
    while (!router_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RpcServer() {
    router_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  const yatse::Router& router() const { return router_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(std::chrono::seconds(5));
    c.set_read_timeout(std::chrono::seconds(10));
    return c;
  }

 private:
  yatse::Router router_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace quillet::testing
