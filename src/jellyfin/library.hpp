// Which of the user's views is the film, series, music, music-video and photo library.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quillet {

struct LibraryIds {
  std::optional<std::string> movies;
  std::optional<std::string> series;
  std::optional<std::string> music;
  std::optional<std::string> music_videos;
  std::optional<std::string> photos;

  bool operator==(const LibraryIds&) const = default;
};

// Reads the "Items" of a views answer; the first matching view of each library wins.
LibraryIds classify_views(const nlohmann::json& views);

}  // namespace quillet
