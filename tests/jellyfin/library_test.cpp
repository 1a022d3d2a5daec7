// The library load (exact request sequences, view classification), folder
// children and item resolution, against the fake server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jellyfin/client.hpp"
#include "jellyfin/library.hpp"
#include "support/fake_jellyfin.hpp"
#include "support/log_capture.hpp"

namespace quillet {
namespace {

using nlohmann::json;
using testing::FakeJellyfin;
using testing::FakeJellyfinOptions;

// The login answer every fixture test starts from: the token tok-1 and user id user-1 it carries
// are what the expected request targets, auth headers and stream URLs below are built from.
constexpr const char* kLoginOk = R"({"AccessToken":"tok-1","User":{"Id":"user-1"}})";

// Builds an item-list body whose ids are numbered in the order given, so list_of({"Zeta", "Alfa"})
// yields id-1 Zeta and id-2 Alfa, both of the given type; ids restart at id-1 on each call.
std::string list_of(std::initializer_list<const char*> names, const char* type = "Movie") {
  json items = json::array();
  int n = 0;
  for (const char* name : names) {
    items.push_back({{"Id", "id-" + std::to_string(++n)}, {"Name", name}, {"Type", type}});
  }
  return json{{"Items", items}}.dump();
}

// Reduces items to their names in order, so the tests can check both content and the order the
// client returns.
std::vector<std::string> names(const std::vector<MediaItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

// The server is declared before the client, so it already runs when the client's config lambda
// reads server.url(); swapping the two members would read an unstarted server.
class LibraryTest : public ::testing::Test {
 protected:
  FakeJellyfin server{FakeJellyfinOptions{.sample_library = false}};
  // The URL gets "//" appended, yet the expected stream URLs start with server.url() plus one
  // slash, so the client must drop trailing slashes before building addresses.
  JellyfinClient client{[this] {
    JellyfinConfig c;
    c.server_url = server.url() + "//";
    c.username = "anna";
    return c;
  }()};

  // Every test gets a working login fixture, so any call that needs a token can log in on its own.
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    server.set_response("/Users/AuthenticateByName", 200, kLoginOk);
  }
  // Logs in and then forgets that request, so later api_targets() checks list only the requests
  // made by the call under test.
  void login() {
    ASSERT_TRUE(client.authenticate().ok());
    server.clear_requests();
  }
};

// The six views cover one of each kind the client loads plus livetv; the expected list has no
// request carrying lib-tv, while the channel list is fetched anyway.
TEST_F(LibraryTest, FullLoadSendsTheExactSequence) {
  server.set_response("/Users/user-1/Views", 200, R"({"Items":[
    {"Id":"lib-f","Name":"Films","CollectionType":"movies"},
    {"Id":"lib-s","Name":"Series","CollectionType":"tvshows"},
    {"Id":"lib-m","Name":"Muziek","CollectionType":"music"},
    {"Id":"lib-v","Name":"Clips","CollectionType":"musicvideos"},
    {"Id":"lib-p","Name":"Foto's","CollectionType":"photos"},
    {"Id":"lib-tv","Name":"Live TV","CollectionType":"livetv"}]})");
  // Each library gets two requests: the newest 25 by DateCreated and a full list by SortName; the
  // full-list limit is 2000 for films and 1000 for series.
  const std::string latest_movies =
      "/Users/user-1/Items?parentId=lib-f&includeItemTypes=Movie&sortBy=DateCreated&sortOrder="
      "Descending&limit=25&fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,"
      "UserData,SortName";
  const std::string movies =
      "/Users/user-1/Items?parentId=lib-f&includeItemTypes=Movie&sortBy=SortName&sortOrder="
      "Ascending&limit=2000&fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,"
      "UserData,SortName";
  const std::string live = "/LiveTv/Channels?userId=user-1&limit=100";
  const std::string videos =
      "/Users/user-1/Items?parentId=lib-v&includeItemTypes=MusicVideo&sortBy=DateCreated&"
      "sortOrder=Descending&limit=200&fields=Overview,Artist,SortName";
  // The server sends the full film list as Zeta, alfa, Beta; the check below expects alfa, Beta,
  // Zeta, so the client sorts that list without regard to case, while the latest list keeps the
  // server's order.
  server.set_response(latest_movies, 200, list_of({"Zeta", "Alfa"}));
  server.set_response(movies, 200, list_of({"Zeta", "alfa", "Beta"}));
  server.set_response(live, 200, list_of({"Twee", "Een"}, "TvChannel"));
  // An error status whose body is an item list still counts.
  server.set_response(videos, 500, list_of({"Nieuw", "Oud"}, "MusicVideo"));

  // Fixtures not set here, such as resume, series and music, still have to be requested, since the
  // exact target list below names them.
  auto data = client.load_libraries();
  ASSERT_TRUE(data.ok()) << data.error().message();

  const std::vector<std::string> expected = {
      "/Users/AuthenticateByName",
      "/Users/user-1/Views",
      "/UserItems/Resume?userId=user-1&limit=16&fields=Overview,PrimaryImageAspectRatio,"
      "SeriesName,ParentBackdropItemId,UserData",
      latest_movies,
      movies,
      "/Users/user-1/Items?parentId=lib-s&includeItemTypes=Series&sortBy=DateCreated&sortOrder="
      "Descending&limit=25&fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,"
      "UserData,SortName",
      "/Users/user-1/Items?parentId=lib-s&includeItemTypes=Series&sortBy=SortName&sortOrder="
      "Ascending&limit=1000&fields=Overview,ProductionYear,CommunityRating,ParentBackdropItemId,"
      "UserData,SortName",
      "/Users/user-1/Items?parentId=lib-m&includeItemTypes=MusicAlbum&recursive=true&sortBy="
      "DateCreated&sortOrder=Descending&limit=25&fields=Overview,ProductionYear,AlbumArtist,"
      "SortName",
      "/Artists?userId=user-1&sortBy=SortName&sortOrder=Ascending&limit=2000&fields=Overview,"
      "SortName",
      "/Users/user-1/Items?parentId=lib-m&includeItemTypes=MusicArtist&sortBy=SortName&sortOrder="
      "Ascending&limit=2000&fields=Overview,SortName",
      "/Users/user-1/Items?parentId=lib-m&includeItemTypes=MusicAlbum&recursive=true&sortBy="
      "SortName&sortOrder=Ascending&limit=2000&fields=Overview,ProductionYear,AlbumArtist,"
      "SortName",
      videos,
      "/Users/user-1/Items?parentId=lib-p&sortBy=DateCreated&sortOrder=Descending&limit=500&"
      "fields=Overview,SortName",
      live,
      "/Users/user-1/Items?userId=user-1&isFavorite=true&recursive=true&limit=200&fields="
      "Overview,ProductionYear,CommunityRating,ParentBackdropItemId,SortName",
  };
  // The order is fixed: login, views, resume, then each classified library in turn, and live TV
  // channels and favourites last; the photos query carries no includeItemTypes.
  EXPECT_EQ(server.api_targets(), expected);
  // Only the login is a POST; each GET must carry the token both as X-Emby-Token and inside the
  // Authorization header.
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, r.path == "/Users/AuthenticateByName" ? "POST" : "GET");
    if (r.method == "GET") {
      EXPECT_EQ(r.header("X-Emby-Token"), "tok-1");
      EXPECT_NE(r.header("Authorization")->find(", Token=\"tok-1\""), std::string::npos);
    }
  }

  EXPECT_EQ(names(data->latest_movies), (std::vector<std::string>{"Zeta", "Alfa"}));
  EXPECT_EQ(names(data->movies), (std::vector<std::string>{"alfa", "Beta", "Zeta"}));
  EXPECT_EQ(names(data->live_tv), (std::vector<std::string>{"Twee", "Een"}));
  EXPECT_EQ(names(data->music_videos), (std::vector<std::string>{"Nieuw", "Oud"}));
  // Artists stay empty because neither /Artists nor the MusicArtist query has a fixture.
  EXPECT_TRUE(data->artists.empty());

  // A second load holds a token already: no login.
  server.clear_requests();
  // With the token kept from the first load, the request list is the same minus the login, so it
  // now starts with the views request.
  ASSERT_TRUE(client.load_libraries().ok());
  EXPECT_EQ(server.api_targets().at(0), "/Users/user-1/Views");
  EXPECT_EQ(server.api_targets().size(), expected.size() - 1);
}

// A fixture set on a bare path also answers that path with any query string, so "/Artists" here
// matches the full artists query.
TEST_F(LibraryTest, ArtistsFallbackOnlyWhenTheFirstListIsEmpty) {
  server.set_response("/Users/user-1/Views", 200,
                      R"({"Items":[{"Id":"m","Name":"Muziek","CollectionType":"music"}]})");
  server.set_response("/Artists", 200, list_of({"Zanger", "Band"}, "MusicArtist"));
  auto data = client.load_libraries();
  ASSERT_TRUE(data.ok());
  // The server sends Zanger before Band; the result is sorted by name. Since this first list is
  // not empty, no MusicArtist query may follow.
  EXPECT_EQ(names(data->artists), (std::vector<std::string>{"Band", "Zanger"}));
  for (const auto& t : server.api_targets()) {
    EXPECT_EQ(t.find("includeItemTypes=MusicArtist"), std::string::npos) << t;
  }
}

// A views answer with no Items array classifies no library, leaving only the three requests not
// tied to a library: resume, live TV channels and favourites.
TEST_F(LibraryTest, ViewsWithoutItemsRequestOnlyTheThreeFixedLists) {
  server.set_response("/Users/user-1/Views", 200, R"({"TotalRecordCount":0})");
  auto data = client.load_libraries();
  ASSERT_TRUE(data.ok());
  const std::vector<std::string> expected = {
      "/Users/AuthenticateByName",
      "/Users/user-1/Views",
      "/UserItems/Resume?userId=user-1&limit=16&fields=Overview,PrimaryImageAspectRatio,"
      "SeriesName,ParentBackdropItemId,UserData",
      "/LiveTv/Channels?userId=user-1&limit=100",
      "/Users/user-1/Items?userId=user-1&isFavorite=true&recursive=true&limit=200&fields="
      "Overview,ProductionYear,CommunityRating,ParentBackdropItemId,SortName",
  };
  EXPECT_EQ(server.api_targets(), expected);
}

// Index 3 is the first library request, after login, views and resume; a film view without an Id
// still yields a request, with parentId left empty.
TEST_F(LibraryTest, AFilmViewWithoutIdGivesAnEmptyParentId) {
  server.set_response("/Users/user-1/Views", 200, R"({"Items":[{"CollectionType":"movies"}]})");
  ASSERT_TRUE(client.load_libraries().ok());
  auto targets = server.api_targets();
  ASSERT_GE(targets.size(), 4u);
  EXPECT_EQ(targets[3].rfind("/Users/user-1/Items?parentId=&includeItemTypes=Movie&", 0), 0u);
}

// The views body is plain text with status 401; the failure is the decoding error, not the status.
TEST_F(LibraryTest, LoadFailures) {
  // Views answer that is not JSON, whatever its status.
  server.set_response("/Users/user-1/Views", 401, "Unauthorized", "text/plain");
  auto data = client.load_libraries();
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().message().rfind("error decoding response body: ", 0), 0u);
  // The login made before the failure stays.
  EXPECT_EQ(client.access_token(), "tok-1");

  // A fresh client with the same config has no token, so it must log in; a 401 with an empty body
  // gives exactly this message and nothing after the colon.
  server.set_response("/Users/AuthenticateByName", 401, "");
  JellyfinConfig c = client.config();
  JellyfinClient fresh(c);
  auto failed = fresh.load_libraries();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Jellyfin authentication failed: ");
}

// From the table: the first match of each kind wins, even when its Id is missing or not a string
// (which gives ""); a name containing film or movie claims a view for films before its collection
// type counts; names match without regard to case, collection types only exactly; non-object items
// are skipped, and a non-array Items or a top-level array yields no libraries.
TEST(ClassifyViews, Table) {
  struct Case {
    const char* views;
    LibraryIds expected;
  };
  // For example, a music view named "Music Videos" becomes music_videos, one named "Live video"
  // matches nothing, and a homevideos view is taken as photos only when no photo view came before
  // it.
  const Case cases[] = {
      {R"({"Items":[{"Id":"a","CollectionType":"movies"},{"Id":"b","CollectionType":"movies"}]})",
       {.movies = "a"}},
      {R"({"Items":[{"Id":"a","Name":"Film en Serie"}]})", {.movies = "a"}},
      {R"({"Items":[{"Id":"a","CollectionType":"movies"},{"Id":"b","CollectionType":"movies","Name":"Series"}]})",
       {.movies = "a"}},
      {R"({"Items":[{"Id":"a","Name":"Films","CollectionType":"tvshows"}]})", {.movies = "a"}},
      {R"({"Items":[{"Id":"a","Name":"My MOVIES"},{"Id":"b","Name":"TV Shows"}]})",
       {.movies = "a", .series = "b"}},
      {R"({"Items":[{"Id":"a","Name":"Music Videos","CollectionType":"music"}]})",
       {.music_videos = "a"}},
      {R"({"Items":[{"Id":"a","Name":"Live video","CollectionType":"music"}]})", {}},
      {R"({"Items":[{"Id":"a","Name":"Muziek","CollectionType":"music"}]})", {.music = "a"}},
      {R"({"Items":[{"Id":"a","Name":"Photos of us"},{"Id":"b","CollectionType":"homevideos"}]})",
       {.photos = "a"}},
      {R"({"Items":[{"Id":"b","CollectionType":"homevideos"},{"Id":"a","Name":"FOTO'S"}]})",
       {.photos = "b"}},
      {R"({"Items":[{"Id":"a","CollectionType":"photos"}]})", {.photos = "a"}},
      {R"({"Items":[{"CollectionType":"movies"},{"Id":"b","CollectionType":"movies"}]})",
       {.movies = ""}},
      {R"({"Items":[{"Id":"a","Name":"Collecties","CollectionType":"boxsets"},
                    {"Id":"c","Name":"Live TV","CollectionType":"livetv"}]})",
       {}},
      {R"({"Items":[{"Id":"a","Name":"Films","CollectionType":"MOVIES"}]})", {.movies = "a"}},
      {R"({"Items":[{"Id":"a","CollectionType":"Movies"}]})", {}},
      {R"({"Items":[7,"x",{"Id":5,"CollectionType":"movies"},{"Id":"s","Name":3,"CollectionType":"tvshows"}]})",
       {.movies = "", .series = "s"}},
      {R"({"Items":{"Id":"a","CollectionType":"movies"}})", {}},
      {R"([{"Id":"a","CollectionType":"movies"}])", {}},
      {R"({"Items":[{"Id":"a","Name":"\u00c9missions SERIE"}]})", {.series = "a"}},
  };
  // Each view string is parsed here, so a malformed literal would throw in the test rather than
  // reach classify_views.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.views);
    EXPECT_EQ(classify_views(json::parse(c.views)), c.expected);
  }
}

// ---- folder children ----

const char* const kFields =
    "&sortBy=SortName&limit=500&fields=Overview,ProductionYear,CommunityRating,"
    "ParentBackdropItemId,ParentPrimaryImageItemId,UserData,IndexNumber,SortName,Genres";

// Every child query shares the same sort, limit 500 and field list; only the filter before it
// differs.
std::string child_query(const std::string& filter) {
  return "/Users/user-1/Items?" + filter + kFields;
}

// One request is enough when it returns items. The expected order is neither the server's order
// nor plain byte order, where "(" (0x28) would sort before "1" (0x31).
TEST_F(LibraryTest, ChildrenOfAFolderTakeOneRequestAndTheSystemOrder) {
  login();
  server.set_response(child_query("parentId=f1"), 200, list_of({"zomer", "(Het) Begin", "10 jaar", "2 dagen"}));
  auto items = client.get_children("f1").items;
  EXPECT_EQ(server.api_targets(), std::vector<std::string>{child_query("parentId=f1")});
  EXPECT_EQ(names(items), (std::vector<std::string>{"10 jaar", "2 dagen", "(Het) Begin", "zomer"}));
}

// The four queries are tried in this order, and the chain stops at the first one that returns
// items.
TEST_F(LibraryTest, ChildrenFallBackThroughTheArtistQueries) {
  login();
  const std::vector<std::string> all = {
      child_query("parentId=a1"),
      child_query("albumArtistIds=a1&includeItemTypes=MusicAlbum&recursive=true"),
      child_query("artistIds=a1&includeItemTypes=MusicAlbum&recursive=true"),
      child_query("artistIds=a1&includeItemTypes=Audio&recursive=true"),
  };
  // Nothing anywhere: four requests, empty list.
  EXPECT_TRUE(client.get_children("a1").items.empty());
  // With no fixtures the fake returns no items, so all four queries go out and the result is
  // empty.
  EXPECT_EQ(server.api_targets(), all);

  // Albums of an album artist: two requests.
  server.clear_requests();
  // The album-artist query answers, so the chain stops after the second request; the albums come
  // back sorted by name.
  server.set_response(all[1], 200, list_of({"Winter", "Herfst"}, "MusicAlbum"));
  EXPECT_EQ(names(client.get_children("a1").items), (std::vector<std::string>{"Herfst", "Winter"}));
  EXPECT_EQ(server.api_targets(), (std::vector<std::string>{all[0], all[1]}));

  // Only tracks: all four, ordered by track number.
  server.clear_fixtures();
  server.set_response("/Users/AuthenticateByName", 200, kLoginOk);
  server.clear_requests();
  server.set_response(all[3], 200, R"({"Items":[
      {"Id":"t3","Name":"Drie","Type":"Audio","IndexNumber":3},
      {"Id":"tn","Name":"Geen","Type":"Audio"},
      {"Id":"t1","Name":"Een","Type":"Audio","IndexNumber":1}]})");
  // Tracks are ordered by IndexNumber, and the one without a number comes first: Geen, then Een
  // (1), then Drie (3).
  EXPECT_EQ(names(client.get_children("a1").items), (std::vector<std::string>{"Geen", "Een", "Drie"}));
  EXPECT_EQ(server.api_targets(), all);
}

// The single Audio item makes the whole mixed folder sort by number: Cc without a number first,
// then Bb and Dd, both 2, kept in server order, then Aa (5).
TEST_F(LibraryTest, OneTrackOrdersTheWholeFolderByNumber) {
  login();
  server.set_response(child_query("parentId=f"), 200, R"({"Items":[
      {"Id":"1","Name":"Aa","Type":"Photo","IndexNumber":5},
      {"Id":"2","Name":"Bb","Type":"Audio","IndexNumber":2},
      {"Id":"3","Name":"Cc","Type":"Video"},
      {"Id":"4","Name":"Dd","Type":"Video","IndexNumber":2}]})");
  EXPECT_EQ(names(client.get_children("f").items), (std::vector<std::string>{"Cc", "Bb", "Dd", "Aa"}));
}

// A failed request or an error status is logged once per request; a body that
// parses is still used, and only a request without a usable body is a failure.
TEST_F(LibraryTest, FailedChildRequestsAreLoggedAndTold) {
  login();
  const std::string first = child_query("parentId=f");
  // items is the expected count returned; logged is matched right after "GET <url>" in the first
  // WARN line.
  struct Case {
    const char* name;
    int status;
    const char* body;
    size_t items;
    const char* failure;  // prefix, or nullptr for none
    const char* logged;   // what follows "GET <url>" in the first WARN line, or nullptr
  };
  // A 500 whose body holds items counts as success with one item, while a 401 with no body fails
  // on decoding; only a 200 with an empty list is neither logged nor reported.
  const Case cases[] = {
      {"401 without a body", 401, "", 0, "error decoding response body: ", " answered status 401"},
      {"500 with an item list", 500, R"({"Items":[{"Id":"x","Name":"X"}]})", 1, nullptr,
       " answered status 500"},
      {"200 that is not JSON", 200, "<html>proxy</html>", 0, "error decoding response body: ",
       ": error decoding response body: "},
      {"200 without items", 200, R"({"Items":[]})", 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing leaves no login fixture, which is fine because login() already stored a token
    // before the loop.
    server.clear_fixtures();
    // Every fallback query answers the same.
    server.set_response("/Users/user-1/Items", c.status, c.body);
    testing::LogCapture log("warn");
    FolderChildren got = client.get_children("f");
    EXPECT_EQ(got.items.size(), c.items);
    if (c.failure) {
      ASSERT_TRUE(got.failure);
      EXPECT_EQ(got.failure->rfind(c.failure, 0), 0u) << *got.failure;
      // For a non-200 answer the failure text also names the status, as "(status 401)".
      if (c.status != 200) {
        EXPECT_NE(got.failure->find("(status " + std::to_string(c.status) + ")"), std::string::npos)
            << *got.failure;
      }
    } else {
      EXPECT_EQ(got.failure, std::nullopt);
    }
    auto lines = log.lines();
    if (!c.logged) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_FALSE(lines.empty());
    // A usable body stops the chain after one request; otherwise all four go out and each logs its
    // own line.
    EXPECT_EQ(lines.size(), c.items ? 1u : 4u) << "one line per request sent";
    // The first line names the first query of the chain, the plain parentId one.
    EXPECT_EQ(lines[0].rfind("WARN quillet::jellyfin: GET " + server.url() + first + c.logged, 0), 0u)
        << lines[0];
  }
}

// The fake server lives only inside the lambda: it is destroyed once the login succeeds, leaving a
// client with a token and an address nothing listens on.
TEST_F(LibraryTest, AStoppedServerGivesTheFolderTheTransportError) {
  JellyfinConfig c;
  c.username = "anna";
  JellyfinClient offline = [&] {
    FakeJellyfin gone{FakeJellyfinOptions{.sample_library = false}};
    gone.set_response("/Users/AuthenticateByName", 200, kLoginOk);
    // c is captured by reference, so the dead server's address stays in c for building the
    // expected URL below.
    c.server_url = gone.url();
    JellyfinClient logged_in(c);
    EXPECT_TRUE(logged_in.authenticate().ok());
    return logged_in;
  }();
  testing::LogCapture log("warn");
  FolderChildren got = offline.get_children("album-1");
  EXPECT_TRUE(got.items.empty());
  ASSERT_TRUE(got.failure);
  // The transport error quotes the full request URL in its prefix.
  const std::string url = c.server_url + child_query("parentId=album-1");
  EXPECT_EQ(got.failure->rfind("error sending request for url (" + url + "): ", 0), 0u) << *got.failure;
  auto lines = log.lines();
  // A transport failure does not stop the chain: all four queries are tried and each one logs a
  // line.
  ASSERT_EQ(lines.size(), 4u);
  // The warn line is exactly the URL, " failed: " and the same text the caller gets as the
  // failure.
  EXPECT_EQ(lines[0], "WARN quillet::jellyfin: GET " + url + " failed: " + *got.failure);
}

// A 503 with an empty body yields no items and one warn line, in which the api_key value is
// blanked while the rest of the query stays.
TEST_F(LibraryTest, LoggedAddressesLeaveTheTokenOut) {
  login();
  server.set_response("/Users/user-1/Items", 503, "");
  testing::LogCapture log("warn");
  auto headers = client.request_headers();
  ASSERT_TRUE(headers.ok());
  EXPECT_TRUE(client.fetch_items(server.url() + "/Users/user-1/Items?api_key=tok-1&x=1", *headers).empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN quillet::jellyfin: GET " + server.url() +
                                                  "/Users/user-1/Items?api_key=&x=1 answered status 503"});
}

// Without a token the client neither logs in nor queries the server; it just returns an empty
// list.
TEST_F(LibraryTest, ChildrenBeforeTheLoginSendNothing) {
  EXPECT_TRUE(client.get_children("f").items.empty());
  EXPECT_TRUE(server.requests().empty());
}

// ---- resolution ----

MediaItem series_item(std::optional<std::string> genres = "Drama") {
  // genres defaults to "Drama" so the tests can tell series genres from episode genres; nullopt
  // gives a series with none.
  MediaItem s;
  s.id = "ser";
  s.name = "Polder";
  s.item_type = ItemType("Series");
  s.is_folder = true;
  s.genres = std::move(genres);
  return s;
}

// The series is first asked for its next-up episode and, only when there is none, for its first
// episode by SortName.
const char* const kNextUp = "/Shows/NextUp?seriesId=ser&userId=user-1&fields=Genres";
const char* const kFirstEpisode =
    "/Users/user-1/Items?parentId=ser&includeItemTypes=Episode&recursive=true&sortBy=SortName&"
    "limit=1&fields=Genres";

// Only the first next-up item is used; the title joins series and episode names, and the episode,
// having no genres, takes the series' "Drama".
TEST_F(LibraryTest, SeriesPlaysTheNextUpEpisode) {
  login();
  server.set_response(kNextUp, 200,
                      R"({"Items":[{"Id":"ep2","Name":"Twee","Type":"Episode"},{"Id":"ep3","Name":"Drie"}]})");
  auto resolved = client.resolve_playable(series_item());
  ASSERT_TRUE(std::holds_alternative<ResolvedPlay>(resolved));
  const auto& play = std::get<ResolvedPlay>(resolved);
  EXPECT_EQ(play.url, server.url() + "/Videos/ep2/stream?static=true&api_key=tok-1");
  EXPECT_EQ(play.title, "Polder: Twee");
  EXPECT_EQ(play.kind, MediaKind::Video);
  EXPECT_EQ(play.artist, std::nullopt);
  EXPECT_EQ(play.genres, "Drama");
  EXPECT_EQ(server.api_targets(), std::vector<std::string>{kNextUp});
}

// The next-up query has no fixture and yields nothing, so the first-episode query follows; that
// episode's own genres replace the series' ones.
TEST_F(LibraryTest, SeriesWithoutNextUpPlaysTheFirstEpisode) {
  login();
  server.set_response(kFirstEpisode, 200,
                      R"({"Items":[{"Id":"ep1","Name":"Een","Genres":["Komedie"]}]})");
  auto resolved = client.resolve_playable(series_item());
  const auto& play = std::get<ResolvedPlay>(resolved);
  EXPECT_EQ(play.url, server.url() + "/Videos/ep1/stream?static=true&api_key=tok-1");
  EXPECT_EQ(play.title, "Polder: Een");
  EXPECT_EQ(play.genres, "Komedie");
  EXPECT_EQ(server.api_targets(), (std::vector<std::string>{kNextUp, kFirstEpisode}));
}

// When both queries come up empty, the series' own id is streamed under its plain name, with its
// own (here absent) genres.
TEST_F(LibraryTest, SeriesWithoutEpisodesPlaysItself) {
  login();
  auto resolved = client.resolve_playable(series_item(std::nullopt));
  const auto& play = std::get<ResolvedPlay>(resolved);
  EXPECT_EQ(play.url, server.url() + "/Videos/ser/stream?static=true&api_key=tok-1");
  EXPECT_EQ(play.title, "Polder");
  EXPECT_EQ(play.kind, MediaKind::Video);
  EXPECT_EQ(play.genres, std::nullopt);
  EXPECT_EQ(server.api_targets(), (std::vector<std::string>{kNextUp, kFirstEpisode}));
}

// Without a token no query is sent, and the URL gets an empty api_key.
TEST_F(LibraryTest, SeriesBeforeTheLoginPlaysItselfWithoutARequest) {
  auto resolved = client.resolve_playable(series_item());
  const auto& play = std::get<ResolvedPlay>(resolved);
  EXPECT_EQ(play.url, server.url() + "/Videos/ser/stream?static=true&api_key=");
  EXPECT_EQ(play.title, "Polder");
  EXPECT_TRUE(server.requests().empty());
}

// The config URL ends in "/", and the expected URLs still have a single slash before the path.
TEST(ResolvePlayable, RulesByType) {
  JellyfinConfig c;
  c.server_url = "http://media.local:8096/";
  JellyfinClient client(c);  // never logged in, never asked: no request is made
  auto item = [](const char* type, bool folder) {
    MediaItem m;
    m.id = "x1";
    m.name = "Naam";
    m.item_type = ItemType(type);
    m.is_folder = folder;
    m.album_artist = "Artiest";
    m.genres = "Pop";
    return m;
  };
  struct Case {
    const char* type;
    bool folder;
    const char* variant;  // play, photo, folder
    const char* kind;
    bool artist;
    const char* url;
  };
  // A Photo resolves to an image even when marked as a folder; BoxSet, PhotoAlbum and the music
  // containers become folders; only Audio gets the /Audio path and the music kind; only Audio and
  // MusicVideo keep the artist; types match case-sensitively, so "audio" plays as a plain video.
  const Case cases[] = {
      {"Photo", true, "photo", "", false,
       "http://media.local:8096/Items/x1/Images/Primary?fillWidth=1280&quality=90"},
      {"PhotoAlbum", false, "folder", "", false, ""},
      {"MusicArtist", false, "folder", "", false, ""},
      {"MusicAlbum", false, "folder", "", false, ""},
      {"BoxSet", true, "folder", "", false, ""},
      {"Episode", false, "play", "video", false,
       "http://media.local:8096/Videos/x1/stream?static=true&api_key="},
      {"Movie", false, "play", "video", false,
       "http://media.local:8096/Videos/x1/stream?static=true&api_key="},
      {"Audio", false, "play", "music", true,
       "http://media.local:8096/Audio/x1/stream?static=true&api_key="},
      {"TvChannel", false, "play", "stream", false,
       "http://media.local:8096/Videos/x1/stream?static=true&api_key="},
      {"MusicVideo", false, "play", "video", true,
       "http://media.local:8096/Videos/x1/stream?static=true&api_key="},
      {"audio", false, "play", "video", false,
       "http://media.local:8096/Videos/x1/stream?static=true&api_key="},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.type);
    auto r = client.resolve_playable(item(cs.type, cs.folder));
    // Each variant is checked through its own fields; photos and folders carry no kind, artist or
    // genres to compare.
    if (std::string(cs.variant) == "photo") {
      ASSERT_TRUE(std::holds_alternative<ResolvedPhoto>(r));
      EXPECT_EQ(std::get<ResolvedPhoto>(r).url, cs.url);
      EXPECT_EQ(std::get<ResolvedPhoto>(r).title, "Naam");
    } else if (std::string(cs.variant) == "folder") {
      ASSERT_TRUE(std::holds_alternative<ResolvedFolder>(r));
      EXPECT_EQ(std::get<ResolvedFolder>(r).id, "x1");
      EXPECT_EQ(std::get<ResolvedFolder>(r).name, "Naam");
    } else {
      ASSERT_TRUE(std::holds_alternative<ResolvedPlay>(r));
      const auto& p = std::get<ResolvedPlay>(r);
      EXPECT_EQ(p.url, cs.url);
      EXPECT_EQ(p.title, "Naam");
      EXPECT_STREQ(media_kind_text(p.kind), cs.kind);
      EXPECT_EQ(p.artist, cs.artist ? std::optional<std::string>("Artiest") : std::nullopt);
      EXPECT_EQ(p.genres, "Pop");
    }
  }
}

}  // namespace
}  // namespace quillet
