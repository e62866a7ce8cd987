// Writes the browser test's logbook through the real store: a few ordinary flights, one carrying
// markup and script in every text a user or simulator controls, and an optional bulk count.
// Usage: web_e2e_seed <logbook.db> [extra flights]
//        web_e2e_seed <logbook.db> --generated <count>
//        web_e2e_seed <logbook.db> --tracks
//        web_e2e_seed <logbook.db> --partial     flights that lack analysis, trail or landing
//        web_e2e_seed <logbook.db> --landings <count>   landings of three types at three airports
//        web_e2e_seed <logbook.db> --dump        prints the stored flights as one JSON array
// The generated logbook varies every column the logbook page filters and orders by, by a formula
// of the flight's number that the browser test repeats to know the right answers.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/instant.h"
#include "logbook/entry_json.h"
#include "store/sqlite.h"

using namespace vorna;

namespace {

aviation::PhaseRecord phase(const char* name, Instant t, double lat, double lon, double alt, double speed) {
  aviation::PhaseRecord r;
  r.PhaseName = name;
  r.Timestamp = t;
  r.Latitude = lat;
  r.Longitude = lon;
  r.AltMSL = alt;
  r.Speed = speed;
  return r;
}

logbook::Entry flight(const char* id, const char* from, const char* to, Instant date) {
  logbook::Entry e;
  e.ID = id;
  e.Date = date;
  e.DepartureICAO = from;
  e.ArrivalICAO = to;
  e.AircraftType = "A320";
  e.AircraftModel = "Airbus A320neo";
  e.AircraftReg = "D-AIBL";
  e.Callsign = "DLH4AB";
  e.Category = "AMEL";
  e.EngineType = "Jet";
  e.RealTotalTime = 1.2;
  e.SimTotalTime = 1.3;
  e.PICTime = 1.2;
  e.NightTime = 0.4;
  e.CrossCountry = 1.2;
  e.DayLandings = 1;
  e.FullStops = 1;
  e.TouchdownRate = 180;
  e.TouchdownGForce = 1.31;
  e.MaxSimRate = 1;
  e.Simulator = "MSFS2024";
  e.FlightRules = "IFR";
  e.Source = "vornalog";
  using std::chrono::minutes;
  e.Phases = std::vector<aviation::PhaseRecord>{phase("Taxi", date, 50.033, 8.570, 364, 15),
                                                phase("Takeoff", date + minutes(10), 50.040, 8.560, 364, 150),
                                                phase("Climb", date + minutes(12), 50.200, 8.000, 12000, 290),
                                                phase("Cruise", date + minutes(30), 50.800, 4.000, 36000, 280),
                                                phase("Descent", date + minutes(55), 51.300, 0.500, 20000, 290),
                                                phase("Approach", date + minutes(65), 51.460, -0.300, 3000, 160),
                                                phase("Landing", date + minutes(72), 51.470, -0.450, 80, 130),
                                                phase("Taxi", date + minutes(74), 51.470, -0.460, 80, 20)};
  return e;
}

// Flight number i of a generated logbook; logbook.cjs (generatedFlight) holds the same formula.
logbook::Entry generated(int i) {
  static const char* const kTypes[] = {"C172", "A20N", "B738", "DA40", "TBM9"};
  static const char* const kAirports[] = {"EDDF", "EGLL", "LFPG", "KJFK", "KBOS", "LOWW", "EHAM"};
  char id[16];
  std::snprintf(id, sizeof id, "gen-%05d", i);
  logbook::Entry e;
  e.ID = id;
  e.Date = *parseRFC3339("2020-01-01T12:00:00Z") + std::chrono::hours(8) * i;
  e.DepartureICAO = kAirports[i % 7];
  e.ArrivalICAO = kAirports[(i * 3 + 1) % 7];
  e.AircraftType = kTypes[i % 5];
  e.AircraftReg = "D-E" + std::to_string(100 + i % 50);
  e.Callsign = "VRN" + std::to_string(i);
  e.Simulator = i % 3 == 0 ? "X-Plane 12" : "MSFS 2024";
  e.FlightRules = i % 4 == 0 ? "VFR" : "IFR";
  e.RealTotalTime = 0.5 + (i % 10) * 0.25;
  e.SimTotalTime = e.RealTotalTime;
  e.NightTime = i % 6 == 0 ? 0.5 : 0;
  e.FullStops = i % 250 == 0 ? 0 : 1;
  (i % 6 == 0 ? e.NightLandings : e.DayLandings) = e.FullStops;
  e.Remarks = i % 97 == 0 ? "checkride 100% done_" : "";
  e.Source = "vornalog";
  return e;
}

// Flights with the trails the track exports are built from (exports.cjs knows their sizes): one
// with samples, the detailed trail near both ends and a landing analysis, one across the 180th
// meridian, one with nothing recorded and texts a spreadsheet would run, and one to delete.
std::vector<logbook::Entry> trackFlights() {
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  using std::chrono::seconds;
  std::vector<logbook::Entry> out;

  logbook::Entry a = flight("trk-eddf-egll", "EDDF", "EGLL", *parseRFC3339("2025-06-01T09:50:00Z"));
  a.TaxiOutTime = 0.17;
  a.Remarks = "Gusty <crosswind> & \"wet\" 'runway' \x01 50% _done";
  const Instant t0 = a.Date;
  a.Phases = std::vector<aviation::PhaseRecord>{phase("Taxi", t0, 50.033, 8.570, 364, 15),
                                                phase("Takeoff", t0 + minutes(10), 50.040, 8.560, 364, 150),
                                                phase("Climb", t0 + minutes(12), 50.200, 8.000, 12000, 290),
                                                phase("Cruise", t0 + minutes(30), 50.800, 4.000, 36000, 280),
                                                phase("Descent", t0 + minutes(55), 51.300, 0.500, 20000, 290),
                                                phase("Approach", t0 + minutes(65), 51.460, -0.300, 3000, 160),
                                                phase("Landing", t0 + minutes(72), 51.470, -0.450, 80, 130),
                                                phase("Taxi", t0 + minutes(74), 51.470, -0.460, 80, 20),
                                                phase("Parked", t0 + minutes(80), 51.471, -0.461, 80, 0)};
  // A sample every 10 s for 80 minutes, the highest at 36,000 ft and 290 kt.
  std::vector<aviation::PhaseRecord> samples;
  for (int i = 0; i <= 480; ++i) {
    const double f = i / 480.0;
    const double alt = 364 + (36000 - 364) * (f < 0.5 ? f * 2 : (1 - f) * 2);
    samples.push_back(phase("Cruise", t0 + seconds(10 * i), 50.033 + (51.47 - 50.033) * f, 8.57 + (-0.45 - 8.57) * f,
                            alt, i == 240 ? 290 : 250));
  }
  a.Telemetry = samples;
  // Detailed points every 0.2 s, never at the moment of a sample: 600 around the take-off, 1,200
  // around the landing.
  std::vector<aviation::LandingPoint> trail;
  auto detail = [&](Instant start, int count, double lat, double lon, double alt) {
    for (int i = 0; i < count; ++i) {
      aviation::LandingPoint p;
      p.Timestamp = start + milliseconds(100 + 200 * i);
      p.Latitude = lat + i * 1e-5;
      p.Longitude = lon - i * 1e-5;
      p.AltMSL = alt;
      trail.push_back(p);
    }
  };
  detail(t0 + minutes(9), 600, 50.04, 8.56, 364);
  detail(t0 + minutes(70), 1200, 51.46, -0.43, 300);
  a.LandingTrail = trail;
  aviation::LandingAnalysis la;
  la.RunwayIdent = "27L";
  la.AirportIdent = "EGLL";
  la.TouchdownDistFt = 1312;
  la.TouchdownDistM = 400;
  la.CenterlineDevM = 1.8;
  a.LandingAnalysis = la;
  a.LandingQuality = aviation::LandingQuality{.Score = 82};
  out.push_back(a);

  // Tokyo to Honolulu over the 180th meridian: a sample a minute for seven hours.
  logbook::Entry b = flight("trk-rjaa-phnl", "RJAA", "PHNL", *parseRFC3339("2025-06-03T12:00:00Z"));
  b.AircraftType = "B789";
  b.Simulator = "XP12";
  const Instant t1 = b.Date;
  std::vector<aviation::PhaseRecord> pacific;
  for (int i = 0; i <= 420; ++i) {
    const double f = i / 420.0;
    double lon = 140.39 + (360 - 157.92 - 140.39) * f;
    if (lon >= 180) lon -= 360;
    pacific.push_back(phase("Cruise", t1 + minutes(i), 35.76 + (21.32 - 35.76) * f, lon, 39000, 480));
  }
  b.Telemetry = pacific;
  b.Phases = std::vector<aviation::PhaseRecord>{phase("Takeoff", t1, 35.76, 140.39, 140, 160),
                                                phase("Cruise", t1 + minutes(30), 35.0, 143.0, 39000, 480),
                                                phase("Landing", t1 + minutes(415), 21.33, -157.93, 13, 140),
                                                phase("Parked", t1 + minutes(420), 21.32, -157.92, 13, 0)};
  out.push_back(b);

  logbook::Entry c = flight("trk-empty", "LOWW", "LOWW", *parseRFC3339("2025-06-05T08:00:00Z"));
  c.Phases.reset();
  c.AircraftReg = "@SUM(1)";
  c.Remarks = "=HYPERLINK(\"http://example.invalid\")";
  out.push_back(c);

  out.push_back(flight("trk-deleted", "EHAM", "EDDF", *parseRFC3339("2025-06-06T08:00:00Z")));
  return out;
}

// Flights the flight page must show in part: each lacks something a recorded flight can lack.
std::vector<logbook::Entry> partialFlights() {
  Instant base = *parseRFC3339("2025-04-01T09:00:00Z");
  using std::chrono::seconds;
  std::vector<logbook::Entry> out;

  // X-Plane at 1 Hz where no runway was found: a touchdown, a sparse trail, no analysis.
  logbook::Entry xp = flight("44444444-4444-4444-8444-444444444444", "EDDF", "EDDF", base);
  xp.Simulator = "XP12";
  xp.TouchdownRate = 240;
  xp.TouchdownGForce = 1.12;
  xp.TouchdownPitch = 3.2;
  xp.TouchdownBank = 0.4;
  xp.TouchdownLat = 50.0335;
  xp.TouchdownLon = 8.5705;
  std::vector<aviation::LandingPoint> trail;
  for (int i = 0; i < 6; ++i) {
    aviation::LandingPoint p;
    p.Timestamp = base + std::chrono::minutes(72) + seconds(i);
    p.Latitude = 50.030 + 0.0007 * i;
    p.Longitude = 8.5705;
    p.AltAGL = i < 3 ? 60 - 20 * i : 0;
    p.VS = i < 3 ? -240 : 0;
    p.Speed = 70 - i;
    p.OnGround = i >= 3;
    trail.push_back(p);
  }
  xp.LandingTrail = trail;
  xp.TrailSegments = {{"approach", 0, 0, 3}, {"landing_rollout", 0, 3, 6}};
  out.push_back(xp);

  // Ended in the air: no landing, the last phase airborne.
  logbook::Entry air = flight("55555555-5555-4555-8555-555555555555", "EGLL", "", base + std::chrono::hours(3));
  air.DayLandings = air.FullStops = 0;
  air.TouchdownRate = 0;
  air.TouchdownGForce = 0;
  air.Phases->resize(4);
  out.push_back(air);

  // No stored positions at all.
  logbook::Entry bare = flight("66666666-6666-4666-8666-666666666666", "LFPG", "LFPG", base + std::chrono::hours(6));
  bare.Phases.reset();
  out.push_back(bare);

  // One stored position.
  logbook::Entry one = flight("77777777-7777-4777-8777-777777777777", "EHAM", "EHAM", base + std::chrono::hours(9));
  one.Phases->resize(1);
  out.push_back(one);
  return out;
}

// Landing number i: every fifth without a runway, every seventh a flight that ended in the air.
// The browser test reads the values back from the logbook, so the formula only has to vary them.
logbook::Entry generatedLanding(int i) {
  static const char* const kTypes[] = {"C172", "A20N", "DA40"};
  static const char* const kAirports[] = {"EDDF", "KSEA", "LOWW"};
  char id[24];
  std::snprintf(id, sizeof id, "ldg-%05d", i);
  logbook::Entry e = flight(id, kAirports[(i + 1) % 3], kAirports[i % 3],
                            *parseRFC3339("2024-01-01T12:00:00Z") + std::chrono::hours(30) * i);
  e.AircraftType = kTypes[i % 3];
  e.Phases.reset();
  if (i % 7 == 6) {
    e.DayLandings = e.FullStops = 0;
    e.TouchdownRate = e.TouchdownGForce = 0;
    return e;
  }
  e.TouchAndGos = i % 4 == 0 ? 2 : 0;
  e.TouchdownRate = 60 + (i * 37) % 400;
  e.TouchdownGForce = 1 + ((i * 13) % 60) / 100.0;
  if (i % 5 != 0) {
    aviation::LandingAnalysis a;
    a.AirportIdent = e.ArrivalICAO;
    a.RunwayIdent = i % 2 ? "27" : "09";
    a.TouchdownDistM = 150 + (i * 53) % 700;
    a.CenterlineDevM = ((i * 7) % 21 - 10) / 2.0;
    e.LandingAnalysis = a;
    e.CenterlineDeviationM = a.CenterlineDevM;
    e.LandingQuality = aviation::LandingQuality{20 + (i * 11) % 68, 0, 0, 0, 0};
  }
  return e;
}

}  // namespace

// Stores every flight; false (with the reason on standard error) when one is refused.
template <typename Flights>
bool insertAll(store::SQLite& db, Flights&& flights) {
  for (logbook::Entry& e : flights) {
    if (auto r = db.Insert(e); !r) {
      std::fprintf(stderr, "insert: %s\n", r.error().message.c_str());
      return false;
    }
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: web_e2e_seed <logbook.db> [extra flights]\n");
    return 2;
  }
  auto db = store::SQLite::Open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().message.c_str());
    return 1;
  }
  if (argc > 2 && std::string(argv[2]) == "--dump") {
    auto all = (*db)->List(1000, 0);
    if (!all) {
      std::fprintf(stderr, "list: %s\n", all.error().message.c_str());
      return 1;
    }
    std::string out = "[";
    for (const auto& e : *all) out += (out.size() > 1 ? "," : "") + logbook::entryToJSON(e);
    std::printf("%s]\n", out.c_str());
    return 0;
  }
  if (argc > 2 && std::string(argv[2]) == "--partial") return insertAll(**db, partialFlights()) ? 0 : 1;
  auto numbered = [&](logbook::Entry (*make)(int)) {
    std::vector<logbook::Entry> out;
    for (int i = 0; i < std::atoi(argv[3]); ++i) out.push_back(make(i));
    return out;
  };
  if (argc > 3 && std::string(argv[2]) == "--landings") return insertAll(**db, numbered(generatedLanding)) ? 0 : 1;
  if (argc > 3 && std::string(argv[2]) == "--generated") return insertAll(**db, numbered(generated)) ? 0 : 1;
  if (argc > 2 && std::string(argv[2]) == "--tracks") return insertAll(**db, trackFlights()) ? 0 : 1;
  Instant base = *parseRFC3339("2025-03-07T10:00:00Z");
  std::vector<logbook::Entry> flights = {
      flight("11111111-1111-4111-8111-111111111111", "EDDF", "EGLL", base),
      flight("22222222-2222-4222-8222-222222222222", "EGLL", "LFPG", base + std::chrono::hours(24))};
  logbook::Entry hostile = flight("33333333-3333-4333-8333-333333333333", "<b>X1</b>", "Y2\"'",
                                  base + std::chrono::hours(48));
  hostile.AircraftType = "<img src=x onerror=window.__pwned=1>";
  hostile.AircraftModel = "</script><script>window.__pwned=2</script>";
  hostile.AircraftReg = "\"><svg onload=window.__pwned=3>";
  hostile.Callsign = "<script>window.__pwned=4</script>";
  hostile.Simulator = "<iframe src=javascript:window.__pwned=5>";
  hostile.Remarks = "Remark, with \"quotes\" <script>window.__pwned=6</script>";
  hostile.WasCompressed = true;
  hostile.MaxSimRate = 4.4;
  flights.push_back(hostile);
  int extra = argc > 2 ? std::atoi(argv[2]) : 0;
  for (int i = 0; i < extra; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "bulk-%06d", i);
    flights.push_back(flight(id, "KJFK", "KBOS", base - std::chrono::hours(1 + i)));
  }
  for (auto& e : flights) {
    if (auto r = (*db)->Insert(e); !r) {
      std::fprintf(stderr, "insert: %s\n", r.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
