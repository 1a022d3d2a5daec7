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

// Cuts mpv's output into whole lines. mpv redraws its status line with carriage
// returns; as on a terminal, only the last redraw of such a line is kept, so a line
// that is redrawn for a whole film stays small. A line never grows past `max_line`
// bytes: the rest of it is dropped.
class OutputLines {
 public:
  explicit OutputLines(size_t max_line = 64 * 1024) : max_line_(max_line) {}
  // The lines that `data` completes, without their line feeds.
  std::vector<std::string> feed(std::string_view data);
  // What is left when the stream ends, if anything.
  std::optional<std::string> finish();

 private:
  size_t max_line_;
  std::string line_;
  bool started_ = false;     // something of the line has been seen
  bool cr_pending_ = false;  // a carriage return that a line feed may still follow
};

}  // namespace quillet
