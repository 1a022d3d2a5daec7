// Host name, service name and the avahi-publish-service command lines.
#include "main/zeroconf.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/kodi.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

namespace quillet {

namespace {

// Nothing when the file cannot be opened or a read fails (a directory, for one).
std::optional<std::string> read_whole_file(const std::string& path) {
  // O_CLOEXEC keeps this descriptor out of any child started meanwhile, such as the
  // avahi-publish-service processes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried; any other read error drops what was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    // End of file: an empty file still gives an empty string, not nullopt, so it wins over
    // HOSTNAME.
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

std::string zeroconf_host_name(const std::optional<std::string>& file_content,
                               const char* hostname_env) {
  // The file is preferred and trimmed; the HOSTNAME value is used as set, untrimmed.
  if (file_content && text::valid_utf8(*file_content)) return text::trim(*file_content);
  if (hostname_env != nullptr && text::valid_utf8(hostname_env)) return hostname_env;
  return "quillet";
}

std::string read_host_name(const std::string& path) {
  return zeroconf_host_name(read_whole_file(path), std::getenv("HOSTNAME"));
}

// For host "den" this gives "Kodi (den)".
std::string zeroconf_service_name(const std::string& host) { return "Kodi (" + host + ")"; }

std::vector<std::vector<std::string>> zeroconf_commands(const std::string& service_name,
                                                        uint16_t http_port) {
  // One child announces JSON-RPC over HTTP on TCP, the other announces the EventServer over UDP on
  // its fixed port.
  return {
      {"avahi-publish-service", "-s", service_name, "_xbmc-jsonrpc-h._tcp",
       std::to_string(http_port)},
      {"avahi-publish-service", "-s", service_name, "_xbmc-events._udp",
       std::to_string(kodi::kEventServerPort)},
  };
}

std::vector<Result<std::shared_ptr<ChildProcess>>> start_zeroconf(uint16_t http_port,
                                                                  const std::string& hostname_path) {
  const std::string name = zeroconf_service_name(read_host_name(hostname_path));
  std::vector<Result<std::shared_ptr<ChildProcess>>> children;
  SpawnOptions options;
  options.null_output = true;
  // The second start is tried whatever the first gave.
  for (const auto& argv : zeroconf_commands(name, http_port))
    children.push_back(spawn_process(argv, options));
  // Logged whatever the two starts gave, failures included.
  QLOG_INFO(log::kMain, "Published Zeroconf services for Yatse discovery: '{}'", name);
  return children;
}

// The children are dropped here, without being waited for.
void publish_zeroconf(uint16_t http_port) { (void)start_zeroconf(http_port); }

std::shared_future<void> spawn_publish_zeroconf(uint16_t http_port) {
  // The promise sits in a shared_ptr, so the task's copy stays valid after this call returns.
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> ready = done->get_future().share();
  runtime::spawn([http_port, done] {
    publish_zeroconf(http_port);
    // Set only after both starts have been tried, so a waiter on the future sees them done.
    done->set_value();
  });
  return ready;
}

}  // namespace quillet
