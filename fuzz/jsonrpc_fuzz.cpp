// Fuzz target: JSON-RPC body decoding and the dispatcher, as one POST body.
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "yatse/router.hpp"

namespace {

quillet::yatse::KodiRpcState& state() {
  static quillet::yatse::KodiRpcState* st = [] {
    // Request lines are still formatted, but go nowhere.
    quillet::log::install_with(quillet::log::Filter(), false, ::open("/dev/null", O_WRONLY | O_CLOEXEC));
    quillet::PlayerConfig cfg;
    cfg.ipc_socket = "/nonexistent/quillet-fuzz/mpv.sock";
    cfg.mpv_path = "/nonexistent/quillet-fuzz/mpv";
    // The receiver is dropped at once, so posted commands do not pile up.
    auto [tx, rx] = quillet::make_channel<quillet::NavCommand>();
    return new quillet::yatse::KodiRpcState{quillet::MpvPlayer::create(cfg), tx};
  }();
  return *st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // A first line starting with "Content-Type: " chooses the content type.
  std::string_view type = "application/json";
  constexpr std::string_view kPrefix = "Content-Type: ";
  if (input.starts_with(kPrefix)) {
    size_t nl = input.find('\n');
    if (nl == std::string_view::npos) nl = input.size();
    type = input.substr(kPrefix.size(), nl - kPrefix.size());
    input.remove_prefix(std::min(nl + 1, input.size()));
  }
  auto answer = quillet::yatse::answer_post(state(), type, input);
  if (answer.status == 200) {
    // Whatever came in, what goes out is JSON that reads back.
    auto back = nlohmann::json::parse(answer.body, nullptr, false);
    if (back.is_discarded()) std::abort();
  }
  return 0;
}
