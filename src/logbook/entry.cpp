#include "logbook/entry.h"

#include <chrono>

namespace vorna::logbook {

std::int64_t SimBriefOFP::MatchScore(const Entry& e) const {
  std::int64_t score = 0;
  if (Origin == e.DepartureICAO) score += 30;
  if (Destination == e.ArrivalICAO) score += 30;
  if (AircraftICO == e.AircraftType) score += 20;

  // A plan fetched shortly before the flight began is most likely this flight's plan.
  if (FetchedAt <= e.Date) {
    // Unsigned, because two instants far apart (read from outside) overflow a signed difference.
    const auto since = static_cast<std::uint64_t>(e.Date.time_since_epoch().count()) -
                       static_cast<std::uint64_t>(FetchedAt.time_since_epoch().count());
    constexpr auto window = std::chrono::duration_cast<Instant::duration>(std::chrono::hours(4));
    if (since <= static_cast<std::uint64_t>(window.count())) {
      const Instant::duration d(static_cast<Instant::rep>(since));
      const double hours = std::chrono::duration<double, std::ratio<3600>>(d).count();
      score += hours <= 1 ? 20 : static_cast<std::int64_t>(20 * (1 - (hours - 1) / 3));
    }
  }
  return score;
}

std::optional<FlightComparison> Entry::PlannedVsActual() const {
  if (!SimBriefOFP) return std::nullopt;
  const logbook::SimBriefOFP& plan = *SimBriefOFP;
  FlightComparison c;
  c.PlannedBlockMin = plan.TimeBlock;
  c.ActualBlockHours = SimTotalTime;
  c.TimeDiffMin = 60 * SimTotalTime - static_cast<double>(plan.TimeBlock);
  c.PlannedFuelLbs = plan.FuelTrip;
  c.PlannedRoute = plan.Route;
  c.PlannedCruiseFL = plan.CruiseFL;
  return c;
}

}  // namespace vorna::logbook
