/*
 * Keeps a flight in progress in one JSON file, so that it can be taken up again after the program
 * stops. One field table drives encoding, decoding and comparison, and decoding also checks the
 * values before a checkpoint is handed out. Loading clears leftover temporary files, reads and
 * decodes, then weighs the checkpoint's age against whether the aircraft has flown. A returned
 * checkpoint may still be stale, so the caller needs isStale to tell resuming a flight from
 * closing it. Its file stays on disk until DeleteCheckpoint is called.
 */
#include "telemetry/checkpoint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/files.h"
#include "core/json_io.h"
#include "core/log.h"
#include "logbook/entry_json.h"
#include "telemetry/phase.h"

namespace vorna::telemetry {

// Compares the encoded texts, so only what kCheckpointFields lists takes part. Two trail points
// whose coordinates are not numbers compare equal, because both are written as null. Each
// comparison encodes both checkpoints in full, long trails included.
bool FlightCheckpoint::operator==(const FlightCheckpoint& o) const {
  return encodeCheckpoint(*this) == encodeCheckpoint(o);
}

// The JSON forms. Trail points travel as two-element arrays; an empty trail or phase list is null.
void writeValue(json::Writer& w, const aviation::geo::LatLon& p) {
  w.BeginArray();
  w.Number(p.Lat);
  w.Number(p.Lon);
  w.EndArray();
}

void readValue(json::Reader& r, aviation::geo::LatLon& p) {
  // Counts the elements, including surplus ones, which are read but not stored. [1, 2, 3] ends
  // with n at 3 and is refused, as is [1].
  std::size_t n = 0;
  r.Array([&] {
    // A null coordinate (a value that was not a number when written) makes the point unusable.
    double v = std::numeric_limits<double>::quiet_NaN();
    if (!r.ConsumeNull()) v = r.Number();
    if (n == 0) p.Lat = v;
    if (n == 1) p.Lon = v;
    ++n;
  });
  // The pair message is given only if the array itself was read without an error.
  if (r.Ok() && n != 2) r.Fail("a [latitude, longitude] pair");
}

namespace {

using json::member;
using json::memberOmitEmpty;

constexpr std::array kTakeoffPointFields = {
    member<&TakeoffPoint::Lat>("lat"),
    member<&TakeoffPoint::Lon>("lon"),
    member<&TakeoffPoint::Heading>("heading"),
    member<&TakeoffPoint::Speed>("speed"),
};

constexpr std::array kTouchdownPointFields = {
    member<&TouchdownPoint::Lat>("lat"),         member<&TouchdownPoint::Lon>("lon"),
    member<&TouchdownPoint::Heading>("heading"), member<&TouchdownPoint::Pitch>("pitch"),
    member<&TouchdownPoint::Bank>("bank"),
};

}  // namespace

void writeValue(json::Writer& w, const TakeoffPoint& v) { json::writeObject<TakeoffPoint>(w, v, kTakeoffPointFields); }
void readValue(json::Reader& r, TakeoffPoint& v) { json::readObject<TakeoffPoint>(r, v, kTakeoffPointFields); }
void writeValue(json::Writer& w, const TouchdownPoint& v) {
  json::writeObject<TouchdownPoint>(w, v, kTouchdownPointFields);
}
void readValue(json::Reader& r, TouchdownPoint& v) { json::readObject<TouchdownPoint>(r, v, kTouchdownPointFields); }

namespace {

template <typename T>
void writeListOrNull(json::Writer& w, const std::vector<T>& list) {
  // An empty list is written as null, which readList turns back into an empty list.
  if (list.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& item : list) {
    using aviation::writeValue;
    using telemetry::writeValue;
    // The first using declaration hides the overloads of the enclosing namespace, so the second
    // brings them back. LatLon depends on this: its type lives in aviation::geo, where argument
    // lookup would not find the overload declared above in telemetry. That overload must stay
    // above this template.
    writeValue(w, item);
  }
  w.EndArray();
}

template <typename T>
void readList(json::Reader& r, std::vector<T>& list) {
  // Null leaves the list as it was, which is empty in a fresh checkpoint.
  if (r.ConsumeNull()) return;
  r.Array([&] {
    using aviation::readValue;
    using telemetry::readValue;
    // The element is appended first and then filled in place, so a read that fails partway can
    // leave an unfinished one behind. decodeCheckpoint drops the whole checkpoint in that case.
    readValue(r, list.emplace_back());
  });
}

// With the member pointer as a template argument the two lambdas capture nothing, so they can be
// stored in a constexpr table.
template <auto M>
constexpr json::Field<FlightCheckpoint> listMember(std::string_view key) {
  return {key, [](json::Writer& w, const FlightCheckpoint& cp) { writeListOrNull(w, cp.*M); },
          [](json::Reader& r, FlightCheckpoint& cp) { readList(r, cp.*M); }, nullptr};
}

// A new member of FlightCheckpoint has to be listed here to survive a restart and to count in
// operator==. If it is a position, a duration or an index, it also needs a test in checkValues.
// The keys are what files already on disk contain, so renaming one cuts their values off from the
// field.
constexpr std::array kCheckpointFields = {
    member<&FlightCheckpoint::StartedAt>("started_at"),
    member<&FlightCheckpoint::DepartureICAO>("departure_icao"),
    member<&FlightCheckpoint::AircraftType>("aircraft_type"),
    member<&FlightCheckpoint::AircraftModel>("aircraft_model"),
    member<&FlightCheckpoint::AircraftReg>("aircraft_reg"),
    member<&FlightCheckpoint::Category>("category"),
    member<&FlightCheckpoint::EngineType>("engine_type"),
    member<&FlightCheckpoint::SimName>("sim_name"),
    listMember<&FlightCheckpoint::Trail>("trail"),
    listMember<&FlightCheckpoint::Phases>("phases"),
    member<&FlightCheckpoint::RealTimeSec>("real_time_sec"),
    member<&FlightCheckpoint::SimTimeSec>("sim_time_sec"),
    member<&FlightCheckpoint::NightSec>("night_sec"),
    member<&FlightCheckpoint::DayLandings>("day_landings"),
    member<&FlightCheckpoint::NightLandings>("night_landings"),
    member<&FlightCheckpoint::TouchAndGos>("touch_and_gos"),
    member<&FlightCheckpoint::GoArounds>("go_arounds"),
    member<&FlightCheckpoint::FullStops>("full_stops"),
    member<&FlightCheckpoint::LastLat>("last_lat"),
    member<&FlightCheckpoint::LastLon>("last_lon"),
    member<&FlightCheckpoint::LastAlt>("last_alt"),
    member<&FlightCheckpoint::CheckpointAt>("checkpoint_at"),
    memberOmitEmpty<&FlightCheckpoint::Rotation>("rotation"),
    memberOmitEmpty<&FlightCheckpoint::PositiveRate>("positive_rate"),
    memberOmitEmpty<&FlightCheckpoint::WasInTakeoff>("was_in_takeoff"),
    memberOmitEmpty<&FlightCheckpoint::FlightID>("flight_id"),
    memberOmitEmpty<&FlightCheckpoint::Callsign>("callsign"),
    memberOmitEmpty<&FlightCheckpoint::FlightRules>("flight_rules"),
    memberOmitEmpty<&FlightCheckpoint::FlightRulesManual>("flight_rules_manual"),
    memberOmitEmpty<&FlightCheckpoint::Remarks>("remarks"),
    memberOmitEmpty<&FlightCheckpoint::TaxiOutTime>("taxi_out_h"),
    memberOmitEmpty<&FlightCheckpoint::ImcSec>("imc_sec"),
    memberOmitEmpty<&FlightCheckpoint::TouchdownFPM>("touchdown_fpm"),
    memberOmitEmpty<&FlightCheckpoint::TouchdownG>("touchdown_g"),
    memberOmitEmpty<&FlightCheckpoint::PeakG>("peak_g"),
    memberOmitEmpty<&FlightCheckpoint::LastLandingAt>("last_landing_at"),
    memberOmitEmpty<&FlightCheckpoint::Touchdown>("touchdown"),
    memberOmitEmpty<&FlightCheckpoint::Approaches>("approaches"),
    memberOmitEmpty<&FlightCheckpoint::Telemetry>("telemetry"),
    memberOmitEmpty<&FlightCheckpoint::LandingTrail>("landing_trail"),
    memberOmitEmpty<&FlightCheckpoint::TrailSegments>("trail_segments"),
    memberOmitEmpty<&FlightCheckpoint::OpenSegment>("open_segment"),
    memberOmitEmpty<&FlightCheckpoint::OpenSegmentStart>("open_segment_start"),
    memberOmitEmpty<&FlightCheckpoint::LandingEventIdx>("landing_event_idx"),
    memberOmitEmpty<&FlightCheckpoint::OFP>("ofp"),
};

// The limits themselves are allowed: 90, 180 passes, while 90.1, 0 and any value that is not a
// finite number fail.
bool onGlobe(double lat, double lon) {
  return std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 && std::abs(lon) <= 180;
}

bool usableSeconds(double s) { return std::isfinite(s) && s >= 0; }

// What a decoded file must hold before a flight is resumed from it.
Result<void> checkValues(FlightCheckpoint& cp) {
  // The tests refuse the whole checkpoint on the first bad value. Only unusable trail points are
  // treated more mildly: they are removed at the end and the rest is kept.
  if (!usableSeconds(cp.RealTimeSec) || !usableSeconds(cp.SimTimeSec) || !usableSeconds(cp.NightSec)) {
    return fail("flight times out of range", ErrorKind::Invalid);
  }
  if (!onGlobe(cp.LastLat, cp.LastLon) || !std::isfinite(cp.LastAlt)) {
    return fail("last position out of range", ErrorKind::Invalid);
  }
  if (cp.DayLandings < 0 || cp.NightLandings < 0 || cp.TouchAndGos < 0 || cp.GoArounds < 0 || cp.FullStops < 0) {
    return fail("negative landing counts", ErrorKind::Invalid);
  }
  // Both points are optional. An absent one passes, and the dereference in the test happens only
  // when a value is there.
  for (const auto* p : {&cp.Rotation, &cp.PositiveRate}) {
    if (*p && !onGlobe((*p)->Lat, (*p)->Lon)) return fail("takeoff point out of range", ErrorKind::Invalid);
  }
  if (cp.Touchdown && !onGlobe(cp.Touchdown->Lat, cp.Touchdown->Lon)) {
    return fail("touchdown point out of range", ErrorKind::Invalid);
  }
  if (!usableSeconds(cp.ImcSec) || (cp.TaxiOutTime && !usableSeconds(*cp.TaxiOutTime))) {
    return fail("flight times out of range", ErrorKind::Invalid);
  }
  if (!std::isfinite(cp.TouchdownFPM) || !std::isfinite(cp.TouchdownG) || !std::isfinite(cp.PeakG)) {
    return fail("touchdown values out of range", ErrorKind::Invalid);
  }
  const auto trailSize = static_cast<std::int64_t>(cp.LandingTrail.size());
  // The open stretch may start right at the end of the trail, before its first point has been
  // added. With 10 points a start of 10 passes and 11 fails.
  if (cp.LandingEventIdx < 0 || cp.OpenSegmentStart < 0 || cp.OpenSegmentStart > trailSize) {
    return fail("detailed trail stretch out of range", ErrorKind::Invalid);
  }
  for (const aviation::TrailSegment& seg : cp.TrailSegments) {
    // With 10 points a stretch from 4 to 10 passes, as does an empty one from 4 to 4, but 4 to 11
    // and 6 to 5 are refused.
    if (seg.StartIdx < 0 || seg.StartIdx > seg.EndIdx || seg.EndIdx > trailSize) {
      return fail("detailed trail stretch out of range", ErrorKind::Invalid);
    }
  }
  // This drops points read from null coordinates and those at exactly 0, 0; a point at 0, 5 stays.
  // The stretches checked above index LandingTrail, not Trail, so removing points here does not
  // shift them.
  std::erase_if(cp.Trail,
                [](const aviation::geo::LatLon& p) { return !onGlobe(p.Lat, p.Lon) || (p.Lat == 0 && p.Lon == 0); });
  return {};
}

// The directory name is UTF-8 text. Building a path from it directly would misread non-ASCII
// folder names on Windows.
std::filesystem::path checkpointPath(const std::string& dir) { return files::pathFromUtf8(dir) / kCheckpointFileName; }

}  // namespace

std::string encodeCheckpoint(const FlightCheckpoint& cp) {
  std::string out;
  json::Writer w(out);
  json::writeObject<FlightCheckpoint>(w, cp, kCheckpointFields);
  return out;
}

Result<FlightCheckpoint> decodeCheckpoint(std::string_view text) {
  FlightCheckpoint cp;
  auto read = json::readDocument(
      text, [&](json::Reader& r) { json::readObject<FlightCheckpoint>(r, cp, kCheckpointFields); });
  if (!read) return fail(read.error());
  // The check may shorten the trail, so encoding the result again need not give back the same
  // text.
  if (auto checked = checkValues(cp); !checked) return fail(checked.error());
  return cp;
}

Result<void> writeCheckpoint(const std::string& dir, const FlightCheckpoint& cp) {
  // The file is replaced as a whole, so a crash during the write leaves the previous checkpoint
  // readable.
  return files::writeAtomic(checkpointPath(dir), encodeCheckpoint(cp));
}

namespace {

// Temporary files of writes that a crash cut short; the checkpoint beside them is whole.
void removeLeftoverTemporaries(const std::string& dir) {
  // Matches whatever follows ".tmp" in the name. A write still under way in this directory would
  // lose its temporary file too, so loading must not overlap with writeCheckpoint.
  const std::string prefix = std::string(kCheckpointFileName) + ".tmp";
  std::error_code ec;
  // If the directory cannot be opened, the error code takes the failure and the loop has nothing
  // to visit.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (files::utf8FromPath(e.path().filename()).starts_with(prefix)) std::filesystem::remove(e.path(), ec);
  }
}

}  // namespace

// One counted landing is enough, even without phase records; otherwise a single airborne phase
// decides. A recorded Cruise with no landings gives true. The phase is a number from the file, and
// one that matches no listed case counts as not flown.
bool hasFlown(const FlightCheckpoint& cp) {
  auto airborne = [](const aviation::PhaseRecord& r) {
    switch (static_cast<Phase>(r.Phase)) {
      case Phase::Climb:
      case Phase::Cruise:
      case Phase::Descent:
      case Phase::Approach:
      case Phase::GoAround:
      case Phase::Landing:
      case Phase::Landed:
      case Phase::TouchAndGo:
        return true;
      default:
        return false;
    }
  };
  return cp.DayLandings + cp.NightLandings > 0 || std::ranges::any_of(cp.Phases, airborne);
}

bool isStale(const FlightCheckpoint& cp, Instant now) {
  // A checkpoint dated far ahead of the clock is as unusable as an old one.
  const auto age = now - cp.CheckpointAt;
  // Both comparisons are strict, so an age of exactly the limit is still fresh. With the 24 hours
  // named in the log messages, a checkpoint 25 hours old and one dated 25 hours ahead are both
  // stale.
  return age > kCheckpointMaxAge || age < -kCheckpointMaxAge;
}

std::optional<FlightCheckpoint> loadCheckpoint(const std::string& dir, Instant now) {
  removeLeftoverTemporaries(dir);
  auto text = files::readAll(checkpointPath(dir));
  // No file is the normal case after a finished flight, so this returns without a log entry. A
  // file that cannot be read ends here as well and is left in place.
  if (!text) return std::nullopt;
  auto cp = decodeCheckpoint(*text);
  if (!cp) {
    log::warning("corrupt flight checkpoint, ignoring", {{"error", cp.error()}});
    // Deleting the file keeps the next start from failing on it again.
    DeleteCheckpoint(dir);
    return std::nullopt;
  }
  if (isStale(*cp, now)) {
    // Old age alone does not discard a flight. One that never left the ground is deleted, while
    // one that has flown is returned so that it can still be closed and kept.
    if (!hasFlown(*cp)) {
      log::info("flight checkpoint is stale (>24h), discarding");
      DeleteCheckpoint(dir);
      return std::nullopt;
    }
    log::info("flight checkpoint is stale (>24h), closing the flight as it stood",
              {{"departure", cp->DepartureICAO},
               {"aircraft", cp->AircraftType},
               {"checkpoint", formatRFC3339Seconds(cp->CheckpointAt)}});
    // cp is a Result, not the return type, so without the explicit move the checkpoint and its
    // trails would be copied.
    return std::move(*cp);
  }
  log::info("restoring flight from checkpoint", {{"departure", cp->DepartureICAO},
                                                 {"aircraft", cp->AircraftType},
                                                 {"real_sec", cp->RealTimeSec},
                                                 {"trail_pts", static_cast<std::int64_t>(cp->Trail.size())},
                                                 {"checkpoint", formatRFC3339Seconds(cp->CheckpointAt)}});
  return std::move(*cp);
}

// The age is measured with the wall clock because CheckpointAt was written by an earlier run, and
// a steady clock has no meaning across restarts.
std::optional<FlightCheckpoint> loadCheckpoint(const std::string& dir) {
  return loadCheckpoint(dir, std::chrono::system_clock::now());
}

void DeleteCheckpoint(const std::string& dir) {
  // With an empty directory the path would be just the file name, and the removal would hit a file
  // in the current working directory.
  if (dir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(checkpointPath(dir), ignored);
}

}  // namespace vorna::telemetry
