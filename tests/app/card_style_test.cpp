// Each card shape asks for its own image address.
#include <gtest/gtest.h>

#include "app/card_style.hpp"

namespace quillet {
namespace {

// Every style builds the address from the episode's parent_primary_image_item_id ("series"), never
// from its own id "ep", and the base's trailing slash is not doubled. Poster, square and thumb ask
// for a fill width and height at quality 85, while wide asks only for a width at quality 90.
TEST(CardImageUrl, EachStyleItsAddress) {
  MediaItem ep;
  ep.id = "ep";
  ep.item_type = ItemType("Episode");
  ep.parent_primary_image_item_id = "series";
  const struct {
    ImageStyle style;
    const char* url;
  } cases[] = {
      {ImageStyle::Poster, "http://h:8096/Items/series/Images/Primary?fillWidth=320&fillHeight=480&quality=85"},
      {ImageStyle::Square, "http://h:8096/Items/series/Images/Primary?fillWidth=300&fillHeight=300&quality=85"},
      {ImageStyle::Thumb, "http://h:8096/Items/series/Images/Primary?fillWidth=480&fillHeight=270&quality=85"},
      {ImageStyle::Wide, "http://h:8096/Items/series/Images/Primary?fillWidth=1280&quality=90"},
      // A value outside the enum takes the poster.
      {static_cast<ImageStyle>(9), "http://h:8096/Items/series/Images/Primary?fillWidth=320&fillHeight=480&quality=85"},
  };
  for (const auto& c : cases) {
    // The style is streamed as an int so that a failing case names itself, including the
    // out-of-range 9.
    EXPECT_EQ(card_image_url(ep, c.style, "http://h:8096/"), c.url) << static_cast<int>(c.style);
  }
}

}  // namespace
}  // namespace quillet
