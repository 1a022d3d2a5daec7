// The Zeroconf announcement: two avahi-publish-service children naming the two servers.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/spawn.hpp"

namespace quillet {

inline constexpr const char* kHostnameFile = "/etc/hostname";

// The host name from the file's content (nullopt: missing, unreadable or not
// UTF-8) trimmed, else the HOSTNAME value as set (nullptr: unset), else "quillet".
std::string zeroconf_host_name(const std::optional<std::string>& file_content,
                               const char* hostname_env);
// Reads `path` and the environment.
std::string read_host_name(const std::string& path = kHostnameFile);
// "Kodi (<host>)"
std::string zeroconf_service_name(const std::string& host);
// The two argument lists (program first): JSON-RPC on `http_port`, EventServer on 9777.
std::vector<std::vector<std::string>> zeroconf_commands(const std::string& service_name,
                                                        uint16_t http_port);

// Starts both children and logs the announcement; returns what each start gave.
std::vector<Result<std::shared_ptr<ChildProcess>>> start_zeroconf(
    uint16_t http_port, const std::string& hostname_path = kHostnameFile);
// The start-up task: as above, dropping both children without waiting. Cannot fail.
void publish_zeroconf(uint16_t http_port);
// Starts publish_zeroconf as a background task; the future is ready once it has run.
std::shared_future<void> spawn_publish_zeroconf(uint16_t http_port);

}  // namespace quillet
