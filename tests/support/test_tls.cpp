#include "support/test_tls.hpp"

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/spawn.hpp"

namespace quillet::testing {

namespace {

bool openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  auto child = spawn_process(args, SpawnOptions{.null_output = true});
  return child.ok() && child.value()->wait_exit(30000);
}

}  // namespace

std::optional<TestCertificates> make_test_certificates(const std::string& dir,
                                                       const std::string& authority_name) {
  std::filesystem::create_directories(dir);
  const std::string ca_key = dir + "/ca.key", csr = dir + "/srv.csr", ext = dir + "/ext.cnf";
  TestCertificates out{dir + "/ca.pem", dir + "/srv.pem", dir + "/srv.key"};
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  const bool made =
      openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", out.authority, "-days",
               "2", "-subj", "/CN=" + authority_name}) &&
      openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", out.key, "-out", csr, "-subj", "/CN=127.0.0.1"}) &&
      openssl({"x509", "-req", "-in", csr, "-CA", out.authority, "-CAkey", ca_key, "-CAcreateserial", "-out",
               out.cert, "-days", "2", "-extfile", ext}) &&
      std::filesystem::exists(out.cert);
  if (!made) return std::nullopt;
  return out;
}

}  // namespace quillet::testing
