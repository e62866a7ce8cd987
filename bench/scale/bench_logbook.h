#pragma once
// Logbooks of 1,000 to 50,000 typical flights, made the same way every time, for the figures at
// scale. Each flight carries recorded payloads of about 56 KB stored (telemetry every ten seconds
// with sensor noise, a detailed landing trail, the phase records), as a pilot's logbook does. A
// few dozen distinct recordings go through the store's own Insert (encoding included); the rest
// of the rows are copies of them made in SQL with their own id, date, airports, aircraft, times
// and landings, so that a logbook of 50,000 flights takes seconds instead of minutes to make.

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "core/instant.h"
#include "store/sqlite.h"

namespace vorna::bench {

inline constexpr int kDistinctRecordings = 32;

inline std::vector<aviation::PhaseRecord> noisyTelemetry(std::mt19937& rng, Instant start, std::size_t n) {
  std::normal_distribution<double> noise(0, 1);
  std::vector<aviation::PhaseRecord> out(n);
  double alt = 400, lat = 50.03, lon = 8.57;
  for (std::size_t i = 0; i < n; ++i) {
    const double f = static_cast<double>(i) / static_cast<double>(n);
    alt = std::max(0.0, alt + noise(rng) * 40 + (f < 0.25 ? 200 : f > 0.75 ? -200 : 0));
    lat += 0.01 + noise(rng) * 1e-4;
    lon += 0.015 + noise(rng) * 1e-4;
    auto& p = out[i];
    p.Phase = f < 0.25 ? 5 : f > 0.75 ? 7 : 6;
    p.PhaseName = f < 0.25 ? "Climb" : f > 0.75 ? "Descent" : "Cruise";
    p.Timestamp = start + std::chrono::seconds(10 * i);
    p.AltMSL = std::round(alt);
    p.AltAGL = std::round(std::max(0.0, alt - 350 + noise(rng) * 40));
    p.Speed = std::round((250 + noise(rng) * 3) * 10) / 10;
    p.Heading = std::round((90 + noise(rng)) * 10) / 10;
    p.Flaps = f < 0.05 || f > 0.95 ? 0.5 : 0;
    p.Gear = f < 0.03 || f > 0.97 ? 1 : 0;
    p.Latitude = std::round(lat * 1e6) / 1e6;
    p.Longitude = std::round(lon * 1e6) / 1e6;
  }
  return out;
}

// `n` samples five a second, descending at about `vsFpm` to the ground at about `speedKt`.
inline std::vector<aviation::LandingPoint> noisyTrail(std::mt19937& rng, Instant start, std::size_t n,
                                                      double speedKt = 135, double vsFpm = -700) {
  std::normal_distribution<double> noise(0, 1);
  std::vector<aviation::LandingPoint> out(n);
  double agl = 800, lat = 48.05, lon = 16.45;
  for (std::size_t i = 0; i < n; ++i) {
    agl = std::max(0.0, agl - 2 + noise(rng));
    lat += 1e-5 + noise(rng) * 1e-7;
    lon += 1.5e-5 + noise(rng) * 1e-7;
    auto& p = out[i];
    p.Timestamp = start + std::chrono::milliseconds(200 * i);
    p.Latitude = std::round(lat * 1e6) / 1e6;
    p.Longitude = std::round(lon * 1e6) / 1e6;
    p.AltAGL = std::round(agl * 10) / 10;
    p.Speed = std::round((speedKt + noise(rng)) * 10) / 10;
    p.VS = std::round(vsFpm + noise(rng) * 30);
    p.OnGround = agl == 0;
  }
  return out;
}

// One recorded flight: its lists sized so the row's payloads store about 56 KB, and the landing's
// analysis.
inline logbook::Entry recording(std::mt19937& rng, int k) {
  logbook::Entry e;
  const Instant t = *parseRFC3339("2026-01-01T10:00:00Z") + std::chrono::hours(k);
  e.Date = t;
  e.Telemetry = noisyTelemetry(rng, t, 1540);
  e.LandingTrail = noisyTrail(rng, t, 1100);
  e.PhasesRaw = noisyTelemetry(rng, t, 60);
  e.Phases = std::vector<aviation::PhaseRecord>(e.Telemetry->begin(), e.Telemetry->begin() + 14);
  e.Approaches = std::vector<aviation::Approach>{{"ILS", "LOWW", "29"}};
  e.ConnectorVersion = "1.1.15";
  e.DepartureICAO = "EDDF";
  e.ArrivalICAO = "LOWW";
  e.AircraftType = "A20N";
  e.Simulator = "MSFS2024";
  e.DayLandings = 1;
  e.FullStops = 1;
  e.LandingAnalysis.emplace();
  e.LandingAnalysis->AirportIdent = "LOWW";
  e.LandingAnalysis->RunwayIdent = "29";
  e.LandingAnalysis->TouchdownDistFt = 1200 + 29 * k;
  return e;
}

struct MadeLogbook {
  std::int64_t flights = 0;
  std::int64_t fileBytes = 0;
  double payloadBytesPerFlight = 0;
  double seconds = 0;
};

// Makes (replacing) the logbook at `path` with `n` flights; the same bytes of payload every time.
inline Result<MadeLogbook> makeLogbook(const std::filesystem::path& path, int n) {
  namespace fs = std::filesystem;
  const auto started = std::chrono::steady_clock::now();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix, ec);
  {
    auto db = store::SQLite::Open(path);
    if (!db) return fail(db.error());
    std::mt19937 rng(24);
    for (int k = 0; k < kDistinctRecordings; ++k) {
      logbook::Entry e = recording(rng, k);
      e.ID = "recording-" + std::to_string(k);
      if (auto r = (*db)->Insert(e); !r) return fail(r.error());
    }
    // Row i: a copy of recording i % 32 under its own id, two hours before row i - 1, between
    // nine airports and seven types, with times, landings and a few remarks that vary.
    const std::string sql = fmt::format(R"sql(
      BEGIN;
      WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < {0} - 1)
      INSERT INTO flights (id, date, departure_icao, arrival_icao, aircraft_type, aircraft_model, aircraft_reg,
        callsign, category, engine_type, real_total_time, sim_total_time, pic_time, night_time, cross_country,
        taxi_out_time, day_landings, night_landings, full_stops, touch_and_gos, go_arounds, touchdown_rate,
        touchdown_gforce, simulator, flight_rules, source, remarks, landing_quality_score, created_at, updated_at)
      SELECT printf('flight-%06d', i), strftime('%Y-%m-%dT%H:%M:%SZ', '2026-12-01 10:00:00', printf('-%d hours', 2 * i)),
        substr('EDDFEGLLLFPGKJFKKBOSLOWWEHAMLSZHKSEA', 1 + 4 * (i % 9), 4),
        substr('EDDFEGLLLFPGKJFKKBOSLOWWEHAMLSZHKSEA', 1 + 4 * ((i * 4 + 1) % 9), 4),
        substr('C172A20NB738DA40TBM9A359E190', 1 + 4 * (i % 7), 4),
        'Model ' || substr('C172A20NB738DA40TBM9A359E190', 1 + 4 * (i % 7), 4), 'D-E' || (100 + i % 300),
        'VRN' || i, 'airliner', 'jet', 0.5 + (i % 10) * 0.25, 0.5 + (i % 10) * 0.25, 0.5 + (i % 10) * 0.25,
        CASE WHEN i % 6 = 0 THEN 0.5 ELSE 0 END, 0.5 + (i % 10) * 0.25, 0.1,
        CASE WHEN i % 6 = 0 THEN 0 ELSE 1 END, CASE WHEN i % 6 = 0 THEN 1 ELSE 0 END, 1, 0, i % 20 = 0,
        80 + i % 400, 1.1 + (i % 7) * 0.05, CASE WHEN i % 3 = 0 THEN 'XP12' ELSE 'MSFS2024' END,
        CASE WHEN i % 4 = 0 THEN 'VFR' ELSE 'IFR' END, 'vornalog',
        CASE WHEN i % 50 = 0 THEN 'checkride passed, crosswind 15 kt' ELSE '' END, 50 + i % 50,
        '2026-12-02T00:00:00Z', '2026-12-02T00:00:00Z'
      FROM seq;
      WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < {0} - 1)
      INSERT INTO flight_payloads (id, approaches_json, phases_json, simbrief_ofp, analysis_json, phases_raw_json,
        landing_trail_json, telemetry_json)
      SELECT printf('flight-%06d', i), p.approaches_json, p.phases_json, p.simbrief_ofp, p.analysis_json,
        p.phases_raw_json, p.landing_trail_json, p.telemetry_json
      FROM seq JOIN flight_payloads p ON p.id = 'recording-' || (i % {1});
      DELETE FROM flights WHERE id LIKE 'recording-%';
      DELETE FROM flight_payloads WHERE id LIKE 'recording-%';
      COMMIT;
      VACUUM;
      PRAGMA wal_checkpoint(TRUNCATE);)sql",
                                        n, kDistinctRecordings);
    char* err = nullptr;
    if (sqlite3_exec((*db)->DB(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string text = err ? err : "make logbook failed";
      sqlite3_free(err);
      return fail(text);
    }
    if (auto r = (*db)->Close(); !r) return fail(r.error());
  }
  MadeLogbook made;
  made.flights = n;
  made.fileBytes = static_cast<std::int64_t>(fs::file_size(path, ec));
  {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.string().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(
        raw,
        "SELECT AVG(length(approaches_json) + length(phases_json) + length(analysis_json) + "
        "length(phases_raw_json) + length(landing_trail_json) + length(telemetry_json)) FROM flight_payloads",
        -1, &s, nullptr);
    if (sqlite3_step(s) == SQLITE_ROW) made.payloadBytesPerFlight = sqlite3_column_double(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(raw);
  }
  // The open above made no backup of a new file; none is left behind by this tool either.
  for (const auto& b : store::backupsNewestFirst(path)) fs::remove(b, ec);
  made.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return made;
}

}  // namespace vorna::bench
