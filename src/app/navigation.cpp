// Navigation: the six commands per screen area, the key table, the letter jump,
// going back and activation, and the lists behind each view.
#include "app/media_app.hpp"

#include <algorithm>

#include "app/layout.hpp"
#include "core/text.hpp"

namespace quillet {

namespace {

// A static empty list, so a section without a library list still gets a span that outlives the
// call.
const std::vector<MediaItem> kNoItems;

bool has_key(const KeyboardInput& keys, Key key) {
  return std::find(keys.pressed.begin(), keys.pressed.end(), key) != keys.pressed.end();
}

}  // namespace

// ---- view lists -------------------------------------------------------------

std::vector<ViewList> MediaApp::dashboard_rows() const {
  std::vector<ViewList> rows;
  auto add = [&](const char* title, ImageStyle style, const std::vector<MediaItem>& items) {
    // Empty lists get no row, so dash_row counts only the rows that are shown.
    if (!items.empty()) rows.push_back(ViewList{title, style, items});
  };
  add("Verder kijken", ImageStyle::Thumb, library.resume);
  add("Nieuwste films", ImageStyle::Poster, library.latest_movies);
  add("Nieuwe tv shows", ImageStyle::Poster, library.latest_series);
  add("Nieuwe muziek", ImageStyle::Square, library.latest_music);
  return rows;
}

ViewList MediaApp::current_list() const {
  SidebarSection s = current_section();
  // An open folder replaces the section's own list, and its cards use the section's folder style.
  if (!folder_stack.empty()) return ViewList{"Map Inhoud", section_info(s).folder_style, folder_items};
  const SectionInfo& info = section_info(s);
  if (s == SidebarSection::Music && music_mode == MusicMode::Albums)
    return {"Albums", info.style, library.albums};
  // The member pointer picks the section's list from the library; the dashboard and the YouTube
  // page have none and get the empty list.
  return {info.title, info.style, info.list ? library.*info.list : kNoItems};
}

ImageStyle MediaApp::card_style() const { return current_list().style; }

layout::GridLayout MediaApp::grid_layout() const {
  ViewList list = current_list();
  // Drawing and navigation both use this grid, so the arrow keys move by the columns that are
  // drawn.
  return layout::grid_layout(layout::browse_content_width(window_width_), list.style,
                             letter_bar_enabled(), list.items.size());
}

bool MediaApp::is_track_list() const {
  // A folder is a track list when any of its items is audio; a section's own list never is.
  if (folder_stack.empty()) return false;
  return std::any_of(folder_items.begin(), folder_items.end(),
                     [](const MediaItem& i) { return i.item_type.is(ItemKind::Audio); });
}

bool MediaApp::letter_bar_enabled() const {
  return folder_stack.empty() && section_info(section).letter_bar;
}

const MediaItem* MediaApp::selected_item() const {
  if (is_track_list()) return track_at_row(selected);
  // The dashboard rows apply only at the dashboard's root; a folder opened from it uses
  // current_list.
  if (!folder_stack.empty() || current_section() != SidebarSection::Dashboard) {
    ViewList list = current_list();
    return selected < list.items.size() ? &list.items[selected] : nullptr;
  }
  // The rows' spans refer to the library's vectors, so the returned pointer does not depend on the
  // local `rows`.
  auto rows = dashboard_rows();
  if (dash_row < rows.size() && dash_col < rows[dash_row].items.size())
    return &rows[dash_row].items[dash_col];
  return nullptr;
}

// ---- commands ---------------------------------------------------------------

void MediaApp::handle_nav(NavCommand command) {
  // While a photo is shown, only Select and Back act, and both close it; other commands are
  // dropped.
  if (photo) {
    if (command == NavCommand::Select || command == NavCommand::Back) photo.reset();
    return;
  }
  // The player screen's keys act on playback, not on the hidden selection:
  // Back stops (as its Stop button says) and Select pauses as Space does.
  if (player_screen_shown()) {
    if (command == NavCommand::Back) {
      stop_playback();
      return;
    }
    if (command == NavCommand::Select) {
      toggle_pause();
      return;
    }
  }
  // The sidebar and letter bar take the command as it is; in the content, the kind of view
  // decides.
  switch (focus) {
    case FocusArea::Sidebar:
      nav_sidebar(command);
      return;
    case FocusArea::LetterBar:
      nav_letter_bar(command);
      return;
    case FocusArea::Content:
      break;
  }
  if (current_section() == SidebarSection::Dashboard && folder_stack.empty()) {
    nav_dashboard(command);
  } else if (is_track_list()) {
    nav_track_list(command);
  } else {
    nav_grid(command);
  }
}

void MediaApp::nav_sidebar(NavCommand command) {
  switch (command) {
    case NavCommand::Up:
      // Moving between entries changes the section at once, with every reset that change_section
      // makes.
      if (section > 0) change_section(section - 1);
      break;
    case NavCommand::Down:
      if (section + 1 < kSectionCount) change_section(section + 1);
      break;
    case NavCommand::Right:
    case NavCommand::Select:
      focus = FocusArea::Content;
      break;
    case NavCommand::Left:
    case NavCommand::Back:
      break;
  }
}

// Back at a root list stops playback and hands the focus to the sidebar.
void MediaApp::stop_at_root() {
  stop_playback();
  focus = FocusArea::Sidebar;
}

void MediaApp::nav_dashboard(NavCommand command) {
  auto rows = dashboard_rows();
  auto clamp_col = [&] {
    size_t len = dash_row < rows.size() ? rows[dash_row].items.size() : 0;
    // This keeps the column inside the new row; column 7 moving to a row of 3 items becomes column
    // 2.
    if (dash_col >= len) dash_col = len == 0 ? 0 : len - 1;
  };
  switch (command) {
    case NavCommand::Up:
      if (dash_row > 0) {
        --dash_row;
        clamp_col();
      }
      break;
    case NavCommand::Down:
      if (dash_row + 1 < rows.size()) {
        ++dash_row;
        clamp_col();
      }
      break;
    case NavCommand::Left:
      if (dash_col > 0) {
        --dash_col;
      } else {
        focus = FocusArea::Sidebar;
      }
      break;
    case NavCommand::Right:
      if (dash_row < rows.size() && dash_col + 1 < rows[dash_row].items.size()) ++dash_col;
      break;
    case NavCommand::Select:
      activate_selected();
      break;
    case NavCommand::Back:
      stop_at_root();
      break;
  }
}

void MediaApp::nav_track_list(NavCommand command) {
  // Row 0 is the play-all row, so selected runs from 0 to the number of tracks.
  size_t rows = folder_items.size() + 1;
  switch (command) {
    case NavCommand::Up:
      if (selected > 0) --selected;
      break;
    case NavCommand::Down:
      if (selected + 1 < rows) ++selected;
      break;
    case NavCommand::Left:
      focus = FocusArea::Sidebar;
      break;
    case NavCommand::Right:
      break;
    case NavCommand::Select:
      play_track_row(selected);
      break;
    case NavCommand::Back:
      go_back();
      break;
  }
}

void MediaApp::nav_grid(NavCommand command) {
  size_t length = current_list().items.size();
  const size_t c = grid_layout().columns;  // at least one
  switch (command) {
    case NavCommand::Up:
      // Up in the top row does nothing.
      if (selected >= c) selected -= c;
      break;
    case NavCommand::Down:
      // For example, 10 items in 4 columns: from 7, Down goes to the last item, 9; from 9 it stays
      // at 9.
      if (selected + c < length) {
        selected += c;
      } else if (length > 0) {
        selected = length - 1;
      }
      break;
    case NavCommand::Left:
      // Left in the first column leaves the grid for the sidebar.
      if (selected % c == 0) {
        focus = FocusArea::Sidebar;
      } else {
        --selected;
      }
      break;
    case NavCommand::Right:
      // Right in the last column goes to the letter bar when there is one; otherwise it steps to
      // the next item, which is the next row's first. With 4 columns, selected 3 is the last
      // column.
      if ((selected + 1) % c == 0 && letter_bar_enabled()) {
        focus = FocusArea::LetterBar;
      } else if (selected + 1 < length) {
        ++selected;
      }
      break;
    case NavCommand::Select:
      activate_selected();
      break;
    case NavCommand::Back:
      if (folder_stack.empty()) {
        stop_at_root();
      } else {
        go_back();
      }
      break;
  }
}

void MediaApp::nav_letter_bar(NavCommand command) {
  switch (command) {
    case NavCommand::Up:
      if (letter_index > 0) {
        --letter_index;
        // The jump moves the focus to the content when it finds an item, so the focus is put back
        // on the bar.
        jump_to_letter(static_cast<char32_t>(layout::letter_at(letter_index)));
        focus = FocusArea::LetterBar;
      }
      break;
    case NavCommand::Down:
      if (letter_index + 1 < layout::kLetterCount) {
        ++letter_index;
        jump_to_letter(static_cast<char32_t>(layout::letter_at(letter_index)));
        focus = FocusArea::LetterBar;
      }
      break;
    case NavCommand::Select:
      // Select jumps as well, even without a move, then leaves the bar.
      jump_to_letter(static_cast<char32_t>(layout::letter_at(letter_index)));
      focus = FocusArea::Content;
      break;
    case NavCommand::Left:
    case NavCommand::Back:
      focus = FocusArea::Content;
      break;
    case NavCommand::Right:
      break;
  }
}

// ---- keyboard and letter jump ------------------------------------------------

KeyResult key_input(MediaApp& app, const KeyboardInput& keys, bool player_active) {
  KeyResult result;
  // Only the first pressed key in this order counts; Up wins over Enter in the same frame.
  if (has_key(keys, Key::Up)) {
    result.command = NavCommand::Up;
  } else if (has_key(keys, Key::Down)) {
    result.command = NavCommand::Down;
  } else if (has_key(keys, Key::Left)) {
    result.command = NavCommand::Left;
  } else if (has_key(keys, Key::Right)) {
    result.command = NavCommand::Right;
  } else if (has_key(keys, Key::Enter)) {
    result.command = NavCommand::Select;
  } else if (has_key(keys, Key::Escape) || has_key(keys, Key::Backspace) ||
             has_key(keys, Key::Q)) {
    result.command = NavCommand::Back;
  } else if (has_key(keys, Key::Space)) {
    // While the player is active, Space starts the pause task here and yields no command.
    if (player_active) {
      app.toggle_pause();
    } else {
      result.command = NavCommand::Select;
    }
  } else if (has_key(keys, Key::Tab)) {
    // Tab moves the focus directly and yields no command.
    app.tab_focus();
  }
  for (char32_t c : keys.typed) {
    // The last accepted character of the frame wins.
    if (c == U'#' || text::is_alphanumeric(c)) result.character = c;
  }
  return result;
}

void MediaApp::tab_focus() {
  switch (focus) {
    case FocusArea::Sidebar:
      focus = FocusArea::Content;
      break;
    case FocusArea::Content:
      focus = letter_bar_enabled() ? FocusArea::LetterBar : FocusArea::Sidebar;
      break;
    case FocusArea::LetterBar:
      focus = FocusArea::Sidebar;
      break;
  }
}

void MediaApp::jump_to_letter(char32_t c) {
  // Letter jumps act only beside a list that shows the letter bar.
  if (!letter_bar_enabled()) return;
  if (text::is_numeric(c)) {
    c = U'#';
  } else if (c >= U'a' && c <= U'z') {
    c = c - U'a' + U'A';
  }
  // Any other character gives kLetterCount, which leaves letter_index as it was.
  size_t position = layout::letter_position(c);
  ViewList list = current_list();
  // An empty list returns here, before letter_index changes.
  if (list.items.empty()) return;

  std::optional<size_t> target;
  // '#' goes to the first item indexed under '#', or to item 0 when there is none.
  if (c == U'#') {
    target = 0;
    for (size_t i = 0; i < list.items.size(); ++i) {
      if (index_letter(list.items[i]) == '#') {
        target = i;
        break;
      }
    }
  } else {
    for (size_t i = 0; i < list.items.size(); ++i) {
      // The char goes through unsigned char so a byte above 127 is not sign-extended before it is
      // compared with the code point.
      if (static_cast<char32_t>(static_cast<unsigned char>(index_letter(list.items[i]))) == c) {
        target = i;
        break;
      }
    }
    if (!target) {
      // Without an exact match, the first item whose letter comes after c is chosen, so 'C' in a
      // list with only A and D items lands on the first D. When no item comes after, the selection
      // stays.
      for (size_t i = 0; i < list.items.size(); ++i) {
        char letter = index_letter(list.items[i]);
        if (letter != '#' && static_cast<char32_t>(static_cast<unsigned char>(letter)) > c) {
          target = i;
          break;
        }
      }
    }
  }
  // The bar shows the chosen letter even when no item is found.
  if (position < layout::kLetterCount) letter_index = position;
  if (!target) return;
  selected = *target;
  focus = FocusArea::Content;
  const layout::GridLayout grid = grid_layout();
  // The row is target / columns; for example, item 13 in 5 columns is row 2, so the offset is 2 x
  // row_pitch.
  scroll_to = layout::jump_scroll_offset(*target / grid.columns, grid.card_width, list.style);
}

// ---- folders and activation ----------------------------------------------------

void MediaApp::go_back() {
  // The parent's children are loaded again by a task. Its FolderLoaded message carries the new
  // top's id, so apply_message does not push that folder a second time.
  if (!folder_stack.empty()) folder_stack.pop_back();
  if (folder_stack.empty()) {
    folder_items.clear();
    selected = 0;
    return;
  }
  folder_loading = true;
  const auto& top = folder_stack.back();
  tasks_->load_children(client_, top.first, top.second, ui_tx_);
}

void MediaApp::activate_selected() {
  // Nothing happens when no item is selected.
  if (const MediaItem* item = selected_item()) tasks_->activate_item(*item, client_, player_, ui_tx_);
}

void MediaApp::focus_and_activate() {
  focus = FocusArea::Content;
  activate_selected();
}

void MediaApp::open_item(size_t index) {
  selected = index;
  focus_and_activate();
}

void MediaApp::open_dashboard_item(size_t row, size_t col) {
  dash_row = row;
  dash_col = col;
  focus_and_activate();
}

const MediaItem* MediaApp::track_at_row(size_t row) const {
  // Row 0 (play all) and row 1 both give the first track; row r above 0 gives item r - 1.
  size_t index = row == 0 ? 0 : row - 1;
  return index < folder_items.size() ? &folder_items[index] : nullptr;
}

void MediaApp::play_track_row(size_t row) {
  // The row is selected even when it has no track to play.
  selected = row;
  if (const MediaItem* track = track_at_row(row)) tasks_->play_item(*track, client_, player_);
}

}  // namespace quillet
