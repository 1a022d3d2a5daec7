// Folding mpv's IPC event lines into PlayerState, one line at a time, so that tests drive it line by line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "player/player.hpp"

namespace quillet::player_events {

// The observe commands written once after connecting, in order, without "\n".
const std::vector<std::string>& observe_commands();
// One IPC command: {"command":[...]} with the texts, compact, without "\n".
std::string command_line(const std::vector<std::string>& args);
// The command that hands mpv its URL, written after them, without "\n".
std::string load_command(const std::string& url);

// A connection to the Unix socket at `path`, or -1 with errno set.
int connect_unix(const std::string& path);
// Sends all of `data`; false with errno set when the peer is gone.
bool write_all(int fd, std::string_view data);

// Folds one line of the reader's connection (without its line feed) into the
// shared state: parsed before the lock is taken, applied under it, a copy sent on
// `tx` when it changed what others show, its INFO lines logged after the lock.
// False when the reader has to end: at an end-file, and at a line that is not
// valid UTF-8 (a read error, which leaves the state alone). `child` is the mpv the
// reader belongs to, when known: changes that it left behind after its death are
// not applied.
bool fold_line(std::string_view line, SharedPlayerState& state, const WatchSender<PlayerState>& tx,
               const ChildProcess* child = nullptr);

}  // namespace quillet::player_events
