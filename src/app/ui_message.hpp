// UiMessage: what a background task of the user interface sends back to the frame.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "jellyfin/client.hpp"

namespace quillet {

struct UiMessage {
  // The library lists, or the text of the load's failure.
  struct LibraryLoaded {
    std::variant<LibraryData, std::string> result;
  };
  struct FolderLoaded {
    std::string id;
    std::string name;
    std::vector<MediaItem> items;
    // The failed request's text when the children could not be fetched.
    std::optional<std::string> error;
  };
  struct ShowPhoto {
    std::string url;
    std::string title;
  };

  std::variant<LibraryLoaded, FolderLoaded, ShowPhoto> value;
};

using UiSender = Sender<UiMessage>;
using UiReceiver = Receiver<UiMessage>;

}  // namespace quillet
