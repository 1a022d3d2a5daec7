// The shared HTTP connection pool of the media-server client (libcurl).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace quillet {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  long status = 0;
  std::string body;
  // Where a 3xx answer points (absolute), empty when it names no Location.
  std::string redirect_url;
};

// A URL as a log line or an error text may show it: no api_key value, no
// control characters.
std::string shown_url(std::string_view url);

// Empty when the value may go into a header; else the refusal. Control
// characters other than tab are refused, so no CR/LF can split a request.
std::optional<Error> check_header_value(std::string_view name, std::string_view value);


class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One request, sent once. Redirects are not followed, so the credentials
  // never travel to another host. Every header value is checked first.
  Result<HttpResponse> send(const std::string& method, const std::string& url,
                            const HttpHeaders& headers, const std::string* body) const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace quillet
