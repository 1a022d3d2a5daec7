// The JSON-RPC dispatcher and its methods: playback, navigation, fixed answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/nav.hpp"
#include "player/player.hpp"
#include "yatse/request.hpp"

namespace quillet::yatse {

// What every handler gets; each request works on its own copy.
struct KodiRpcState {
  PlayerHandle player;
  NavSender nav_tx;
};

// Logs the request, runs its method and yields the whole reply envelope.
// Blocks while the player operations it calls run; never fails.
json handle_request(KodiRpcState& state, JsonRpcRequest request);

// Whether a method waits on mpv's socket or the child process, so that it is
// answered off the server's event loop.
bool waits_on_player(std::string_view method);

// A decoded body (one request or a batch) to the value answered for it.
json rpc_handler(KodiRpcState& state, const json& body);

// Kodi's time object for a number of seconds.
json kodi_time(double seconds);

// Saturating conversions: the fraction is dropped, NaN gives 0, values beyond
// the range give its nearest end.
int64_t to_int64(double value);
uint64_t to_uint64(double value);

// Plays a URL sent by a remote; the outcome is dropped.
void open_media(PlayerHandle player, std::string url);

}  // namespace quillet::yatse
