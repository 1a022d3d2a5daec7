// The image loader: HTTP(S) downloads on worker threads, decoding at the drawn size,
// GL textures and their bounded cache.
#include "app/gui/images.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#undef Status
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "app/gui/internal.hpp"
#include "app/gui/widgets.hpp"
#include "app/gui/window.hpp"
#include "core/memory.hpp"
#include "core/runtime.hpp"
#include "core/tls.hpp"

namespace quillet::gui {

namespace {

constexpr size_t kWorkers = 4;
constexpr auto kWorkerIdle = std::chrono::seconds(3);  // an idle worker ends after this
constexpr size_t kMaxDownloadBytes = 24u << 20;
// Decodes in flight and decoded pixels waiting for the main thread share this budget;
// one decode larger than it still runs, alone.
constexpr size_t kDecodeBudget = 48u << 20;
// Pixel bytes uploaded per frame; the rest waits for the next frame.
constexpr size_t kUploadPerFrame = 4u << 20;
constexpr size_t kMaxQueued = 512;    // older waiting requests are dropped
constexpr size_t kMaxEntries = 4096;  // known URLs, textures included
constexpr uint64_t kStaleFrames = 2;  // not polled for this many frames: not wanted now
// A texture drawn this much smaller than it is stored gets mipmaps.
constexpr float kMipmapRatio = 1.5f;

struct Entry {
  ImageState state = ImageState::Pending;
  bool queued = false;
  bool in_flight = false;
  bool mipmapped = false;
  uint64_t last_used = 0;  // frame of the last poll
  GLuint texture = 0;
  int width = 0;  // stored texture size
  int height = 0;
  int source_width = 0;  // known after the first decode
  int source_height = 0;
  ImageSize want;                  // the largest drawn size asked for, in pixels (0: unknown)
  ImageSize pixels_size;           // size of `pixels`
  std::vector<uint8_t> pixels;     // decoded, waiting for the main thread
};

// Looked up by the drawn URL's view, so that a poll builds no string.
struct UrlHash {
  using is_transparent = void;
  size_t operator()(std::string_view url) const { return std::hash<std::string_view>{}(url); }
};
using Entries = std::unordered_map<std::string, Entry, UrlHash, std::equal_to<>>;

class Loader {
 public:
  ImageState poll(std::string_view url_view, ImageSize drawn, ImTextureID* texture);
  void start();
  void stop();
  void begin_frame() {
    std::lock_guard lock(mu_);
    ++frame_;
    uploaded_this_frame_ = 0;
  }
  void end_frame();
  ImageCacheStats stats();
  void set_limits(size_t textures, size_t bytes) {
    std::lock_guard lock(mu_);
    max_textures_ = textures;
    max_bytes_ = bytes;
  }

 private:
  struct Job {
    std::string url;
    ImageSize want;
  };
  void worker();
  // The next queued address, marked in flight; nullopt when the worker ends. Lock held.
  std::optional<Job> take_job(std::unique_lock<std::mutex>& lock);
  // A finished load into its entry, or its pixels freed when the entry is gone. Lock held.
  void store_result(const std::string& url, Result<DecodedImage>& img);
  void spawn_worker_if_needed();  // lock held
  void upload(Entry& e);
  void drop(Entries::iterator it);
  void evict(size_t extra_textures, size_t extra_bytes);
  void release_pixels(Entry& e);  // lock held
  size_t texture_bytes(const Entry& e) const {
    size_t base = static_cast<size_t>(e.width) * e.height * 4;
    return e.mipmapped ? base + base / 3 : base;  // the mipmap chain adds a third
  }
  bool wants_more(const Entry& e) const {
    auto more = [](int want, int have, int source) { return want > have && have < source; };
    return more(e.want.width, e.width, e.source_width) || more(e.want.height, e.height, e.source_height);
  }
  Result<DecodedImage> fetch_and_decode(CURL* curl, const std::string& url, ImageSize want);

  std::mutex mu_;
  std::condition_variable cv_;         // work for the workers
  std::condition_variable budget_cv_;  // decode memory released
  std::condition_variable done_cv_;    // a worker ended
  Entries entries_;
  std::deque<std::string> queue_;  // newest at the back, taken first
  size_t live_workers_ = 0;
  size_t idle_workers_ = 0;
  size_t decode_bytes_ = 0;
  size_t uploaded_this_frame_ = 0;
  bool stopping_ = false;
  bool running_ = false;
  uint64_t frame_ = 0;
  size_t textures_ = 0;
  size_t bytes_ = 0;
  size_t max_textures_ = 300;
  size_t max_bytes_ = 24u << 20;  // textures are stored at their drawn size: ~120 posters
  std::atomic<int> max_side_{8192};
  using GenerateMipmap = void (*)(GLenum);
  GenerateMipmap generate_mipmap_ = nullptr;  // GL 3.0
  std::atomic<bool> abort_{false};
  CURLSH* share_ = nullptr;  // DNS answers and TLS sessions outlive the workers that made them
  std::mutex share_locks_[CURL_LOCK_DATA_LAST];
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
  tls::use_shared_ca_store(curl, url);
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) return Error::msg(std::string("image download failed: ") + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) return Error::msg("image download failed: HTTP status " + std::to_string(status));
  return body;
}

ImageState Loader::poll(std::string_view url_view, ImageSize drawn, ImTextureID* texture) {
  if (texture != nullptr) *texture = nullptr;
  if (!usable_url(url_view)) return ImageState::Failed;
  std::lock_guard lock(mu_);
  auto it = entries_.find(url_view);
  const bool inserted = it == entries_.end();
  if (inserted) it = entries_.try_emplace(std::string(url_view)).first;
  Entry& e = it->second;
  e.last_used = frame_;
  // Never past what a texture can hold, or a clamped decode would be asked for again and again.
  e.want.width = std::max(e.want.width, std::min(drawn.width, max_side_.load()));
  e.want.height = std::max(e.want.height, std::min(drawn.height, max_side_.load()));
  const bool idle = !e.queued && !e.in_flight && e.pixels.empty();
  // Asked for the first time, dropped while waiting, or now drawn larger than stored.
  if (inserted || (idle && e.state == ImageState::Pending) ||
      (idle && e.state == ImageState::Ready && wants_more(e))) {
    e.queued = true;
    queue_.push_back(it->first);
    while (queue_.size() > kMaxQueued) {
      auto old = entries_.find(queue_.front());
      queue_.pop_front();
      if (old != entries_.end() && old->second.queued) old->second.queued = false;
    }
    spawn_worker_if_needed();
    cv_.notify_one();
  }
  if (!e.pixels.empty()) {
    const size_t n = e.pixels.size();
    // Uploads are spread over frames so that a burst of decodes never stalls one.
    if (uploaded_this_frame_ == 0 || uploaded_this_frame_ + n <= kUploadPerFrame) {
      uploaded_this_frame_ += n;
      upload(e);
    } else {
      request_repaint();
    }
  }
  if (e.state == ImageState::Ready && e.texture != 0) {
    const bool smaller = drawn.width > 0 && drawn.height > 0 &&
                         (e.width > drawn.width * kMipmapRatio || e.height > drawn.height * kMipmapRatio);
    if (smaller && !e.mipmapped && generate_mipmap_ != nullptr) {
      glBindTexture(GL_TEXTURE_2D, e.texture);
      generate_mipmap_(GL_TEXTURE_2D);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
      bytes_ -= texture_bytes(e);
      e.mipmapped = true;
      bytes_ += texture_bytes(e);
    }
    if (texture != nullptr) *texture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(e.texture));
  }
  return e.state;
}

void Loader::release_pixels(Entry& e) {
  decode_bytes_ -= std::min(decode_bytes_, e.pixels.size());
  std::vector<uint8_t>().swap(e.pixels);
  budget_cv_.notify_all();
}

// Main thread, GL context current, lock held.
void Loader::upload(Entry& e) {
  if (e.texture != 0) {  // a larger decode replaces the texture drawn so far
    glDeleteTextures(1, &e.texture);
    textures_ -= 1;
    bytes_ -= texture_bytes(e);
    e.texture = 0;
  }
  e.width = e.pixels_size.width;
  e.height = e.pixels_size.height;
  e.mipmapped = false;
  evict(1, texture_bytes(e));
  e.texture = internal::make_texture(GL_RGBA, GL_RGBA, e.width, e.height, e.pixels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  e.state = ImageState::Ready;
  textures_ += 1;
  bytes_ += texture_bytes(e);
  release_pixels(e);  // the GL copy is the only one kept
}

void Loader::drop(Entries::iterator it) {
  Entry& e = it->second;
  if (e.texture != 0) {
    glDeleteTextures(1, &e.texture);
    textures_ -= 1;
    bytes_ -= texture_bytes(e);
  }
  if (!e.pixels.empty()) release_pixels(e);
  entries_.erase(it);
}

void Loader::end_frame() {
  std::lock_guard lock(mu_);
  // Decoded pixels nobody asks for any more are not kept.
  for (auto it = entries_.begin(); decode_bytes_ > 0 && it != entries_.end();) {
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
  // Once over, an eighth more goes, so that the scan and sort run now and then, not per upload.
  extra_textures += max_textures_ / 8;
  extra_bytes += max_bytes_ / 8;
  const uint64_t recent = frame_ >= 1 ? frame_ - 1 : 0;
  std::vector<Entries::iterator> candidates;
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
  return {textures_, bytes_, entries_.size(), queue_.size(), live_workers_, decode_bytes_};
}

void Loader::start() {
  std::lock_guard lock(mu_);
  if (running_) return;
  GLint max_tex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
  if (max_tex > 0) max_side_ = std::min(8192, static_cast<int>(max_tex));
  generate_mipmap_ = reinterpret_cast<GenerateMipmap>(SDL_GL_GetProcAddress("glGenerateMipmap"));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (share_ == nullptr && (share_ = curl_share_init()) != nullptr) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
      static_cast<Loader*>(u)->share_locks_[d].lock();
    });
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
      static_cast<Loader*>(u)->share_locks_[d].unlock();
    });
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  stopping_ = false;
  abort_ = false;
  running_ = true;
}

// Workers start on demand, up to kWorkers, and end when idle. Lock held.
void Loader::spawn_worker_if_needed() {
  if (!running_ || stopping_ || queue_.size() <= idle_workers_ || live_workers_ >= kWorkers) return;
  ++live_workers_;
  std::thread([this] { worker(); }).detach();
}

void Loader::stop() {
  std::unique_lock lock(mu_);
  if (!running_) return;
  stopping_ = true;
  abort_ = true;
  cv_.notify_all();
  budget_cv_.notify_all();
  done_cv_.wait(lock, [&] { return live_workers_ == 0; });
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    drop(it);
    it = next;
  }
  queue_.clear();
  decode_bytes_ = 0;
  running_ = false;
}

Result<DecodedImage> Loader::fetch_and_decode(CURL* curl, const std::string& url, ImageSize want) {
  if (curl == nullptr) return Error::msg("no HTTP client");
  curl_easy_reset(curl);
  if (share_ != nullptr) curl_easy_setopt(curl, CURLOPT_SHARE, share_);
  Result<std::vector<uint8_t>> body = fetch(curl, url, &abort_);
  if (!body) return body.error();
  Result<ImageInfo> info = probe_image(body.value());
  if (!info) return info.error();
  // Refused from the header alone: a small file can claim a huge picture.
  if (!within_pixel_bound(*info)) return Error::msg("image too large");
  const ImageSize target = decode_size(*info, want, max_side_.load());
  const size_t cost = decode_cost(*info, target) + body->size();
  const size_t kept = static_cast<size_t>(target.width) * target.height * 4;
  {
    std::unique_lock lock(mu_);
    // Pixels waiting for upload hold budget until a frame takes or drops them: ask for frames.
    while (!(stopping_ || decode_bytes_ == 0 || decode_bytes_ + cost <= kDecodeBudget)) {
      wake();
      budget_cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (stopping_) return Error::msg("stopped");
    decode_bytes_ += cost;
  }
  Result<DecodedImage> img = decode_image(body.value(), *info, target);
  std::vector<uint8_t>().swap(body.value());
  std::lock_guard lock(mu_);
  // What stays reserved is the decoded picture until it is uploaded or dropped.
  decode_bytes_ -= std::min(decode_bytes_, img ? cost - std::min(cost, kept) : cost);
  if (img && img->rgba.size() != kept) decode_bytes_ += img->rgba.size() - std::min(img->rgba.size(), kept);
  budget_cv_.notify_all();
  return img;
}

std::optional<Loader::Job> Loader::take_job(std::unique_lock<std::mutex>& lock) {
  while (true) {
    ++idle_workers_;
    bool woke = cv_.wait_for(lock, kWorkerIdle, [&] { return stopping_ || !queue_.empty(); });
    --idle_workers_;
    if (stopping_ || !woke) return std::nullopt;
    std::string url = std::move(queue_.back());
    queue_.pop_back();
    auto it = entries_.find(url);
    if (it == entries_.end() || !it->second.queued) continue;
    it->second.queued = false;
    // Scrolled past before its turn came: forget it, a later poll asks again.
    if (it->second.last_used + kStaleFrames < frame_ && it->second.texture == 0) {
      entries_.erase(it);
      continue;
    }
    it->second.in_flight = true;
    return Job{std::move(url), it->second.want};
  }
}

void Loader::store_result(const std::string& url, Result<DecodedImage>& img) {
  auto it = entries_.find(url);
  if (it == entries_.end()) {
    if (img) {
      decode_bytes_ -= std::min(decode_bytes_, img->rgba.size());
      budget_cv_.notify_all();
    }
    return;
  }
  Entry& e = it->second;
  e.in_flight = false;
  if (img) {
    e.source_width = img->source_width;
    e.source_height = img->source_height;
    e.pixels_size = {img->width, img->height};
    e.pixels = std::move(img->rgba);
  } else if (e.texture == 0) {
    e.state = ImageState::Failed;
  } else {
    // A larger copy failed: keep the one shown and do not ask again.
    e.source_width = e.width;
    e.source_height = e.height;
  }
}

void Loader::worker() {
  runtime::name_this_thread("image-loader");
  CURL* curl = curl_easy_init();
  std::unique_lock lock(mu_);
  while (std::optional<Job> job = take_job(lock)) {
    lock.unlock();

    Result<DecodedImage> img = fetch_and_decode(curl, job->url, job->want);

    lock.lock();
    store_result(job->url, img);
    lock.unlock();
    img = Error::msg("");  // the pixels are the entry's now, or freed
    wake();                // a frame shows the result
    lock.lock();
  }
  // The handle goes before the worker counts as ended: nothing of curl runs after stop().
  lock.unlock();
  if (curl != nullptr) curl_easy_cleanup(curl);
  lock.lock();
  const bool burst_over = --live_workers_ == 0 && !stopping_;
  done_cv_.notify_all();
  lock.unlock();
  // The pool has shrunk to nothing: the burst's freed heap goes back to the system.
  if (burst_over) memory::release_free_memory();
}

}  // namespace

ImageState paint_image(ImDrawList* draw_list, std::string_view url, ImVec2 min, ImVec2 max, float rounding,
                       bool spinner) {
  ImTextureID tex = nullptr;
  const ImVec2 scale = ImGui::GetCurrentContext() != nullptr ? ImGui::GetIO().DisplayFramebufferScale : ImVec2(1, 1);
  auto pixels = [](float points, float k) {
    float px = points * (k > 0 ? k : 1.0f);
    return px >= 1.0f && px < 65536.0f ? static_cast<int>(std::ceil(px - 0.01f)) : 0;
  };
  const ImageSize drawn{pixels(max.x - min.x, scale.x), pixels(max.y - min.y, scale.y)};
  ImageState st = loader().poll(url, drawn, &tex);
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
