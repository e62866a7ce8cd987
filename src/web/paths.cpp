/*
 * Turns logged flights into the JSON a map draws: a line for each flight it can place and a dot
 * for each known airport, with counts of the flights left out. The builder takes routes one at a
 * time, writes each line into its text at once and only tallies airport codes. The dots therefore
 * wait for Finish, which comes last and uses the builder up. The cache runs a builder over the
 * store's routes and hands out the same finished answer while the store's generation stays the
 * same.
 */
#include "web/paths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <unordered_map>

#include "aviation/aircraft.h"
#include "aviation/airport.h"
#include "aviation/geo.h"
#include "aviation/text.h"
#include "core/json_io.h"
#include "core/log.h"
#include "web/compression.h"
#include "web/respond.h"

namespace vorna::web {

namespace {

// Room for the answer of a full overlay of typical flights.
constexpr std::size_t kOverlayAnswerRoom = std::size_t{kOverlayFlightLimit} * 1024;

// Compared letter for letter with the stored last phase, so an empty phase or one in another case
// does not count as airborne.
constexpr std::array<std::string_view, 5> kAirbornePhases = {"Climb", "Cruise", "Descent", "Approach", "GoAround"};

double toRad(double deg) { return deg * std::numbers::pi / 180; }
double toDeg(double rad) { return rad * 180 / std::numbers::pi; }

const aviation::airport::Airport* findAirport(const aviation::airport::DB* airports, const std::string& code) {
  if (!airports || code.empty()) return nullptr;
  return airports->GetByIdent(code);
}

void writePoints(json::Writer& w, const std::vector<LatLon>& points) {
  w.BeginArray();
  for (const auto& [lat, lon] : points) {
    w.BeginArray();
    w.Number(lat);
    w.Number(lon);
    w.EndArray();
  }
  w.EndArray();
}

// The flown track as the store keeps it, or else the arc between the airports.
void writePath(json::Writer& w, const logbook::RouteView& r, const std::vector<LatLon>* arc,
               const std::string& aircraft) {
  w.BeginObject();
  w.PlainKey("id");
  w.String(r.ID);
  w.PlainKey("from");
  w.String(r.DepartureICAO);
  w.PlainKey("to");
  w.String(r.ArrivalICAO);
  w.PlainKey("points");
  if (arc) {
    writePoints(w, *arc);
  } else {
    w.Raw(r.Points);
  }
  w.PlainKey("date");
  w.instant(r.Date);
  if (!aircraft.empty()) {
    w.PlainKey("aircraft");
    w.String(aircraft);
  }
  if (arc) {
    w.PlainKey("arc");
    w.Boolean(true);
  }
  if (isImported(r.Source)) {
    w.PlainKey("imported");
    w.Boolean(true);
  }
  w.EndObject();
}

// Finds the reason a flight got no line. The order of the tests matters: two blank codes are also
// equal, so blank comes first. What is left for other is a pair of different, known airports that
// still gave no arc, such as two at the same position. The codes must already be normalised, as
// Add passes them.
void countSkip(OverlaySkips& skips, const aviation::airport::DB* airports, const std::string& from,
               const std::string& to) {
  if (from.empty() || to.empty()) {
    ++skips.blankICAO;
  } else if (from == to) {
    ++skips.sameField;
  } else if (!findAirport(airports, from) || !findAirport(airports, to)) {
    ++skips.unknownICAO;
  } else {
    ++skips.other;
  }
}

}  // namespace

bool endedMidAir(const logbook::RouteView& r) {
  // A landing settles it whatever the last phase says: a flight with one landing that stops in
  // Climb is not mid-air.
  if (r.Landings > 0) return false;
  return std::find(kAirbornePhases.begin(), kAirbornePhases.end(), r.LastPhase) != kAirbornePhases.end();
}
bool endedMidAir(const logbook::Route& r) { return endedMidAir(logbook::viewOf(r)); }

std::string normaliseICAO(std::string_view code) { return aviation::text::toUpper(aviation::text::trimSpace(code)); }

std::vector<LatLon> greatCircleArc(int n, double lat1, double lon1, double lat2, double lon2) {
  const double p1 = toRad(lat1), l1 = toRad(lon1), p2 = toRad(lat2), l2 = toRad(lon2);
  // The angular distance in its haversine form: the cosine form loses the short distances to
  // rounding (one airport to itself comes out at about 1e-8 rad, not 0, and would get an "arc").
  const double h = std::pow(std::sin((p2 - p1) / 2), 2) +
                   std::cos(p1) * std::cos(p2) * std::pow(std::sin((l2 - l1) / 2), 2);
  // Rounding can push the root just above 1, where asin gives NaN, hence the min.
  const double d = 2 * std::asin(std::min(1.0, std::sqrt(h)));
  // With no distance, sinD would be zero and the weights below would divide by it; n = 0 would do
  // the same to f. The limit of 1e-10 rad is less than a millimetre on the ground.
  if (d < 1e-10 || n <= 0) return {};
  std::vector<LatLon> points;
  points.reserve(static_cast<std::size_t>(n) + 1);
  const double sinD = std::sin(d);
  for (int i = 0; i <= n; ++i) {
    const double f = static_cast<double>(i) / n;
    // The weights of the start and end positions. At i = 0 they are 1 and 0, so the first point is
    // the start. Halfway along an arc of 60 degrees both are sin 30 / sin 60, about 0.577.
    const double a = std::sin((1 - f) * d) / sinD;
    const double b = std::sin(f * d) / sinD;
    const double x = a * std::cos(p1) * std::cos(l1) + b * std::cos(p2) * std::cos(l2);
    const double y = a * std::cos(p1) * std::sin(l1) + b * std::cos(p2) * std::sin(l2);
    const double z = a * std::sin(p1) + b * std::sin(p2);
    points.emplace_back(toDeg(std::atan2(z, std::sqrt(x * x + y * y))), toDeg(std::atan2(y, x)));
  }
  return points;
}

std::vector<LatLon> airportArc(const aviation::airport::DB* airports, std::string_view from, std::string_view to) {
  const auto* a = findAirport(airports, normaliseICAO(from));
  const auto* b = findAirport(airports, normaliseICAO(to));
  if (!a || !b) return {};
  const double nm = aviation::geo::haversineNM(a->Latitude, a->Longitude, b->Latitude, b->Longitude);
  // The cast drops the fraction before the clamp: 1,234 NM gives 24 segments and so 25 points, 200
  // NM is raised from 4 to 8, and from 5,000 NM on it stays at 100.
  const int n = std::clamp(static_cast<int>(nm / 50), 8, 100);
  return greatCircleArc(n, a->Latitude, a->Longitude, b->Latitude, b->Longitude);
}

std::string canonicalAircraftLabel(std::string_view aircraftType) {
  std::string_view text = aviation::text::trimSpace(aircraftType);
  if (text.empty()) return {};
  aviation::aircraft::Type known = aviation::aircraft::identify(text);
  // A match counts only when it has a name that differs from its code. Otherwise the alias lookup
  // is tried, and after that the trimmed text stands for itself.
  if (!known.Name.empty() && known.Name != known.ICAOCode) return known.ICAOCode;
  if (auto alias = aviation::aircraft::lookupByAlias(text)) return alias->ICAOCode;
  return aviation::text::toUpper(text);
}

// A flight without a source counts as the logbook's own.
bool isImported(std::string_view source) { return !source.empty() && source != "vornalog"; }

FlightPathsOverlay buildFlightPaths(const std::vector<logbook::Entry>& flights, const aviation::airport::DB* airports) {
  return buildFlightPaths(logbook::routesOf(flights), airports);
}

FlightPathsBuilder::FlightPathsBuilder(const aviation::airport::DB* airports, std::size_t expectedBytes)
    : airports_(airports), w_(text_) {
  // The object and the paths array opened here stay open across the Add calls until Finish closes
  // them.
  text_.reserve(expectedBytes + 64);
  w_.BeginObject();
  w_.PlainKey("paths");
  w_.BeginArray();
}

void FlightPathsBuilder::Add(const logbook::RouteView& r) {
  ++flights_;
  const bool midAir = endedMidAir(r);
  const std::string from = normaliseICAO(r.DepartureICAO);
  const std::string to = normaliseICAO(r.ArrivalICAO);
  // The departure counts even when the flight ended in the air; the arrival counts only after a
  // completed flight to another field. So A to B adds one to each, and A to A adds one to A.
  if (!from.empty()) ++tally_[from];
  if (!midAir && !to.empty() && to != from) ++tally_[to];
  if (midAir) {
    ++out_.skips.midAir;
    return;
  }
  auto label = labels_.find(r.AircraftType);
  if (label == labels_.end()) {
    label = labels_.emplace(std::string(r.AircraftType), canonicalAircraftLabel(r.AircraftType)).first;
  }
  // A flown track goes first and needs no airport data, so a flight with blank or unknown codes is
  // still drawn.
  if (logbook::hasLine(r)) {
    writePath(w_, r, nullptr, label->second);
    ++out_.drawn;
    return;
  }
  const std::vector<LatLon> arc = airportArc(airports_, r.DepartureICAO, r.ArrivalICAO);
  // An arc from airportArc has at least 9 points, so fewer than 2 means there was none.
  if (arc.size() < 2) {
    countSkip(out_.skips, airports_, from, to);
    return;
  }
  writePath(w_, r, &arc, label->second);
  ++out_.drawn;
}

FlightPathsOverlay FlightPathsBuilder::Finish() && {
  w_.EndArray();
  std::vector<std::pair<const aviation::airport::Airport*, std::int64_t>> dots;
  if (airports_) {
    // Codes the database does not know are dropped here, so they get no dot.
    for (const auto& [code, count] : tally_)
      if (const auto* a = airports_->GetByIdent(code)) dots.emplace_back(a, count);
  }
  std::sort(dots.begin(), dots.end(), [](const auto& x, const auto& y) { return x.first->Ident < y.first->Ident; });
  w_.PlainKey("airports");
  w_.BeginArray();
  for (const auto& [a, count] : dots) {
    w_.BeginObject();
    w_.PlainKey("icao");
    w_.String(a->Ident);
    if (!a->Name.empty()) {
      w_.PlainKey("name");
      w_.String(a->Name);
    }
    w_.PlainKey("lat");
    w_.Number(a->Latitude);
    w_.PlainKey("lon");
    w_.Number(a->Longitude);
    w_.PlainKey("flights");
    w_.Integer(count);
    w_.EndObject();
  }
  w_.EndArray();
  w_.EndObject();
  out_.airports = static_cast<std::int64_t>(dots.size());
  // This takes the text away from under the writer, so nothing may be written after it.
  out_.json = scriptSafeJSON(std::move(text_));
  return std::move(out_);
}

FlightPathsOverlay buildFlightPaths(const std::vector<logbook::Route>& flights, const aviation::airport::DB* airports) {
  std::size_t points = 0;
  for (const auto& r : flights) points += r.Points.size();
  // Room for the stored tracks plus 200 bytes for the other fields of each flight: 10 flights with
  // 3,000 bytes of track ask for 5,000.
  FlightPathsBuilder paths(airports, points + flights.size() * 200);
  for (const auto& r : flights) paths.Add(logbook::viewOf(r));
  return std::move(paths).Finish();
}

std::shared_ptr<const OverlayAnswer> FlightPathsCache::Get(FlightStore& db, const aviation::airport::DB* airports) {
  std::lock_guard lock(mu_);
  // Taken before listing: a flight saved meanwhile moves the generation on, and the next request
  // builds again.
  const std::optional<std::uint64_t> generation = db.Generation();
  if (generation && answer_ && generation_ == generation) return answer_;
  FlightPathsBuilder paths(airports, kOverlayAnswerRoom);
  // A failed read drops the half-filled builder and leaves the kept answer and its generation as
  // they were.
  if (auto read = db.EachRoute(kOverlayFlightLimit, [&paths](const logbook::RouteView& r) { paths.Add(r); }); !read) {
    return nullptr;
  }
  // Read before Finish, which uses the builder up.
  const std::int64_t flights = paths.Flights();
  FlightPathsOverlay overlay = std::move(paths).Finish();
  log::info("map overlay built", {{"flights", flights},
                                  {"drawn", overlay.drawn},
                                  {"airports", overlay.airports},
                                  {"skipped_mid_air", overlay.skips.midAir},
                                  {"skipped_same_field", overlay.skips.sameField},
                                  {"skipped_blank_icao", overlay.skips.blankICAO},
                                  {"skipped_unknown_icao", overlay.skips.unknownICAO},
                                  {"skipped_other", overlay.skips.other}});
  auto answer = std::make_shared<OverlayAnswer>();
  answer->json = std::move(overlay.json);
  // Added before compressing, so that both forms hold the same bytes.
  answer->json.push_back('\n');
  if (auto packed = compressFast(answer->json); packed && packed->size() < answer->json.size()) {
    answer->zstd = std::move(*packed);
  }
  // Callers still holding the previous answer keep it alive through their own pointer.
  answer_ = std::move(answer);
  generation_ = generation;
  return answer_;
}

}  // namespace vorna::web
