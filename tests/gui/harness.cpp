// Test window under a private X server, pixel read-back and PNG writing.
#include "harness.hpp"

#include <SDL_opengl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/image_write.hpp"

namespace quillet::testing {

GuiDisplay::GuiDisplay() {
  // DISPLAY points at the private X server only when it started. The Wayland variables are cleared
  // so the test window does not go to a Wayland session.
  if (xvfb_.ok()) {
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("WAYLAND_SOCKET");
  }
}

namespace {

// Adapts the two callbacks into the window app. update requests the next repaint each time and
// closes the window once frame returns false. on_frame_rendered passes each drawn frame to
// rendered.
class FrameApp : public gui::App {
 public:
  FrameApp(const std::function<bool()>& frame, const std::function<void()>& rendered)
      : frame_(frame), rendered_(rendered) {}
  void update() override {
    gui::request_repaint();
    // done_ stops frame from being called again during the frames that may still run before the
    // window closes.
    if (!done_ && !frame_()) {
      done_ = true;
      gui::close_window();
    }
  }
  void on_frame_rendered() override {
    if (rendered_) rendered_();
  }

 private:
  // These are held by reference, so the caller's functions must outlive the window loop. They do,
  // since run_window returns before run_frames does.
  const std::function<bool()>& frame_;
  const std::function<void()>& rendered_;
  bool done_ = false;
};

}  // namespace

Status run_frames(const std::function<bool()>& frame, const std::function<void()>& rendered, int width,
                  int height) {
  gui::WindowOptions opt;
  opt.title = "gui test";
  opt.width = width;
  opt.height = height;
  return gui::run_window(opt, [&](const gui::CreationContext&) { return std::make_unique<FrameApp>(frame, rendered); });
}

// Reads the viewport of the current GL context, so it only works while a frame's context is
// current, as inside a rendered callback.
Pixels read_frame() {
  GLint vp[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, vp);
  Pixels p;
  p.width = vp[2];
  p.height = vp[3];
  std::vector<uint8_t> raw(static_cast<size_t>(p.width) * p.height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, p.width, p.height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  p.rgba.resize(raw.size());
  size_t row = static_cast<size_t>(p.width) * 4;
  // GL returns rows bottom-up. Copying GL row height-1-y into row y puts the top of the picture at
  // row 0; with height 360, GL row 359 becomes row 0.
  for (int y = 0; y < p.height; ++y)
    std::copy_n(raw.data() + (p.height - 1 - y) * row, row, p.rgba.data() + y * row);
  return p;
}

bool write_png(const std::string& path, const Pixels& p) {
  std::vector<uint8_t> opaque = p.rgba;
  // Alpha is forced to 255 so the PNG shows the frame as on screen, whatever alpha the framebuffer
  // held.
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  return stbi_write_png(path.c_str(), p.width, p.height, 4, opaque.data(), p.width * 4) != 0;
}

namespace {
// The stb write callback: ctx is the output vector, and each chunk is appended in order.
void append(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(ctx);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}
}  // namespace

std::vector<uint8_t> encode_png(int w, int h, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out;
  stbi_write_png_to_func(&append, &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

std::vector<uint8_t> encode_jpeg(int w, int h, const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out;
  // The input is 3 bytes per pixel (RGB); 90 is the JPEG quality.
  stbi_write_jpg_to_func(&append, &out, w, h, 3, rgb.data(), 90);
  return out;
}

// Compares each colour channel within the tolerance and ignores alpha. For example, (198, 40, 91)
// is near (200, 40, 90) with a tolerance of 2.
bool near(const uint8_t* px, Rgb c, int tolerance) {
  return std::abs(px[0] - c.r) <= tolerance && std::abs(px[1] - c.g) <= tolerance &&
         std::abs(px[2] - c.b) <= tolerance;
}

// Counts pixels within 2 of c in the half-open box [x0, x1) by [y0, y1), clipped to the image.
size_t count_colour(const Pixels& p, int x0, int y0, int x1, int y1, Rgb c) {
  size_t n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, p.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, p.width); ++x)
      if (near(p.at(x, y), c, 2)) ++n;
  return n;
}

std::string artifact_path(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(QUILLET_BINARY_DIR) / "test-artifacts" / "gui";
  // The directory is created on every call, so a name can be written to without a prior setup
  // step.
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

}  // namespace quillet::testing
