// The JSON-RPC routes on cpp-httplib: body reading with limits, refusals, replies.
#include "yatse/router.hpp"

#include <sys/socket.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet::yatse {

namespace {

constexpr const char* kJsonType = "application/json";
constexpr const char* kTextType = "text/plain; charset=utf-8";

// A pool that starts a thread whenever every thread is busy, up to a limit:
// an idle keep-alive connection holds its thread, and must not starve others.
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(size_t max_threads) : max_threads_(max_threads) {}

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < max_threads_)
      threads_.emplace_back([this] { work(); });
    lock.unlock();
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    cv_.notify_all();
    // No thread starts after shutdown_ is set; the list is stable now.
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        cv_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
        --idle_;
        if (jobs_.empty()) return;  // shut down
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        fn();
      } catch (...) {
      }
    }
  }

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::list<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool shutdown_ = false;
};

enum class BodyRead { Ok, TooLarge, Failed };

// Reads the body through the framework (which decodes chunks and content
// encodings), stopping at the size limit whatever the framing.
BodyRead read_body(const httplib::Request& req, const httplib::ContentReader& reader,
                   std::string& body) {
  bool too_large = false;
  auto receive = [&](const char* data, size_t n) {
    if (body.size() + n > kMaxBodyBytes) {
      too_large = true;
      return false;
    }
    body.append(data, n);
    return true;
  };
  bool ok = req.is_multipart_form_data()
                ? reader([](const httplib::MultipartFormData&) { return true; }, receive)
                : reader(receive);
  if (ok) return BodyRead::Ok;
  return too_large ? BodyRead::TooLarge : BodyRead::Failed;
}

// Sets the refusal for a body that could not be read; false when it was read.
bool refuse_unread(BodyRead r, httplib::Response& res) {
  if (r == BodyRead::Ok) return false;
  if (r == BodyRead::TooLarge || res.status == 413) {
    res.status = 413;
    res.set_content("Payload Too Large", kTextType);
  } else {
    if (res.status < 400) res.status = 400;
    res.set_content("Failed to read request body", kTextType);
  }
  // The rest of the body may still be on the wire.
  res.set_header("Connection", "close");
  return true;
}

void set_allow(httplib::Response& res, const char* allow) {
  res.status = 405;
  res.set_header("Allow", allow);
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  std::string_view type = value.substr(0, value.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  std::string lower(type);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == kJsonType) return true;
  constexpr std::string_view prefix = "application/";
  constexpr std::string_view suffix = "+json";
  return lower.size() > prefix.size() + suffix.size() && lower.starts_with(prefix) &&
         lower.ends_with(suffix) && lower.find('/', prefix.size()) == std::string::npos;
}

RpcAnswer answer_post(KodiRpcState state, std::string_view content_type, std::string_view body) {
  if (!is_json_content_type(content_type))
    return {415, "Expected request with `Content-Type: application/json`", kTextType};
  std::optional<json> value = parse_body(body);
  if (!value) return {400, "Failed to parse the request body as JSON", kTextType};
  return {200, write_json(rpc_reply(state, *value)), kJsonType};
}

void listener_socket_options(int fd) {
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

Router router(PlayerHandle player, NavSender nav_tx) {
  auto server = std::make_shared<httplib::Server>();
  const KodiRpcState state{std::move(player), std::move(nav_tx)};

  server->set_socket_options(listener_socket_options);
  server->set_payload_max_length(kMaxBodyBytes);
  server->set_keep_alive_max_count(kKeepAliveMaxRequests);
  server->set_keep_alive_timeout(kKeepAliveSeconds);
  server->new_task_queue = [] { return new GrowingPool(kMaxConnectionThreads); };

  server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "PRI") {
      res.status = 400;
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The request object is the framework's own non-const one, handed over as const.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    // Replies go out uncompressed.
    headers.erase("Accept-Encoding");
    // A request with neither length nor chunks has no body; the framework
    // would otherwise wait for the client to close.
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
      headers.emplace("Content-Length", "0");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server->Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kRootText), kTextType);
  });
  server->Get("/jsonrpc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kVersionReplyText), kJsonType);
  });
  server->Post("/jsonrpc", [state](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
    std::string body;
    BodyRead read = read_body(req, reader, body);
    const std::string content_type = req.get_header_value("Content-Type");
    if (read == BodyRead::Failed && !is_json_content_type(content_type)) {
      res.status = 415;  // e.g. a malformed form upload
      res.set_header("Connection", "close");
      return;
    }
    if (refuse_unread(read, res)) return;
    RpcAnswer answer = answer_post(state, content_type, body);
    res.status = answer.status;
    res.set_content(std::move(answer.body), answer.content_type.c_str());
  });

  // Other methods on the two paths, and bodies sent anywhere else: the body is
  // read (within the limit) so that the connection stays usable.
  auto refuse = [](const char* allow) {
    return [allow](const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) {
      std::string body;
      if (refuse_unread(read_body(req, reader, body), res)) return;
      if (allow == nullptr) {
        res.status = 404;
      } else {
        set_allow(res, allow);
      }
    };
  };
  for (auto [path, allow] : {std::pair{"/", "GET, HEAD"}, std::pair{"/jsonrpc", "GET, HEAD, POST"}}) {
    if (std::string_view(path) == "/") server->Post(path, refuse(allow));
    server->Put(path, refuse(allow));
    server->Patch(path, refuse(allow));
    server->Delete(path, refuse(allow));
    server->Options(path, [allow](const httplib::Request&, httplib::Response& res) {
      set_allow(res, allow);
    });
  }
  for (const char* any : {".*"}) {
    server->Post(any, refuse(nullptr));
    server->Put(any, refuse(nullptr));
    server->Patch(any, refuse(nullptr));
    server->Delete(any, refuse(nullptr));
  }
  return server;
}

}  // namespace quillet::yatse
