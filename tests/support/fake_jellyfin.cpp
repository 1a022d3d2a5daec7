// The fake media server: request log, fixtures, sample library, images, clips.
#include "support/fake_jellyfin.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "core/spawn.hpp"

#include "support/image_write.hpp"

namespace quillet::testing {
namespace {

using nlohmann::json;

// The cast to unsigned char keeps bytes above 127, such as UTF-8 continuation bytes, from reaching
// tolower as negative values.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Follows getline semantics: "a,,b" gives three parts with an empty middle, a trailing separator
// adds no empty last part, and "" gives no parts.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

// ---- the sample library ----

struct SampleItem {
  // The JSON that clients receive for this item. The fields below it are used only by the server's
  // own filters and sorting.
  json data;
  std::string parent;
  std::string album_artist_id;
  // Matched by the artistIds filter. An item whose artist appears only in its JSON, such as a
  // music video, is never matched.
  std::vector<std::string> artist_ids;
  // Copies the item's favourite flag from its UserData, for the isFavorite filter.
  bool favorite = false;
  // Also stored as DateCreated in data. As a "YYYY-MM-DDT..." string it sorts by date under plain
  // string comparison.
  std::string created;
};

struct Sample {
  json views = json::array();
  std::vector<SampleItem> items;
  // Each entry gives the one episode returned for that series' seriesId by the next-up route.
  std::map<std::string, std::string> next_up;  // series id -> episode id

  // A linear scan by Id. It returns nullptr for an unknown id, including the view ids that items
  // use as parents.
  const SampleItem* find(const std::string& id) const {
    for (const auto& item : items) {
      if (item.data["Id"] == id) return &item;
    }
    return nullptr;
  }
  // Walks the parent chain for at most 16 steps and stops when a parent is not an item. For
  // example, an episode goes to its season, then its series, then "lib-shows", so it descends from
  // all three.
  bool descends(const SampleItem& item, const std::string& ancestor) const {
    const SampleItem* cur = &item;
    for (int guard = 0; guard < 16 && cur != nullptr; ++guard) {
      if (cur->parent == ancestor) return true;
      cur = find(cur->parent);
    }
    return false;
  }
};

// RunTimeTicks for one minute, so a film of 112 minutes has 112 * kMinute ticks.
constexpr uint64_t kMinute = 600'000'000ULL;

json tags(bool primary) {
  // Items with a primary image get a fixed tag, and all others get an empty tag object.
  return primary ? json{{"Primary", "p0"}} : json::object();
}

const Sample& sample() {
  // The library is built once, in a function-local static, and shared read-only by every server in
  // the process.
  static const Sample s = [] {
    Sample lib;
    int day = 1;
    auto created = [&] {
      char buf[32];
      // Each call advances the day counter. Day 1 gives month (1/28)%12+1 = 1 and day 1%28+1 = 2,
      // so "2024-01-02". Day 28 gives "2024-02-01".
      std::snprintf(buf, sizeof buf, "2024-%02d-%02dT12:00:00Z", (day / 28) % 12 + 1, day % 28 + 1);
      ++day;
      return std::string(buf);
    };
    auto view = [&](const char* id, const char* name, const char* type) {
      lib.views.push_back({{"Id", id}, {"Name", name}, {"CollectionType", type}, {"Type", "CollectionFolder"},
                           {"IsFolder", true}, {"ImageTags", tags(true)}});
    };
    view("lib-movies", "Films", "movies");
    view("lib-shows", "Series", "tvshows");
    view("lib-music", "Muziek", "music");
    view("lib-musicvideos", "Muziekvideo's", "musicvideos");
    view("lib-photos", "Foto's", "photos");
    view("lib-livetv", "Live TV", "livetv");

    // The returned reference points into lib.items. Each caller uses it before the next add, whose
    // push_back may reallocate the vector.
    auto add = [&](json data, std::string parent) -> SampleItem& {
      SampleItem item;
      item.created = created();
      data["DateCreated"] = item.created;
      item.data = std::move(data);
      item.parent = std::move(parent);
      lib.items.push_back(std::move(item));
      return lib.items.back();
    };

    struct Film {
      const char* id; const char* name; const char* sort; int year; double rating; int minutes;
      const char* genres; double played; bool favorite;
    };
    const Film films[] = {
        {"movie-avondtrein", "De Avondtrein", "Avondtrein", 2019, 7.4, 112, "Drama,Thriller", 0, true},
        {"movie-blauwe-maan", "Blauwe Maan", nullptr, 2021, 6.8, 95, "Romantiek", 42.5, false},
        {"movie-zilveren-kust", "Zilveren Kust", nullptr, 2018, 8.1, 131, "Avontuur,Drama", 0, false},
        {"movie-12-uur", "12 Uur Later", nullptr, 2022, 6.2, 88, "Thriller", 0, false},
        {"movie-echappee", "\xC3\x89" "chapp\xC3\xA9" "e Belle", nullptr, 2017, 7.0, 104, "Komedie", 0, true},
        {"movie-noorderlicht", "Noorderlicht", nullptr, 2023, 7.9, 119, "Documentaire", 73.0, false},
        {"movie-laatste-veer", "Het Laatste Veer", "Laatste Veer", 2020, 6.5, 99, "Drama", 0, false},
        {"movie-kapitein-storm", "Kapitein Storm", nullptr, 2016, 5.9, 86, "Familie,Avontuur", 0, false},
        {"movie-korte-film", "Korte Film", nullptr, 2024, 6.0, 3, "Kort", 0, false},
    };
    for (const auto& f : films) {
      json d = {{"Id", f.id}, {"Name", f.name}, {"Type", "Movie"}, {"IsFolder", false},
                {"ProductionYear", f.year}, {"CommunityRating", f.rating},
                {"RunTimeTicks", f.minutes * kMinute},
                {"Overview", std::string("Een film over ") + f.name + "."},
                {"Genres", split(f.genres, ',')}, {"ImageTags", tags(true)},
                {"BackdropImageTags", {"b0"}}};
      // Only some films have a SortName, and the others sort by their Name.
      if (f.sort != nullptr) d["SortName"] = f.sort;
      json user = {{"IsFavorite", f.favorite}, {"Played", false}};
      // A percentage is set only when it is above zero. Those films, together with the first
      // Polderpraat episode, make up the resume list.
      if (f.played > 0) user["PlayedPercentage"] = f.played;
      d["UserData"] = user;
      add(std::move(d), "lib-movies").favorite = f.favorite;
    }

    struct Show { const char* id; const char* name; int seasons; int episodes; const char* genres; bool favorite; };
    const Show shows[] = {
        {"series-polderpraat", "Polderpraat", 2, 3, "Komedie", true},
        {"series-stadslichten", "Stadslichten", 1, 2, "Drama", false},
        {"series-leeg-huis", "Leeg Huis", 0, 0, "Mysterie", false},
    };
    for (const auto& sh : shows) {
      add({{"Id", sh.id}, {"Name", sh.name}, {"Type", "Series"}, {"IsFolder", true},
           {"ProductionYear", 2015}, {"CommunityRating", 7.2}, {"Overview", std::string("De serie ") + sh.name + "."},
           {"Genres", {sh.genres}}, {"ImageTags", tags(true)}, {"BackdropImageTags", {"b0"}},
           {"UserData", {{"IsFavorite", sh.favorite}}}},
          "lib-shows").favorite = sh.favorite;
      // A series with zero seasons adds no children. Season ids take the form "<series>-s1", and
      // episode ids append "e<n>", which matches the next_up entry.
      for (int s = 1; s <= sh.seasons; ++s) {
        std::string season_id = std::string(sh.id) + "-s" + std::to_string(s);
        add({{"Id", season_id}, {"Name", "Seizoen " + std::to_string(s)}, {"Type", "Season"},
             {"IsFolder", true}, {"IndexNumber", s}, {"SeriesId", sh.id}, {"SeriesName", sh.name},
             {"ImageTags", json::object()}, {"ParentBackdropItemId", sh.id}},
            sh.id);
        for (int e = 1; e <= sh.episodes; ++e) {
          std::string ep_id = season_id + "e" + std::to_string(e);
          char name[64];
          std::snprintf(name, sizeof name, "Aflevering %d", e);
          json d = {{"Id", ep_id}, {"Name", name}, {"Type", "Episode"}, {"IsFolder", false},
                    {"IndexNumber", e}, {"ParentIndexNumber", s}, {"SeriesId", sh.id},
                    {"SeriesName", sh.name}, {"SeasonId", season_id},
                    {"RunTimeTicks", (20 + e) * kMinute}, {"Overview", "Een aflevering."},
                    {"ImageTags", json::object()}, {"ParentBackdropItemId", sh.id},
                    {"UserData", {{"Played", false}}}};
          if (s == 1 && e == 1 && std::string(sh.id) == "series-polderpraat") {
            d["UserData"]["PlayedPercentage"] = 25.0;
          }
          add(std::move(d), season_id);
        }
      }
    }
    lib.next_up["series-polderpraat"] = "series-polderpraat-s1e2";

    struct Artist { const char* id; const char* name; };
    const Artist artists[] = {{"artist-nachtegalen", "De Nachtegalen"},
                              {"artist-koperen-kees", "Koperen Kees"},
                              {"artist-anna-vos", "Anna Vos"}};
    // Artists have an empty parent and no view, so only /Artists and the artist filters reach
    // them.
    for (const auto& a : artists) {
      add({{"Id", a.id}, {"Name", a.name}, {"Type", "MusicArtist"}, {"IsFolder", true},
           {"Overview", std::string("Artiest ") + a.name + "."}, {"ImageTags", tags(true)}},
          "");
    }
    struct Album { const char* id; const char* name; const char* artist_id; const char* artist; int year; int tracks; };
    const Album albums[] = {{"album-zomernacht", "Zomernacht", "artist-nachtegalen", "De Nachtegalen", 2019, 4},
                            {"album-winterlied", "Winterlied", "artist-nachtegalen", "De Nachtegalen", 2021, 3},
                            {"album-blik-en-koper", "Blik en Koper", "artist-koperen-kees", "Koperen Kees", 2020, 3}};
    for (const auto& al : albums) {
      add({{"Id", al.id}, {"Name", al.name}, {"Type", "MusicAlbum"}, {"IsFolder", true},
           {"AlbumArtist", al.artist}, {"ProductionYear", al.year}, {"Genres", {"Pop"}},
           {"ImageTags", tags(true)}},
          "lib-music").album_artist_id = al.artist_id;
      // Through the same element that add just returned, this is the album's only artist id.
      lib.items.back().artist_ids = {al.artist_id};
      // Server order is not track order: the client sorts by number.
      for (int t = al.tracks; t >= 1; --t) {
        std::string id = std::string(al.id) + "-t" + std::to_string(t);
        json d = {{"Id", id}, {"Name", "Nummer " + std::to_string(t)}, {"Type", "Audio"},
                  {"IsFolder", false}, {"IndexNumber", t}, {"AlbumArtist", al.artist},
                  {"Album", al.name}, {"AlbumId", al.id}, {"RunTimeTicks", (3 * kMinute) + t * 100'000'000ULL},
                  {"Genres", {"Pop"}}, {"ImageTags", json::object()}};
        auto& track = add(std::move(d), al.id);
        track.album_artist_id = al.artist_id;
        track.artist_ids = {al.artist_id};
        // Anna Vos sings on one track only and has no album of her own.
        if (std::string(al.id) == "album-blik-en-koper" && t == 2) {
          track.artist_ids.push_back("artist-anna-vos");
          track.data["Artists"] = {al.artist, "Anna Vos"};
        }
      }
    }

    const char* videos[][3] = {{"mv-dansvloer", "Dansvloer", "De Nachtegalen"},
                               {"mv-regenboog", "Regenboog", "Koperen Kees"},
                               {"mv-avondrood", "Avondrood", "Anna Vos"}};
    for (const auto& v : videos) {
      add({{"Id", v[0]}, {"Name", v[1]}, {"Type", "MusicVideo"}, {"IsFolder", false},
           {"Artist", v[2]}, {"RunTimeTicks", 4 * kMinute}, {"Genres", {"Pop"}},
           {"ImageTags", tags(true)}},
          "lib-musicvideos");
    }

    add({{"Id", "photoalbum-vakantie"}, {"Name", "Vakantie 2023"}, {"Type", "PhotoAlbum"},
         {"IsFolder", true}, {"ImageTags", json::object()}},
        "lib-photos");
    for (int p = 1; p <= 3; ++p) {
      add({{"Id", "photo-vakantie-" + std::to_string(p)}, {"Name", "Strand " + std::to_string(p)},
           {"Type", "Photo"}, {"IsFolder", false}, {"ImageTags", tags(true)}},
          "photoalbum-vakantie");
    }
    add({{"Id", "photo-zonsondergang"}, {"Name", "Zonsondergang"}, {"Type", "Photo"},
         {"IsFolder", false}, {"ImageTags", tags(true)}},
        "lib-photos");
    add({{"Id", "photo-molen"}, {"Name", "Molen"}, {"Type", "Photo"}, {"IsFolder", false},
         {"ImageTags", tags(true)}},
        "lib-photos");

    const char* channels[][2] = {{"tv-kanaal-een", "Kanaal Een"},
                                 {"tv-kanaal-twee", "Kanaal Twee"},
                                 {"tv-nieuws-24", "Nieuws 24"}};
    for (const auto& c : channels) {
      add({{"Id", c[0]}, {"Name", c[1]}, {"Type", "TvChannel"}, {"IsFolder", false},
           {"ImageTags", tags(true)}},
          "lib-livetv");
    }
    return lib;
  }();
  return s;
}

// The sample library plus this many generated films (every one with a poster),
// spread over the letters, for large-library runs.
const Sample& sample(size_t generated_movies) {
  // Zero generated films means the shared base library. Any other count gets its own copy of the
  // base plus that many films. It is built once under the mutex and kept for the life of the
  // process, so the returned reference stays valid.
  if (generated_movies == 0) return sample();
  static std::mutex mutex;
  static std::map<size_t, std::unique_ptr<Sample>> larger;
  std::lock_guard lock(mutex);
  auto& slot = larger[generated_movies];
  if (slot) return *slot;
  slot = std::make_unique<Sample>(sample());
  static const char* const kWords[] = {"Aurora", "Bries", "Circus", "Duin", "Eiland", "Fjord",
                                       "Gloed", "Haven", "IJs", "Jade", "Kompas", "Lantaarn",
                                       "Meer", "Nevel", "Oever", "Polder", "Quiche", "Rivier",
                                       "Storm", "Toren", "Uil", "Vuur", "Wolk", "Xylofoon",
                                       "Yacht", "Zeewind"};
  for (size_t i = 0; i < generated_movies; ++i) {
    char id[32], name[64], created[32];
    std::snprintf(id, sizeof id, "movie-gen-%04zu", i);
    // i = 30 gives id "movie-gen-0030", name "Eiland 0030", year 1990+30%35 = 2020 and creation
    // date "2023-02-03".
    std::snprintf(name, sizeof name, "%s %04zu", kWords[i % 26], i);
    std::snprintf(created, sizeof created, "2023-%02zu-%02zuT12:00:00Z", i / 28 % 12 + 1, i % 28 + 1);
    SampleItem item;
    item.parent = "lib-movies";
    item.created = created;
    item.data = {{"Id", id}, {"Name", name}, {"Type", "Movie"}, {"IsFolder", false},
                 {"ProductionYear", 1990 + static_cast<int>(i % 35)}, {"CommunityRating", 6.5},
                 {"RunTimeTicks", 90 * kMinute}, {"DateCreated", created},
                 {"Overview", std::string("Een film over ") + name + "."}, {"Genres", {"Drama"}},
                 {"ImageTags", tags(true)}, {"BackdropImageTags", {"b0"}},
                 {"UserData", {{"IsFavorite", false}, {"Played", false}}}};
    slot->items.push_back(std::move(item));
  }
  return *slot;
}

// TotalRecordCount is the count after filtering and limiting, and StartIndex is always 0.
json item_list(const std::vector<const SampleItem*>& items) {
  json list = json::array();
  for (const auto* item : items) list.push_back(item->data);
  return {{"Items", list}, {"TotalRecordCount", list.size()}, {"StartIndex", 0}};
}

// Lowercased, so case does not decide the order. "De Avondtrein" sorts under "avondtrein" through
// its SortName.
std::string sort_key(const SampleItem& item) {
  const json& d = item.data;
  return lower(d.contains("SortName") ? d["SortName"].get<std::string>() : d["Name"].get<std::string>());
}

std::vector<const SampleItem*> query_items(const Sample& lib, const httplib::Request& req) {
  auto param = [&](const char* key) -> std::optional<std::string> {
    if (!req.has_param(key)) return std::nullopt;
    return req.get_param_value(key);
  };
  const bool recursive = param("recursive").value_or("") == "true";
  const auto parent = param("parentId");
  const auto album_artists = param("albumArtistIds");
  const auto artists = param("artistIds");
  const bool favorites = param("isFavorite").value_or("") == "true";
  std::set<std::string> types;
  if (auto t = param("includeItemTypes")) {
    for (auto& part : split(*t, ',')) types.insert(part);
  }
  // At least one of parentId, albumArtistIds, artistIds or isFavorite=true is required, and a type
  // filter alone returns an empty list.
  if (!parent && !album_artists && !artists && !favorites) return {};

  std::vector<const SampleItem*> out;
  for (const auto& item : lib.items) {
    // An empty parentId matches nothing. recursive=true accepts any descendant, and otherwise only
    // direct children match. For example, lib-shows with recursive=true and
    // includeItemTypes=Episode gives 6 + 2 = 8 episodes.
    if (parent && (parent->empty() ||
                   (recursive ? !lib.descends(item, *parent) : item.parent != *parent))) {
      continue;
    }
    if (album_artists && item.album_artist_id != *album_artists) continue;
    if (artists && std::find(item.artist_ids.begin(), item.artist_ids.end(), *artists) ==
                       item.artist_ids.end()) {
      continue;
    }
    if (favorites && !item.favorite) continue;
    if (!types.empty() && !types.count(item.data["Type"].get<std::string>())) continue;
    out.push_back(&item);
  }
  const std::string by = param("sortBy").value_or("");
  // The sorts are stable, so items with equal keys keep library order. Any other sortBy keeps
  // library order as it is.
  if (by == "SortName") {
    std::stable_sort(out.begin(), out.end(),
                     [](auto* a, auto* b) { return sort_key(*a) < sort_key(*b); });
  } else if (by == "DateCreated") {
    std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->created < b->created; });
  }
  // Descending reverses after sorting, so items with equal keys also appear in reverse library
  // order.
  if (param("sortOrder").value_or("") == "Descending") std::reverse(out.begin(), out.end());
  if (auto limit = param("limit")) {
    // A limit that is not a number parses as 0 and empties the list.
    size_t n = static_cast<size_t>(std::strtoul(limit->c_str(), nullptr, 10));
    if (out.size() > n) out.resize(n);
  }
  return out;
}

// ---- media ----

std::string media_dir() {
  // A non-empty environment value overrides the directory. The default is per user id, so
  // different users never share one cache directory.
  if (const char* dir = std::getenv("QUILLET_FAKE_MEDIA_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return "/tmp/quillet-fake-media-" + std::to_string(getuid());
}

std::string make_clip(const std::string& name, const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  const std::string dir = media_dir();
  const std::string path = dir + "/" + name;
  std::error_code ec;
  // A clip that already exists and is non-empty is reused across runs and processes without
  // running ffmpeg.
  if (fs::exists(path, ec) && fs::file_size(path, ec) > 0) return path;
  fs::create_directories(dir, ec);
  // Another process may generate at the same time: write aside, then rename.
  const std::string tmp = dir + "/." + name + "." + std::to_string(getpid()) + ".tmp" +
                          fs::path(name).extension().string();
  // The temporary name ends in the clip's extension, so ffmpeg picks the container format from it.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(tmp);
  auto child = spawn_process(argv, SpawnOptions{.null_output = true});
  if (!child) return {};
  // ffmpeg gets 60 seconds, and a run that takes longer is killed. An empty string tells the
  // caller that no clip exists.
  if (!child.value()->wait_exit(60000)) {
    child.value()->kill();
    return {};
  }
  if (!fs::exists(tmp, ec) || fs::file_size(tmp, ec) == 0) return {};
  // The rename happens within one directory, so another process sees either no clip or a whole
  // one.
  fs::rename(tmp, path, ec);
  return ec ? std::string() : path;
}

// Each file is read once and kept in memory for the life of the process. References into the map
// stay valid as it grows, and a file that cannot be read is cached as an empty string.
const std::string& cached_file(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::string> files;
  std::lock_guard lock(mutex);
  auto it = files.find(path);
  if (it != files.end()) return it->second;
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return files.emplace(path, std::move(data)).first->second;
}

// The write callback for the stb encoders. It appends each piece of output to the std::string
// passed as context, for JPEG as well as PNG.
void png_sink(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
}

// The sources are tried in order: the X-Emby-Token header, then the api_key parameter, then a
// Token="..." field in Authorization. For example, `Client="c", Token="abc"` gives "abc". The
// offset 7 is the length of `Token="`.
std::optional<std::string> token_of(const httplib::Request& req) {
  if (req.has_header("X-Emby-Token")) return req.get_header_value("X-Emby-Token");
  if (req.has_param("api_key")) return req.get_param_value("api_key");
  std::string auth = req.get_header_value("Authorization");
  auto pos = auth.find("Token=\"");
  if (pos != std::string::npos) {
    auto end = auth.find('"', pos + 7);
    if (end != std::string::npos) return auth.substr(pos + 7, end - pos - 7);
  }
  return std::nullopt;
}

// A positive value is capped at 1920, and a missing, zero, negative or non-numeric value gives the
// fallback. For example, "5000" gives 1920 and "abc" gives the fallback.
int int_param(const httplib::Request& req, const char* key, int fallback) {
  if (!req.has_param(key)) return fallback;
  int v = std::atoi(req.get_param_value(key).c_str());
  return v > 0 ? std::min(v, 1920) : fallback;
}

}  // namespace

std::string generate_image(const std::string& seed, int width, int height, bool jpeg) {
  width = std::clamp(width, 1, 4096);
  height = std::clamp(height, 1, 4096);
  // The colour comes from the seed's hash, so one id always gets the same image. Each channel
  // falls in 40..167.
  const size_t h = std::hash<std::string>{}(seed);
  const int r = 40 + static_cast<int>(h & 0x7F);
  const int g = 40 + static_cast<int>((h >> 8) & 0x7F);
  const int b = 40 + static_cast<int>((h >> 16) & 0x7F);
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Diagonal bands 24 pixels wide add 20 to every channel, and the shade grows from 60 at the
      // top toward 200 at the bottom. For example, r = 100 at y = 0 on a band gives 100*60/128 +
      // 20 = 66.
      const bool stripe = ((x + y) / 24) % 2 == 0;
      const int shade = 60 + 140 * y / height;
      unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<unsigned char>(std::min(255, r * shade / 128 + (stripe ? 20 : 0)));
      p[1] = static_cast<unsigned char>(std::min(255, g * shade / 128 + (stripe ? 20 : 0)));
      p[2] = static_cast<unsigned char>(std::min(255, b * shade / 128 + (stripe ? 20 : 0)));
    }
  }
  std::string out;
  if (jpeg) {
    stbi_write_jpg_to_func(&png_sink, &out, width, height, 3, pixels.data(), 85);
  } else {
    stbi_write_png_to_func(&png_sink, &out, width, height, 3, pixels.data(), width * 3);
  }
  return out;
}

// Header names are compared case-insensitively, and the first match wins.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return std::nullopt;
}

std::string FakeJellyfin::video_clip_path() {
  // The mutex makes threads in this process share one generation. Other processes are kept apart
  // by make_clip's write-aside and rename.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return make_clip("clip-3s.mp4",
                   {"-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=25", "-f", "lavfi",
                    "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-preset",
                    "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags",
                    "+faststart"});
}

std::string FakeJellyfin::audio_clip_path() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return make_clip("clip-3s.m4a", {"-f", "lavfi", "-i", "sine=frequency=523:duration=3", "-c:a",
                                   "aac", "-movflags", "+faststart"});
}

// With a certificate, an invalid certificate or key returns early with no server and no thread.
// The destructor copes with this because it checks both server_ and joinable.
FakeJellyfin::FakeJellyfin(FakeJellyfinOptions options) : options_(std::move(options)) {
  if (!options_.cert_file.empty()) {
    auto ssl = std::make_unique<httplib::SSLServer>(options_.cert_file.c_str(),
                                                    options_.key_file.c_str());
    if (!ssl->is_valid()) return;
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Plain SO_REUSEADDR: the library's default SO_REUSEPORT would let two servers share a port.
  int listen_fd = -1;
  // The callback runs while binding, inside this constructor, and records the listening socket for
  // the later listen call.
  server_->set_socket_options([&listen_fd](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd = sock;
  });
  // 64 worker threads let many parallel client requests be answered at once instead of queueing.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->set_keep_alive_timeout(1);
  server_->set_keep_alive_max_count(1000);
  server_->set_tcp_nodelay(true);
  server_->set_read_timeout(5);
  server_->set_payload_max_length(16 * 1024 * 1024);
  // Routes (not the pre-routing hook), so that request bodies are read first.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  // A fixed port must bind exactly. Otherwise, any free port is taken and reported through port_.
  if (options_.port > 0) {
    if (!server_->bind_to_port(options_.host.c_str(), options_.port)) return;
    port_ = options_.port;
  } else {
    port_ = server_->bind_to_any_port(options_.host.c_str());
    if (port_ <= 0) return;
  }
  // The library listens with a backlog of 5: a burst of parallel connects
  // would lose SYNs and stall a second. Listening again widens it.
  if (listen_fd >= 0) ::listen(listen_fd, 256);
  // Replacing the callback drops the reference to listen_fd, which dies when the constructor
  // returns, so no later socket setup writes through it.
  server_->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop runs would be lost and the join would hang.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Clearing the delays and setting stopping_ wakes any handler sleeping in a delay. This way stop()
// and the join do not wait out those delays.
FakeJellyfin::~FakeJellyfin() {
  {
    std::lock_guard lock(mutex_);
    delays_.clear();
    stopping_ = true;
  }
  cv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeJellyfin::url() const {
  return std::string(options_.cert_file.empty() ? "http" : "https") + "://" + options_.host + ":" +
         std::to_string(port_);
}

// The username is fixed. The password is passed through from the options as given, so it may be
// absent.
JellyfinConfig FakeJellyfin::client_config() const {
  JellyfinConfig config;
  config.server_url = url();
  config.username = "kijker";
  config.password = options_.password;
  return config;
}

void FakeJellyfin::set_response(const std::string& target, int status, std::string body,
                                std::string content_type) {
  set_response(target, FakeResponse{status, std::move(body), std::move(content_type)});
}

// A later fixture for the same target replaces the earlier one.
void FakeJellyfin::set_response(const std::string& target, FakeResponse response) {
  std::lock_guard lock(mutex_);
  fixtures_[target] = std::move(response);
}

// Delays add up per prefix. A request matching several prefixes waits for the longest one, not
// their sum.
void FakeJellyfin::set_delay(const std::string& path_prefix, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delays_.emplace_back(path_prefix, delay);
}

void FakeJellyfin::clear_fixtures() {
  std::lock_guard lock(mutex_);
  fixtures_.clear();
  delays_.clear();
}

std::vector<RecordedRequest> FakeJellyfin::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeJellyfin::request_lines() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : requests_) out.push_back(r.method + " " + r.target);
  return out;
}

// Leaves out image and stream requests, so the list holds only API calls, with their query
// strings.
std::vector<std::string> FakeJellyfin::api_targets() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : requests_) {
    if (r.path.find("/Images/") != std::string::npos || r.path.ends_with("/stream")) continue;
    out.push_back(r.target);
  }
  return out;
}

void FakeJellyfin::clear_requests() {
  std::lock_guard lock(mutex_);
  // The stream keys are cleared along with the requests, so both start empty together.
  requests_.clear();
  stream_keys_.clear();
}

// Counts requests recorded since the last clear. handle notifies the condition variable after
// recording each one.
bool FakeJellyfin::wait_requests(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::vector<std::string> FakeJellyfin::stream_api_keys() {
  std::lock_guard lock(mutex_);
  return stream_keys_;
}

void FakeJellyfin::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  rec.path = req.path;
  rec.body = req.body;
  for (const auto& [k, v] : req.headers) {
    // These entries describe the connection, not the client's request, so they are left out of the
    // record.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    rec.headers.emplace_back(k, v);
  }
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mutex_);
    // Every request is recorded before it is answered, including those later answered with 401 or
    // 404.
    requests_.push_back(rec);
    for (const auto& [prefix, d] : delays_) {
      if (req.path.starts_with(prefix)) delay = std::max(delay, d);
    }
  }
  cv_.notify_all();
  if (delay.count() > 0) {
    std::unique_lock lock(mutex_);
    // The delay ends early once stopping_ is set by the destructor.
    cv_.wait_for(lock, delay, [&] { return stopping_; });
  }
  // The fixture is looked up after the delay, so a fixture set while a request waits still answers
  // it.
  if (answer_fixture(rec, res)) return;
  if (options_.sample_library) {
    answer_sample(req, rec, res);
  } else {
    res.status = 404;
  }
}

bool FakeJellyfin::answer_fixture(const RecordedRequest& rec, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  // An exact target, with its query string, takes precedence over a fixture for the bare path.
  auto it = fixtures_.find(rec.target);
  if (it == fixtures_.end()) it = fixtures_.find(rec.path);
  if (it == fixtures_.end()) return false;
  res.status = it->second.status;
  for (const auto& [k, v] : it->second.headers) res.set_header(k.c_str(), v);
  res.set_content(it->second.body, it->second.content_type.c_str());
  return true;
}

void FakeJellyfin::answer_sample(const httplib::Request& req, const RecordedRequest& rec,
                                 httplib::Response& res) {
  const Sample& lib = sample(options_.generated_movies);
  const std::string& path = req.path;
  auto send_json = [&](const json& value) { res.set_content(value.dump(), "application/json"); };

  // The checks run in order: authentication, then images, which need no token, then streams, which
  // accept only the api_key parameter. Every other route needs a valid token.
  if (path == "/Users/AuthenticateByName" && req.method == "POST") {
    json body = json::parse(req.body, nullptr, false);
    const bool named = body.is_object() && body.contains("Username") && body["Username"].is_string() &&
                       !body["Username"].get<std::string>().empty();
    // With no configured password, any password passes. Otherwise, Pw must equal it exactly, as a
    // JSON string.
    const bool password_ok =
        !options_.password ||
        (body.is_object() && body.value("Pw", json()) == json(*options_.password));
    if (!named || !password_ok || !req.has_header("Authorization")) {
      res.status = 401;
      res.set_content("Error processing request.", "text/plain");
      return;
    }
    send_json({{"AccessToken", kToken},
               {"ServerId", "fake0000server"},
               {"User", {{"Id", kUserId}, {"Name", body["Username"]}}}});
    return;
  }

  // Images: no credentials needed.
  if (path.starts_with("/Items/") && path.find("/Images/") != std::string::npos) {
    // The offset 7 is the length of "/Items/". For example, "/Items/abc/Images/Primary" gives the
    // id "abc".
    const std::string id = path.substr(7, path.find('/', 7) - 7);
    const bool backdrop = path.find("/Images/Backdrop") != std::string::npos;
    const SampleItem* item = lib.find(id);
    const bool photo = item != nullptr && item->data["Type"] == "Photo";
    int width = int_param(req, "fillWidth", int_param(req, "maxWidth", backdrop ? 1280 : 320));
    // The defaults are 320 × 480 for posters, 1280 × 720 for backdrops and 320 × 213 for photos. A
    // given fillHeight wins over the default.
    int height = int_param(req, "fillHeight", backdrop ? width * 9 / 16 : (photo ? width * 2 / 3 : width * 3 / 2));
    const bool jpeg = backdrop || photo;
    res.set_content(generate_image(id, width, height, jpeg), jpeg ? "image/jpeg" : "image/png");
    return;
  }

  const std::optional<std::string> token = token_of(req);
  if (path.ends_with("/stream") && (path.starts_with("/Videos/") || path.starts_with("/Audio/"))) {
    {
      std::lock_guard lock(mutex_);
      // The key is recorded, empty when absent, even for a stream request that is refused.
      stream_keys_.push_back(req.has_param("api_key") ? req.get_param_value("api_key") : "");
    }
    if (!req.has_param("api_key") || req.get_param_value("api_key") != kToken) {
      res.status = 401;
      return;
    }
    // An empty clip path means ffmpeg could not produce the clip, which is answered with 500.
    const std::string clip = path.starts_with("/Audio/") ? audio_clip_path() : video_clip_path();
    if (clip.empty()) {
      res.status = 500;
      return;
    }
    res.set_content(cached_file(clip), path.starts_with("/Audio/") ? "audio/mp4" : "video/mp4");
    return;
  }

  // A missing token compares unequal to kToken, so it gets 401 too.
  if (token != kToken) {
    res.status = 401;
    return;
  }
  const std::string user_prefix = std::string("/Users/") + kUserId;
  if (path == user_prefix + "/Views") {
    send_json({{"Items", lib.views}, {"TotalRecordCount", lib.views.size()}});
  } else if (path == user_prefix + "/Items") {
    send_json(item_list(query_items(lib, req)));
  } else if (path == "/UserItems/Resume") {
    std::vector<const SampleItem*> out;
    for (const auto& item : lib.items) {
      if (item.data.contains("UserData") && item.data["UserData"].contains("PlayedPercentage")) {
        out.push_back(&item);
      }
    }
    send_json(item_list(out));
  } else if (path == "/Artists") {
    std::vector<const SampleItem*> out;
    for (const auto& item : lib.items) {
      if (item.data["Type"] == "MusicArtist") out.push_back(&item);
    }
    send_json(item_list(out));
  } else if (path == "/LiveTv/Channels") {
    std::vector<const SampleItem*> out;
    for (const auto& item : lib.items) {
      if (item.data["Type"] == "TvChannel") out.push_back(&item);
    }
    send_json(item_list(out));
  } else if (path == "/Shows/NextUp") {
    std::vector<const SampleItem*> out;
    // A missing seriesId reads as an empty string, which matches no entry and gives an empty list.
    auto it = lib.next_up.find(req.get_param_value("seriesId"));
    if (it != lib.next_up.end()) out.push_back(lib.find(it->second));
    send_json(item_list(out));
  } else {
    (void)rec;
    res.status = 404;
  }
}

}  // namespace quillet::testing
