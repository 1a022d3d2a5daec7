#include "core/tls.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quillet::tls {
namespace {

const char* env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

X509_STORE* load_store(const char* file, const char* dir) {
  X509_STORE* s = X509_STORE_new();
  if (s == nullptr) return s;
  bool any = X509_STORE_load_file(s, file) == 1;
  // The directory is looked up lazily, by subject hash, when a chain needs it.
  any = X509_STORE_load_path(s, dir) == 1 || any;
  if (!any) {
    X509_STORE_free(s);
    return nullptr;
  }
  return s;
}

// One store per pair of locations, built on first use and kept for the life of the
// process (normally just one); OpenSSL locks a store itself.
X509_STORE* shared_store() {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, X509_STORE*> stores;
  std::pair<std::string, std::string> key{env_or(X509_get_default_cert_file_env(), X509_get_default_cert_file()),
                                          env_or(X509_get_default_cert_dir_env(), X509_get_default_cert_dir())};
  std::lock_guard lock(mu);
  auto it = stores.find(key);
  if (it != stores.end()) return it->second;
  if (stores.size() >= 8) return nullptr;  // locations changing without end: curl loads them itself
  X509_STORE* s = load_store(key.first.c_str(), key.second.c_str());
  stores.emplace(std::move(key), s);
  return s;
}

bool openssl_backend() {
  static const bool yes = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->ssl_version != nullptr &&
           std::string_view(info->ssl_version).starts_with("OpenSSL");
  }();
  return yes;
}

CURLcode install_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https:";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

}  // namespace

void use_shared_ca_store(CURL* easy, std::string_view url) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // An http address rarely turns into https (only an image's redirect can): curl then reads the
  // authorities itself for that one connection, and the store is never loaded for a plain server.
  X509_STORE* store = is_https(url) && openssl_backend() ? shared_store() : nullptr;
  if (store == nullptr) {
    // Curl's own loading, per handle, still honours the same variables.
    if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f != '\0') curl_easy_setopt(easy, CURLOPT_CAINFO, f);
    if (const char* d = std::getenv("SSL_CERT_DIR"); d != nullptr && *d != '\0') curl_easy_setopt(easy, CURLOPT_CAPATH, d);
    return;
  }
  // Nothing for curl to read per connection: the store comes in through the callback.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &install_store);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store);
}

}  // namespace quillet::tls
