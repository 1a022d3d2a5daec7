// A throwaway certificate authority and a server certificate for 127.0.0.1 that
// it signed, made with the openssl command, for tests of verified HTTPS.
#pragma once

#include <optional>
#include <string>

namespace quillet::testing {

struct TestCertificates {
  std::string authority;  // the authority's certificate (PEM), for SSL_CERT_FILE
  std::string cert;       // the server's certificate and its key (PEM)
  std::string key;
};

// Writes them into `dir` (made if missing); nullopt when openssl failed.
std::optional<TestCertificates> make_test_certificates(const std::string& dir,
                                                       const std::string& authority_name);

}  // namespace quillet::testing
