// Web server figures with 10,000 flights in a real logbook: the logbook page, the CSV export and
// the live status, each over loopback HTTP.
//
//   web_bench                       Google Benchmark run (seeds a temporary logbook first)
//   web_bench --serve <port>        serves the same set-up with a recording flight, for a load
//                                   generator at about 500 requests per second:
//                                   wrk -t2 -c50 -d30s -s bench/web/live_pace.lua --latency http://127.0.0.1:<port>/api/live

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "store/sqlite.h"
#include "web/server.h"
#include "web/store_flights.h"

using namespace vorna;

namespace {

// A recorder in the middle of a cruise, with a trail of a thousand points.
class RecordingStatus : public web::StatusProvider {
 public:
  // The number of trail points sets the size of the live answer: 1,000 for the server over HTTP,
  // 5,000 for BM_LiveBuild5000. Point 999 lies near 51.23, 3.68.
  explicit RecordingStatus(int trailPoints = 1000) {
    frame.Latitude = 50.8;
    frame.Longitude = 4.0;
    frame.Altitude = 36000;
    frame.GroundSpeed = 460;
    frame.AircraftType = "A320";
    frame.AircraftModel = "Airbus A320neo";
    frame.AircraftReg = "D-AIBL";
    frame.Callsign = "DLH4AB";
    frame.SimRate = 1;
    // Unrounded positions, as the recorder keeps them.
    for (int i = 0; i < trailPoints; ++i) trail.emplace_back(50 + i * 0.0012345678901, 8 - i * 0.0043210987654);
  }
  // Copies the frame and the whole trail on each call, so the cost of that copy is part of the
  // figures. The notice passed in has no effect on the answer.
  web::LiveStatus Live(web::AutoRecordNotice) override {
    web::LiveStatus s;
    s.simName = "MSFS2024";
    s.flightState = 1;
    s.phase = "Cruise";
    s.frame = frame;
    s.trail = trail;
    s.flightRules = "IFR";
    s.remarks = "bench";
    return s;
  }
  web::NavdataStatus NavdataStatus() override { return {}; }
  std::int64_t AirportCount() override { return 70000; }

  // The controls do nothing, so requests cannot change the state and successive polls are given
  // the same data.
  void StartRecording() override {}
  void EndFlight() override {}
  void SetRegistrationOverride(const std::string&) override {}
  void SetCallsignOverride(const std::string&) override {}
  void SetFlightRules(const std::string&) override {}
  void SetRemarks(const std::string&) override {}
  void SetOFP(std::optional<logbook::SimBriefOFP>) override {}
  void SetAutoRecord(bool) override {}
  void RequestSimSwitch() override {}
  void DismissSimPrompt() override {}
  void SetDeparturePrepHook(web::DeparturePrepFunc) override {}

  // Filled by the constructor and only read afterwards. Live() copies both without a lock, so code
  // that changes them while the server runs would need one.
  sim::Frame frame;
  std::vector<std::pair<double, double>> trail;
};

// Flight i starts i hours before a fixed instant, so flight 0 is the newest and the logbook has
// the same content in each run.
logbook::Entry flight(int i) {
  logbook::Entry e;
  e.Date = *parseRFC3339("2025-03-07T10:00:00Z") - std::chrono::hours(i);
  e.DepartureICAO = "EDDF";
  e.ArrivalICAO = "EGLL";
  e.AircraftType = "A320";
  e.AircraftModel = "Airbus A320neo";
  e.AircraftReg = "D-AIBL";
  e.Callsign = "DLH" + std::to_string(i);
  e.RealTotalTime = 1.2;
  e.SimTotalTime = 1.3;
  e.DayLandings = 1;
  e.FullStops = 1;
  // Runs from 150 (i = 0) to 349 (i = 199), then starts again at 150 for i = 200.
  e.TouchdownRate = 150 + i % 200;
  e.TouchdownGForce = 1.2;
  e.Simulator = "MSFS2024";
  // Every tenth remark contains a comma, which a CSV field can only hold when it is quoted, so the
  // export has that case to handle too.
  e.Remarks = i % 10 == 0 ? "nice, smooth" : "";
  // Eight phases ten minutes apart along a line; the last (k = 7) is 70 minutes after the start,
  // at about 50.7, 4.5.
  e.Phases = std::vector<aviation::PhaseRecord>(8);
  for (std::size_t k = 0; k < e.Phases->size(); ++k) {
    auto& p = (*e.Phases)[k];
    p.PhaseName = "Cruise";
    p.Timestamp = e.Date + std::chrono::minutes(10 * k);
    p.Latitude = 50 + 0.1 * k;
    p.Longitude = 8 - 0.5 * k;
  }
  return e;
}

// Owns the folder, the server and the thread that listens. The constructor stores the flights and
// mounts the handler but opens no port; Listen() must follow. The thread holds a pointer to this
// object, so the object has to stay where it is while the server runs.
struct Fixture {
  std::filesystem::path dir;
  std::shared_ptr<web::Server> server;
  httplib::Server http;
  int port = 0;
  std::thread thread;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("vorna-web-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto db = store::SQLite::Open(dir / "logbook.db");
    if (!db) std::abort();
    std::shared_ptr<store::SQLite> store = std::move(*db);
    // Seeding goes on from what the database already holds: with 4,000 flights present it adds
    // numbers 4000 to 9999. A count that fails is taken as 0.
    auto count = store->Count();
    for (int i = count ? static_cast<int>(*count) : 0; i < 10000; ++i) {
      auto e = flight(i);
      if (!store->Insert(e)) std::abort();
    }
    auto s = web::newServer(std::make_shared<web::StoreFlights<store::SQLite>>(store),
                            std::make_shared<RecordingStatus>(), "1.1.15", nullptr, nullptr, "en",
                            web::ServerConfig{"127.0.0.1:5111 (auto)", 19870, (dir / "logbook.db").string()}, nullptr);
    if (!s) std::abort();
    server = *s;
    web::mount(http, server->Handler());
  }
  // With 0 the system picks a free port, otherwise the wanted one is used or the program aborts.
  // Binding happens before the thread starts, so the port is known on return and a failed bind
  // ends the program here.
  void Listen(int wanted) {
    port = wanted ? (http.bind_to_port("127.0.0.1", wanted) ? wanted : -1) : http.bind_to_any_port("127.0.0.1");
    if (port <= 0) std::abort();
    thread = std::thread([this] { http.listen_after_bind(); });
  }
  ~Fixture() {
    // The stop has to come before the join, because the thread returns only when listening ends.
    http.stop();
    if (thread.joinable()) thread.join();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void get(benchmark::State& state, const char* path) {
  // Shared by the benchmarks that call get(), so the 10,000 flights are stored once, on the first
  // call, and outside the timed loop.
  static Fixture* f = nullptr;
  if (!f) {
    f = new Fixture();
    f->Listen(0);
  }
  httplib::Client cli("127.0.0.1", f->port);
  // One connection serves all the iterations, so the figures show requests and not repeated
  // connects.
  cli.set_keep_alive(true);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = cli.Get(path);
    if (!r || r->status != 200) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("request failed");
      break;
    }
    bytes = r->body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_LogbookPage(benchmark::State& state) { get(state, "/logbook"); }
void BM_ExportCSV10000(benchmark::State& state) { get(state, "/export/csv"); }
void BM_LiveStatus(benchmark::State& state) { get(state, "/api/live"); }
// The live object with a 5,000-point trail, built in the process (no socket), as a poll of a
// long flight costs the server.
void BM_LiveBuild5000(benchmark::State& state) {
  // Only the live status is asked for, so no flights are given to this server.
  auto s = web::newServer(nullptr, std::make_shared<RecordingStatus>(5000), "1.1.15", nullptr, nullptr, "en",
                          web::ServerConfig{"127.0.0.1:5111 (auto)", 19870, "logbook.db"}, nullptr);
  if (!s) std::abort();
  auto handler = (*s)->Handler();
  httplib::Request req;
  req.method = "GET";
  req.path = "/api/live";
  // No HTTP client is there to add the Host header, so it is set by hand, with the port named in
  // the ServerConfig above.
  req.headers.emplace("Host", "127.0.0.1:19870");
  std::size_t bytes = 0;
  for (auto _ : state) {
    httplib::Response res;
    handler(req, res);
    bytes = res.body.size();
    benchmark::DoNotOptimize(res.body.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_LiveBuild5000)->Unit(benchmark::kMicrosecond);
// Process CPU time: the server threads do the work, the calling thread only waits.
BENCHMARK(BM_LogbookPage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_ExportCSV10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_LiveStatus)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Any other argument count goes on to the benchmark library. A port of 0, or text that atoi
  // reads as 0, serves on a free port, and the line printed tells which.
  if (argc == 3 && std::string(argv[1]) == "--serve") {
    Fixture f;
    f.Listen(std::atoi(argv[2]));
    std::printf("serving on http://127.0.0.1:%d\n", f.port);
    // Output to a pipe is buffered, and the join below blocks while the server runs, so without
    // the flush a script would wait for the address.
    std::fflush(stdout);
    f.thread.join();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
