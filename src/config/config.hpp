// Configuration records, their defaults and the search for the YAML file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace quillet {

struct JellyfinConfig {
  std::string server_url;
  std::string username;
  std::optional<std::string> password;
  std::string client_name = "Jellyfin BRENU Quillet";
  std::string device_name = "BRENU Quillet";
  std::string device_id = "brenu-quillet-01";
};

struct PlayerConfig {
  std::string mpv_path = "mpv";
  std::string ipc_socket = "/tmp/mpv-quillet.sock";
  std::string hwdec = "auto";
  std::string vo = "gpu";
  bool fullscreen = true;
};

struct KodiRpcConfig {
  bool enabled = true;
  uint16_t http_port = 8080;
};

struct MqttConfig {
  bool enabled = false;
  std::string host = "localhost";
  uint16_t port = 1883;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string discovery_prefix = "homeassistant";
  std::string topic_prefix = "jellyfin-quillet";
  std::optional<std::string> client_id;
};

struct AppConfig {
  JellyfinConfig jellyfin;
  PlayerConfig player;
  KodiRpcConfig kodi_rpc;
  MqttConfig mqtt;
};

// The candidate paths, in search order.
inline constexpr const char* kConfigCandidates[] = {
    "config.yaml", "../config.yaml", "/etc/quillet/config.yaml", "config.example.yaml",
    "../config.example.yaml"};

// Maps YAML text onto AppConfig (the mapping rules of the configuration file).
Result<AppConfig> parse_config(const std::string& yaml_text);
// Reads and parses one file: reading errors, then parse errors, unchanged.
Result<AppConfig> load_config_file(const std::string& path);
// The search: the first existing candidate wins, even when it then fails.
Result<AppConfig> load_config();
// The same search over the given candidates (tests stand in for the /etc path).
Result<AppConfig> load_config_from(const std::vector<std::string>& candidates);

}  // namespace quillet
