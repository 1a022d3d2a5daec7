// The media-server client: login, library load, folders and item resolution.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "core/result.hpp"
#include "jellyfin/media_item.hpp"
#include "jellyfin/urls.hpp"

namespace quillet {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct LibraryData {
  std::vector<MediaItem> resume;
  std::vector<MediaItem> latest_movies;
  std::vector<MediaItem> latest_series;
  std::vector<MediaItem> latest_music;
  std::vector<MediaItem> movies;
  std::vector<MediaItem> series;
  std::vector<MediaItem> artists;
  std::vector<MediaItem> albums;
  std::vector<MediaItem> music_videos;
  std::vector<MediaItem> photos;
  std::vector<MediaItem> live_tv;
  std::vector<MediaItem> favorites;
};

struct ResolvedPlay {
  std::string url;
  std::string title;
  MediaKind kind = MediaKind::Video;
  std::optional<std::string> artist;
  std::optional<std::string> genres;
};
struct ResolvedPhoto {
  std::string url;
  std::string title;
};
struct ResolvedFolder {
  std::string id;
  std::string name;
};
using ResolvedItem = std::variant<ResolvedPlay, ResolvedPhoto, ResolvedFolder>;

// A folder's children; `failure` holds the text of a failed request (no answer,
// or a body that is not JSON) when no child came back.
struct FolderChildren {
  std::vector<MediaItem> items;
  std::optional<std::string> failure;
};

// The value of the "Authorization" header, with or without a token.
std::string auth_header(const JellyfinConfig& config, const std::optional<std::string>& token);

class HttpClient;  // the shared connection pool (libcurl)

// Copies share the token, the user id and the connection pool.
class JellyfinClient {
 public:
  explicit JellyfinClient(JellyfinConfig config);

  const JellyfinConfig& config() const { return config_; }

  Status authenticate();
  Result<HttpHeaders> request_headers() const;
  std::vector<MediaItem> fetch_items(const std::string& url, const HttpHeaders& headers) const;
  Result<LibraryData> load_libraries();
  FolderChildren get_children(const std::string& folder_id) const;
  ResolvedItem resolve_playable(const MediaItem& item) const;

  std::optional<std::string> access_token() const;
  std::optional<std::string> user_id() const;

 private:
  struct Locked {
    mutable std::shared_mutex mutex;
    std::optional<std::string> value;
  };

  // One item-list GET: the items, or the failure's text besides an empty list.
  FolderChildren fetch_list(const std::string& url, const HttpHeaders& headers) const;

  JellyfinConfig config_;
  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<Locked> access_token_;
  std::shared_ptr<Locked> user_id_;
};

}  // namespace quillet
