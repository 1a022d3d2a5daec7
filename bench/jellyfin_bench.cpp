// Prints how long reading and ordering a 2000-item list takes.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "jellyfin/media_item.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Seed 42 makes the body the same every run; each name joins three words from the list.
std::string make_body(size_t count) {
  std::mt19937 rng(42);
  const char* words[] = {"De", "Het", "Avond", "Zilveren", "(The)", "Noord", "Kust", "12",
                         "\xC3\x89t\xC3\xA9", "Blauwe", "Maan", "Storm", "Laatste", "Veer"};
  json items = json::array();
  for (size_t i = 0; i < count; ++i) {
    std::string name;
    for (int w = 0; w < 3; ++w) {
      if (w) name += ' ';
      name += words[rng() % std::size(words)];
    }
    // Years fall in 1980 to 2023 and ratings in 5.0 to 9.9 in steps of 0.1.
    json entry = {{"Id", "id" + std::to_string(i)}, {"Name", name}, {"Type", "Movie"},
                  {"ProductionYear", 1980 + static_cast<int>(rng() % 44)},
                  {"CommunityRating", 5.0 + (rng() % 50) / 10.0},
                  {"RunTimeTicks", 600000000ULL * (80 + rng() % 80)},
                  {"Overview", "Een verhaal over " + name + " en nog veel meer tekst daarna."},
                  {"Genres", {"Drama", "Avontuur"}}, {"ImageTags", {{"Primary", "abc"}}},
                  {"BackdropImageTags", {"def"}}, {"UserData", {{"PlayedPercentage", 12.5}}}};
    // About one in three gets a SortName without its first word; three-word names always contain a
    // space.
    if (rng() % 3 == 0) entry["SortName"] = name.substr(name.find(' ') + 1);
    items.push_back(entry);
  }
  return json{{"Items", items}, {"TotalRecordCount", count}}.dump();
}

// Sorts a copy and takes the upper middle: for 30 runs, index 15.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr size_t kItems = 2000;
  constexpr int kRuns = 30;
  const std::string body = make_body(kItems);
  std::vector<double> parse_ms, sort_ms;
  size_t kept = 0;
  // Every run parses the same body afresh, so parse and sort times are per run and independent.
  for (int run = 0; run < kRuns; ++run) {
    auto t0 = Clock::now();
    auto items = quillet::parse_items(json::parse(body));
    auto t1 = Clock::now();
    quillet::sort_items(items);
    auto t2 = Clock::now();
    // The count parse_items returned, printed as items.
    kept = items.size();
    parse_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    sort_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::printf("items: %zu (body %zu bytes), runs: %d\n", kept, body.size(), kRuns);
  std::printf("parse (JSON + parse_items): median %.2f ms, best %.2f ms\n", median(parse_ms),
              *std::min_element(parse_ms.begin(), parse_ms.end()));
  std::printf("sort_items:                 median %.2f ms, best %.2f ms\n", median(sort_ms),
              *std::min_element(sort_ms.begin(), sort_ms.end()));
  return 0;
}
