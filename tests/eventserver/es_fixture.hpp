// The EventServer's test fixture: the server started over a fake mpv, its log captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "eventserver/eventserver.hpp"
#include "support/fake_mpv.hpp"
#include "support/log_capture.hpp"

namespace quillet::testing {

// The EventServer on an ephemeral loopback port, playing through a player whose mpv
// is a fake socket; every log line captured from before the start.
class EventServerTest : public ::testing::Test {
 protected:
  explicit EventServerTest(const std::string& mpv_name) : mpv_(temp_path(mpv_name)) {}
  void start() {
    std::tie(tx_, rx_) = make_channel<NavCommand>();
    PlayerConfig cfg;
    cfg.ipc_socket = mpv_.path();
    player_ = MpvPlayer::create(cfg);
    auto r = eventserver::EventServer::create(0, player_, tx_).run();
    ASSERT_TRUE(r.ok());
    port_ = r.value();
    ASSERT_NE(port_, 0);
  }

  LogCapture log_{"trace"};
  FakeMpvSocket mpv_;
  PlayerHandle player_;
  NavSender tx_;
  NavReceiver rx_;
  uint16_t port_ = 0;
};

}  // namespace quillet::testing
