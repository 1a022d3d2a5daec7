// The frame adapter: the window's App that drives a MediaApp and draws it.
#pragma once

#include <memory>

#include "app/gui/window.hpp"
#include "app/media_app.hpp"

namespace quillet {

class MediaAppFrame : public gui::App {
 public:
  explicit MediaAppFrame(std::unique_ptr<MediaApp> app) : app_(std::move(app)) {}

  // MediaApp::create with the window's wake as the waker of its channels.
  static std::unique_ptr<MediaAppFrame> create(AppConfig config, JellyfinClient client,
                                               PlayerHandle player, NavReceiver nav_rx,
                                               std::shared_ptr<TaskStarter> tasks = nullptr);

  // One frame: input from the GUI layer, begin_frame, theme, drawing.
  void update() override;

  MediaApp& app() { return *app_; }

 private:
  void draw(FrameLayout layout);

  std::unique_ptr<MediaApp> app_;
};

}  // namespace quillet
