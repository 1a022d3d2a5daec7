// Test window under a private X server, pixel read-back and PNG writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/gui/window.hpp"
#include "support/xvfb.hpp"

namespace quillet::testing {

// Starts Xvfb and points DISPLAY at it for the windows of this process.
class GuiDisplay {
 public:
  GuiDisplay();
  bool ok() const { return xvfb_.ok(); }

 private:
  Xvfb xvfb_;
};

// Runs a window whose every frame calls `frame` (a new frame is always asked for)
// until it returns false; `rendered` runs after each frame is drawn.
Status run_frames(const std::function<bool()>& frame, const std::function<void()>& rendered = {},
                  int width = 640, int height = 360);

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // top row first
  const uint8_t* at(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
};
// The frame just rendered (call from `rendered`).
Pixels read_frame();

struct Rgb {
  int r, g, b;
};
// The pixel's red, green and blue each within `tolerance` of the colour's.
bool near(const uint8_t* px, Rgb c, int tolerance = 3);
// Pixels of [x0, x1) x [y0, y1), clipped to the frame, within 2 of `c`.
size_t count_colour(const Pixels& p, int x0, int y0, int x1, int y1, Rgb c);

bool write_png(const std::string& path, const Pixels& pixels);
std::vector<uint8_t> encode_png(int w, int h, const std::vector<uint8_t>& rgba);
std::vector<uint8_t> encode_jpeg(int w, int h, const std::vector<uint8_t>& rgb);
// Where tests leave screenshots.
std::string artifact_path(const std::string& name);

}  // namespace quillet::testing
