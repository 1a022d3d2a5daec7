/*
 * Reads the application configuration. load_config hands its candidate paths to load_config_from,
 * which loads the first path that stat finds. load_config_file refuses non-regular files, opens
 * non-blocking, lets read_opened read at most 1 MiB, checks the text is UTF-8 and passes it to
 * parse_config. parse_config loads the YAML with yaml-cpp, and map_config fills an AppConfig
 * through Section, which validates one mapping and then overwrites defaults only for keys that are
 * present. Mapping problems throw ConfigError with the node's position, and parse_config turns
 * these, and yaml-cpp's own exceptions, into an Error with a display and a debug text.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <iterator>
#include <set>

#include <yaml-cpp/yaml.h>

#include "core/log.hpp"
#include "core/text.hpp"

namespace quillet {

namespace {

// A mapping error with the position of the node it is about.
struct ConfigError {
  std::string message;
  // Position of the offending node. to_error reports it only when the line is not negative.
  YAML::Mark mark;
};

Error to_error(const ConfigError& e) {
  std::string display = e.message;
  std::string debug = "YamlError { message: " + quote_debug(e.message);
  if (e.mark.line >= 0) {
    display += " at line " + std::to_string(e.mark.line + 1) + " column " + std::to_string(e.mark.column + 1);
    debug += ", line: " + std::to_string(e.mark.line + 1) + ", column: " + std::to_string(e.mark.column + 1);
  }
  debug += " }";
  return Error::with_debug(display, debug);
}

std::string kind_of(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Null: return "unit value";
    case YAML::NodeType::Sequence: return "sequence";
    case YAML::NodeType::Map: return "map";
    // A scalar tagged "!" is reported as a quoted string, any other scalar in backticks.
    case YAML::NodeType::Scalar: return n.Tag() == "!" ? "string \"" + n.Scalar() + "\"" : "scalar `" + n.Scalar() + "`";
    default: return "undefined";
  }
}

// Reads the entries of one mapping: unknown keys are skipped, a key given twice fails.
class Section {
 public:
  Section(const YAML::Node& node, std::string path, std::string type_name)
      : node_(node), path_(std::move(path)), type_(std::move(type_name)) {}

  // Every Section is checked before it is read. Non-map nodes and non-scalar or repeated keys fail
  // here, so get's first-match search never has to choose between duplicates.
  void check() {
    if (!node_.IsMap()) fail(node_, "invalid type: " + kind_of(node_) + ", expected " + type_);
    std::set<std::string> seen;
    for (auto it = node_.begin(); it != node_.end(); ++it) {
      YAML::Node key = it->first;
      if (!key.IsScalar()) fail(key, "invalid type: " + kind_of(key) + ", expected field identifier");
      if (!seen.insert(key.Scalar()).second) fail(key, "duplicate field `" + key.Scalar() + "`");
    }
  }

  // A linear scan. An absent key gives an Undefined node, so callers can tell absent (not defined)
  // from an explicit null.
  YAML::Node get(const std::string& key) const {
    for (auto it = node_.begin(); it != node_.end(); ++it)
      if (it->first.Scalar() == key) return it->second;
    return YAML::Node(YAML::NodeType::Undefined);
  }

  bool has(const std::string& key) const { return get(key).IsDefined(); }

  // The section path prefixes the message, as in "mqtt: port: ..."; the top level has an empty
  // path and no prefix.
  [[noreturn]] void fail(const YAML::Node& n, const std::string& message) const {
    std::string prefix = path_.empty() ? "" : path_ + ": ";
    throw ConfigError{prefix + message, n.Mark()};
  }
  [[noreturn]] void missing(const std::string& key) const {
    std::string prefix = path_.empty() ? "" : path_ + ": ";
    // An absent key has no node of its own, so the position is that of the enclosing mapping.
    throw ConfigError{prefix + "missing field `" + key + "`", node_.Mark()};
  }

  void text(const std::string& key, std::string& out, bool required = false) const {
    YAML::Node v = get(key);
    // Absent and null both leave `out` as it was, unless the field is required. boolean and port
    // only skip absent keys, so a null there fails their type test.
    if (!v.IsDefined() || v.IsNull()) {
      if (required) missing(key);
      return;
    }
    if (!v.IsScalar()) fail(v, key + ": invalid type: " + kind_of(v) + ", expected a string");
    // Any scalar is taken as text, numbers included: 8080 becomes "8080".
    out = v.Scalar();
  }

  void optional_text(const std::string& key, std::optional<std::string>& out) const {
    YAML::Node v = get(key);
    if (!v.IsDefined() || v.IsNull()) return;
    if (!v.IsScalar()) fail(v, key + ": invalid type: " + kind_of(v) + ", expected a string");
    out = v.Scalar();
  }

  void boolean(const std::string& key, bool& out) const {
    YAML::Node v = get(key);
    if (!v.IsDefined()) return;
    bool b;
    // The "!" test rejects a quoted "true". Unquoted values must pass yaml-cpp's bool conversion.
    if (!v.IsScalar() || v.Tag() == "!" || !YAML::convert<bool>::decode(v, b))
      fail(v, key + ": invalid type: " + kind_of(v) + ", expected a boolean");
    out = b;
  }

  void port(const std::string& key, uint16_t& out) const {
    YAML::Node v = get(key);
    if (!v.IsDefined()) return;
    long long n = 0;
    // Quoted numbers are rejected as strings. A failed integer conversion is a type error, and a
    // range failure is a value error: 70000 and -1 both give "invalid value".
    bool ok = v.IsScalar() && v.Tag() != "!";
    if (ok) {
      try {
        n = v.as<long long>();
      } catch (const YAML::Exception&) {
        ok = false;
      }
    }
    if (!ok) fail(v, key + ": invalid type: " + kind_of(v) + ", expected u16");
    if (n < 0 || n > 65535) fail(v, key + ": invalid value: integer `" + v.Scalar() + "`, expected u16");
    out = static_cast<uint16_t>(n);
  }

  // A sub-section: absent or empty means all defaults.
  std::optional<Section> section(const std::string& key, const std::string& type_name) const {
    YAML::Node v = get(key);
    if (!v.IsDefined() || v.IsNull()) return std::nullopt;
    // The key becomes the sub-section's path, so its errors read "player: ...".
    Section s(v, key, type_name);
    s.check();
    return s;
  }

 private:
  YAML::Node node_;
  std::string path_;
  std::string type_;
};

AppConfig map_config(const YAML::Node& root) {
  // An empty document gives a null or undefined root, which is reported as a unit value.
  if (!root.IsDefined() || root.IsNull())
    throw ConfigError{"invalid type: unit value, expected struct AppConfig", root.Mark()};
  Section top(root, "", "struct AppConfig");
  top.check();
  AppConfig cfg;

  YAML::Node jf = top.get("jellyfin");
  if (!jf.IsDefined()) top.missing("jellyfin");
  {
    // An explicit null jellyfin is treated as an empty mapping, so the error names the missing
    // server_url instead of a type.
    Section s(jf.IsNull() ? YAML::Node(YAML::NodeType::Map) : jf, "jellyfin", "struct JellyfinConfig");
    s.check();
    // Only server_url and username are required. The other fields keep the defaults from
    // config.hpp.
    s.text("server_url", cfg.jellyfin.server_url, true);
    s.text("username", cfg.jellyfin.username, true);
    s.optional_text("password", cfg.jellyfin.password);
    s.text("client_name", cfg.jellyfin.client_name);
    s.text("device_name", cfg.jellyfin.device_name);
    s.text("device_id", cfg.jellyfin.device_id);
  }
  // Optional sections: when absent or null, every field keeps its default.
  if (auto s = top.section("player", "struct PlayerConfig")) {
    s->text("mpv_path", cfg.player.mpv_path);
    s->text("ipc_socket", cfg.player.ipc_socket);
    s->text("hwdec", cfg.player.hwdec);
    s->text("vo", cfg.player.vo);
    s->boolean("fullscreen", cfg.player.fullscreen);
  }
  if (auto s = top.section("kodi_rpc", "struct KodiRpcConfig")) {
    s->boolean("enabled", cfg.kodi_rpc.enabled);
    s->port("http_port", cfg.kodi_rpc.http_port);
  }
  if (auto s = top.section("mqtt", "struct MqttConfig")) {
    s->boolean("enabled", cfg.mqtt.enabled);
    s->text("host", cfg.mqtt.host);
    s->port("port", cfg.mqtt.port);
    s->optional_text("username", cfg.mqtt.username);
    s->optional_text("password", cfg.mqtt.password);
    s->text("discovery_prefix", cfg.mqtt.discovery_prefix);
    s->text("topic_prefix", cfg.mqtt.topic_prefix);
    s->optional_text("client_id", cfg.mqtt.client_id);
  }
  return cfg;
}

// Larger files are refused: a configuration is a few hundred bytes.
constexpr size_t kMaxConfigBytes = 1024 * 1024;

// Reading errors of the system's own, in the form of the other reading errors.
Error reading_error(const char* kind, const std::string& message) {
  // Gives the debug text the same IoError shape as the other reading errors.
  return Error::with_debug(message, "IoError { kind: " + std::string(kind) +
                                        ", message: " + quote_debug(message) + " }");
}
Error not_a_regular_file(const std::string& path) {
  return reading_error("InvalidInput", path + " is not a regular file");
}
Error too_large(const std::string& path) {
  return reading_error("FileTooLarge", path + " is larger than 1 MiB");
}

}  // namespace

Result<AppConfig> parse_config(const std::string& yaml_text) {
  try {
    // Syntax errors surface as YAML::Exception with a position. ConfigError is a separate type, so
    // each handler catches only its own kind.
    YAML::Node root = YAML::Load(yaml_text);
    return map_config(root);
  } catch (const ConfigError& e) {
    return to_error(e);
  } catch (const YAML::Exception& e) {
    return to_error(ConfigError{e.msg, e.mark});
  }
}

// The whole of an opened config file, once it is known to be a regular file
// of a size that may be read; the caller closes it.
Result<std::string> read_opened(int fd, const std::string& path) {
  struct stat st{};
  // The opened file is checked again, since the path may have changed between the stat and the
  // open.
  if (::fstat(fd, &st) != 0) return Error::io(errno);
  // Directories pass the check before the open, so this line is where they fail, with EISDIR.
  if (S_ISDIR(st.st_mode)) return Error::io(EISDIR);
  if (!S_ISREG(st.st_mode)) return not_a_regular_file(path);
  // Exactly 1 MiB is allowed; one byte more is refused.
  if (st.st_size > static_cast<off_t>(kMaxConfigBytes)) return too_large(path);
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried, not treated as a failure.
      if (errno == EINTR) continue;
      return Error::io(errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The file may grow after the fstat (or report no size, as in /proc).
    if (text.size() > kMaxConfigBytes) return too_large(path);
  }
  return text;
}

Result<AppConfig> load_config_file(const std::string& path) {
  // A FIFO would block the open and the read for ever, a device (/dev/zero)
  // would be read until memory runs out: only regular files are read. The
  // type is checked before the open (opening some devices acts on them) and
  // again on the opened file, which O_NONBLOCK keeps from waiting for a writer.
  struct stat st{};
  // When stat fails, the open below reports the errno instead.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return not_a_regular_file(path);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error::io(errno);
  Result<std::string> text = read_opened(fd, path);
  ::close(fd);
  // Reading errors are returned as they are, before any UTF-8 or YAML check.
  if (!text) return text.error();
  if (!text::valid_utf8(text.value())) return reading_error("InvalidData", "stream did not contain valid UTF-8");
  return parse_config(text.value());
}

Result<AppConfig> load_config_from(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    struct stat st{};
    // Only candidates that stat finds are tried. The first such file is returned even when loading
    // it fails, so later candidates are never reached.
    if (::stat(candidate.c_str(), &st) != 0) continue;  // missing, dangling link, unsearchable
    auto cfg = load_config_file(candidate);
    // Logged only when loading succeeded.
    if (cfg) QLOG_INFO(log::kConfig, "Loaded config from {}", candidate);
    return cfg;
  }
  // Reached only when no candidate exists.
  return Error::msg("No config.yaml found in search paths");
}

Result<AppConfig> load_config() {
  // Copies the constant array into the vector that load_config_from takes.
  return load_config_from(std::vector<std::string>(std::begin(kConfigCandidates), std::end(kConfigCandidates)));
}

}  // namespace quillet
