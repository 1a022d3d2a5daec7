// The pure parts of starting mpv: its command line, the YouTube cuts and the media kind of a URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace quillet {

// A substring test on the whole URL for the YouTube domain or its short-link domain.
bool is_youtube_url(std::string_view url);
// The URL as mpv gets it: a YouTube link loses "&list=..." and then "&index=...".
std::string mpv_url_argument(std::string_view url);
// The media kind that play-URL gives a bare URL: "stream" or "video".
std::string media_kind_of_url(std::string_view url);
// The program and its arguments, in order. mpv starts idle and gets its URL over
// the IPC socket, so no argument holds a URL (or its token).
std::vector<std::string> mpv_command_line(const PlayerConfig& config, std::optional<uint64_t> window_id,
                                          const std::string& ytdl_path, const std::string& title);
// One line of mpv's own output as the program writes it: api_key values left out.
std::string redact_output_line(std::string_view line);

}  // namespace quillet
