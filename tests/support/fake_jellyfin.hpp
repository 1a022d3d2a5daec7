// A fake media server on loopback for tests and demos: records every request,
// answers from per-test fixtures or from a built-in sample library, serves
// generated images and a short media clip.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quillet::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path with query, as sent
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(const std::string& name) const;
};

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

struct FakeJellyfinOptions {
  // Answer unmatched requests from the sample library (else 404, empty body).
  bool sample_library = true;
  // Serve HTTPS with this PEM certificate chain and key.
  std::string cert_file;
  std::string key_file;
  // 0: a free port.
  int port = 0;
  std::string host = "127.0.0.1";
  // Sample login: any user name; the password must match when set.
  std::optional<std::string> password;
};

class FakeJellyfin {
 public:
  static constexpr const char* kToken = "fa4e0000token0000000000000000001";
  static constexpr const char* kUserId = "u0000000000000000000000000000001";

  explicit FakeJellyfin(FakeJellyfinOptions options = {});
  ~FakeJellyfin();
  FakeJellyfin(const FakeJellyfin&) = delete;
  FakeJellyfin& operator=(const FakeJellyfin&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https).
  std::string url() const;

  // A fixture for a path with query ("/Users/x/Views") or a path alone; an
  // exact target match wins over a path match.
  void set_response(const std::string& target, int status, std::string body,
                    std::string content_type = "application/json");
  void set_response(const std::string& target, FakeResponse response);
  // Every request whose path starts with `path_prefix` waits this long first.
  void set_delay(const std::string& path_prefix, std::chrono::milliseconds delay);
  void clear_fixtures();

  std::vector<RecordedRequest> requests();
  // "METHOD target" of every request so far, in arrival order.
  std::vector<std::string> request_lines();
  // Only the targets of GET and POST requests to the API (images and streams left out).
  std::vector<std::string> api_targets();
  void clear_requests();
  bool wait_requests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The api_key values of the stream requests so far.
  std::vector<std::string> stream_api_keys();

  // The cached 3-second clips (generated once with ffmpeg); empty on failure.
  static std::string video_clip_path();
  static std::string audio_clip_path();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  bool answer_fixture(const RecordedRequest& rec, httplib::Response& res);
  void answer_sample(const httplib::Request& req, const RecordedRequest& rec,
                     httplib::Response& res);

  FakeJellyfinOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, FakeResponse> fixtures_;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> delays_;
  std::vector<std::string> stream_keys_;
  bool stopping_ = false;
};

// A PNG or JPEG (by `jpeg`) of the given size, coloured after `seed`.
std::string generate_image(const std::string& seed, int width, int height, bool jpeg);

}  // namespace quillet::testing
