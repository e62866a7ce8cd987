/*
 * Folds the rows in one pass into sums for the whole list and sums per aircraft type, picking the
 * best and the worst row on the way. Sums divides only at the end, each mean by the number of rows
 * that carried that figure, so a row without one does not pull the mean towards zero. The per-type
 * groups sit in a map sorted by type name, and the final stable sort by landing count keeps that
 * name order among equal counts.
 */
#include "web/landing_trends.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace vorna::web {

namespace {

struct Sums {
  std::int64_t landings = 0, measured = 0, rated = 0, loaded = 0;
  double rate = 0, offset = 0, dist = 0, score = 0, g = 0;

  void Add(const logbook::LandingRow& r) {
    ++landings;
    // A rate of 0 means no rate was recorded: -200, 0 and -100 average to 300 / 2 = 150, not 100.
    if (r.TouchdownRate != 0) ++rated, rate += std::fabs(r.TouchdownRate);
    if (r.TouchdownGForce > 0) ++loaded, g += r.TouchdownGForce;
    if (r.TouchdownDistM) {
      ++measured;
      offset += std::fabs(r.CenterlineDevM);
      dist += static_cast<double>(*r.TouchdownDistM);
      score += static_cast<double>(r.LandingScore);
    }
  }
  LandingAverages Averages() const {
    auto mean = [](double sum, std::int64_t n) { return n > 0 ? sum / static_cast<double>(n) : 0.0; };
    return {landings,
            measured,
            mean(rate, rated),
            mean(offset, measured),
            mean(dist, measured),
            mean(score, measured),
            mean(g, loaded)};
  }
};

// True when landing a is better than b: by score when both were measured, then the softer one.
bool better(const logbook::LandingRow& a, const logbook::LandingRow& b) {
  const bool am = a.TouchdownDistM.has_value(), bm = b.TouchdownDistM.has_value();
  if (am && bm && a.LandingScore != b.LandingScore) return a.LandingScore > b.LandingScore;
  return std::fabs(a.TouchdownRate) < std::fabs(b.TouchdownRate);
}

}  // namespace

LandingTrends landingTrends(const std::vector<logbook::LandingRow>& rows) {
  LandingTrends out;
  Sums all;
  std::map<std::string, std::pair<Sums, AircraftLandings>> types;
  // A landing without a runway has no score: once any has one, only the scored ones compete.
  const bool anyMeasured = std::any_of(rows.begin(), rows.end(),
                                       [](const auto& r) { return r.TouchdownDistM.has_value(); });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    all.Add(r);
    if (!anyMeasured || r.TouchdownDistM) {
      if (!out.best || better(r, rows[*out.best])) out.best = i;
      // The arguments are swapped against the line above: a row takes over when the present worst
      // beats it.
      if (!out.worst || better(rows[*out.worst], r)) out.worst = i;
    }
    auto& [sums, type] = types[r.AircraftType];
    sums.Add(r);
    type.aircraftType = r.AircraftType;
    if (r.TouchdownDistM) type.bestScore = std::max(type.bestScore, r.LandingScore);
    const double rate = std::fabs(r.TouchdownRate);
    // 0 doubles as "none yet", so the first non-zero rate is taken whatever its size.
    if (rate > 0 && (type.softestRateFpm == 0 || rate < type.softestRateFpm)) type.softestRateFpm = rate;
  }
  out.all = all.Averages();
  for (auto& [name, entry] : types) {
    entry.second.averages = entry.first.Averages();
    out.byAircraft.push_back(entry.second);
  }
  std::stable_sort(
      out.byAircraft.begin(), out.byAircraft.end(),
      [](const AircraftLandings& a, const AircraftLandings& b) { return a.averages.landings > b.averages.landings; });
  return out;
}

}  // namespace vorna::web
