// Login, request headers and shared login state, over real HTTP to the fake server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/spawn.hpp"
#include "jellyfin/client.hpp"
#include "support/fake_jellyfin.hpp"
#include "support/fake_mpv.hpp"
#include "support/log_capture.hpp"
#include "support/test_tls.hpp"

namespace quillet {
namespace {

using testing::FakeJellyfin;
using testing::FakeJellyfinOptions;

constexpr const char* kDefaultAuth =
    "MediaBrowser Client=\"Jellyfin BRENU Quillet\", Device=\"BRENU Quillet\", "
    "DeviceId=\"brenu-quillet-01\", Version=\"1.0.0\"";
constexpr const char* kLoginOk = R"({"AccessToken":"tok-1","User":{"Id":"user-1"}})";

class LoginTest : public ::testing::Test {
 protected:
  FakeJellyfin server{FakeJellyfinOptions{.sample_library = false}};
  JellyfinConfig config(const std::string& suffix = "") {
    JellyfinConfig c;
    c.server_url = server.url() + suffix;
    c.username = "anna";
    return c;
  }
};

TEST(AuthHeader, WithAndWithoutToken) {
  JellyfinConfig c;
  EXPECT_EQ(auth_header(c, std::nullopt), kDefaultAuth);
  EXPECT_EQ(auth_header(c, std::string("abc")), std::string(kDefaultAuth) + ", Token=\"abc\"");
  c.client_name = "A\"B";
  c.device_name = "";
  c.device_id = "x";
  EXPECT_EQ(auth_header(c, std::string("")),
            "MediaBrowser Client=\"A\"B\", Device=\"\", DeviceId=\"x\", Version=\"1.0.0\", Token=\"\"");
}

TEST_F(LoginTest, SendsTheExactRequestAfterAPathWithTrailingSlashes) {
  ASSERT_TRUE(server.ok());
  server.set_response("/base/jf/Users/AuthenticateByName", 200, kLoginOk);
  JellyfinClient client(config("/base/jf///"));
  auto status = client.authenticate();
  ASSERT_TRUE(status.ok()) << status.error().message();

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/base/jf/Users/AuthenticateByName");
  EXPECT_EQ(r.body, R"({"Pw":"","Username":"anna"})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Authorization"), kDefaultAuth);
  EXPECT_EQ(r.header("X-Emby-Token"), std::nullopt);
  EXPECT_EQ(client.access_token(), "tok-1");
  EXPECT_EQ(client.user_id(), "user-1");

  auto headers = client.request_headers();
  ASSERT_TRUE(headers.ok());
  HttpHeaders expected = {{"Authorization", std::string(kDefaultAuth) + ", Token=\"tok-1\""},
                          {"X-Emby-Token", "tok-1"}};
  EXPECT_EQ(*headers, expected);
}

TEST_F(LoginTest, PasswordGoesIntoTheBody) {
  server.set_response("/Users/AuthenticateByName", 200, kLoginOk);
  auto c = config();
  c.password = "ge\"heim";
  JellyfinClient client(c);
  ASSERT_TRUE(client.authenticate().ok());
  EXPECT_EQ(server.requests().at(0).body, R"({"Pw":"ge\"heim","Username":"anna"})");
}

TEST_F(LoginTest, FailuresGiveTheirTextsAndLeaveTheClientLoggedOut) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // a trailing '*' means "starts with"
  };
  const Case cases[] = {
      {401, "", "Jellyfin authentication failed: "},
      {500, "kapot", "Jellyfin authentication failed: kapot"},
      {302, "",
       "Jellyfin authentication failed: the server redirected to http://127.0.0.2:1/elsewhere "
       "(redirects are not followed; set server_url to the new address)"},
      {200, "geen json", "error decoding response body: *"},
      {200, "", "error decoding response body: *"},
      {200, "[]", "No AccessToken in response"},
      {200, R"({"AccessToken":5,"User":{"Id":"u"}})", "No AccessToken in response"},
      {200, R"({"User":{"Id":"u"}})", "No AccessToken in response"},
      {200, R"({"AccessToken":"t","User":"u"})", "No User.Id in response"},
      {200, R"({"AccessToken":"t"})", "No User.Id in response"},
      {200, R"({"AccessToken":"t","User":{"Id":7}})", "No User.Id in response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.set_response("/Users/AuthenticateByName",
                        testing::FakeResponse{c.status, c.body, "application/json",
                                              {{"Location", "http://127.0.0.2:1/elsewhere"}}});
    server.clear_requests();
    JellyfinClient client(config());
    auto status = client.authenticate();
    ASSERT_FALSE(status.ok());
    if (c.error.back() == '*') {
      EXPECT_EQ(status.error().message().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u)
          << status.error().message();
    } else {
      EXPECT_EQ(status.error().message(), c.error);
    }
    EXPECT_EQ(server.requests().size(), 1u);  // sent once, redirect not followed
    EXPECT_EQ(client.access_token(), std::nullopt);
    EXPECT_EQ(client.user_id(), std::nullopt);
    auto headers = client.request_headers();
    ASSERT_FALSE(headers.ok());
    EXPECT_EQ(headers.error().message(), "Not authenticated");
  }
}

// A redirect (http to https behind a proxy, a moved base path) is not followed:
// the password stays home, and the text names the target without its query.
TEST_F(LoginTest, ARedirectNamesItsTargetAndIsNotFollowed) {
  FakeJellyfin target{FakeJellyfinOptions{.sample_library = false}};
  ASSERT_TRUE(target.ok());
  target.set_response("/jf/Users/AuthenticateByName", 200, kLoginOk);
  struct Case {
    int status;
    std::string location;
    std::string named;
  };
  const Case cases[] = {
      {301, target.url() + "/jf/Users/AuthenticateByName?api_key=geheim&x=1",
       target.url() + "/jf/Users/AuthenticateByName"},
      {302, "https://media.example/jf/Users/AuthenticateByName#top",
       "https://media.example/jf/Users/AuthenticateByName"},
      {308, "https://wie:geheim@media.example:8920?next=/Users", "https://media.example:8920/"},
      // A relative Location is named in full, against the address asked.
      {307, "/jf/Users/AuthenticateByName?from=proxy", server.url() + "/jf/Users/AuthenticateByName"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.set_response("/Users/AuthenticateByName",
                        testing::FakeResponse{c.status, "<html>Moved</html>", "text/html",
                                              {{"Location", c.location}}});
    server.clear_requests();
    JellyfinClient client(config());
    auto status = client.authenticate();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(),
              "Jellyfin authentication failed: the server redirected to " + c.named +
                  " (redirects are not followed; set server_url to the new address)");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(client.access_token(), std::nullopt);
  }
  EXPECT_TRUE(target.requests().empty()) << "the redirect was followed";
}

TEST_F(LoginTest, UnreachableServerGivesTheHttpError) {
  JellyfinConfig c;
  {
    FakeJellyfin closed;  // a port that was free a moment ago
    c.server_url = closed.url();
  }
  c.username = "anna";
  JellyfinClient client(c);
  auto status = client.authenticate();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message().rfind("error sending request for url (", 0), 0u)
      << status.error().message();
}

TEST_F(LoginTest, AFailedLoginKeepsTheEarlierOne) {
  server.set_response("/Users/AuthenticateByName", 200, kLoginOk);
  JellyfinClient client(config());
  ASSERT_TRUE(client.authenticate().ok());
  server.set_response("/Users/AuthenticateByName", 401, "nee");
  EXPECT_FALSE(client.authenticate().ok());
  EXPECT_EQ(client.access_token(), "tok-1");
  EXPECT_EQ(client.user_id(), "user-1");
}

TEST_F(LoginTest, CopiesShareTheLogin) {
  server.set_response("/Users/AuthenticateByName", 200, kLoginOk);
  JellyfinClient client(config());
  JellyfinClient before = client;
  EXPECT_FALSE(before.request_headers().ok());
  ASSERT_TRUE(before.authenticate().ok());
  JellyfinClient after = client;
  for (const JellyfinClient* c : {&client, &before, &after}) {
    auto headers = c->request_headers();
    ASSERT_TRUE(headers.ok());
    EXPECT_EQ(headers->at(1), (std::pair<std::string, std::string>{"X-Emby-Token", "tok-1"}));
    EXPECT_EQ(c->user_id(), "user-1");
  }
}

TEST_F(LoginTest, LineBreakInAHeaderValueIsRefusedBeforeSending) {
  server.set_response("/Users/AuthenticateByName", 200, kLoginOk);
  auto c = config();
  c.device_name = "Woonkamer\r\nX-Extra: 1";
  JellyfinClient client(c);
  auto status = client.authenticate();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "invalid HTTP header value for Authorization");
  auto load = client.load_libraries();
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error().message(), "invalid HTTP header value for Authorization");
  EXPECT_TRUE(server.requests().empty());

  // A tab is allowed.
  c.device_name = "Woon\tkamer";
  JellyfinClient tab(c);
  EXPECT_TRUE(tab.authenticate().ok());
}

TEST_F(LoginTest, ATokenWithALineBreakIsNeverSent) {
  server.set_response("/Users/AuthenticateByName", 200,
                      R"({"AccessToken":"tok\nX-Extra: 1","User":{"Id":"user-1"}})");
  JellyfinClient client(config());
  auto load = client.load_libraries();
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error().message(), "invalid HTTP header value for Authorization");
  EXPECT_EQ(server.request_lines(), std::vector<std::string>{"POST /Users/AuthenticateByName"});
  EXPECT_TRUE(client.get_children("x").items.empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(LoginTest, TokenAndPasswordNeverReachTheLog) {
  testing::LogCapture capture("trace");
  server.set_response("/Users/AuthenticateByName", 200, kLoginOk);
  server.set_response("/Users/user-1/Views", 200, "{}");
  auto c = config();
  c.password = "wachtwoord";
  JellyfinClient client(c);
  ASSERT_TRUE(client.load_libraries().ok());
  ASSERT_TRUE(capture.wait_for("Authenticated successfully with Jellyfin as anna"));
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.find("tok-1"), std::string::npos) << line;
    EXPECT_EQ(line.find("wachtwoord"), std::string::npos) << line;
  }
}

TEST(Tls, TrustsTheAuthorityNamedBySslCertFile) {
  const std::string dir = testing::temp_path("jf-tls");
  const auto certs = testing::make_test_certificates(dir, "Test Authority");
  ASSERT_TRUE(certs) << "openssl could not make the certificates";
  const std::string& ca = certs->authority;

  FakeJellyfin server(FakeJellyfinOptions{.cert_file = certs->cert, .key_file = certs->key});
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(server.url().rfind("https://", 0), 0u);
  JellyfinConfig c;
  c.server_url = server.url();
  c.username = "anna";

  // The system's authorities do not know it.
  unsetenv("SSL_CERT_DIR");
  unsetenv("SSL_CERT_FILE");
  JellyfinClient untrusting(c);
  auto refused = untrusting.authenticate();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind("error sending request for url (", 0), 0u);

  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  JellyfinClient client(c);
  auto data = client.load_libraries();
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(data->movies.size(), 9u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillet
