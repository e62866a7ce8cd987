// Writes the browser test's logbook through the real store: a few ordinary flights, one carrying
// markup and script in every text a user or simulator controls, and an optional bulk count.
// Usage: web_e2e_seed <logbook.db> [extra flights]
//        web_e2e_seed <logbook.db> --generated <count>
// The generated logbook varies every column the logbook page filters and orders by, by a formula
// of the flight's number that the browser test repeats to know the right answers.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/instant.h"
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
  e.Phases = std::vector<aviation::PhaseRecord>{
      phase("Taxi", date, 50.033, 8.570, 364, 15),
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

}  // namespace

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
  if (argc > 3 && std::string(argv[2]) == "--generated") {
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      logbook::Entry e = generated(i);
      if (auto r = (*db)->Insert(e); !r) {
        std::fprintf(stderr, "insert: %s\n", r.error().message.c_str());
        return 1;
      }
    }
    return 0;
  }
  Instant base = *parseRFC3339("2025-03-07T10:00:00Z");
  std::vector<logbook::Entry> flights = {flight("11111111-1111-4111-8111-111111111111", "EDDF", "EGLL", base),
                                         flight("22222222-2222-4222-8222-222222222222", "EGLL", "LFPG",
                                                base + std::chrono::hours(24))};
  logbook::Entry hostile = flight("33333333-3333-4333-8333-333333333333", "<b>X1</b>", "Y2\"'", base + std::chrono::hours(48));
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
