// Damaged airport lists in bulk: real fixtures cut, spliced and sprinkled with quotes, commas,
// line ends and bytes that are not UTF-8. Whatever arrives, loading must not crash (the sanitizer
// build watches memory), and what loads must be usable: positions on the globe, searches within
// their radius, text that can be sent as JSON.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include "airport/support.h"
#include "aviation/airport.h"

namespace vorna::aviation::airport {
namespace {

std::string readFixture(const std::string& name) {
  std::ifstream in(test::fixture(name), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string mutate(std::string s, std::mt19937& rng) {
  static const char kBytes[] = {'"', ',', '\n', '\r', ' ', '\xFF', '\xC3', '\0', 'a', '9', '-', '.'};
  auto pos = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int edits = std::uniform_int_distribution<int>(1, 12)(rng);
  for (int e = 0; e < edits && !s.empty(); ++e) {
    switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
      case 0:  // cut off, as a broken download
        s.resize(pos(s.size()));
        break;
      case 1:  // overwrite a byte
        s[pos(s.size())] = kBytes[pos(sizeof kBytes)];
        break;
      case 2:  // insert a byte
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(pos(s.size() + 1)), kBytes[pos(sizeof kBytes)]);
        break;
      case 3: {  // drop a stretch
        std::size_t at = pos(s.size());
        s.erase(at, std::min<std::size_t>(pos(200) + 1, s.size() - at));
        break;
      }
      default: {  // repeat a stretch somewhere else
        std::size_t at = pos(s.size());
        std::string piece = s.substr(at, pos(300) + 1);
        s.insert(pos(s.size() + 1), piece);
        break;
      }
    }
  }
  return s;
}

TEST(AirportListMutations, LoadNeverCrashesAndWhatLoadsIsUsable) {
  const std::string sources[] = {readFixture("benelux.csv"), readFixture("amsterdam_all_types.csv"),
                                 readFixture("benelux_no_optional.csv")};
  std::mt19937 rng(20261216);
  int loaded = 0;
  for (int i = 0; i < 600; ++i) {
    std::string input = mutate(sources[i % 3], rng);
    DB db;
    std::istringstream in(input);
    auto r = db.LoadCSV(in);
    if (!r) {
      EXPECT_EQ(db.Count(), 0u) << "a header failure must add nothing";
      continue;
    }
    ++loaded;
    EXPECT_LE(db.Count(), static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1);
    for (auto [lat, lon] : {std::pair{52.3, 4.76}, std::pair{50.9, 4.48}, std::pair{51.5, 6.0}}) {
      for (const NearestResult& hit : db.NearestN(lat, lon, 60, 50)) {
        const Airport& a = *hit.Airport;
        EXPECT_LE(hit.DistNM, 60.0);
        EXPECT_LE(std::abs(a.Latitude), 90.0);
        EXPECT_LE(std::abs(a.Longitude), 180.0);
        EXPECT_NO_THROW((void)nlohmann::json(a).dump()) << a.Ident;
      }
    }
  }
  // Most damaged copies still have their header.
  EXPECT_GT(loaded, 400);
}

}  // namespace
}  // namespace vorna::aviation::airport
