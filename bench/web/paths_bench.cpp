// Figures for the map's logbook overlay with 5,000 flights in a real logbook: three in four with a
// recorded track, one in four without positions (drawn as an arc between its airports), between
// 60 airports. Measured over loopback HTTP as the page asks for it, as the handler alone, and in
// its two halves (reading the store, building the answer).

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "aviation/airport.h"
#include "store/sqlite.h"
#include "web/paths.h"
#include "web/server.h"
#include "web/store_flights.h"

using namespace vorna;

namespace {

// BM_ListRoutes5000 expects exactly this many rows back, so raising it above
// web::kOverlayFlightLimit would make that check fail.
constexpr int kFlights = 5000;
constexpr int kAirports = 60;

std::string code(int i) {
  return "K" + std::string(1, static_cast<char>('A' + i / 26)) + std::string(1, static_cast<char>('A' + i % 26)) + "X";
}

// The airports form a grid of ten latitudes (30 to 48.9) by six longitudes (-120 to -71.5), so no
// two share a position: airport 27 sits at 44.7, -100.6.
std::shared_ptr<const aviation::airport::DB> airports() {
  std::ostringstream csv;
  csv << "\"id\",\"ident\",\"type\",\"name\",\"latitude_deg\",\"longitude_deg\",\"elevation_ft\",\"iso_country\"\n";
  for (int i = 0; i < kAirports; ++i)
    csv << i + 1 << ",\"" << code(i) << "\",\"medium_airport\",\"Airport " << i << "\"," << 30 + (i % 10) * 2.1 << ","
        << -120 + (i / 10) * 9.7 << ",100,\"US\"\n";
  auto db = std::make_shared<aviation::airport::DB>();
  std::istringstream in(csv.str());
  if (!db->LoadCSV(in)) std::abort();
  return db;
}

logbook::Entry flight(int i) {
  logbook::Entry e;
  e.Date = *parseRFC3339("2025-03-07T10:00:00Z") - std::chrono::hours(i);
  // Both ends depend on i modulo 60, which makes 60 distinct routes, and 7i + 3 never equals i
  // modulo 60, so no flight lands where it departed. Flight 1 goes from KABX to KAKX.
  e.DepartureICAO = code(i % kAirports);
  e.ArrivalICAO = code((i * 7 + 3) % kAirports);
  e.AircraftType = i % 3 ? "A320" : "Boeing 737-800";
  e.AircraftReg = "D-AIBL";
  e.Callsign = "DLH" + std::to_string(i);
  e.DayLandings = 1;
  e.FullStops = 1;
  e.Simulator = "MSFS2024";
  e.Source = i % 10 == 0 ? "volanta" : "vornalog";
  // As 60 is a multiple of 4, a route has a track on all of its flights or on none: 45 routes get
  // phases here and 15 do not.
  if (i % 4 != 0) {
    // The smoothed phase timeline of a recorded flight: a dozen changes with their positions.
    e.Phases = std::vector<aviation::PhaseRecord>(12);
    const char* names[] = {"Taxi", "Takeoff", "Climb", "Cruise", "Descent", "Approach", "Landing", "Taxi"};
    for (std::size_t k = 0; k < e.Phases->size(); ++k) {
      auto& p = (*e.Phases)[k];
      // Twelve records share eight names: past index 7 the last one, Taxi, repeats.
      p.PhaseName = names[std::min<std::size_t>(k, 7)];
      p.Timestamp = e.Date + std::chrono::minutes(10 * k);
      // The terms in i shift each track, so no two flights trace the same line. The far end, i =
      // 4999 and k = 11, is 46.429, -102.188, still a valid position.
      p.Latitude = 40 + 0.13 * k + 0.001 * i;
      p.Longitude = -100 + 0.71 * k - 0.002 * i;
      p.AltMSL = 1000.0 * k;
      p.Speed = 250;
    }
  }
  return e;
}

struct Fixture {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("vorna-paths-bench-" + std::to_string(::getpid()));
  std::shared_ptr<store::SQLite> store;
  std::shared_ptr<const aviation::airport::DB> world = airports();
  std::shared_ptr<web::Server> server;
  httplib::Server http;
  int port = 0;
  std::thread thread;

  Fixture() {
    std::filesystem::create_directories(dir);
    auto db = store::SQLite::Open(dir / "logbook.db");
    if (!db) std::abort();
    store = std::move(*db);
    // Each insert is its own transaction (the store's writes take one, and the payloads' table
    // cannot be written inside an outer one); the file's syncs are left out while filling.
    sqlite3_exec(store->DB(), "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    for (int i = 0; i < kFlights; ++i) {
      auto e = flight(i);
      if (!store->Insert(e)) std::abort();
    }
    sqlite3_exec(store->DB(), "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    web::ServerConfig config;
    config.DBPath = (dir / "logbook.db").string();
    auto s = web::newServer(std::make_shared<web::StoreFlights<store::SQLite>>(store), nullptr, "bench", nullptr,
                            nullptr, "en", config, world);
    if (!s) std::abort();
    server = *s;
    web::mount(http, server->Handler());
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
  }
  ~Fixture() {
    http.stop();
    if (thread.joinable()) thread.join();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Google Benchmark may call a benchmark function several times to settle its iteration count; the
// static keeps the seeding to one run, outside the timed loops.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_FlightPathsOverHTTP(benchmark::State& state) {
  auto& f = fixture();
  httplib::Client cli("127.0.0.1", f.port);
  cli.set_keep_alive(true);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = cli.Get("/api/flights/paths");
    // r holds no response when the connection failed, so it is tested before status. SkipWithError
    // only marks the run, hence the break.
    if (!r || r->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    bytes = r->body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FlightPathsOverHTTP)->Unit(benchmark::kMillisecond);

// The whole handler in this process: the kept answer handed out (built once, then kept until the
// logbook changes). Its CPU time is the server's cost of one answer, whatever else the machine is
// doing.
void BM_FlightPathsHandler(benchmark::State& state) {
  auto& f = fixture();
  auto handler = f.server->Handler();
  httplib::Request req;
  req.method = "GET";
  req.path = "/api/flights/paths";
  req.set_header("Host", "127.0.0.1");
  std::size_t bytes = 0;
  for (auto _ : state) {
    httplib::Response res;
    handler(req, res);
    if (res.status != -1 && res.status != 200) state.SkipWithError("handler failed");
    bytes = res.body.size() + res.content_length_;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FlightPathsHandler)->Unit(benchmark::kMillisecond);

// What the map's answer costs when it is not kept: the stored routes read as views of SQLite's
// rows and written flight by flight, as the server builds it after a change.
void BM_OverlayFromStoredRoutes5000(benchmark::State& state) {
  auto& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    web::FlightPathsBuilder paths(f.world.get(), std::size_t{web::kOverlayFlightLimit} * 1024);
    if (!f.store->EachRoute(web::kOverlayFlightLimit, [&paths](const logbook::RouteView& r) { paths.Add(r); })) {
      state.SkipWithError("routes failed");
    }
    auto overlay = std::move(paths).Finish();
    bytes = overlay.json.size();
    benchmark::DoNotOptimize(overlay);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OverlayFromStoredRoutes5000)->Unit(benchmark::kMillisecond);

// The same in two steps through route records (what a store without stored routes hands out).
void BM_ListRoutes5000(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto list = f.store->ListRoutes(web::kOverlayFlightLimit);
    if (!list || list->size() != kFlights) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListRoutes5000)->Unit(benchmark::kMillisecond);

void BM_BuildOverlay5000(benchmark::State& state) {
  auto& f = fixture();
  auto list = f.store->ListRoutes(web::kOverlayFlightLimit);
  if (!list) std::abort();
  std::int64_t drawn = 0;
  for (auto _ : state) {
    auto overlay = web::buildFlightPaths(*list, f.world.get());
    drawn = overlay.drawn;
    benchmark::DoNotOptimize(overlay);
  }
  state.counters["drawn"] = static_cast<double>(drawn);
}
BENCHMARK(BM_BuildOverlay5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
