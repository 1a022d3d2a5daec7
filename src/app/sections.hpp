// The sidebar's sections: one row each, in the order of the entries from top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "app/card_style.hpp"
#include "jellyfin/client.hpp"

namespace quillet {

// Its value is the entry's place in the sidebar.
enum class SidebarSection : uint8_t {
  Dashboard = 0,
  LiveTv = 1,
  Movies = 2,
  Series = 3,
  Music = 4,
  Photos = 5,
  MusicVideos = 6,
  YouTube = 7,
  Favorites = 8,
};

// Everything the user interface knows of a section. A section with a page of
// its own (the dashboard, the YouTube page) has no library list; the music
// section's albums mode is the one rule a row does not hold (see current_list).
struct SectionInfo {
  SidebarSection section;
  const char* label;  // the sidebar entry: an emoji, two spaces and a word
  const char* title;  // of the section's own list
  const std::vector<MediaItem> LibraryData::*list;  // nullptr: no list
  ImageStyle style;         // cards of the section's own list
  ImageStyle folder_style;  // cards of a folder opened in the section
  bool letter_bar;          // beside the section's own list
};

inline constexpr SectionInfo kSections[] = {
    {SidebarSection::Dashboard, "🏠  Dashboard", "Dashboard", nullptr, ImageStyle::Poster,
     ImageStyle::Poster, false},
    {SidebarSection::LiveTv, "📡  Live TV", "Live TV Zenders", &LibraryData::live_tv,
     ImageStyle::Thumb, ImageStyle::Poster, false},
    {SidebarSection::Movies, "🍿  Films", "Alle Films", &LibraryData::movies, ImageStyle::Poster,
     ImageStyle::Poster, true},
    {SidebarSection::Series, "📺  Series", "Alle Series", &LibraryData::series, ImageStyle::Poster,
     ImageStyle::Poster, true},
    {SidebarSection::Music, "🎵  Muziek", "Artiesten (A-Z)", &LibraryData::artists,
     ImageStyle::Square, ImageStyle::Square, true},
    {SidebarSection::Photos, "📷  Foto's", "Foto Albums & Video's", &LibraryData::photos,
     ImageStyle::Wide, ImageStyle::Wide, true},
    {SidebarSection::MusicVideos, "🎬  Muziek Video's", "Muziek Video's",
     &LibraryData::music_videos, ImageStyle::Thumb, ImageStyle::Thumb, true},
    {SidebarSection::YouTube, "▶️  YouTube", "YouTube", nullptr, ImageStyle::Thumb,
     ImageStyle::Poster, false},
    {SidebarSection::Favorites, "⭐  Favorieten", "Favorieten", &LibraryData::favorites,
     ImageStyle::Poster, ImageStyle::Poster, true},
};
inline constexpr size_t kSectionCount = std::size(kSections);

constexpr bool sections_in_order() {
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (static_cast<size_t>(kSections[i].section) != i) return false;
  }
  return true;
}
static_assert(sections_in_order(), "a section's value is its row");

// The row of an index; an index past the last row reads as the last.
constexpr const SectionInfo& section_info(size_t index) {
  return kSections[index < kSectionCount ? index : kSectionCount - 1];
}
constexpr const SectionInfo& section_info(SidebarSection section) {
  return section_info(static_cast<size_t>(section));
}

}  // namespace quillet
