// MediaItem, the item lists of the media server and the system's order of items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quillet {

// The media server's type words that the system tells apart; every other word
// (such as "Movie" or "Folder") is Other.
enum class ItemKind : uint8_t {
  Other,
  Audio,
  MusicAlbum,
  MusicArtist,
  MusicVideo,
  Photo,
  PhotoAlbum,
  Series,
  Episode,
  TvChannel,
  Video,
};

// The exact (case-sensitive) type word's kind.
ItemKind item_kind_of(std::string_view type_word);

// An item's type: the server's word as sent (the hero's badge shows it) and
// its kind, read once when the item is built so code compares kinds, not texts.
class ItemType {
 public:
  ItemType() = default;  // an entry without "Type" counts as "Video"
  explicit ItemType(std::string word) : word_(std::move(word)), kind_(item_kind_of(word_)) {}

  const std::string& text() const { return word_; }
  ItemKind kind() const { return kind_; }
  bool is(ItemKind kind) const { return kind_ == kind; }

  bool operator==(const ItemType&) const = default;

 private:
  std::string word_ = "Video";
  ItemKind kind_ = ItemKind::Video;
};

// What a resolved item plays as; the player takes it as its word.
enum class MediaKind : uint8_t { Video, Music, Stream };
// "video", "music" or "stream".
const char* media_kind_text(MediaKind kind);

struct MediaItem {
  std::string id;
  std::string name = "Onbekend";
  std::optional<std::string> sort_name;
  ItemType item_type;
  std::optional<std::string> series_name;
  std::optional<std::string> album_artist;
  std::optional<std::string> genres;
  std::optional<int32_t> index_number;
  std::optional<int32_t> production_year;
  std::optional<std::string> overview;
  std::optional<float> community_rating;
  std::optional<uint64_t> run_time_ticks;
  std::optional<float> played_percentage;
  bool is_folder = false;
  bool has_primary_image = false;
  bool has_backdrop = false;
  std::optional<std::string> parent_primary_image_item_id;
  std::optional<std::string> parent_backdrop_item_id;

  bool operator==(const MediaItem&) const = default;
};

// One entry of an item list; a non-object gives only defaults.
MediaItem parse_item(const nlohmann::json& entry);
// The "Items" array of an item-list response, entries without id dropped.
std::vector<MediaItem> parse_items(const nlohmann::json& value);

// "#" or an upper-case ASCII letter.
char index_letter(const MediaItem& item);
// Negative, zero or positive.
int compare_items(const MediaItem& a, const MediaItem& b);
int compare_names(const MediaItem& a, const MediaItem& b);
// Stable sort by compare_items.
void sort_items(std::vector<MediaItem>& items);

}  // namespace quillet
