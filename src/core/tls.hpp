// One certificate store for every HTTPS client of the process: the authorities are
// read once, not once per connection or per handle.
#pragma once

#include <string_view>

typedef void CURL;

namespace quillet::tls {

// Makes `easy` verify servers against the shared store (the system's authorities,
// or SSL_CERT_FILE / SSL_CERT_DIR when set). Peer and host verification stay on.
// Without an OpenSSL backend, or for an http address, the handle keeps curl's own
// defaults: the store is read with the first https address.
void use_shared_ca_store(CURL* easy, std::string_view url);

}  // namespace quillet::tls
