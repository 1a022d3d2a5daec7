// The media-server client: login, request headers, item lists, library load,
// folder children and item resolution.
#include "jellyfin/client.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "core/json_access.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "jellyfin/http.hpp"
#include "jellyfin/library.hpp"

namespace quillet {
namespace {

using nlohmann::json;

// Deeper bodies are refused: copying or printing them would recurse too far.
constexpr int kMaxJsonDepth = 512;

// The depth is measured on the raw text before any parse. A body that is too deep, or one that
// does not parse, becomes an Error instead of an exception.
Result<json> decode_json(const std::string& body) {
  if (json_access::json_depth(body) > kMaxJsonDepth) {
    return Error::msg("error decoding response body: nesting too deep");
  }
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return Error::msg(fmt::format("error decoding response body: {}", e.what()));
  }
}

// Returns a copy made under a shared lock, so the caller keeps a snapshot that a later login
// cannot change.
std::optional<std::string> read_locked(std::shared_mutex& mutex,
                                       const std::optional<std::string>& value) {
  std::shared_lock lock(mutex);
  return value;
}

// The fields requested for every folder-children query in get_children.
const char* const kChildFields =
    "fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,"
    "ParentPrimaryImageItemId,UserData,IndexNumber,SortName,Genres";

bool contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

// Only 2xx counts as success, so 3xx redirects fall outside it.
bool success_status(long status) { return status >= 200 && status <= 299; }

// The redirect target the user can put into server_url: its query may carry
// a secret and says nothing about the server's address; neither do user
// credentials in front of the host.
std::string redirect_target(const std::string& url) {
  std::string target = url.substr(0, url.find_first_of("?#"));
  if (size_t scheme = target.find("://"); scheme != std::string::npos) {
    size_t host = scheme + 3;
    // The search goes backwards from the first '/' after the host, so an '@' in the path does not
    // count. With no path, find gives npos and the whole string is searched.
    size_t at = target.rfind('@', target.find('/', host));
    if (at != std::string::npos && at >= host) target.erase(host, at + 1 - host);
  }
  // Control characters are escaped before the text goes into an error message.
  return text::escape_control(target, 512);
}

}  // namespace

// Each view is given to a library by CollectionType or by words in its lower-cased name, and the
// first branch that matches wins. Input that is not an object holding an "Items" array gives empty
// ids.
LibraryIds classify_views(const json& views) {
  LibraryIds ids;
  auto it = views.is_object() ? views.find("Items") : views.end();
  if (!views.is_object() || it == views.end() || !it->is_array()) return ids;
  auto text_of = [](const json& view, const char* key) {
    if (!view.is_object()) return std::string();
    auto m = view.find(key);
    return m != view.end() && m->is_string() ? m->get<std::string>() : std::string();
  };
  for (const auto& view : *it) {
    const std::string type = text_of(view, "CollectionType");
    const std::string name = text::to_lower(text_of(view, "Name"));
    std::optional<std::string>* library = nullptr;
    // The order of the checks matters. A view of type "music" named "Music Video Clips" skips the
    // music branch because of "video", then matches "music video" and goes to music_videos.
    if (type == "movies" || contains(name, "movie") || contains(name, "film")) {
      library = &ids.movies;
    } else if (type == "tvshows" || contains(name, "show") || contains(name, "serie")) {
      library = &ids.series;
    } else if (type == "music" && !contains(name, "video")) {
      library = &ids.music;
    } else if (type == "musicvideos" || contains(name, "music video")) {
      library = &ids.music_videos;
    } else if (type == "homevideos" || type == "photos" || contains(name, "foto") ||
               contains(name, "photo")) {
      library = &ids.photos;
    }
    // Only the first view found for each library is kept. A view with no string Id still takes the
    // slot, holding an empty string.
    if (library != nullptr && !*library) *library = text_of(view, "Id");
  }
  return ids;
}

// Login calls this without a token, and later requests append the token.
std::string auth_header(const JellyfinConfig& config, const std::optional<std::string>& token) {
  std::string value = fmt::format(
      "MediaBrowser Client=\"{}\", Device=\"{}\", DeviceId=\"{}\", Version=\"1.0.0\"",
      config.client_name, config.device_name, config.device_id);
  if (token) value += fmt::format(", Token=\"{}\"", *token);
  return value;
}

// Token and user id are each kept behind their own shared pointer and mutex, so everything holding
// those pointers sees the same login.
JellyfinClient::JellyfinClient(JellyfinConfig config)
    : config_(std::move(config)),
      http_(std::make_shared<HttpClient>()),
      access_token_(std::make_shared<Locked>()),
      user_id_(std::make_shared<Locked>()) {}

std::optional<std::string> JellyfinClient::access_token() const {
  return read_locked(access_token_->mutex, access_token_->value);
}

std::optional<std::string> JellyfinClient::user_id() const {
  return read_locked(user_id_->mutex, user_id_->value);
}

Status JellyfinClient::authenticate() {
  const std::string url = server_base(config_.server_url) + "/Users/AuthenticateByName";
  const HttpHeaders headers = {{"Content-Type", "application/json"},
                               {"Authorization", auth_header(config_, std::nullopt)}};
  json request = json::object();
  request["Username"] = config_.username;
  // A missing password is sent as an empty string.
  request["Pw"] = config_.password.value_or("");
  // The replace handler turns invalid UTF-8 in the username or password into replacement
  // characters, so dump does not throw.
  const std::string body = request.dump(-1, ' ', false, json::error_handler_t::replace);

  auto response = http_->send("POST", url, headers, &body);
  if (!response) return response.error();
  // Any non-2xx answer fails the login, and nothing is stored.
  if (!success_status(response->status)) {
    // Redirects are not followed (the password must not travel on), so the
    // user has to learn the new address from this text.
    if (response->status >= 300 && response->status <= 399 && !response->redirect_url.empty()) {
      return Error::msg(fmt::format(
          "Jellyfin authentication failed: the server redirected to {} (redirects are not "
          "followed; set server_url to the new address)",
          redirect_target(response->redirect_url)));
    }
    // The server's body is used as the error text unchanged.
    return Error::msg("Jellyfin authentication failed: " + response->body);
  }
  auto value = decode_json(response->body);
  if (!value) return value.error();

  const json& answer = *value;
  // Both a string AccessToken and a string User.Id are required. If either is missing, the call
  // returns before any state changes.
  auto token = answer.is_object() ? answer.find("AccessToken") : answer.end();
  if (!answer.is_object() || token == answer.end() || !token->is_string()) {
    return Error::msg("No AccessToken in response");
  }
  auto user = answer.find("User");
  const json* id = nullptr;
  if (user != answer.end() && user->is_object()) {
    auto found = user->find("Id");
    if (found != user->end() && found->is_string()) id = &*found;
  }
  if (id == nullptr) return Error::msg("No User.Id in response");

  {
    // Each value is written under its own lock, and the token is written first.
    std::unique_lock lock(access_token_->mutex);
    access_token_->value = token->get<std::string>();
  }
  {
    std::unique_lock lock(user_id_->mutex);
    user_id_->value = id->get<std::string>();
  }
  QLOG_INFO(log::kJellyfin, "Authenticated successfully with Jellyfin as {}",
            text::escape_control(config_.username));
  return {};
}

Result<HttpHeaders> JellyfinClient::request_headers() const {
  // The shared lock is held while the headers are built, so a concurrent login cannot swap the
  // token halfway through.
  std::shared_lock lock(access_token_->mutex);
  if (!access_token_->value) return Error::msg("Not authenticated");
  const std::string& token = *access_token_->value;
  HttpHeaders headers;
  headers.emplace_back("Authorization", auth_header(config_, token));
  headers.emplace_back("X-Emby-Token", token);
  for (const auto& [name, value] : headers) {
    // A single refused header value fails the whole request with that error.
    if (auto refused = check_header_value(name, value)) return *refused;
  }
  return headers;
}

// Returns the parsed items along with an optional failure text. A transport error gives no items
// and the error message.
FolderChildren JellyfinClient::fetch_list(const std::string& url, const HttpHeaders& headers) const {
  auto response = http_->send("GET", url, headers, nullptr);
  if (!response) {
    QLOG_WARN(log::kJellyfin, "GET {} failed: {}", shown_url(url), response.error().message());
    return {{}, response.error().message()};
  }
  // A body that parses is used whatever the status; the status is still told.
  const bool ok_status = success_status(response->status);
  // A non-2xx status is logged, but the body is still parsed.
  if (!ok_status) {
    QLOG_WARN(log::kJellyfin, "GET {} answered status {}", shown_url(url), response->status);
  }
  auto value = decode_json(response->body);
  if (!value) {
    std::string failure = text::escape_control(value.error().message(), 512);
    // With a 2xx status the decoding error is logged here. Otherwise the status was already logged
    // above and is appended to the failure text instead.
    if (ok_status) {
      QLOG_WARN(log::kJellyfin, "GET {}: {}", shown_url(url), failure);
    } else {
      failure += fmt::format(" (status {})", response->status);
    }
    return {{}, std::move(failure)};
  }
  // parse_items builds the MediaItem list from the decoded answer.
  return {parse_items(*value), std::nullopt};
}

// The same as fetch_list but without the failure text, so an empty list cannot tell an error from
// an empty answer.
std::vector<MediaItem> JellyfinClient::fetch_items(const std::string& url,
                                                   const HttpHeaders& headers) const {
  return fetch_list(url, headers).items;
}

namespace {

// The lists of the library load, in the order they are requested. An address
// is a format of {0} the server base, {1} the user id and {2} the id of the
// library the list needs (without that library the list is not requested),
// {3} and {4} the video and the music field lists, which several rows ask for.
// `fallback` is asked instead when the first answer holds no item.
struct LibraryFetch {
  // The list in LibraryData that this row fills.
  std::vector<MediaItem> LibraryData::*list;
  // The library id that must be known for the row to run.
  std::optional<std::string> LibraryIds::*needs;  // nullptr: always requested
  const char* address;
  const char* fallback;
  bool sorted;  // put into the system's name order once it has arrived
};

constexpr const char* kVideoFields =
    "fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,UserData,SortName";
constexpr const char* kMusicFields = "fields=Overview,ProductionYear,AlbumArtist,SortName";

// Processed top to bottom by load_libraries, and each row fills its list only once. Only the
// artists row has a fallback address.
const LibraryFetch kLibraryFetches[] = {
    {&LibraryData::resume, nullptr,
     "{0}/UserItems/Resume?userId={1}&limit=16&"
     "fields=Overview,PrimaryImageAspectRatio,SeriesName,ParentBackdropItemId,UserData",
     nullptr, false},
    {&LibraryData::latest_movies, &LibraryIds::movies,
     "{0}/Users/{1}/Items?parentId={2}&includeItemTypes=Movie&sortBy=DateCreated&"
     "sortOrder=Descending&limit=25&"
     "{3}",
     nullptr, false},
    {&LibraryData::movies, &LibraryIds::movies,
     "{0}/Users/{1}/Items?parentId={2}&includeItemTypes=Movie&sortBy=SortName&"
     "sortOrder=Ascending&limit=2000&"
     "{3}",
     nullptr, true},
    {&LibraryData::latest_series, &LibraryIds::series,
     "{0}/Users/{1}/Items?parentId={2}&includeItemTypes=Series&sortBy=DateCreated&"
     "sortOrder=Descending&limit=25&"
     "{3}",
     nullptr, false},
    {&LibraryData::series, &LibraryIds::series,
     "{0}/Users/{1}/Items?parentId={2}&includeItemTypes=Series&sortBy=SortName&"
     "sortOrder=Ascending&limit=1000&"
     "{3}",
     nullptr, true},
    {&LibraryData::latest_music, &LibraryIds::music,
     "{0}/Users/{1}/Items?parentId={2}&includeItemTypes=MusicAlbum&recursive=true&"
     "sortBy=DateCreated&sortOrder=Descending&limit=25&"
     "{4}",
     nullptr, false},
    {&LibraryData::artists, &LibraryIds::music,
     "{0}/Artists?userId={1}&sortBy=SortName&sortOrder=Ascending&limit=2000&"
     "fields=Overview,SortName",
     "{0}/Users/{1}/Items?parentId={2}&includeItemTypes=MusicArtist&sortBy=SortName&"
     "sortOrder=Ascending&limit=2000&fields=Overview,SortName",
     true},
    {&LibraryData::albums, &LibraryIds::music,
     "{0}/Users/{1}/Items?parentId={2}&includeItemTypes=MusicAlbum&recursive=true&"
     "sortBy=SortName&sortOrder=Ascending&limit=2000&"
     "{4}",
     nullptr, true},
    {&LibraryData::music_videos, &LibraryIds::music_videos,
     "{0}/Users/{1}/Items?parentId={2}&includeItemTypes=MusicVideo&sortBy=DateCreated&"
     "sortOrder=Descending&limit=200&fields=Overview,Artist,SortName",
     nullptr, true},
    {&LibraryData::photos, &LibraryIds::photos,
     "{0}/Users/{1}/Items?parentId={2}&sortBy=DateCreated&sortOrder=Descending&limit=500&"
     "fields=Overview,SortName",
     nullptr, true},
    {&LibraryData::live_tv, nullptr, "{0}/LiveTv/Channels?userId={1}&limit=100", nullptr, false},
    {&LibraryData::favorites, nullptr,
     "{0}/Users/{1}/Items?userId={1}&isFavorite=true&recursive=true&limit=200&"
     "fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,SortName",
     nullptr, true},
};

}  // namespace

// Logs in first when there is no token yet, then asks for the user's views. Those decide which
// rows of kLibraryFetches are requested.
Result<LibraryData> JellyfinClient::load_libraries() {
  if (!access_token()) {
    if (auto login = authenticate(); !login) return login.error();
  }
  const std::optional<std::string> uid = user_id();
  if (!uid) return Error::msg("Missing user_id");
  auto headers_result = request_headers();
  if (!headers_result) return headers_result.error();
  const HttpHeaders headers = std::move(headers_result.value());
  const std::string base = server_base(config_.server_url);
  const std::string& user = *uid;

  auto views_response = http_->send("GET", fmt::format("{}/Users/{}/Views", base, user), headers,
                                    nullptr);
  if (!views_response) return views_response.error();
  auto views = decode_json(views_response->body);
  if (!views) return views.error();
  // A library that is absent from the views here causes every row that needs it to be skipped
  // below.
  const LibraryIds ids = classify_views(*views);

  LibraryData data;
  for (const LibraryFetch& step : kLibraryFetches) {
    std::string library_id;
    if (step.needs != nullptr) {
      // No id for this library, so the row is skipped and its list stays empty.
      if (!(ids.*step.needs)) continue;
      library_id = *(ids.*step.needs);
    }
    auto address = [&](const char* format) {
      return fmt::format(fmt::runtime(format), base, user, library_id, kVideoFields, kMusicFields);
    };
    std::vector<MediaItem>& list = data.*step.list;
    list = fetch_items(address(step.address), headers);
    // The fallback is tried only when the first list came back empty, whether from a failure or
    // from an answer with no items.
    if (list.empty() && step.fallback != nullptr) {
      list = fetch_items(address(step.fallback), headers);
    }
    if (step.sorted) sort_items(list);
  }
  return data;
}

// Without valid request headers the result is empty, with no failure text.
FolderChildren JellyfinClient::get_children(const std::string& folder_id) const {
  auto headers = request_headers();
  if (!headers) return {};
  const std::string user = user_id().value_or("");
  const std::string base = server_base(config_.server_url);
  // Tried in this order: direct children, albums by album artist, albums by artist, then tracks by
  // artist. The first query that returns any items is used.
  const std::string queries[] = {
      fmt::format("{}/Users/{}/Items?parentId={}&sortBy=SortName&limit=500&{}", base, user,
                  folder_id, kChildFields),
      fmt::format("{}/Users/{}/Items?albumArtistIds={}&includeItemTypes=MusicAlbum&"
                  "recursive=true&sortBy=SortName&limit=500&{}",
                  base, user, folder_id, kChildFields),
      fmt::format("{}/Users/{}/Items?artistIds={}&includeItemTypes=MusicAlbum&"
                  "recursive=true&sortBy=SortName&limit=500&{}",
                  base, user, folder_id, kChildFields),
      fmt::format("{}/Users/{}/Items?artistIds={}&includeItemTypes=Audio&"
                  "recursive=true&sortBy=SortName&limit=500&{}",
                  base, user, folder_id, kChildFields),
  };
  std::vector<MediaItem> items;
  // Keeps only the first failure, since the later queries go to the same server.
  std::optional<std::string> failure;  // the first one: later queries fail alike
  for (const auto& url : queries) {
    FolderChildren list = fetch_list(url, *headers);
    items = std::move(list.items);
    if (!items.empty()) break;
    if (!failure) failure = std::move(list.failure);
  }
  // If any item is a track, the list is sorted by index number, and tracks without one count as -1
  // and come first. The sort is stable, so indices 3, none, 1 become none, 1, 3. Otherwise the
  // system's name order is used.
  const bool tracks = std::any_of(items.begin(), items.end(),
                                  [](const MediaItem& m) { return m.item_type.is(ItemKind::Audio); });
  if (tracks) {
    std::stable_sort(items.begin(), items.end(), [](const MediaItem& a, const MediaItem& b) {
      return a.index_number.value_or(-1) < b.index_number.value_or(-1);
    });
  } else {
    sort_items(items);
  }
  // Once items were found, an earlier failure is not reported.
  if (!items.empty()) failure.reset();
  return {std::move(items), std::move(failure)};
}

// Token and user id become empty strings when there has been no login.
ResolvedItem JellyfinClient::resolve_playable(const MediaItem& item) const {
  const std::string base = server_base(config_.server_url);
  const std::string token = access_token().value_or("");
  const std::string user = user_id().value_or("");

  const ItemKind type = item.item_type.kind();
  if (type == ItemKind::Photo) {
    return ResolvedPhoto{wide_image_url(item, base), item.name};
  }
  // Asks for the next-up episode first, then the first episode in name order. If neither gives an
  // item, or the headers fail, the series falls through past the folder check to the plain
  // ResolvedPlay at the end.
  if (type == ItemKind::Series) {
    if (auto headers = request_headers()) {
      auto found = fetch_items(
          fmt::format("{}/Shows/NextUp?seriesId={}&userId={}&fields=Genres", base, item.id, user),
          *headers);
      if (found.empty()) {
        found = fetch_items(fmt::format("{}/Users/{}/Items?parentId={}&includeItemTypes=Episode&"
                                        "recursive=true&sortBy=SortName&limit=1&fields=Genres",
                                        base, user, item.id),
                            *headers);
      }
      if (!found.empty()) {
        const MediaItem& episode = found.front();
        // The title is "series: episode", and the episode's genres are used when present,
        // otherwise the series' genres.
        return ResolvedPlay{stream_url(episode, base, token), item.name + ": " + episode.name,
                            MediaKind::Video, std::nullopt,
                            episode.genres ? episode.genres : item.genres};
      }
    }
  }
  // Series is excluded here so that a series that is also a folder is not opened as a folder.
  if (type == ItemKind::PhotoAlbum || type == ItemKind::MusicArtist ||
      type == ItemKind::MusicAlbum || (item.is_folder && type != ItemKind::Series)) {
    return ResolvedFolder{item.id, item.name};
  }
  ResolvedPlay play{stream_url(item, base, token), item.name, MediaKind::Video, std::nullopt,
                    item.genres};
  // Video is the default. Audio becomes music with the album artist, a TV channel becomes a
  // stream, and a music video keeps video but takes the artist.
  if (type == ItemKind::Audio) {
    play.kind = MediaKind::Music;
    play.artist = item.album_artist;
  } else if (type == ItemKind::TvChannel) {
    play.kind = MediaKind::Stream;
  } else if (type == ItemKind::MusicVideo) {
    play.artist = item.album_artist;
  }
  return play;
}

}  // namespace quillet
