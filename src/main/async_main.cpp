#include "main/async_main.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <future>
#include <string>
#include <thread>

#include "app/gui/window.hpp"
#include "config/config.hpp"
#include "core/kodi.hpp"
#include "core/log.hpp"
#include "core/nav.hpp"
#include "core/runtime.hpp"
#include "eventserver/eventserver.hpp"
#include "jellyfin/client.hpp"
#include "main/gui_launch.hpp"
#include "main/serve_jsonrpc.hpp"
#include "main/shutdown.hpp"
#include "main/zeroconf.hpp"
#include "player/player.hpp"
#include "yatse/router.hpp"

namespace quillet {

namespace {

// How long the window's preparations wait for the JSON-RPC server to be up (a
// failed bind never is).
constexpr std::chrono::milliseconds kRpcStartWait{100};

}  // namespace

Status async_main() {
  log::install();
  QLOG_INFO(log::kMain, "Starting Jellyfin BRENU Quillet (C++)...");

  auto config = load_config();
  if (!config) return config.error();
  const AppConfig& cfg = config.value();

  PlayerHandle player = MpvPlayer::create(cfg.player);
  auto [nav_tx, nav_rx] = make_channel<NavCommand>();

  std::shared_future<void> announcement;
  yatse::Router rpc;
  if (cfg.kodi_rpc.enabled) {
    rpc = yatse::router(player, nav_tx);
    runtime::spawn_long([rpc, port = cfg.kodi_rpc.http_port] { serve_jsonrpc(rpc, port); },
                        "rpc-loop");
    // EventServer (bind awaited, failure already logged), then the Zeroconf announcement.
    (void)eventserver::EventServer::create(kodi::kEventServerPort, player, nav_tx).run();
    announcement = spawn_publish_zeroconf(cfg.kodi_rpc.http_port);
  }

  // The window's slow preparations run beside the media-server client's set-up,
  // once the JSON-RPC server is up: they start a child process and threads, and
  // the driver's load holds up every new thread.
  const auto deadline = std::chrono::steady_clock::now() + kRpcStartWait;
  while (rpc && !rpc->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  prepare_gui(cfg);
  JellyfinClient client(cfg.jellyfin);
  // A stop signal before the window exists closes it before it opens.
  if (stop_requested()) return {};
  Status gui = run_gui(cfg, client, player, std::move(nav_rx));
  // A window that fails at once must not cut the (quick) announcement short.
  if (!gui && announcement.valid()) announcement.wait_for(std::chrono::seconds(2));
  return gui;
}

int process_main() {
  gui::prepare_process();  // before the first thread
  std::signal(SIGPIPE, SIG_IGN);
  watch_stop_signals(gui::close_window);
  try {
    runtime::init();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    std::fflush(stderr);
    _exit(1);
  }
  Status result = async_main();
  int status = 0;
  if (!result) {
    // The log lines before it come first.
    log::flush();
    std::fflush(stdout);
    std::string line = "Error: " + result.error().debug() + "\n";
    std::fputs(line.c_str(), stderr);
    status = 1;
  }
  // Background tasks are dropped where they stand: no static destructors run.
  exit_process(status);
}

}  // namespace quillet
