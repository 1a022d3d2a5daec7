// A JSON-RPC server on a free loopback port for the duration of a test; the
// ping both ends expect, and a shell runner for the clients run as programs.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include <httplib.h>

#include "rpc_fixture.hpp"

namespace quillet::testing {

inline const std::string kPing = R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","id":7})";
inline const std::string kPong = R"({"id":7,"jsonrpc":"2.0","result":"pong"})";

// Runs a shell command, returning its exit status and what it printed.
inline std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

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
