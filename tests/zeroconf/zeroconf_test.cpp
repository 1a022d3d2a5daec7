// The Zeroconf announcement: host-name sources, the two command lines, the null device, the log line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fake_avahi.hpp"
#include "main/zeroconf.hpp"
#include "support/log_capture.hpp"

namespace quillet {
namespace {

// Sets an environment variable for the scope of a test and restores it afterwards.
class ScopedEnv {
 public:
  // Saves any current value before changing it; a null value unsets the variable for the test.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Puts back the saved value, or unsets the variable if it had none, so PATH and HOSTNAME changes
  // don't leak into later tests.
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Written in binary mode so bytes such as "\r" and "\xFF" reach the file unchanged; the caller
// removes the file.
std::string write_temp(const std::string& content) {
  std::string path = testing::temp_path("hostname");
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(ZeroconfHostName, Sources) {
  struct Case {
    // No value here means no file was read at all, unlike an empty string.
    std::optional<std::string> file;
    const char* env;
    std::string host;
  } cases[] = {
      {"livingroom\n", "other", "livingroom"},
      {" \t tv-box \r\n", nullptr, "tv-box"},
      {"", "other", ""},          // a read file counts even when empty
      {" \n\n", "other", ""},
      {std::nullopt, "box ", "box "},  // HOSTNAME as set, blanks kept
      {std::nullopt, "", ""},
      {std::nullopt, nullptr, "quillet"},
      {"bad\xFF\n", "fallback", "fallback"},  // not UTF-8: next source
      {std::nullopt, "bad\xFF", "quillet"},
  };
  // From the table: " \t tv-box \r\n" is trimmed to "tv-box", and a file that was read wins even
  // when blank. HOSTNAME is used as set, trailing blank kept. Invalid UTF-8 in either source moves
  // on to the next one, ending at "quillet".
  for (const auto& c : cases)
    EXPECT_EQ(zeroconf_host_name(c.file, c.env), c.host) << (c.file ? *c.file : "<none>");
  EXPECT_EQ(zeroconf_service_name("livingroom"), "Kodi (livingroom)");
  // An empty host name is still wrapped, giving "Kodi ()".
  EXPECT_EQ(zeroconf_service_name(""), "Kodi ()");
}

TEST(ZeroconfHostName, ReadsTheFileThenTheEnvironment) {
  const std::string file = write_temp("livingroom\n");
  const std::string empty = write_temp("  \n");
  const std::string dir = testing::temp_path("hostname-dir");
  std::filesystem::create_directories(dir);
  {
    ScopedEnv env("HOSTNAME", "from-env ");
    EXPECT_EQ(read_host_name(file), "livingroom");
    EXPECT_EQ(read_host_name(empty), "");
    EXPECT_EQ(read_host_name(file + ".missing"), "from-env ");
    // Reading a directory fails, so the environment value is used, as for a missing file.
    EXPECT_EQ(read_host_name(dir), "from-env ");  // unreadable
  }
  {
    ScopedEnv env("HOSTNAME", nullptr);
    // With no file and no HOSTNAME the fixed name "quillet" is returned.
    EXPECT_EQ(read_host_name(file + ".missing"), "quillet");
  }
  std::filesystem::remove(file);
  std::filesystem::remove(empty);
  std::filesystem::remove(dir);
}

TEST(ZeroconfCommands, TwoArgumentLists) {
  // The JSON-RPC entry takes the given port, while the events entry always carries 9777.
  auto cmds = zeroconf_commands("Kodi (tv)", 8081);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], (std::vector<std::string>{"avahi-publish-service", "-s", "Kodi (tv)",
                                               "_xbmc-jsonrpc-h._tcp", "8081"}));
  EXPECT_EQ(cmds[1], (std::vector<std::string>{"avahi-publish-service", "-s", "Kodi (tv)",
                                               "_xbmc-events._udp", "9777"}));
}

TEST(ZeroconfPublish, StartsBothChildrenWithOutputOnTheNullDevice) {
  testing::FakeAvahi avahi;
  ScopedEnv path("PATH", (avahi.bin_dir() + ":/usr/bin:/bin").c_str());
  testing::LogCapture log("info");
  const std::string file = write_temp("livingroom\n");
  auto children = start_zeroconf(8081, file);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_TRUE(children[0].ok() && children[1].ok());
  // The calls come sorted by argument list; the first two arguments match, and "_xbmc-events"
  // sorts before "_xbmc-jsonrpc" ('e' < 'j'), so the events call is first.
  auto calls = avahi.calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-s", "Kodi (livingroom)", "_xbmc-events._udp", "9777"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-s", "Kodi (livingroom)", "_xbmc-jsonrpc-h._tcp", "8081"}));
  // readlink adds no terminating NUL, so n is used as the length; stdin is compared only when
  // readlink succeeded.
  char self_stdin[4096] = {};
  ssize_t n = ::readlink("/proc/self/fd/0", self_stdin, sizeof self_stdin - 1);
  for (const auto& c : calls) {
    EXPECT_EQ(c.stdout_target, "/dev/null");
    EXPECT_EQ(c.stderr_target, "/dev/null");
    if (n > 0) { EXPECT_EQ(c.stdin_target, std::string(self_stdin, static_cast<size_t>(n))); }
  }
  EXPECT_TRUE(log.contains(
      "INFO quillet: Published Zeroconf services for Yatse discovery: 'Kodi (livingroom)'"));
  std::filesystem::remove(file);
}

TEST(ZeroconfPublish, TheSystemHostNameFileAndTheTask) {
  testing::FakeAvahi avahi;
  ScopedEnv path("PATH", (avahi.bin_dir() + ":/usr/bin:/bin").c_str());
  testing::LogCapture log("info");
  // Uses the default host-name source, so the expected name follows whatever this machine
  // provides.
  const std::string name = zeroconf_service_name(read_host_name());
  auto done = spawn_publish_zeroconf(8080);
  // The task must finish within 5 s, and both fake calls must be recorded.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto calls = avahi.calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args[1], name);
  EXPECT_EQ(calls[1].args.back(), "8080");
  EXPECT_TRUE(log.contains("Published Zeroconf services for Yatse discovery: '" + name + "'"));
}

TEST(ZeroconfPublish, MissingProgramStillLogs) {
  const std::string empty_dir = testing::temp_path("no-avahi");
  std::filesystem::create_directories(empty_dir);
  ScopedEnv path("PATH", empty_dir.c_str());
  testing::LogCapture log("info");
  const std::string file = write_temp("tv\n");
  auto children = start_zeroconf(8080, file);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_FALSE(children[0].ok());
  // Both children fail here, yet the publish log line below is still written.
  EXPECT_FALSE(children[1].ok());  // tried after the first failed
  EXPECT_TRUE(log.contains("INFO quillet: Published Zeroconf services for Yatse discovery: 'Kodi (tv)'"));
  std::filesystem::remove(file);
  std::filesystem::remove(empty_dir);
}

}  // namespace
}  // namespace quillet
