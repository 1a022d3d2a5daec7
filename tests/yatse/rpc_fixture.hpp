// Shared pieces of the JSON-RPC tests: a player with injected state, answers by body.
#pragma once

#include <string>

#include "core/nav.hpp"
#include "player/player.hpp"
#include "support/fake_mpv.hpp"
#include "yatse/router.hpp"

namespace quillet::testing {

// A player whose IPC socket is `socket` (nothing listens there unless a fake does).
inline PlayerHandle test_player(const std::string& socket = temp_path("no-mpv"),
                                const std::string& mpv_path = "/nonexistent/mpv") {
  PlayerConfig cfg;
  cfg.ipc_socket = socket;
  cfg.mpv_path = mpv_path;
  return MpvPlayer::create(cfg);
}

inline void set_state(const PlayerHandle& player, const PlayerState& state) {
  std::lock_guard lock(player->shared_state()->mutex);
  player->shared_state()->value = state;
}

// The reply text for a POSTed JSON body, as the server writes it.
inline std::string answer(yatse::KodiRpcState& state, const std::string& body) {
  return yatse::answer_post(state, "application/json", body).body;
}

inline std::string call(yatse::KodiRpcState& state, const std::string& method,
                        const std::string& params = "") {
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + method + "\"";
  if (!params.empty()) body += ",\"params\":" + params;
  return answer(state, body + "}");
}

// The "result" member of a reply, as text.
inline std::string result_of(const std::string& reply) {
  auto j = nlohmann::json::parse(reply);
  return yatse::write_json(j.at("result"));
}

}  // namespace quillet::testing
