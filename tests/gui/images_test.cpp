// Images by URL: decoding, the pending/ready/failed states against a local HTTP
// server, painting, and the bound of the texture cache.
#include <gtest/gtest.h>

#include <httplib.h>
#include <spng.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/gui/images.hpp"
#include "core/spawn.hpp"
#include "harness.hpp"
#include "support/fake_jellyfin.hpp"
#include "support/fake_mpv.hpp"
#include "support/png_bomb.hpp"
#include "support/test_tls.hpp"

namespace quillet::gui {
namespace {

// Builds a w x h buffer of one straight (not premultiplied) RGBA colour, four bytes per pixel, and
// returns an empty vector when either side is zero.
std::vector<uint8_t> solid_rgba(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
  return px;
}

TEST(DecodeImage, PngJpegAndBadBytes) {
  // A 3 x 2 PNG with alpha 128, so each colour channel should come back scaled by 128/255: 200 →
  // 100.4, 100 → 50.2 and 50 → 25.1, which the checks below allow to within 1.
  auto png = testing::encode_png(3, 2, solid_rgba(3, 2, 200, 100, 50, 128));
  auto img = decode_image(png);
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->width, 3);
  EXPECT_EQ(img->height, 2);
  // Premultiplied: (200, 100, 50) at alpha 128.
  EXPECT_NEAR(img->rgba[0], 100, 1);
  EXPECT_NEAR(img->rgba[1], 50, 1);
  EXPECT_NEAR(img->rgba[2], 25, 1);
  EXPECT_EQ(img->rgba[3], 128);

  // A 16 x 8 JPEG with red at 250 and green and blue at 0. JPEG is lossy, so red is only required
  // to stay above 230. Alpha must come out fully opaque.
  std::vector<uint8_t> rgb(16 * 8 * 3, 0);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 250;
  auto jpeg = decode_image(testing::encode_jpeg(16, 8, rgb));
  ASSERT_TRUE(jpeg) << jpeg.error().message();
  EXPECT_EQ(jpeg->width, 16);
  EXPECT_GT(jpeg->rgba[0], 230);
  EXPECT_EQ(jpeg->rgba[3], 255);

  // The bytes start with a GIF signature but are not a decodable image. `truncated` keeps only the
  // first half of the valid PNG above.
  const std::string garbage = "GIF89a not really an image";
  std::vector<uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
  // Empty input, foreign bytes and a cut-off PNG must each make decode_image return an error
  // rather than an image.
  for (const std::vector<uint8_t>& bad :
       {std::vector<uint8_t>{}, std::vector<uint8_t>(garbage.begin(), garbage.end()), truncated}) {
    EXPECT_FALSE(decode_image(bad)) << bad.size() << " bytes";
  }
}

// Makes a test gradient: red ramps from 0 at the left column to 255 at the right, green from 0 at
// the top row to 255 at the bottom, and blue stays 90. The max(1, …) keeps a one-pixel side from
// dividing by zero. For example, with w = 320, column 319 gets 255 and column 160 gets 255*160/319
// = 127.
std::vector<uint8_t> gradient_rgb(int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(255 * x / std::max(1, w - 1));
      p[1] = static_cast<uint8_t>(255 * y / std::max(1, h - 1));
      p[2] = 90;
    }
  return rgb;
}

// Widens RGB to RGBA with alpha 255 on every pixel, giving rgb.size()/3*4 bytes.
std::vector<uint8_t> rgb_to_rgba(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> rgba(rgb.size() / 3 * 4);
  for (size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4)
    rgba[j] = rgb[i], rgba[j + 1] = rgb[i + 1], rgba[j + 2] = rgb[i + 2], rgba[j + 3] = 255;
  return rgba;
}

// Decoded straight to the drawn size, each axis on its own, never larger than stored;
// the picture survives the scaling (a gradient keeps its corners).
TEST(DecodeImage, ToTheDrawnSize) {
  // `want` is the size asked of decode_image and `got` the size it must return. {0, 0} asks for
  // the stored size, "never up" shows that a request above the stored size is capped at it, and
  // "JPEG stretched" scales 400 x 100 to 100 x 100 with each axis on its own.
  struct Case {
    const char* name;
    bool jpeg;
    int w, h;
    ImageSize want;
    ImageSize got;
  };
  const Case cases[] = {
      {"poster halved", false, 320, 480, {160, 240}, {160, 240}},
      {"poster odd size", false, 320, 480, {157, 231}, {157, 231}},
      {"never up", false, 320, 480, {640, 960}, {320, 480}},
      {"source size", false, 40, 30, {0, 0}, {40, 30}},
      {"backdrop into the hero", true, 1920, 1080, {340, 168}, {340, 168}},
      {"JPEG at an exact eighth", true, 640, 320, {80, 40}, {80, 40}},
      {"JPEG stretched", true, 400, 100, {100, 100}, {100, 100}},
  };
  for (const Case& c : cases) {
    auto rgb = gradient_rgb(c.w, c.h);
    auto bytes = c.jpeg ? testing::encode_jpeg(c.w, c.h, rgb) : testing::encode_png(c.w, c.h, rgb_to_rgba(rgb));
    auto img = decode_image(bytes, c.want);
    ASSERT_TRUE(img) << c.name << ": " << img.error().message();
    EXPECT_EQ(img->width, c.got.width) << c.name;
    EXPECT_EQ(img->height, c.got.height) << c.name;
    EXPECT_EQ(img->source_width, c.w) << c.name;
    ASSERT_EQ(img->rgba.size(), static_cast<size_t>(c.got.width) * c.got.height * 4) << c.name;
    // Returns a pointer to pixel (x, y) of the decoded image in row-major order, four bytes per
    // pixel.
    auto px = [&](int x, int y) { return &img->rgba[(static_cast<size_t>(y) * img->width + x) * 4]; };
    // JPEG compression shifts values more than PNG, so its tolerance is wider.
    const int tol = c.jpeg ? 12 : 4;
    const uint8_t* tl = px(0, 0);
    const uint8_t* br = px(img->width - 1, img->height - 1);
    // On top of the codec tolerance, each check allows one output pixel's step along the ramp,
    // 255/width. At a width of 80 that adds 3, and at 340 it adds 0.
    EXPECT_NEAR(tl[0], 0, tol + 255 / img->width) << c.name;
    EXPECT_NEAR(tl[1], 0, tol + 255 / img->height) << c.name;
    EXPECT_NEAR(br[0], 255, tol + 255 / img->width) << c.name;
    EXPECT_NEAR(br[1], 255, tol + 255 / img->height) << c.name;
    EXPECT_NEAR(tl[2], 90, tol) << c.name;
    // Both sources are opaque, so the scaled result must stay at alpha 255.
    EXPECT_EQ(br[3], 255) << c.name;
  }
  // The GL bound keeps the proportions.
  ImageInfo wide{ImageFormat::Png, 4000, 1000, false};
  // An empty request means the stored size, and the third argument caps the result at 1000. The
  // 4000 x 1000 picture is therefore divided by 4 on both axes, giving 1000 x 250.
  ImageSize s = decode_size(wide, {}, 1000);
  EXPECT_EQ(s.width, 1000);
  EXPECT_EQ(s.height, 250);
}

// Averaging happens on premultiplied pixels: opaque white beside transparent red is a
// half-transparent grey, not a pink.
TEST(DecodeImage, PremultipliedBeforeAveraging) {
  // Pixel one is opaque white, and pixel two is red at alpha 0, which premultiplies to (0, 0, 0,
  // 0). Averaging the two gives about 128 in every channel. Averaging straight values would
  // instead give red 255 with green and blue at 128, a pink.
  std::vector<uint8_t> rgba = {255, 255, 255, 255, 255, 0, 0, 0};
  auto img = decode_image(testing::encode_png(2, 1, rgba), {1, 1});
  ASSERT_TRUE(img) << img.error().message();
  ASSERT_EQ(img->rgba.size(), 4u);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(img->rgba[c], 128, 1) << c;
}

// Encodes RGBA as an Adam7-interlaced PNG with libspng and returns an empty vector if encoding
// fails. The encoder's buffer is copied out and then released with free.
std::vector<uint8_t> interlaced_png(int w, int h, const std::vector<uint8_t>& rgba) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  ihdr.interlace_method = SPNG_INTERLACE_ADAM7;
  spng_set_ihdr(ctx, &ihdr);
  std::vector<uint8_t> out;
  if (spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    size_t len = 0;
    int err = 0;
    auto* buf = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
    if (buf != nullptr) out.assign(buf, buf + len);
    free(buf);
  }
  spng_ctx_free(ctx);
  return out;
}

// An interlaced PNG (decoded whole, then scaled) gives the same pixels as a plain one.
TEST(DecodeImage, InterlacedPngAsPlain) {
  auto rgba = rgb_to_rgba(gradient_rgb(64, 48));
  // Gives the alpha channel a varying pattern so premultiplication and averaging are checked
  // across the interlace passes, not just on opaque pixels.
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = static_cast<uint8_t>(i % 251);
  auto il = interlaced_png(64, 48, rgba);
  ASSERT_FALSE(il.empty());
  auto info = probe_image(il);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->interlaced);
  // Compares three requests: the stored size, an exact half, and an out-of-proportion 17 x 40.
  for (ImageSize want : {ImageSize{}, ImageSize{32, 24}, ImageSize{17, 40}}) {
    auto a = decode_image(il, want);
    auto b = decode_image(testing::encode_png(64, 48, rgba), want);
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(a->width, b->width);
    // The interlaced and plain decodes must match byte for byte.
    EXPECT_EQ(a->rgba, b->rgba) << want.width << "x" << want.height;
  }
}

// A decompression bomb is refused from its header, before any pixel is decoded;
// a 4K backdrop is not.
TEST(DecodeImage, RefusesPicturesBeyondTheBound) {
  // probe_image reads the dimensions from the header alone, so an 8000 x 8000 picture can be
  // inspected without decoding it.
  const std::string bomb = testing::png_bomb(8000, 8000, 1);
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size());
  auto info = probe_image(bytes);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->width, 8000);
  EXPECT_EQ(info->height, 8000);
  // The refusal depends on the stored size, not the drawn one: even a 300 x 450 request fails with
  // the message "image too large".
  auto refused = decode_image(bytes, {300, 450});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "image too large");

  // A 3840 x 2160 picture is within the bound and is decoded straight to 340 x 168.
  const std::string uhd = testing::png_bomb(3840, 2160, 1);
  auto ok = decode_image(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(uhd.data()), uhd.size()),
                         {340, 168});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->width, 340);
  EXPECT_EQ(ok->rgba[3], 255);
}

// A local image server on a free port: /img/N.png (N picks the colour),
// /photo.jpg, /big.jpg (640 x 640 red), /bomb.png (8000 x 8000), /missing (404),
// /garbage (200, not an image), /slow.png.
class ImageServer {
 public:
  // Routes are registered before binding. The server then listens on its own thread, and the
  // constructor waits until it is running, so url() can be fetched as soon as construction
  // returns.
  ImageServer() {
    // The number N sets the colour: red N mod 256, green 255 − N mod 256, blue 60. For example,
    // /img/7.png is (7, 248, 60).
    server_.Get(R"(/img/(\d+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      auto png = testing::encode_png(32, 48, solid_rgba(32, 48, n % 256, 255 - n % 256, 60, 255));
      res.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    server_.Get("/photo.jpg", [](const httplib::Request&, httplib::Response& res) {
      std::vector<uint8_t> rgb(64 * 64 * 3, 0);
      for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 255;
      auto jpg = testing::encode_jpeg(64, 64, rgb);
      res.set_content(std::string(jpg.begin(), jpg.end()), "image/jpeg");
    });
    server_.Get("/big.jpg", [](const httplib::Request&, httplib::Response& res) {
      std::vector<uint8_t> rgb(640 * 640 * 3, 0);
      for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 255;
      auto jpg = testing::encode_jpeg(640, 640, rgb);
      res.set_content(std::string(jpg.begin(), jpg.end()), "image/jpeg");
    });
    server_.Get("/bomb.png", [](const httplib::Request&, httplib::Response& res) {
      // The bomb is built on the first request and reused for every later one.
      static const std::string bomb = testing::png_bomb(8000, 8000, 1);
      res.set_content(bomb, "image/png");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not found", "text/plain");
    });
    server_.Get("/garbage", [](const httplib::Request&, httplib::Response& res) {
      // Answers 200 with an image/png content type, but the body is 5000 bytes of 0x7f, so only
      // decoding can reveal the failure.
      res.set_content(std::string(5000, '\x7f'), "image/png");
    });
    // Holds the response for up to 100 × 20 ms = 2 s, or until release_slow_ is set, then serves a
    // 4 x 4 white PNG.
    server_.Get("/slow.png", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 100 && !release_slow_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto png = testing::encode_png(4, 4, solid_rgba(4, 4, 255, 255, 255, 255));
      res.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    // Binds to any free port on loopback. The number is kept for url().
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // release_slow_ is set before stop() so a handler waiting in /slow.png returns quickly and
  // join() does not wait out the full 2 s.
  ~ImageServer() {
    release_slow_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Atomic because the test thread writes it while the server thread polls it.
  std::atomic<bool> release_slow_{false};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// True once more than `seconds` have passed since `start`, 20 by default.
bool timed_out(std::chrono::steady_clock::time_point start, int seconds = 20) {
  return std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds);
}

TEST(ImagesWindow, PendingReadyFailedAndPainted) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  ImageServer server;
  struct Case {
    std::string url;
    ImageState want;
  };
  // Port 1 on loopback refuses the connection. The file URL and the empty string are not HTTP at
  // all. All three, like the 404 and the garbage body, must end Failed.
  const std::vector<Case> cases = {
      {server.url("/img/7.png"), ImageState::Ready},
      {server.url("/photo.jpg"), ImageState::Ready},
      {server.url("/missing"), ImageState::Failed},
      {server.url("/garbage"), ImageState::Failed},
      {"http://127.0.0.1:1/refused.png", ImageState::Failed},
      {"file:///etc/passwd", ImageState::Failed},
      {"", ImageState::Failed},
  };
  // Records each case's state on the first frame and on the latest frame.
  std::vector<ImageState> first(cases.size()), last(cases.size());
  // The initial values are the opposite of the expected results, so the checks fail unless a frame
  // actually records Pending first and Ready last.
  ImageState slow_first = ImageState::Ready, slow_last = ImageState::Pending;
  // settled_frame stays −1 until a frame in which none of the cases is Pending.
  int frames = 0, settled_frame = -1;
  const auto start = std::chrono::steady_clock::now();
  testing::Pixels shot;
  auto frame = [&]() {
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    bool pending = false;
    for (size_t i = 0; i < cases.size(); ++i) {
      // Slots are 60 wide at a 70 step: case 0 spans 10–70, case 1 spans 80–140 and case 2 spans
      // 150–210. The pixel checks at x 40, 110 and 180 fall in their centres.
      float x = 10 + 70 * static_cast<float>(i);
      // The 8.0f rounds the corners, which the dark-corner check at (10, 10) relies on.
      ImageState s = paint_image(dl, cases[i].url, {x, 10}, {x + 60, 70}, 8.0f);
      if (frames == 0) first[i] = s;
      last[i] = s;
      pending |= s == ImageState::Pending;
    }
    ImageState slow = paint_image(dl, server.url("/slow.png"), {10, 100}, {110, 200}, 0.0f, true);
    if (frames == 0) slow_first = slow;
    // The slow image is released only once every other case has settled, so it must still be
    // Pending at least until then.
    if (settled_frame < 0 && !pending) {
      settled_frame = frames;
      server.release_slow_ = true;
    }
    slow_last = slow;
    ++frames;
    if (timed_out(start)) return false;
    // Keeps running until the cases settle, the slow image leaves Pending, and three more frames
    // have passed, so the screenshot shows the finished images. The timeout stops the loop
    // regardless.
    return settled_frame < 0 || slow == ImageState::Pending || frames < settled_frame + 3;
  };
  auto rendered = [&]() { shot = testing::read_frame(); };
  ASSERT_TRUE(testing::run_frames(frame, rendered));
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(last[i], cases[i].want) << cases[i].url;
    // The refused port, the file URL and the empty URL may already be Failed on the first frame,
    // so only the local server's URLs must start Pending.
    if (cases[i].url.starts_with("http://127.0.0.1:1") || !cases[i].url.starts_with("http"))
      continue;
    EXPECT_EQ(first[i], ImageState::Pending) << cases[i].url;
  }
  EXPECT_EQ(first[5], ImageState::Failed) << "a file URL is refused at once";
  EXPECT_EQ(slow_first, ImageState::Pending);
  EXPECT_EQ(slow_last, ImageState::Ready);
  testing::write_png(testing::artifact_path("images.png"), shot);
  // /img/7.png is (7, 248, 60); the JPEG red; a failed image paints nothing.
  const uint8_t* a = shot.at(40, 40);
  EXPECT_NEAR(a[0], 7, 3);
  EXPECT_NEAR(a[1], 248, 3);
  EXPECT_NEAR(a[2], 60, 3);
  // x 110 is the centre of /photo.jpg, which is pure red.
  EXPECT_GT(shot.at(110, 40)[0], 230);
  EXPECT_LT(shot.at(110, 40)[1], 30);
  // x 180 is the centre of /missing, where nothing is drawn over the black background.
  EXPECT_EQ(shot.at(180, 40)[0], 0);
  // Rounded corners leave the very corner dark.
  EXPECT_LT(shot.at(10, 10)[1], 100);
}

TEST(ImagesWindow, CacheStaysBoundedWhileScrollingThroughManyImages) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  ImageServer server;
  // 240 distinct images, 8 drawn per frame, and at most 24 textures held.
  constexpr int kImages = 240, kVisible = 8, kMaxTextures = 24;
  // Caps the cache at 24 textures. 64u << 20 is 64 MiB, large enough that the texture count is the
  // binding limit here.
  set_image_cache_limits(kMaxTextures, 64u << 20);
  int first_visible = 0, frames = 0, revisit_ready_frames = -1;
  size_t most_textures = 0, most_entries = 0;
  bool revisiting = false;
  int revisit_pending = 0;
  const auto start = std::chrono::steady_clock::now();
  auto frame = [&]() {
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    bool all_ready = true;
    for (int k = 0; k < kVisible; ++k) {
      // When revisiting, the frame draws images 0–7 again, the first ones shown.
      int n = revisiting ? k : first_visible + k;
      float x = 10 + 40 * static_cast<float>(k);
      ImageState s = paint_image(dl, server.url("/img/" + std::to_string(n) + ".png"), {x, 10}, {x + 32, 58});
      // revisit_ready_frames equals `frames` only on the first revisit frame, so this counts how
      // many of the eight images are Pending right when they return.
      if (revisiting && frames == revisit_ready_frames && s == ImageState::Pending) ++revisit_pending;
      all_ready &= s == ImageState::Ready;
    }
    ImageCacheStats st = image_cache_stats();
    most_textures = std::max(most_textures, st.textures);
    most_entries = std::max(most_entries, st.entries);
    ++frames;
    // Each image waits for a fetch and a decode, so the scroll gets a longer timeout of 60
    // seconds.
    if (timed_out(start, 60)) return false;
    if (!all_ready) return true;
    if (revisiting) return false;
    // Advancing two images per settled frame, first_visible runs 0, 2, …, 232. It reaches 234 when
    // 234 + 8 > 240, which switches to revisiting.
    first_visible += 2;  // scroll on as soon as the visible images are in
    if (first_visible + kVisible > kImages) {
      revisiting = true;  // back to the top: those textures were dropped long ago
      revisit_ready_frames = frames;
    }
    return true;
  };
  ASSERT_TRUE(testing::run_frames(frame));
  EXPECT_TRUE(revisiting) << "did not get through the list in time";
  // The cache never held more textures than its limit, yet did hold at least the eight on screen
  // at once.
  EXPECT_LE(most_textures, static_cast<size_t>(kMaxTextures));
  EXPECT_GE(most_textures, static_cast<size_t>(kVisible));
  EXPECT_EQ(revisit_pending, kVisible) << "dropped images load again when they come back";
  // Restores wider limits so later tests in this process do not run under the 24-texture cap.
  set_image_cache_limits(300, 24u << 20);
}


// The texture holds what is drawn: a 640 x 640 JPEG drawn at 80 x 80 is stored at
// 80 x 80 without mipmaps; drawn larger later it is decoded again at that size while
// the smaller one stays on screen; drawn smaller than stored it gets mipmaps. A bomb
// beside it fails. When the work is done the workers end.
TEST(ImagesWindow, StoredAtTheDrawnSizeBombsFailWorkersEnd) {
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());
  ImageServer server;
  const std::string big = server.url("/big.jpg"), bomb = server.url("/bomb.png");
  struct Step {
    float side;     // drawn side in pixels
    size_t bytes;   // texture bytes once settled
  };
  // Expected cache bytes per step: 80·80·4 = 25600, and 320·320·4 = 409600. The third step draws
  // at 100 from the stored 320 and adds mipmaps, counted as a third more: 409600 + 136533 =
  // 546133.
  const Step steps[] = {{80, 80 * 80 * 4}, {320, 320 * 320 * 4}, {100, 320 * 320 * 4 + 320 * 320 * 4 / 3}};
  size_t step = 0;
  int ready_frames_after_first = 0, not_ready_after_first = 0;
  bool first_ready = false;
  ImageState bomb_state = ImageState::Pending;
  std::vector<size_t> settled_bytes;
  // 99 is a marker value; it stays unless the final phase is reached.
  size_t most_workers = 0, workers_at_end = 99;
  const auto start = std::chrono::steady_clock::now();
  testing::Pixels shot;
  bool shoot = false;
  auto frame = [&]() {
    if (timed_out(start, 40)) return false;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    ImageCacheStats st = image_cache_stats();
    most_workers = std::max(most_workers, st.workers);
    if (step < std::size(steps)) {
      const float side = steps[step].side;
      ImageState s = paint_image(dl, big, {10, 10}, {10 + side, 10 + side});
      // The bomb is painted beside the big image every frame, but since it fails it adds no bytes
      // to the cache.
      bomb_state = paint_image(dl, bomb, {400, 10}, {614, 331});
      // Once the big image has been Ready, every later frame counts as either Ready or not. The
      // not-Ready count must stay zero.
      if (first_ready) (s == ImageState::Ready ? ready_frames_after_first : not_ready_after_first)++;
      first_ready |= s == ImageState::Ready;
      // A step is complete only when the big image is Ready, the bomb is no longer Pending, and
      // the cache's total bytes equal the expected amount for that drawn size.
      if (s == ImageState::Ready && bomb_state != ImageState::Pending && st.bytes == steps[step].bytes) {
        settled_bytes.push_back(st.bytes);
        // Takes the screenshot while the first, 80 x 80 step is on screen.
        if (step == 0) shoot = true;
        ++step;
      }
      return true;
    }
    // Nothing asked for any more: the pool shrinks to nothing.
    workers_at_end = st.workers;
    request_repaint_after(0.1);
    // The run ends once the worker pool reports zero workers, or at the timeout.
    return st.workers != 0;
  };
  auto rendered = [&]() {
    if (shoot) shot = testing::read_frame();
    shoot = false;
  };
  ASSERT_TRUE(testing::run_frames(frame, rendered));
  // All three steps must have settled. If not, the message shows the step reached and the cache's
  // bytes.
  ASSERT_EQ(settled_bytes.size(), std::size(steps)) << "stuck at step " << step << ", bytes " << image_cache_stats().bytes;
  EXPECT_EQ(bomb_state, ImageState::Failed);
  EXPECT_EQ(not_ready_after_first, 0) << "a larger decode never blanks the image shown";
  EXPECT_GT(ready_frames_after_first, 0);
  EXPECT_GE(most_workers, 1u);
  EXPECT_EQ(workers_at_end, 0u);
  ASSERT_GT(shot.width, 0);
  // (50, 50) lies inside the 80 x 80 square drawn from (10, 10) to (90, 90), and (95, 95) lies
  // just outside it.
  EXPECT_GT(shot.at(50, 50)[0], 230);  // the red picture at its drawn size
  EXPECT_LT(shot.at(50, 50)[1], 30);
  EXPECT_LT(shot.at(95, 95)[0], 30);   // nothing beyond it
}


// Images over HTTPS are verified: a server whose authority the system does not know
// fails, and the same server loads once SSL_CERT_FILE names that authority.
TEST(ImagesWindow, HttpsVerifiedAgainstTheAuthorityOfSslCertFile) {
  // Creates a certificate authority and a server certificate under a temporary directory, removed
  // at the end.
  const std::string dir = testing::temp_path("img-tls");
  const auto certs = testing::make_test_certificates(dir, "Image Test Authority");
  ASSERT_TRUE(certs) << "openssl could not make the certificates";
  const std::string& ca = certs->authority;
  // The fake server is given the certificate and key, so it serves HTTPS, as the next assertion
  // checks.
  testing::FakeJellyfin server(testing::FakeJellyfinOptions{.cert_file = certs->cert, .key_file = certs->key});
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(server.url().rfind("https://", 0), 0u);
  testing::GuiDisplay display;
  ASSERT_TRUE(display.ok());

  // Paints one image until it leaves Pending or 20 s pass, and returns its final state. Each call
  // takes its own id, so the URL differs from the earlier one.
  auto load = [&](const std::string& id) {
    const std::string url = server.url() + "/Items/" + id + "/Images/Primary?fillWidth=32&fillHeight=48&quality=85";
    ImageState state = ImageState::Pending;
    const auto start = std::chrono::steady_clock::now();
    const Status shown = testing::run_frames([&] {
      state = paint_image(ImGui::GetBackgroundDrawList(), url, {10, 10}, {42, 58});
      return state == ImageState::Pending && !timed_out(start);
    });
    EXPECT_TRUE(shown.ok()) << shown.error().message();
    return state;
  };
  // With both variables unset, only the system's default authorities apply, and they do not
  // include the test authority.
  unsetenv("SSL_CERT_DIR");
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(load("untrusted"), ImageState::Failed);
  // The 1 overwrites any existing value, so only this file is used for verification.
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  EXPECT_EQ(load("trusted"), ImageState::Ready);
  unsetenv("SSL_CERT_FILE");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillet::gui
