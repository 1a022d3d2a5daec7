// Reading item lists into MediaItem, and the index letter and order of items.
#include "jellyfin/media_item.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <numeric>

#include "core/json_access.hpp"
#include "core/text.hpp"

namespace quillet {
namespace {

using nlohmann::json;

using json_access::member;

std::optional<std::string> text_member(const json& object, const char* key) {
  return json_access::as_string(member(object, key));
}

// Only integers from 0 to 2^64 - 1; fractions and exponents are floats here.
std::optional<uint64_t> unsigned_member(const json& object, const char* key) {
  // A missing key gives no value. A negative integer such as -5 and any float such as 3.0 also
  // give none.
  const json* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  // nlohmann stores parsed non-negative integers as unsigned, so most values take this branch.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) {
    int64_t i = v->get<int64_t>();
    if (i >= 0) return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<int32_t> int32_member(const json& object, const char* key) {
  auto v = unsigned_member(object, key);
  if (!v) return std::nullopt;
  // For example, a ProductionYear of 2024 gives 2024.
  return static_cast<int32_t>(static_cast<uint32_t>(*v));
}

std::optional<float> float_member(const json& object, const char* key) {
  const json* v = member(object, key);
  // Any JSON number passes, integers included, and is narrowed from double to float.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return static_cast<float>(v->get<double>());
}

// The first key with a text value wins. If "AlbumArtist" is missing and "Artist" is "X", the
// result is "X".
std::optional<std::string> first_text(const json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto v = text_member(object, key)) return v;
  }
  return std::nullopt;
}

// String elements of "Genres" are joined with ", " and others are skipped, so ["Drama", 1, "War"]
// gives "Drama, War". An empty array, or one with no strings, falls back to the "Genre" text.
std::optional<std::string> genres_of(const json& entry) {
  if (const json* list = member(entry, "Genres"); list != nullptr && list->is_array()) {
    std::string joined;
    bool any = false;
    for (const auto& element : *list) {
      if (!element.is_string()) continue;
      if (any) joined += ", ";
      joined += element.get_ref<const std::string&>();
      any = true;
    }
    if (any) return joined;
  }
  return text_member(entry, "Genre");
}

// sort_name wins whenever it is present, even if it is empty.
const std::string& key_of(const MediaItem& item) {
  return item.sort_name ? *item.sort_name : item.name;
}

// Rank of the index letter: "#" first, then "A" to "Z".
int letter_rank(const MediaItem& item) {
  char letter = index_letter(item);
  // '#' ranks 0 and the letters 'A' to 'Z' rank 66 to 91, so '#' comes before every letter.
  return letter == '#' ? 0 : static_cast<unsigned char>(letter) + 1;
}

// The name key: leading non-alphanumerics removed, then lower-cased.
std::string name_key(const MediaItem& item) {
  // ASCII bytes are skipped until the first letter or digit. At the first non-ASCII byte, the rest
  // is decoded and skipping goes on by the Unicode rule. Only leading characters are removed:
  // "...Alien" gives "alien", while "The 'X'" keeps its inner quotes.
  const std::string& key = key_of(item);
  size_t pos = 0;
  // Fast path for plain ASCII starts.
  while (pos < key.size()) {
    auto c = static_cast<unsigned char>(key[pos]);
    if (c < 0x80) {
      if (std::isalnum(c)) break;
      ++pos;
      continue;
    }
    std::u32string rest = text::decode_utf8(std::string_view(key).substr(pos));
    size_t i = 0;
    while (i < rest.size() && !text::is_alphanumeric(rest[i])) ++i;
    return text::to_lower(text::encode_utf8(std::u32string_view(rest).substr(i)));
  }
  return text::to_lower(std::string_view(key).substr(pos));
}

}  // namespace

ItemKind item_kind_of(std::string_view word) {
  struct Entry {
    std::string_view word;
    ItemKind kind;
  };
  static constexpr Entry kKinds[] = {
      {"Audio", ItemKind::Audio},           {"MusicAlbum", ItemKind::MusicAlbum},
      {"MusicArtist", ItemKind::MusicArtist}, {"MusicVideo", ItemKind::MusicVideo},
      {"Photo", ItemKind::Photo},           {"PhotoAlbum", ItemKind::PhotoAlbum},
      {"Series", ItemKind::Series},         {"Episode", ItemKind::Episode},
      {"TvChannel", ItemKind::TvChannel},   {"Video", ItemKind::Video},
  };
  // This is an exact, case-sensitive linear search over the ten entries; "audio", for example,
  // gives Other.
  for (const Entry& e : kKinds) {
    if (e.word == word) return e.kind;
  }
  return ItemKind::Other;
}

const char* media_kind_text(MediaKind kind) {
  // There is no default branch. Video, and any value outside the enum, end up as "video".
  switch (kind) {
    case MediaKind::Music: return "music";
    case MediaKind::Stream: return "stream";
    case MediaKind::Video: break;
  }
  return "video";
}

MediaItem parse_item(const json& entry) {
  MediaItem item;
  // A non-object keeps every default: name "Onbekend", type "Video", and no id.
  if (!entry.is_object()) return item;
  if (auto v = text_member(entry, "Id")) item.id = std::move(*v);
  if (auto v = text_member(entry, "Name")) item.name = std::move(*v);
  item.sort_name = text_member(entry, "SortName");
  if (auto v = text_member(entry, "Type")) item.item_type = ItemType(std::move(*v));
  item.series_name = text_member(entry, "SeriesName");
  item.album_artist = first_text(entry, {"AlbumArtist", "Artist"});
  item.genres = genres_of(entry);
  item.index_number = int32_member(entry, "IndexNumber");
  item.production_year = int32_member(entry, "ProductionYear");
  item.overview = text_member(entry, "Overview");
  item.community_rating = float_member(entry, "CommunityRating");
  item.run_time_ticks = unsigned_member(entry, "RunTimeTicks");
  if (const json* user_data = member(entry, "UserData")) {
    item.played_percentage = float_member(*user_data, "PlayedPercentage");
  }
  if (const json* folder = member(entry, "IsFolder"); folder != nullptr && folder->is_boolean()) {
    item.is_folder = folder->get<bool>();
  }
  if (const json* tags = member(entry, "ImageTags")) {
    const json* primary = member(*tags, "Primary");
    // A Primary tag counts only when it is a string.
    item.has_primary_image = primary != nullptr && primary->is_string();
  }
  if (const json* backdrops = member(entry, "BackdropImageTags")) {
    item.has_backdrop = backdrops->is_array() && !backdrops->empty();
  }
  // The fallback order matters: an episode without ParentPrimaryImageItemId or AlbumId borrows the
  // series' image.
  item.parent_primary_image_item_id =
      first_text(entry, {"ParentPrimaryImageItemId", "AlbumId", "SeriesId"});
  item.parent_backdrop_item_id = first_text(entry, {"ParentBackdropItemId", "SeriesId"});
  return item;
}

// A missing or non-array "Items" gives an empty list.
std::vector<MediaItem> parse_items(const json& value) {
  std::vector<MediaItem> items;
  const json* list = member(value, "Items");
  if (list == nullptr || !list->is_array()) return items;
  items.reserve(list->size());
  for (const auto& entry : *list) {
    MediaItem item = parse_item(entry);
    // Entries whose id stayed empty are dropped, so every returned item has an id.
    if (!item.id.empty()) items.push_back(std::move(item));
  }
  return items;
}

// Scans for the first ASCII letter or digit and skips all other bytes, non-ASCII included. "'71"
// gives '#', "...and" gives 'A', and a key with no letter or digit gives '#'.
char index_letter(const MediaItem& item) {
  for (char ch : key_of(item)) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= '0' && c <= '9') return '#';
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c);
  }
  return '#';
}

int compare_names(const MediaItem& a, const MediaItem& b) {
  // std::string compare works byte by byte, so the name keys order by their UTF-8 bytes; the
  // result is reduced to -1, 0 or 1.
  int c = name_key(a).compare(name_key(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_items(const MediaItem& a, const MediaItem& b) {
  int ra = letter_rank(a);
  int rb = letter_rank(b);
  // The rank decides first: "10 Things" ('#') sorts before "Alien" ('A') whatever the names.
  if (ra != rb) return ra < rb ? -1 : 1;
  return compare_names(a, b);
}

void sort_items(std::vector<MediaItem>& items) {
  // The keys are computed once per item; comparing them equals compare_items.
  struct Key {
    int rank;
    std::string name;
  };
  std::vector<Key> keys;
  keys.reserve(items.size());
  for (const auto& item : items) keys.push_back({letter_rank(item), name_key(item)});
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // A stable sort of indices keeps items with equal keys in their input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    if (keys[x].rank != keys[y].rank) return keys[x].rank < keys[y].rank;
    return keys[x].name < keys[y].name;
  });
  std::vector<MediaItem> sorted;
  sorted.reserve(items.size());
  // Each item is moved exactly once, following the sorted index order.
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace quillet
