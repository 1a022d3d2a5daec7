// What the remote servers report of the Kodi media centre they stand in for.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillet::kodi {

// The EventServer's UDP port: bound at start-up and announced and reported as
// fixed, whatever the JSON-RPC port is; remotes find it only by this number.
inline constexpr uint16_t kEventServerPort = 9777;

// The web-server port the settings answers report (not the configured one).
inline constexpr int kReportedWebServerPort = 8080;

// The Kodi release reported by the JSON-RPC answers: remotes pick their
// protocol variant by it.
inline constexpr int kVersionMajor = 19;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionPatch = 0;
inline constexpr std::string_view kVersionRevision = "20260401";
inline constexpr std::string_view kVersionTag = "stable";
// The build label remotes show to the user.
inline constexpr std::string_view kBuildVersionLabel = "19.4 (19.4.0) Kodi";

}  // namespace quillet::kodi
