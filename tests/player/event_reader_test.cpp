// The event reader: the fold of one line as a table, and the reader against a fake IPC socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "player/event_reader.hpp"
#include "player/player.hpp"
#include "support/fake_mpv.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace quillet {
namespace {

using player_events::fold_line;
using testing::wait_until;
using Fn = std::function<void(PlayerState&)>;

// One table case. `before` is applied to a default state and `after` to a copy of that result,
// which gives the expected state. `published` means the watch must end at version 1 carrying that
// state. `logs` are info lines without their level and target prefix. `end` means fold_line must
// return false.
struct Row {
  const char* name;
  Fn before;        // the state before the line (from the default)
  std::string line;
  Fn after;         // the expected change against `before`
  bool published;
  std::vector<std::string> logs;
  bool end = false;
};

// No-op used as `before` when the default state is the starting point, or as `after` when the line
// must leave the state untouched.
void none(PlayerState&) {}

// A playing music item with a title. It is the starting point for rows that check a switch to
// stream and the resets on end-file.
PlayerState music() {
  PlayerState s;
  s.status = PlaybackStatus::Playing;
  s.media_type = "music";
  s.title = "Album track";
  return s;
}

// Builds an mpv property-change line with id 1. `data` is pasted in raw, so it can be a number,
// null, a quoted string or an object: prop("volume", "10") gives
// {"event":"property-change","id":1,"name":"volume","data":10}.
std::string prop(const std::string& name, const std::string& data) {
  return R"({"event":"property-change","id":1,"name":")" + name + R"(","data":)" + data + "}";
}

// Each row folds one line into its own fresh state and checks four things: the resulting state,
// whether exactly one publish happened, the info lines logged, and whether the reader would stop.
TEST(EventFold, Table) {
  // The volume rows set the threshold. From 50, a value of 50.005 or 50.01 changes nothing and
  // publishes nothing, while 50.02 is stored and published, so a change must exceed 0.01 to count.
  std::vector<Row> rows = {
      {"time-pos", none, prop("time-pos", "12.5"), [](PlayerState& s) { s.position = 12.5; }, false, {}},
      {"time-pos integer", none, prop("time-pos", "3"), [](PlayerState& s) { s.position = 3; }, false, {}},
      {"time-pos null", [](PlayerState& s) { s.position = 4; }, prop("time-pos", "null"), none, false, {}},
      {"time-pos without data", [](PlayerState& s) { s.position = 4; },
       R"({"event":"property-change","id":1,"name":"time-pos"})", none, false, {}},
      {"duration", none, prop("duration", "60.04"), [](PlayerState& s) { s.duration = 60.04; }, false, {}},
      {"duration as text", none, prop("duration", R"("60")"), none, false, {}},
      {"pause true while playing", [](PlayerState& s) { s.status = PlaybackStatus::Playing; },
       prop("pause", "true"), [](PlayerState& s) { s.status = PlaybackStatus::Paused; }, true, {}},
      {"pause true while paused", [](PlayerState& s) { s.status = PlaybackStatus::Paused; },
       prop("pause", "true"), none, false, {}},
      {"pause false while stopped", none, prop("pause", "false"),
       [](PlayerState& s) { s.status = PlaybackStatus::Playing; }, true, {}},
      {"pause as number", none, prop("pause", "1"), none, false, {}},
      {"volume within threshold", [](PlayerState& s) { s.volume = 50; }, prop("volume", "50.005"), none, false, {}},
      {"volume at threshold", [](PlayerState& s) { s.volume = 50; }, prop("volume", "50.01"), none, false, {}},
      {"volume over threshold", [](PlayerState& s) { s.volume = 50; }, prop("volume", "50.02"),
       [](PlayerState& s) { s.volume = 50.02; }, true, {}},
      {"volume down", none, prop("volume", "0"), [](PlayerState& s) { s.volume = 0; }, true, {}},
      {"icy-title trimmed, becomes stream", [](PlayerState& s) { s = music(); }, prop("icy-title", R"("  Song A  ")"),
       [](PlayerState& s) {
         // The padded title is stored trimmed and the media type turns from music to stream, with
         // one info log.
         s.stream_title = "Song A";
         s.media_type = "stream";
       },
       true, {"MPV ICY Stream title detected: Song A"}},
      {"icy-title unchanged", [](PlayerState& s) {
         // Already a stream with this title, so the padded copy trims to the same text and nothing
         // is published.
         s.media_type = "stream";
         s.stream_title = "Song A";
       },
       prop("icy-title", R"(" Song A ")"), none, false, {}},
      {"icy-title empty", none, prop("icy-title", R"("   ")"), none, false, {}},
      {"icy-title unicode white space", none, prop("icy-title", "\"\u00a0Lied\u3000\""),
       [](PlayerState& s) {
         // Non-ASCII white space is trimmed as well as ASCII spaces.
         s.stream_title = "Lied";
         s.media_type = "stream";
       },
       true, {"MPV ICY Stream title detected: Lied"}},
      {"icy-title control characters logged escaped", none, prop("icy-title", R"("a\nb")"),
       [](PlayerState& s) {
         // The stored title keeps the real newline; only the log line shows it escaped as
         // backslash-n.
         s.stream_title = "a\nb";
         s.media_type = "stream";
       },
       true, {"MPV ICY Stream title detected: a\\nb"}},
      {"media-title fills empty title", [](PlayerState& s) { s.media_type = "video"; },
       prop("media-title", R"("Film")"), [](PlayerState& s) { s.title = "Film"; }, true, {}},
      {"media-title keeps a given title", [](PlayerState& s) {
         // A title is already set, so media-title must not replace it.
         s.media_type = "video";
         s.title = "Other";
       },
       prop("media-title", R"("Film")"), none, false, {}},
      {"media-title of a stream", [](PlayerState& s) {
         // For a stream, media-title goes to stream_title and is logged, while title keeps its
         // value.
         s.media_type = "stream";
         s.title = "Radio";
         s.stream_title = "Radio";
       },
       prop("media-title", R"("Now: Tune")"), [](PlayerState& s) { s.stream_title = "Now: Tune"; }, true,
       {"MPV Stream media-title: Now: Tune"}},
      {"media-title of a stream unchanged", [](PlayerState& s) {
         // Same stream title as the incoming one, so no change and no log.
         s.media_type = "stream";
         s.stream_title = "Tune";
       },
       prop("media-title", R"("Tune")"), none, false, {}},
      {"media-title token left out", [](PlayerState& s) { s.media_type = "video"; },
       prop("media-title", R"("stream?static=true&api_key=SECRET123")"),
       [](PlayerState& s) { s.title = "stream?static=true&api_key="; }, true, {}},
      {"media-title token left out of a stream's log", [](PlayerState& s) { s.media_type = "stream"; },
       prop("media-title", R"("stream?api_key=SECRET123&static=true")"),
       [](PlayerState& s) { s.stream_title = "stream?api_key=&static=true"; }, true,
       {"MPV Stream media-title: stream?api_key=&static=true"}},
      {"metadata icy-title not a string", none, prop("metadata", R"({"icy-title":5,"title":"X"})"), none, false, {}},
      {"metadata title while music", [](PlayerState& s) { s = music(); }, prop("metadata", R"({"title":"X"})"),
       none, false, {}},
      {"metadata icy-title", [](PlayerState& s) { s = music(); }, prop("metadata", R"({"icy-title":" X "})"),
       [](PlayerState& s) {
         // An icy-title inside metadata is trimmed and switches to stream like the icy-title
         // property, but unlike that property it logs nothing.
         s.stream_title = "X";
         s.media_type = "stream";
       },
       true, {}},
      {"metadata title of a stream", [](PlayerState& s) { s.media_type = "stream"; },
       prop("metadata", R"({"StreamTitle":"Y","title":"Z"})"), [](PlayerState& s) { s.stream_title = "Y"; }, true,
       {}},
      {"metadata artist and genre", [](PlayerState& s) { s = music(); },
       prop("metadata", R"({"Artist":"Band","artist":"band","icy-genre":"Jazz","Genre":"Rock"})"),
       [](PlayerState& s) {
         // Of the duplicate keys in the line, the expected state takes the lowercase "artist" over
         // "Artist" and "Genre" over "icy-genre".
         s.artist = "band";
         s.genre = "Rock";
       },
       true, {}},
      {"metadata artist unchanged", [](PlayerState& s) { s.artist = "Band"; }, prop("metadata", R"({"artist":"Band"})"),
       none, false, {}},
      {"metadata not an object", none, prop("metadata", R"(["artist","X"])"), none, false, {}},
      {"unknown property", none, prop("mute", "true"), none, false, {}},
      {"name is case-sensitive", none, prop("Volume", "10"), none, false, {}},
      {"name not a string", none, R"({"event":"property-change","name":4,"data":10})", none, false, {}},
      {"reply line", none, R"({"data":null,"error":"success"})", none, false, {}},
      {"observe reply", none, R"({"request_id":0,"error":"success"})", none, false, {}},
      {"other event", none, R"({"event":"playback-restart"})", none, false, {}},
      {"event not a string", none, R"({"event":1})", none, false, {}},
      {"not JSON", none, "mpv says hello", none, false, {}},
      {"empty line", none, "", none, false, {}},
      {"JSON array", none, R"(["event","end-file"])", none, false, {}},
      {"end-file", [](PlayerState& s) {
         // Every field gets a non-default value, so the comparison shows which ones end-file
         // resets and which it keeps.
         s = music();
         s.artist = "A";
         s.genre = "G";
         s.stream_title = "S";
         s.position = 5;
         s.duration = 9;
         s.volume = 30;
         s.muted = true;
         s.error = "kept";
       },
       R"({"event":"end-file","reason":"eof"})",
       [](PlayerState& s) {
         // Expected after a normal end: a default state except volume, mute and error, which carry
         // over.
         PlayerState fresh;
         fresh.volume = s.volume;
         fresh.muted = s.muted;
         fresh.error = s.error;
         s = fresh;
       },
       true, {}, true},
      {"end-file while stopped still publishes", none, R"({"event":"end-file"})", none, true, {}, true},
      // A file that cannot be played says so, with mpv's reason or the fallback text.
      {"end-file with an error", [](PlayerState& s) { s = music(); },
       R"({"event":"end-file","reason":"error","playlist_entry_id":1,"file_error":" loading failed "})",
       [](PlayerState& s) {
         // With reason "error", everything is reset, including the old error, and the error is the
         // fixed prefix plus the trimmed file_error. music() leaves volume and mute at their
         // defaults, so the full reset is visible only through the other fields.
         s = PlayerState{};
         s.error = "Afspelen mislukt: loading failed";
       },
       true, {}, true},
      {"end-file with an error and no text", [](PlayerState& s) { s.error = "old"; },
       R"({"event":"end-file","reason":"error"})",
       [](PlayerState& s) { s.error = "Afspelen mislukt: onbekende fout"; }, true, {}, true},
      {"end-file with an error text that is not a string", none,
       R"({"event":"end-file","reason":"error","file_error":7})",
       [](PlayerState& s) { s.error = "Afspelen mislukt: onbekende fout"; }, true, {}, true},
      {"end-file with an empty error text", none, R"({"event":"end-file","reason":"error","file_error":""})",
       [](PlayerState& s) { s.error = "Afspelen mislukt: onbekende fout"; }, true, {}, true},
      {"end-file of a stop keeps the message", [](PlayerState& s) { s.error = "Afspelen mislukt: x"; },
       R"({"event":"end-file","reason":"stop","file_error":"y"})", none, true, {}, true},
      {"end-file of a playlist redirect", [](PlayerState& s) { s = music(); },
       R"({"event":"end-file","reason":"redirect","playlist_entry_id":1})", none, false, {}},
      {"invalid UTF-8 ends the reader", [](PlayerState& s) { s = music(); },
       std::string("{\"event\":\"end-file\",\"x\":\"\xff\"}"), none, false, {}, true},
  };
  // One capture at info level serves all rows; each row compares only the lines added after its
  // own starting count.
  testing::LogCapture logs("info");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new state per row, so no row sees what an earlier one left.
    SharedPlayerState state;
    row.before(state.value);
    PlayerState want = state.value;
    row.after(want);
    // The watch starts at version 0, and each publish raises it, so a published row must leave it
    // at exactly 1: one line publishes at most once.
    auto [tx, rx] = make_watch(PlayerState{});
    const size_t logged = logs.lines().size();
    const bool goes_on = fold_line(row.line, state, tx);
    EXPECT_EQ(state.value, want);
    EXPECT_EQ(rx.version(), row.published ? 1u : 0u);
    if (row.published) { EXPECT_EQ(rx.borrow(), want); }
    std::vector<std::string> got = logs.lines();
    // Drops the lines logged by earlier rows.
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(logged));
    std::vector<std::string> want_logs;
    // The captured lines carry level and target, so the bare texts in the table get that prefix
    // here.
    for (const auto& l : row.logs) want_logs.push_back("INFO quillet::player: " + l);
    EXPECT_EQ(got, want_logs);
    // fold_line returns true while the reader should keep going; rows marked `end` expect false.
    EXPECT_EQ(!goes_on, row.end);
  }
}

// Runs the reader on its own thread; the future is ready when it has ended.
struct Reader {
  // Shared with the reader thread: the lambda holds its own copy of the pointer, so the state
  // stays alive for the thread.
  std::shared_ptr<SharedPlayerState> state = std::make_shared<SharedPlayerState>();
  // The sender is copied into the thread, and the receiver stays here so tests can read the
  // version and the last published state.
  std::pair<WatchSender<PlayerState>, WatchReceiver<PlayerState>> watch = make_watch(PlayerState{});
  // Set by start(). As a std::async future, destroying it waits for the loop, so a Reader that
  // goes out of scope blocks until its reader has ended.
  std::future<void> done;

  void start(const std::string& path, std::optional<std::string> url = std::nullopt,
             std::shared_ptr<ChildProcess> child = nullptr) {
    // std::launch::async forces a separate thread, and everything is captured by value, so the
    // thread uses no Reader member directly.
    done = std::async(std::launch::async, [path, url, child, st = state, tx = watch.first] {
      MpvPlayer::event_loop(path, st, tx, url, child);
    });
  }
  // Returns false on timeout, so a reader that hangs fails an assertion instead of hanging the
  // test.
  bool ended(std::chrono::milliseconds within = std::chrono::seconds(5)) {
    return done.wait_for(within) == std::future_status::ready;
  }
  PlayerState value() {
    // Takes the same mutex the reader thread writes under, then returns a copy.
    std::lock_guard lock(state->mutex);
    return state->value;
  }
};

TEST(EventReader, WritesObserveCommandsAndFollowsEvents) {
  testing::LogCapture logs("info");
  testing::FakeMpvSocket mpv(testing::temp_path("ev"));
  Reader reader;
  // The URL goes to mpv after the observers, on the same connection, as one JSON line.
  reader.start(mpv.path(), "http://jf/Videos/1/stream?static=true&api_key=K\"1");
  // Eight lines: the seven observe commands and then the loadfile with the URL.
  ASSERT_TRUE(mpv.wait_lines(8));
  auto want = player_events::observe_commands();
  // The quote inside the URL arrives JSON-escaped as \", so the URL stays one string on one line.
  want.push_back(R"({"command":["loadfile","http://jf/Videos/1/stream?static=true&api_key=K\"1"]})");
  EXPECT_EQ(mpv.lines(), want);
  EXPECT_EQ(mpv.lines()[0], R"({"command":["observe_property",1,"time-pos"]})");
  EXPECT_EQ(mpv.lines()[6], R"({"command":["observe_property",7,"metadata"]})");
  // The observers and the loadfile share this single connection.
  EXPECT_EQ(mpv.connections(), 1u);

  // Baseline version, so the publish count below is relative.
  auto v0 = reader.watch.second.version();
  // The reply to an observe command is ignored.
  ASSERT_TRUE(mpv.send_line(R"({"request_id":0,"error":"success"})"));
  // Carriage return before the line feed is dropped.
  ASSERT_TRUE(mpv.send_line(prop("duration", "42.5") + "\r"));
  ASSERT_TRUE(mpv.send_line(prop("icy-title", R"("Tune")")));
  // Lines are folded in order, so once the title has arrived, the duration line sent before it has
  // been handled too.
  ASSERT_TRUE(wait_until([&] { return reader.value().stream_title == "Tune"; }));
  EXPECT_EQ(reader.value().duration, 42.5);
  // Position and duration are not published; the title is.
  EXPECT_EQ(reader.watch.second.version(), v0 + 1);
  EXPECT_EQ(reader.watch.second.borrow().stream_title, "Tune");
  EXPECT_TRUE(logs.wait_for("INFO quillet::player: MPV ICY Stream title detected: Tune"));

  // A redirect is not the end; a real end-file is, and what follows it is never applied.
  ASSERT_TRUE(mpv.send_line(R"({"event":"end-file","reason":"redirect"})"));
  // Still applied after the redirect, which shows the reader kept going.
  ASSERT_TRUE(mpv.send_line(prop("volume", "70")));
  ASSERT_TRUE(wait_until([&] { return reader.value().volume == 70; }));
  // The end-file and one more volume line arrive in a single write, so the reader must stop inside
  // the buffered data.
  ASSERT_TRUE(mpv.send_line(R"({"event":"end-file","reason":"eof"})" "\n" + prop("volume", "20")));
  ASSERT_TRUE(reader.ended());
  // 70 rather than 20: the line after end-file was dropped.
  EXPECT_EQ(reader.value().volume, 70);
  EXPECT_EQ(reader.value().status, PlaybackStatus::Stopped);
  EXPECT_EQ(reader.value().stream_title, "");
  // The final state was published as well.
  EXPECT_EQ(reader.watch.second.borrow(), reader.value());
}

// A socket bound at `path` (the file exists) that does not listen yet; -1 on failure.
int bind_unix(const std::string& path) {
  ::unlink(path.c_str());
  // The unlink above removes a file left by an earlier run, which would otherwise make bind fail.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf cuts a path longer than sun_path instead of overflowing it.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // bind creates the socket file, so the path exists from here on even though nothing listens yet.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A bare listener that writes raw bytes to its one client and closes.
int listen_unix(const std::string& path) {
  // Bound and then listening with a backlog of 4; a listen failure closes the socket and returns
  // -1.
  int fd = bind_unix(path);
  if (fd >= 0 && ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Accepts one client, or gives -1 after five seconds (no test may hang).
int accept_within(int lfd) {
  // Waits up to 5000 ms for a pending client; a timeout or a poll error gives -1 without calling
  // accept.
  pollfd p{lfd, POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) return -1;
  return ::accept(lfd, nullptr, nullptr);
}

// Starts the reader against a bare listener that writes `bytes` to it, then shuts its
// writing side when `end_stream`; the reader must have ended by the time this returns.
void feed_until_ended(Reader& reader, const std::string& name, const std::string& bytes, bool end_stream) {
  // The ASSERTs here return from this void function only, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test too.
  auto path = testing::temp_path(name);
  int lfd = listen_unix(path);
  ASSERT_GE(lfd, 0);
  reader.start(path);
  int cfd = accept_within(lfd);
  ASSERT_GE(cfd, 0);
  // All bytes go in one write, so the reader may receive them in one read.
  ASSERT_EQ(::write(cfd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // SHUT_WR gives the reader end of stream while both ends stay open.
  if (end_stream) ::shutdown(cfd, SHUT_WR);
  // Checked before the sockets are closed, so the end must come from the bytes or from the end of
  // stream, not from a closed connection.
  ASSERT_TRUE(reader.ended());
  ::close(cfd);
  ::close(lfd);
  ::unlink(path.c_str());
}

TEST(EventReader, LastLineWithoutLineFeedCountsAtEndOfStream) {
  Reader reader;
  // A CRLF line, a plain line, an empty line, and a last line without a line feed that counts only
  // because the stream ends.
  std::string bytes = prop("pause", "true") + "\r\n" + prop("volume", "10") + "\n\n" +
                      R"({"event":"property-change","name":"media-title","data":"Last"})";
  ASSERT_NO_FATAL_FAILURE(feed_until_ended(reader, "eof", bytes, true));
  // The pause line was read despite its carriage return.
  EXPECT_EQ(reader.value().status, PlaybackStatus::Paused);
  EXPECT_EQ(reader.value().volume, 10);
  // The title comes from the unterminated last line.
  EXPECT_EQ(reader.value().title, "Last");
}

TEST(EventReader, InvalidUtf8EndsTheReader) {
  Reader reader;
  // The media-title line is not valid UTF-8; the line after it must never be applied.
  std::string bytes = prop("volume", "10") + "\n" + prop("media-title", "\"\xc3\"") + "\n" +
                      prop("volume", "20") + "\n";
  // The reader ends on its own, with the connection still open.
  ASSERT_NO_FATAL_FAILURE(feed_until_ended(reader, "utf8", bytes, false));
  // 10 rather than 20: reading stopped at the bad line, with the connection still open.
  EXPECT_EQ(reader.value().volume, 10);
}

TEST(EventReader, ConnectsToSocketThatAppearsLate) {
  auto path = testing::temp_path("late");
  Reader reader;
  // The reader starts before any socket exists at the path and has to keep retrying.
  reader.start(path);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  testing::FakeMpvSocket mpv(path);
  // Seven lines: only the observe commands, since no URL was given.
  ASSERT_TRUE(mpv.wait_connections(1));
  ASSERT_TRUE(mpv.wait_lines(7));
  // Closing the connection is what ends this reader.
  mpv.close_connections();
  EXPECT_TRUE(reader.ended());
  // Nothing was folded, so the state is still the default.
  EXPECT_EQ(reader.value(), PlayerState{});
}

TEST(EventReader, EndsSilentlyWhenSocketNeverAppears) {
  // Captures at trace level, so the empty check below shows that the reader logs nothing at any
  // level.
  testing::LogCapture logs("trace");
  auto path = testing::temp_path("never");
  Reader reader;
  auto start = std::chrono::steady_clock::now();
  reader.start(path);
  // A 10 s limit, well above the three-second wait the reader must spend.
  ASSERT_TRUE(reader.ended(std::chrono::seconds(10)));
  // The whole three-second wait, then one last try.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_EQ(reader.value(), PlayerState{});
  // Giving up publishes nothing.
  EXPECT_EQ(reader.watch.second.version(), 0u);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(EventReader, WaitsForASocketThatIsBoundButNotYetListening) {
  // mpv creates the file at bind() and listens a moment later.
  auto path = testing::temp_path("bound");
  // The file exists, but connects are refused until listen is called.
  int lfd = bind_unix(path);
  ASSERT_GE(lfd, 0);
  Reader reader;
  reader.start(path);
  // The reader has been retrying for 300 ms before listen succeeds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::listen(lfd, 4), 0);
  int cfd = accept_within(lfd);
  ASSERT_GE(cfd, 0);
  std::string got;
  char buf[4096];
  // Reads until seven full lines are in; a read of zero or less fails the test instead of looping.
  while (std::count(got.begin(), got.end(), '\n') < 7) {
    ssize_t n = ::read(cfd, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  // The first line is the first observe command.
  EXPECT_EQ(got.substr(0, got.find('\n')), player_events::observe_commands()[0]);
  ::close(cfd);
  // Closing the client side above ends the reader.
  EXPECT_TRUE(reader.ended());
  ::close(lfd);
  ::unlink(path.c_str());
}

TEST(EventReader, ReaderOfAnEndedMpvNeverTalksToTheNextOne) {
  // Its mpv was replaced before it connected: the socket at the path is a newer mpv's.
  auto ended = spawn_process({"true"});
  ASSERT_TRUE(ended.ok());
  ASSERT_TRUE(ended.value()->wait_exit(10000));
  testing::FakeMpvSocket mpv(testing::temp_path("next"));
  Reader reader;
  // The fake socket is live and the URL is given, but the child passed in has already exited.
  reader.start(mpv.path(), "http://old/", ended.value());
  EXPECT_TRUE(reader.ended());
  // No connection at all, so neither the observers nor the loadfile reached the newer socket.
  EXPECT_EQ(mpv.connections(), 0u);
  EXPECT_EQ(reader.watch.second.version(), 0u);
}

TEST(EventReader, ChangesLeftByADeadMpvAreNotAppliedButItsEndIs) {
  // A long-lived child that stands in for mpv until it is killed below.
  auto child = spawn_process({"sleep", "30"});
  ASSERT_TRUE(child.ok());
  testing::FakeMpvSocket mpv(testing::temp_path("dead-mpv"));
  Reader reader;
  reader.start(mpv.path(), "http://x/", child.value());
  ASSERT_TRUE(mpv.wait_lines(8));
  ASSERT_TRUE(mpv.send_line(prop("volume", "40")));
  // While the child lives, property changes are applied.
  ASSERT_TRUE(wait_until([&] { return reader.value().volume == 40; }));
  ASSERT_TRUE(child.value()->kill());
  ASSERT_TRUE(child.value()->wait_exit(5000));
  // After the child's death, the pause and volume lines are skipped, but the end-file error still
  // resets the state and sets the message.
  ASSERT_TRUE(mpv.send_line(prop("pause", "false") + "\n" + prop("volume", "60") + "\n" +
                            R"({"event":"end-file","reason":"error","file_error":"loading failed"})"));
  ASSERT_TRUE(reader.ended());
  EXPECT_EQ(reader.value().status, PlaybackStatus::Stopped);
  // 40 rather than 60: the change after the death was not applied.
  EXPECT_EQ(reader.value().volume, 40);
  EXPECT_EQ(reader.value().error, "Afspelen mislukt: loading failed");
}

TEST(EventReader, EndsWhenNobodyEverListensAtAnExistingPath) {
  auto path = testing::temp_path("dead");
  // A plain file: the path exists, every connection is refused.
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  Reader reader;
  reader.start(path);
  // The reader must give up on its own within 10 s.
  EXPECT_TRUE(reader.ended(std::chrono::seconds(10)));
  EXPECT_EQ(reader.value(), PlayerState{});
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace quillet
