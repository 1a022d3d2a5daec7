// UiMessage: what a background task of the user interface sends back to the frame.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "jellyfin/client.hpp"

namespace quillet {

struct UiMessage {
  // The library lists, or the load's failure (its message is shown).
  struct LibraryLoaded {
    Result<LibraryData> result;
  };
  // The folder's children, or the failed request when none could be fetched.
  struct FolderLoaded {
    std::string id;
    std::string name;
    Result<std::vector<MediaItem>> children;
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
