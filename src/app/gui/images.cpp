// The image loader: HTTP(S) downloads on worker threads, decoding, GL textures and their bounded cache.
#include "app/gui/images.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#undef Status
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "app/gui/internal.hpp"
#include "app/gui/widgets.hpp"
#include "app/gui/window.hpp"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb_image.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

namespace quillet::gui {

namespace {

constexpr size_t kWorkers = 4;
constexpr size_t kMaxDownloadBytes = 64u << 20;
constexpr long long kMaxPixels = 64ll << 20;
constexpr size_t kMaxQueued = 512;        // older waiting requests are dropped
constexpr size_t kMaxEntries = 4096;      // known URLs, textures included
constexpr uint64_t kStaleFrames = 2;      // not polled for this many frames: not wanted now

struct Entry {
  ImageState state = ImageState::Pending;
  bool queued = false;
  bool in_flight = false;
  uint64_t last_used = 0;  // frame of the last poll
  GLuint texture = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // decoded, waiting for the main thread
};

class Loader {
 public:
  ImageState poll(std::string_view url_view, ImTextureID* texture);
  void start();
  void stop();
  void begin_frame() {
    std::lock_guard lock(mu_);
    ++frame_;
  }
  void end_frame();
  ImageCacheStats stats();
  void set_limits(size_t textures, size_t bytes) {
    std::lock_guard lock(mu_);
    max_textures_ = textures;
    max_bytes_ = bytes;
  }

 private:
  void worker();
  void upload(Entry& e);
  void drop(std::unordered_map<std::string, Entry>::iterator it);
  void evict(size_t extra_textures, size_t extra_bytes);
  size_t texture_bytes(const Entry& e) const {
    size_t base = static_cast<size_t>(e.width) * e.height * 4;
    return generate_mipmap_ != nullptr ? base + base / 3 : base;  // the mipmap chain adds a third
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<std::string, Entry> entries_;
  std::deque<std::string> queue_;  // newest at the back, taken first
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  bool running_ = false;
  uint64_t frame_ = 0;
  size_t textures_ = 0;
  size_t bytes_ = 0;
  size_t max_textures_ = 300;
  size_t max_bytes_ = 256u << 20;
  std::atomic<int> max_side_{8192};
  using GenerateMipmap = void (*)(GLenum);
  GenerateMipmap generate_mipmap_ = nullptr;  // GL 3.0; posters and backdrops are drawn much smaller
  std::atomic<bool> abort_{false};
};

Loader& loader() {
  static Loader* l = new Loader();  // outlives static destruction order issues
  return *l;
}

bool usable_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

size_t write_body(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::vector<uint8_t>*>(user);
  size_t len = size * n;
  if (body->size() + len > kMaxDownloadBytes) return 0;
  body->insert(body->end(), data, data + len);
  return len;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

Result<std::vector<uint8_t>> fetch(CURL* curl, const std::string& url, std::atomic<bool>* abort) {
  std::vector<uint8_t> body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 20L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxDownloadBytes));
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abort);
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) return Error::msg(std::string("image download failed: ") + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) return Error::msg("image download failed: HTTP status " + std::to_string(status));
  return body;
}

ImageState Loader::poll(std::string_view url_view, ImTextureID* texture) {
  if (texture != nullptr) *texture = nullptr;
  if (!usable_url(url_view)) return ImageState::Failed;
  std::lock_guard lock(mu_);
  std::string url(url_view);
  auto [it, inserted] = entries_.try_emplace(url);
  Entry& e = it->second;
  e.last_used = frame_;
  if (inserted || (e.state == ImageState::Pending && !e.queued && !e.in_flight && e.pixels.empty())) {
    e.queued = true;
    queue_.push_back(url);
    while (queue_.size() > kMaxQueued) {
      auto old = entries_.find(queue_.front());
      queue_.pop_front();
      if (old != entries_.end() && old->second.queued) old->second.queued = false;
    }
    cv_.notify_one();
  }
  if (!e.pixels.empty()) upload(e);
  if (e.state == ImageState::Ready && texture != nullptr)
    *texture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(e.texture));
  return e.state;
}

// Main thread, GL context current, lock held.
void Loader::upload(Entry& e) {
  evict(1, texture_bytes(e));
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, e.width, e.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, e.pixels.data());
  if (generate_mipmap_ != nullptr) {
    generate_mipmap_(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  }
  e.texture = tex;
  e.state = ImageState::Ready;
  textures_ += 1;
  bytes_ += texture_bytes(e);
  std::vector<uint8_t>().swap(e.pixels);
}

void Loader::drop(std::unordered_map<std::string, Entry>::iterator it) {
  Entry& e = it->second;
  if (e.texture != 0) {
    glDeleteTextures(1, &e.texture);
    textures_ -= 1;
    bytes_ -= texture_bytes(e);
  }
  entries_.erase(it);
}

void Loader::end_frame() {
  std::lock_guard lock(mu_);
  // Decoded pixels nobody asks for any more are not kept.
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (!it->second.pixels.empty() && it->second.last_used + kStaleFrames < frame_) drop(it);
    it = next;
  }
  evict(0, 0);
}

// Drops textures (and known URLs) not used in this frame or the one before,
// oldest first, until `extra` more would fit. Lock held.
void Loader::evict(size_t extra_textures, size_t extra_bytes) {
  auto over = [&] { return textures_ + extra_textures > max_textures_ || bytes_ + extra_bytes > max_bytes_; };
  if (!over() && entries_.size() <= kMaxEntries) return;
  const uint64_t recent = frame_ >= 1 ? frame_ - 1 : 0;
  std::vector<std::unordered_map<std::string, Entry>::iterator> candidates;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& e = it->second;
    if (e.last_used < recent && !e.queued && !e.in_flight) candidates.push_back(it);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](auto a, auto b) { return a->second.last_used < b->second.last_used; });
  for (auto it : candidates) {
    bool too_many = entries_.size() > kMaxEntries;
    if (!over() && !too_many) break;
    if (it->second.texture == 0 && !too_many) continue;
    drop(it);
  }
}

ImageCacheStats Loader::stats() {
  std::lock_guard lock(mu_);
  return {textures_, bytes_, entries_.size(), queue_.size()};
}

void Loader::start() {
  std::lock_guard lock(mu_);
  if (running_) return;
  GLint max_tex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
  if (max_tex > 0) max_side_ = std::min(8192, static_cast<int>(max_tex));
  generate_mipmap_ = reinterpret_cast<GenerateMipmap>(SDL_GL_GetProcAddress("glGenerateMipmap"));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  stopping_ = false;
  abort_ = false;
  running_ = true;
  for (size_t i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { worker(); });
}

void Loader::stop() {
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    stopping_ = true;
    abort_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    drop(it);
    it = next;
  }
  queue_.clear();
  running_ = false;
}

void Loader::worker() {
  CURL* curl = curl_easy_init();
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    std::string url = std::move(queue_.back());
    queue_.pop_back();
    auto it = entries_.find(url);
    if (it == entries_.end() || !it->second.queued) continue;
    it->second.queued = false;
    // Scrolled past before its turn came: forget it, a later poll asks again.
    if (it->second.last_used + kStaleFrames < frame_) {
      entries_.erase(it);
      continue;
    }
    it->second.in_flight = true;
    lock.unlock();

    Result<DecodedImage> img = Error::msg("no HTTP client");
    if (curl != nullptr) {
      curl_easy_reset(curl);
      Result<std::vector<uint8_t>> body = fetch(curl, url, &abort_);
      if (body) img = decode_image(body.value(), max_side_.load());
      else img = body.error();
    }

    lock.lock();
    it = entries_.find(url);
    if (it != entries_.end()) {
      Entry& e = it->second;
      e.in_flight = false;
      if (img) {
        e.width = img->width;
        e.height = img->height;
        e.pixels = std::move(img->rgba);
      } else {
        e.state = ImageState::Failed;
      }
    }
    lock.unlock();
    wake();  // a frame shows the result
    lock.lock();
  }
  lock.unlock();
  if (curl != nullptr) curl_easy_cleanup(curl);
}

}  // namespace

Result<DecodedImage> decode_image(std::span<const uint8_t> bytes, int max_side) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) return Error::msg("not an image");
  int w = 0, h = 0, comp = 0;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  int len = static_cast<int>(bytes.size());
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) return Error::msg("not a PNG or JPEG image");
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > kMaxPixels) return Error::msg("image too large");
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (px == nullptr) return Error::msg(std::string("image decoding failed: ") + stbi_failure_reason());
  DecodedImage out;
  out.width = w;
  out.height = h;
  out.rgba.assign(px, px + static_cast<size_t>(w) * h * 4);
  stbi_image_free(px);
  for (size_t i = 0; i < out.rgba.size(); i += 4) {
    unsigned a = out.rgba[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) out.rgba[i + c] = static_cast<uint8_t>((out.rgba[i + c] * a + 127) / 255);
  }
  max_side = std::max(1, max_side);
  if (w > max_side || h > max_side) {
    double scale = static_cast<double>(max_side) / std::max(w, h);
    int nw = std::max(1, static_cast<int>(w * scale));
    int nh = std::max(1, static_cast<int>(h * scale));
    std::vector<uint8_t> small(static_cast<size_t>(nw) * nh * 4);
    stbir_resize_uint8_generic(out.rgba.data(), w, h, 0, small.data(), nw, nh, 0, 4, 3,
                               STBIR_FLAG_ALPHA_PREMULTIPLIED, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    out.width = nw;
    out.height = nh;
    out.rgba = std::move(small);
  }
  return out;
}

ImageState image_state(std::string_view url) { return loader().poll(url, nullptr); }

ImageState paint_image(ImDrawList* draw_list, std::string_view url, ImVec2 min, ImVec2 max, float rounding,
                       bool spinner) {
  ImTextureID tex = nullptr;
  ImageState st = loader().poll(url, &tex);
  if (st == ImageState::Ready && tex != nullptr && draw_list != nullptr) {
    draw_list->AddImageRounded(tex, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, rounding);
  } else if (st == ImageState::Pending && spinner && draw_list != nullptr) {
    ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    paint_spinner(draw_list, c, kSpinnerSize * 0.5f, ImGui::GetColorU32(ImGuiCol_Text));
  }
  return st;
}

ImageCacheStats image_cache_stats() { return loader().stats(); }

void set_image_cache_limits(size_t max_textures, size_t max_bytes) { loader().set_limits(max_textures, max_bytes); }

namespace internal {
void images_start() { loader().start(); }
void images_begin_frame() { loader().begin_frame(); }
void images_end_frame() { loader().end_frame(); }
void images_stop() { loader().stop(); }
}  // namespace internal

}  // namespace quillet::gui
