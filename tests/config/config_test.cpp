// Configuration: mapping rules, defaults and the search for the file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "support/fake_mpv.hpp"
#include "support/log_capture.hpp"

namespace quillet {
namespace {

namespace fs = std::filesystem;

const char* kMinimal = "jellyfin:\n  server_url: http://127.0.0.1:8096\n  username: demo\n";

// On a parse failure this records the text and the message as a non-fatal failure and returns a
// default-built AppConfig, so the caller's field comparisons still run and report their own
// differences.
AppConfig parse_ok(const std::string& text) {
  auto r = parse_config(text);
  EXPECT_TRUE(r.ok()) << text << "\n-> " << (r.ok() ? "" : r.error().message());
  return r.ok() ? r.value() : AppConfig{};
}

// Every field of the configuration, by name, against the wanted value.
void expect_config(const AppConfig& c, const AppConfig& want) {
  // One EXPECT_EQ per field, so a mismatch names the exact field that differs instead of reporting
  // two whole records as unequal.
  EXPECT_EQ(c.jellyfin.server_url, want.jellyfin.server_url);
  EXPECT_EQ(c.jellyfin.username, want.jellyfin.username);
  EXPECT_EQ(c.jellyfin.password, want.jellyfin.password);
  EXPECT_EQ(c.jellyfin.client_name, want.jellyfin.client_name);
  EXPECT_EQ(c.jellyfin.device_name, want.jellyfin.device_name);
  EXPECT_EQ(c.jellyfin.device_id, want.jellyfin.device_id);
  EXPECT_EQ(c.player.mpv_path, want.player.mpv_path);
  EXPECT_EQ(c.player.ipc_socket, want.player.ipc_socket);
  EXPECT_EQ(c.player.hwdec, want.player.hwdec);
  EXPECT_EQ(c.player.vo, want.player.vo);
  EXPECT_EQ(c.player.fullscreen, want.player.fullscreen);
  EXPECT_EQ(c.kodi_rpc.enabled, want.kodi_rpc.enabled);
  EXPECT_EQ(c.kodi_rpc.http_port, want.kodi_rpc.http_port);
  EXPECT_EQ(c.mqtt.enabled, want.mqtt.enabled);
  EXPECT_EQ(c.mqtt.host, want.mqtt.host);
  EXPECT_EQ(c.mqtt.port, want.mqtt.port);
  EXPECT_EQ(c.mqtt.username, want.mqtt.username);
  EXPECT_EQ(c.mqtt.password, want.mqtt.password);
  EXPECT_EQ(c.mqtt.discovery_prefix, want.mqtt.discovery_prefix);
  EXPECT_EQ(c.mqtt.topic_prefix, want.mqtt.topic_prefix);
  EXPECT_EQ(c.mqtt.client_id, want.mqtt.client_id);
}

// The documented defaults, written out here (not taken from the records' initialisers),
// with the given server and user.
AppConfig documented_defaults(const std::string& server_url, const std::string& username) {
  AppConfig d;
  // Designated initialisers must follow the fields' declaration order. Every field is spelled out
  // here, so a changed initialiser in the record itself shows up as a mismatch. An absent password
  // is std::nullopt, not an empty string.
  d.jellyfin = {.server_url = server_url,
                .username = username,
                .password = std::nullopt,
                .client_name = "Jellyfin BRENU Quillet",
                .device_name = "BRENU Quillet",
                .device_id = "brenu-quillet-01"};
  d.player = {
      .mpv_path = "mpv", .ipc_socket = "/tmp/mpv-quillet.sock", .hwdec = "auto", .vo = "gpu", .fullscreen = true};
  // The Kodi RPC server is on by default, listening on port 8080.
  d.kodi_rpc = {.enabled = true, .http_port = 8080};
  // MQTT is off by default; its credentials and client id are absent, not empty.
  d.mqtt = {.enabled = false,
            .host = "localhost",
            .port = 1883,
            .username = std::nullopt,
            .password = std::nullopt,
            .discovery_prefix = "homeassistant",
            .topic_prefix = "jellyfin-quillet",
            .client_id = std::nullopt};
  return d;
}

TEST(ConfigParse, OnlyRequiredKeysTakeEveryDefault) {
  const AppConfig want = documented_defaults("http://127.0.0.1:8096", "demo");
  // A minimal file must produce the defaults for every field that it leaves out.
  expect_config(parse_ok(kMinimal), want);
  // An empty section is the same as an absent one.
  expect_config(parse_ok(std::string(kMinimal) + "player:\nkodi_rpc:\nmqtt:\n"), want);
}

TEST(ConfigParse, ExampleFileHoldsTheDefaults) {
  // QUILLET_SOURCE_DIR is a string macro, so it joins the literal path by string-literal
  // concatenation; the sample file is read from the source tree, not from the working directory.
  std::ifstream in(QUILLET_SOURCE_DIR "/config.example.yaml");
  ASSERT_TRUE(in.good());
  // The extra parentheses around the first iterator keep this a variable definition rather than a
  // function declaration; the pair of iterators reads the whole file, newlines included.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  AppConfig c = parse_ok(text);
  // The sample names a fallback after the default video output, so that it plays
  // on a machine without a GPU.
  AppConfig want = documented_defaults(c.jellyfin.server_url, c.jellyfin.username);
  want.player.vo = "gpu,x11";
  expect_config(c, want);
  // rfind with position 0 is a prefix test: the sample's server must be a plain-HTTP loopback
  // address.
  EXPECT_EQ(c.jellyfin.server_url.rfind("http://127.0.0.1", 0), 0u) << c.jellyfin.server_url;
}

TEST(ConfigParse, EveryKeyIsRead) {
  // Each key takes a value unlike its default, including both ends of the u16 range (port 0 and
  // 65535) and a quoted "no", which must stay a string instead of becoming a boolean.
  AppConfig c = parse_ok(R"(
jellyfin:
  server_url: https://media.example
  username: anna
  password: "s3cret"
  client_name: C
  device_name: D
  device_id: I
player:
  mpv_path: /usr/local/bin/mpv
  ipc_socket: /tmp/x.sock
  hwdec: "no"
  vo: x11
  fullscreen: false
kodi_rpc:
  enabled: false
  http_port: 65535
mqtt:
  enabled: true
  host: broker
  port: 0
  username: u
  password: p
  discovery_prefix: dp
  topic_prefix: tp
  client_id: cid
)");
  AppConfig want;
  want.jellyfin = {.server_url = "https://media.example",
                   .username = "anna",
                   .password = "s3cret",
                   .client_name = "C",
                   .device_name = "D",
                   .device_id = "I"};
  want.player = {
      .mpv_path = "/usr/local/bin/mpv", .ipc_socket = "/tmp/x.sock", .hwdec = "no", .vo = "x11", .fullscreen = false};
  want.kodi_rpc = {.enabled = false, .http_port = 65535};
  want.mqtt = {.enabled = true,
               .host = "broker",
               .port = 0,
               .username = "u",
               .password = "p",
               .discovery_prefix = "dp",
               .topic_prefix = "tp",
               .client_id = "cid"};
  // Every field must be read from its own key; a key that was ignored would show its default here.
  expect_config(c, want);
}

TEST(ConfigParse, AcceptedVariants) {
  // kodi_rpc with only enabled: false keeps the default port.
  AppConfig c = parse_ok(std::string(kMinimal) + "kodi_rpc:\n  enabled: false\n");
  // A section that gives only some keys keeps the defaults for the rest.
  EXPECT_FALSE(c.kodi_rpc.enabled);
  EXPECT_EQ(c.kodi_rpc.http_port, 8080);

  // Unknown keys are ignored at every level, whatever their value.
  c = parse_ok(std::string(kMinimal) +
               "  extra: [1, {a: b}]\nplayer:\n  vo: x11\n  volume: {nested: [x]}\n"
               "surprise:\n  - a\n  - {b: c}\nkodi_rpc: {enabled: true, color: blue}\n");
  // The known key next to the unknown ones is still read, and the flow mapping form of kodi_rpc
  // parses like the block form.
  EXPECT_EQ(c.player.vo, "x11");
  EXPECT_TRUE(c.kodi_rpc.enabled);

  // A duplicate inside an ignored value is not looked at.
  parse_ok(std::string(kMinimal) + "other:\n  a: 1\n  a: 2\n");
}

// A case whose needles are empty (such as "not YAML") checks only that parsing fails and that both
// error forms are non-empty.
struct BadCase {
  const char* name;
  std::string yaml;
  std::vector<std::string> needles;  // each must appear in the message
};

TEST(ConfigParse, FailuresNameWhatWentWrong) {
  const std::string m = kMinimal;
  // Covers a wrong shape at each level, exact key case, a duplicate at the top level and inside a
  // section, and ports outside the u16 range or of the wrong type. A quoted "true" does not count
  // as a boolean.
  const std::vector<BadCase> cases = {
      {"empty file", "", {"expected struct AppConfig"}},
      {"only a comment", "# nothing\n", {"expected struct AppConfig"}},
      {"not YAML", "jellyfin: [unclosed\n", {}},
      {"top level is a list", "- a\n- b\n", {"expected struct AppConfig"}},
      {"jellyfin missing", "player:\n  vo: x11\n", {"missing field `jellyfin`"}},
      {"jellyfin is a text", "jellyfin: hello\n", {"struct JellyfinConfig"}},
      {"player is a list", m + "player: [1]\n", {"struct PlayerConfig"}},
      {"kodi_rpc is a text", m + "kodi_rpc: on\n", {"struct KodiRpcConfig"}},
      {"mqtt is a text", m + "mqtt: off\n", {"struct MqttConfig"}},
      {"server_url with capitals", "jellyfin:\n  SERVER_URL: http://x\n  username: a\n",
       {"missing field `server_url`"}},
      {"username missing", "jellyfin:\n  server_url: http://x\n", {"missing field `username`"}},
      {"jellyfin twice", m + "jellyfin:\n  server_url: a\n  username: b\n", {"duplicate field `jellyfin`"}},
      {"vo twice", m + "player:\n  vo: gpu\n  vo: x11\n", {"duplicate field `vo`"}},
      {"username twice", "jellyfin:\n  server_url: a\n  username: b\n  username: c\n",
       {"duplicate field `username`"}},
      {"port above 65535", m + "kodi_rpc:\n  http_port: 65536\n", {"http_port", "u16"}},
      {"negative port", m + "kodi_rpc:\n  http_port: -1\n", {"http_port", "u16"}},
      {"port as text", m + "kodi_rpc:\n  http_port: eighty\n", {"http_port", "u16"}},
      {"port is a float", m + "mqtt:\n  port: 18.5\n", {"port", "u16"}},
      {"fullscreen as text", m + "player:\n  fullscreen: very much\n", {"fullscreen", "boolean"}},
      {"fullscreen as quoted true", m + "player:\n  fullscreen: \"true\"\n", {"fullscreen", "boolean"}},
      {"enabled as a list", m + "kodi_rpc:\n  enabled: [true]\n", {"enabled", "boolean"}},
      {"text given a map", "jellyfin:\n  server_url: {a: b}\n  username: c\n", {"server_url", "string"}},
      {"key that is a map", m + "player:\n  ? {a: b}\n  : x\n", {"field identifier"}},
  };
  for (const auto& c : cases) {
    auto r = parse_config(c.yaml);
    // ASSERT ends the whole test at the first case that parses, since the later checks would read
    // an error that is not there.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_FALSE(r.error().message().empty()) << c.name;
    // Both the user-facing message and the debug form must say something.
    EXPECT_FALSE(r.error().debug().empty()) << c.name;
    // Each needle must appear in the user-facing message, not only in the debug form.
    for (const auto& n : c.needles)
      EXPECT_NE(r.error().message().find(n), std::string::npos) << c.name << ": " << r.error().message();
  }
}

TEST(ConfigParse, ErrorsCarryTheirPosition) {
  auto r = parse_config(std::string(kMinimal) + "player:\n  vo: gpu\n  vo: x11\n");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("line 6"), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().debug().find("line: 6"), std::string::npos) << r.error().debug();
}

TEST(ConfigParse, DeepNestingFailsCleanly) {
  // 100000 unclosed '[' open that many nested flow sequences. The test requires only a failed
  // result, which it can check only if the parser returns instead of overflowing the stack.
  std::string deep = std::string(kMinimal) + "x: " + std::string(100000, '[');
  auto r = parse_config(deep);
  EXPECT_FALSE(r.ok());
}

// The search, run in a scratch tree: <root>/etc stands in for /etc/quillet, and
// the working directory is <root>/work, so "../" is <root>.
class ConfigSearch : public ::testing::Test {
 protected:
  // The old working directory is saved before chdir so that TearDown can restore it; every
  // relative candidate path then resolves inside the scratch tree.
  void SetUp() override {
    root_ = testing::temp_path("config");
    fs::create_directories(root_ + "/work");
    fs::create_directories(root_ + "/etc");
    char buf[4096];
    // getcwd returns nullptr when the path does not fit the 4096-byte buffer; the assertion stops
    // the test before chdir would leave nothing to restore.
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    ASSERT_EQ(::chdir((root_ + "/work").c_str()), 0);
  }
  // The working directory is restored first, so that later tests do not run inside a removed tree.
  void TearDown() override {
    (void)::chdir(old_cwd_.c_str());
    std::error_code ec;
    // Owner permissions are restored on work before removal so that remove_all can enter it; the
    // error_code overloads keep TearDown from throwing.
    fs::permissions(root_ + "/work", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  std::vector<std::string> candidates() const {
    return {"config.yaml", "../config.yaml", root_ + "/etc/config.yaml", "config.example.yaml",
            "../config.example.yaml"};
  }

  // Writes a valid file whose user name tells which one was read.
  void write_config(const std::string& path, const std::string& who) {
    write_raw(path, "jellyfin:\n  server_url: http://127.0.0.1:1\n  username: " + who + "\n");
  }
  void write_raw(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before any load reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string etc() const { return root_ + "/etc/config.yaml"; }

  std::string root_;
  std::string old_cwd_;
};

TEST_F(ConfigSearch, FirstExistingCandidateWins) {
  struct Case {
    const char* name;
    // Which candidates exist in this case, by their keys in the path map below.
    std::vector<std::string> present;  // keys: cwd, parent, etc, example, parent_example
    const char* expected;
    // nullptr stands for the etc path, which is absolute and known only once the scratch root
    // exists.
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"cwd beats etc", {"cwd", "etc", "example"}, "cwd", "config.yaml"},
      {"parent beats etc", {"parent", "etc"}, "parent", "../config.yaml"},
      {"etc beats example", {"etc", "example", "parent_example"}, "etc", nullptr},
      {"example fallback", {"example", "parent_example"}, "example", "config.example.yaml"},
      {"parent example last", {"parent_example"}, "parent_example", "../config.example.yaml"},
  };
  for (const auto& c : cases) {
    // Every candidate is removed first, so a file left by the previous case cannot win this one.
    for (const auto& p : candidates()) ::unlink(p.c_str());
    std::map<std::string, std::string> path = {{"cwd", "config.yaml"},
                                               {"parent", "../config.yaml"},
                                               {"etc", etc()},
                                               {"example", "config.example.yaml"},
                                               {"parent_example", "../config.example.yaml"}};
    // Each file's user name is its key, so the loaded username tells which candidate was read.
    for (const auto& k : c.present) write_config(path[k], k);
    testing::LogCapture log("info");
    auto r = load_config_from(candidates());
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->jellyfin.username, c.expected) << c.name;
    std::string logged = c.logged ? c.logged : etc();
    // Exactly one info line, naming the chosen path as it was given in the list (relative or
    // absolute).
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO quillet::config: Loaded config from " + logged})
        << c.name;
  }
}

TEST_F(ConfigSearch, NothingFound) {
  // Captured at trace level: a failed search logs nothing at all, not just nothing at info.
  testing::LogCapture log("trace");
  auto r = load_config_from(candidates());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "No config.yaml found in search paths");
  // The debug form is the message in double quotes.
  EXPECT_EQ(r.error().debug(), "\"No config.yaml found in search paths\"");
  EXPECT_TRUE(log.lines().empty());
}

// A link whose target does not exist counts as a missing file, so the search goes on to the
// parent's file.
TEST_F(ConfigSearch, DanglingLinkCountsAsMissing) {
  ASSERT_EQ(::symlink((root_ + "/nowhere.yaml").c_str(), "config.yaml"), 0);
  write_config("../config.yaml", "parent");
  auto r = load_config_from(candidates());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->jellyfin.username, "parent");
}

TEST_F(ConfigSearch, LinkToFileIsFollowed) {
  // The link is followed to a regular file and that file's contents are used.
  write_config(root_ + "/real.yaml", "linked");
  ASSERT_EQ(::symlink((root_ + "/real.yaml").c_str(), "config.yaml"), 0);
  auto r = load_config_from(candidates());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->jellyfin.username, "linked");
}

// The first existing file wins even when it then fails; later ones are not tried.
TEST_F(ConfigSearch, FirstExistingFailureStopsTheSearch) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> needles;  // in the diagnostic form
  };
  // Each case makes config.yaml exist in a broken way, while valid files wait further down the
  // list.
  const std::vector<Case> cases = {
      {"directory named config.yaml", [] { fs::create_directory("config.yaml"); },
       {"IsADirectory", "21"}},
      {"not YAML", [this] { write_raw("config.yaml", "jellyfin: [\n"); }, {"YamlError"}},
      {"invalid UTF-8", [this] { write_raw("config.yaml", "jellyfin:\n  username: \xff\xfe\n"); },
       {"InvalidData", "UTF-8"}},
      {"empty file", [this] { write_raw("config.yaml", ""); }, {"struct AppConfig"}},
      {"missing key", [this] { write_raw("config.yaml", "jellyfin:\n  username: x\n"); },
       {"missing field `server_url`"}},
  };
  for (const auto& c : cases) {
    // remove_all instead of unlink, because the first case leaves a directory behind.
    fs::remove_all("config.yaml");
    write_config("../config.yaml", "parent");
    // Valid later candidates exist, so any success here would mean the search went past the broken
    // first file.
    write_config("config.example.yaml", "example");
    c.make();
    testing::LogCapture log("trace");
    auto r = load_config_from(candidates());
    ASSERT_FALSE(r.ok()) << c.name;
    // The needles are looked for in the debug form, which carries the error's kind.
    for (const auto& n : c.needles)
      EXPECT_NE(r.error().debug().find(n), std::string::npos) << c.name << ": " << r.error().debug();
    // A failed load logs no "Loaded config" line, or any other line.
    EXPECT_TRUE(log.lines().empty()) << c.name;
  }
}

// A FIFO would block the read and a device would never end: neither is read,
// nor a file over 1 MiB; the search stops there as for any reading error.
TEST_F(ConfigSearch, OnlyRegularFilesUpToOneMiBAreRead) {
  const std::string valid = "jellyfin:\n  server_url: http://127.0.0.1:1\n  username: cwd\n";
  // With valid of length v, the first case writes v + 1 + (1048576 − v − 2) + 2 = 1048577 bytes,
  // one over; the second ends with one newline, making exactly 1048576 bytes, which still loads.
  const size_t mib = 1024 * 1024;
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* debug;  // the whole diagnostic form, or nullptr when the file loads
  };
  const std::vector<Case> cases = {
      {"FIFO", [] { ASSERT_EQ(::mkfifo("config.yaml", 0600), 0); },
       R"(IoError { kind: InvalidInput, message: "config.yaml is not a regular file" })"},
      {"link to /dev/zero", [] { ASSERT_EQ(::symlink("/dev/zero", "config.yaml"), 0); },
       R"(IoError { kind: InvalidInput, message: "config.yaml is not a regular file" })"},
      {"link to /dev/null", [] { ASSERT_EQ(::symlink("/dev/null", "config.yaml"), 0); },
       R"(IoError { kind: InvalidInput, message: "config.yaml is not a regular file" })"},
      {"one byte over 1 MiB",
       [&] { write_raw("config.yaml", valid + "#" + std::string(mib - valid.size() - 2, 'x') + "\n\n"); },
       R"(IoError { kind: FileTooLarge, message: "config.yaml is larger than 1 MiB" })"},
      {"exactly 1 MiB",
       [&] { write_raw("config.yaml", valid + "#" + std::string(mib - valid.size() - 2, 'x') + "\n"); },
       nullptr},
  };
  for (const auto& c : cases) {
    // Names the case in every failure from this iteration, including the assertions inside the
    // make functions.
    SCOPED_TRACE(c.name);
    fs::remove_all("config.yaml");
    // A valid parent file is present, so a refused config.yaml that was skipped instead of
    // stopping the search would load "parent" and fail the check.
    write_config("../config.yaml", "parent");
    c.make();
    // In a child, so that a read that blocks fails the test instead of hanging it.
    pid_t pid = ::fork();
    // The child reports its verdict only through the exit code; _exit skips the exit handlers and
    // the test framework's teardown that the child shares with the parent.
    if (pid == 0) {
      auto r = load_config_from(candidates());
      // A refused file must give exactly the expected debug form, with the message starting with
      // the path; the 1 MiB file must load as "cwd".
      bool ok = c.debug ? !r.ok() && r.error().debug() == c.debug && r.error().message().find("config.yaml") == 0
                        : r.ok() && r->jellyfin.username == "cwd";
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    bool ended = false;
    // Polls without blocking, 200 times 10 ms, so a child blocked in a read is given 2 s in all.
    for (int waited = 0; waited < 200 && !ended; ++waited) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) ::usleep(10000);
    }
    // A child that is still running is killed and reaped, so no process outlives the test.
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "no answer within 2 s";
      // The status of a killed child says nothing about the case, so it is not checked.
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  // The same checks in this process, where the messages can be shown.
  fs::remove_all("config.yaml");
  // Valid YAML followed by 1048576 newlines is over the limit by the size of the valid text, so
  // the size check alone refuses it.
  write_raw("config.yaml", valid + std::string(mib, '\n'));
  auto r = load_config_from(candidates());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "config.yaml is larger than 1 MiB");
}

// Runs `check` without root's right to read everything: in a child that drops to
// "nobody" when the test runs as root. Returns check's verdict.
bool without_root(const std::function<bool()>& check) {
  // A non-root user is already bound by file permissions, so the check runs in this process.
  if (::geteuid() != 0) return check();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is dropped first, since once the user id is no longer root setgid would be
    // refused; a failed drop exits with 2, which counts as a failed check.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only a normal exit with status 0 counts as a pass.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The scratch root is opened to 0755 so that a process running as "nobody" can pass through it.
TEST_F(ConfigSearch, UnreadableFileIsAnError) {
  ::chmod(root_.c_str(), 0755);
  // The file exists but has mode 0: it is found and the read fails with PermissionDenied, so the
  // search stops instead of falling through to the parent's file.
  write_config("config.yaml", "cwd");
  ::chmod("config.yaml", 0);
  write_config("../config.yaml", "parent");
  EXPECT_TRUE(without_root([this] {
    auto r = load_config_from(candidates());
    return !r.ok() && r.error().debug().find("PermissionDenied") != std::string::npos;
  }));
}

// The file inside a directory of mode 0 cannot be reached, so it counts as missing and the
// parent's file is loaded; the directory's mode is set back afterwards so that it can be removed.
TEST_F(ConfigSearch, UnsearchableDirectoryCountsAsMissing) {
  ::chmod(root_.c_str(), 0755);
  fs::create_directory("locked");
  write_config("locked/config.yaml", "locked");
  ::chmod("locked", 0);
  write_config("../config.yaml", "parent");
  auto list = candidates();
  // The locked path goes first, so it is looked at before every real candidate.
  list.insert(list.begin(), "locked/config.yaml");
  EXPECT_TRUE(without_root([&] {
    auto r = load_config_from(list);
    return r.ok() && r->jellyfin.username == "parent";
  }));
  ::chmod("locked", 0700);
}

// The real candidate list, relative to the working directory.
TEST_F(ConfigSearch, RealCandidatesAreRelativeToTheWorkingDirectory) {
  struct stat st{};
  // A real /etc/quillet/config.yaml would outrank the example fallback and change the result, so
  // the test skips rather than fails.
  if (::stat("/etc/quillet/config.yaml", &st) == 0) GTEST_SKIP() << "/etc/quillet/config.yaml exists here";
  // Only the parent's example file exists, the last candidate in the real list.
  write_config("../config.example.yaml", "parent_example");
  testing::LogCapture log("info");
  auto r = load_config();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->jellyfin.username, "parent_example");
  EXPECT_TRUE(log.contains("INFO quillet::config: Loaded config from ../config.example.yaml"));
  // A config.yaml in the working directory then outranks it on the next load.
  write_config("config.yaml", "cwd");
  r = load_config();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->jellyfin.username, "cwd");
}

}  // namespace
}  // namespace quillet
