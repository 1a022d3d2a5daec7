// libcurl requests over one share handle (connections, DNS, TLS sessions).
#include "jellyfin/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "core/text.hpp"
#include "core/tls.hpp"

namespace quillet {
namespace {

// Answers larger than this are refused instead of filling memory.
constexpr size_t kMaxBody = 256u * 1024u * 1024u;

// Collects the response bytes. too_large lets send tell a size refusal apart from other transfer
// errors.
struct Body {
  std::string data;
  bool too_large = false;
};

// This is curl's write callback. Returning n accepts the chunk; returning 0 makes curl stop the
// transfer with a write error. The check runs before append, so data never exceeds kMaxBody. For
// example, with 255 MiB already held, a 2 MiB chunk is refused.
size_t write_body(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* body = static_cast<Body*>(user);
  size_t n = size * nmemb;
  if (body->data.size() + n > kMaxBody) {
    body->too_large = true;
    return 0;
  }
  body->data.append(ptr, n);
  return n;
}

// curl_global_init is not thread-safe. call_once makes sure it runs once, even when the first
// clients are built on several threads.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Redaction works on the raw address, and control characters are escaped afterwards.
std::string shown_url(std::string_view url) { return text::escape_control(text::redact_api_key(url), 512); }

// Bytes of 0x80 and above pass, so UTF-8 values are allowed. For example, "a\r\nX: y" is refused
// at '\r' (0x0D). The error names the header but never repeats the value.
std::optional<Error> check_header_value(std::string_view name, std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return Error::msg(fmt::format("invalid HTTP header value for {}", name));
    }
  }
  return std::nullopt;
}

// Holds one mutex per kind of shared data, indexed by the curl_lock_data value that curl passes.
// Shared is held through a unique_ptr, so the address handed over as USERDATA stays fixed.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  // The access kind is ignored, so every lock is exclusive, even for reads.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

HttpClient::HttpClient() : shared_(std::make_unique<Shared>()) {
  // global_init must come before curl_share_init.
  global_init();
  shared_->share = curl_share_init();
  if (shared_->share == nullptr) return;  // requests then run without sharing
  // The callbacks and user data are set before any CURLSHOPT_SHARE, so curl locks from the very
  // first shared use.
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  // Every request of this client reuses the same connections, DNS cache and TLS sessions.
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
  // Cleanup happens only when curl_share_init succeeded.
  if (shared_ && shared_->share != nullptr) curl_share_cleanup(shared_->share);
}

namespace {

// The returned list belongs to the caller, which must keep it alive until the transfer ends and
// then free it.
curl_slist* header_list(const HttpHeaders& headers, const std::string* body) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // An empty "Expect:" stops curl from adding "Expect: 100-continue" and waiting for it before
  // sending a body.
  if (body != nullptr) list = curl_slist_append(list, "Expect:");
  return list;
}

// Any method other than "POST" is sent as GET; "PUT", for example, becomes a GET.
void set_method(CURL* easy, const std::string& method, const std::string* body) {
  if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The caller's body outlives the transfer; curl reads it in place.
    static const char kEmpty[] = "";
    // The size is set before the data, so curl does not measure the body with strlen. A body
    // containing NUL bytes is therefore sent whole, and the static kEmpty stays valid with no
    // body.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body != nullptr ? body->size() : 0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body != nullptr ? body->data() : kEmpty);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
}

}  // namespace

Result<HttpResponse> HttpClient::send(const std::string& method, const std::string& url,
                                      const HttpHeaders& headers,
                                      const std::string* body) const {
  // Headers are checked before any curl work, so a refused header means nothing is sent.
  for (const auto& [name, value] : headers) {
    if (auto refused = check_header_value(name, value)) return *refused;
  }
  // The address may carry an api_key; it never reaches an error text.
  const std::string shown = shown_url(url);

  // Each request gets its own easy handle; only the caches behind the share handle are shared.
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    return Error::msg(fmt::format("error sending request for url ({}): out of memory", shown));
  }
  curl_slist* list = header_list(headers, body);

  Body received;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which a multi-threaded process requires.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  tls::use_shared_ca_store(easy, url);
  // A dead server must not hold a task forever.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 15L);
  // The transfer stops if it stays under 1 byte/s for 120 s. There is no total timeout, so a slow
  // but steady download may run long.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 120L);
  if (shared_->share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  set_method(easy, method, body);

  CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // Not followed, only reported: curl resolves a relative Location for us.
  char* redirect = nullptr;
  // curl owns this string, so it is copied before curl_easy_cleanup frees the handle.
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect);
  std::string redirect_url = redirect != nullptr ? redirect : "";
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);

  // Checked before code, because the refused write also shows up as a curl error, and this gives
  // the clearer message.
  if (received.too_large) {
    return Error::msg(fmt::format("error reading response body from url ({}): body too large",
                                  shown));
  }
  if (code != CURLE_OK) {
    // The error buffer's text is preferred over the generic code text, and trailing newlines and
    // spaces are trimmed before escaping.
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    std::string message = fmt::format("error sending request for url ({}): {}", shown,
                                      text::escape_control(detail, 512));
    return Error::msg(std::move(message));
  }
  // Any HTTP status, including 4xx or 5xx, counts as success here; the caller must check status
  // itself.
  return HttpResponse{status, std::move(received.data), std::move(redirect_url)};
}

}  // namespace quillet
