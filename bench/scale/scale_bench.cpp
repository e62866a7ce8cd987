// The logbook at 1,000, 10,000 and 50,000 typical flights: each figure beside its reference,
// measured in the same run on the same file, and their ratio (above 1: slower than the reference).
//   list50      List(50) with every payload  vs  SQLite reading the same rows and unpacking them
//   page        the logbook page             vs  the same page of the 1,000-flight logbook
//   page_after_change  the first logbook page after a flight was corrected (nothing kept from
//               before)                     vs  the same at 1,000 flights
//   totals      the sums of the whole logbook vs  SQLite's own query of the same sums
//   overlay     building the map's overlay   vs  SQLite reading the same columns (the stored routes)
//   overlay_kept / *_zstd  the kept overlay and compressed answers  vs  the same answer plain
//   first_page  the first logbook page after a start, asked at once and 150 ms later  vs  the
//               same page asked again
//   open        opening the logbook (and counting it), as the connector's start does  vs  SQLite's
//   csv         the CSV download of every flight, as the server streams it  vs  the sqlite3 command
//               line (sqlite3 -csv, a process of its own, to /dev/null) printing the same columns
//   migrate     the first open of a logbook in the layout before the payload table (backup, move,
//               compaction), once; against opening the moved file
// The logbooks are made by bench_logbook.h into VORNA_BENCH_LOGBOOKS (kept for the next run) or a
// temporary folder.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

#include "../../tests/store/old_layout.h"
#include "../web/served_logbook.h"
#include "bench_logbook.h"
#include "store/codec/codec.h"
#include "web/compression.h"
#include "web/paths.h"
#include "web/server.h"
#include "web/store_flights.h"

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path logbookFolder() {
  if (const char* dir = std::getenv("VORNA_BENCH_LOGBOOKS"); dir && *dir) return dir;
  return fs::temp_directory_path() / "vorna-scale-bench";
}

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

struct Logbook {
  fs::path path;
  std::shared_ptr<store::SQLite> store;
  std::shared_ptr<web::StoreFlights<store::SQLite>> flights;
  std::shared_ptr<web::Server> server;
  web::HandlerFunc handler;
  sqlite3* raw = nullptr;  // the reference's own read-only connection

  explicit Logbook(int n) : path(logbookFolder() / ("logbook-" + std::to_string(n) + ".db")) {
    if (!fs::exists(path)) {
      auto made = bench::makeLogbook(path, n);
      if (!made) {
        std::fprintf(stderr, "make %s: %s\n", path.string().c_str(), made.error().Text().c_str());
        std::abort();
      }
      std::fprintf(stderr, "made %s: %.0f MB, %.1f KB of payload per flight, %.1f s\n", path.string().c_str(),
                   static_cast<double>(made->fileBytes) / 1e6, made->payloadBytesPerFlight / 1e3, made->seconds);
    }
    auto db = store::SQLite::Open(path);
    if (!db) std::abort();
    store = std::move(*db);
    // The day's backup (and the page check) of the first open is not what a page costs.
    store->WaitForBackup();
    flights = std::make_shared<web::StoreFlights<store::SQLite>>(store);
    auto s = web::newServer(flights, nullptr, "1.1.15", nullptr, nullptr, "en",
                            web::ServerConfig{"127.0.0.1:5111 (auto)", 19870, path.string()}, nullptr);
    if (!s) std::abort();
    server = *s;
    handler = server->Handler();
    sqlite3_open_v2(path.string().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  }
};

Logbook& logbook(int n) {
  static std::map<int, std::unique_ptr<Logbook>> open;
  auto& slot = open[n];
  if (!slot) slot = std::make_unique<Logbook>(n);
  return *slot;
}

httplib::Request request(const std::string& path, const char* acceptEncoding) {
  httplib::Request req;
  req.method = "GET";
  req.path = req.target = path;
  req.headers.emplace("Host", "127.0.0.1:19870");
  if (acceptEncoding) req.headers.emplace("Accept-Encoding", acceptEncoding);
  return req;
}

// One answer as the server sends it: the handler, the compression every answer passes, and the
// bytes an answer given by a content provider (the kept overlay) hands to the connection.
std::size_t answer(Logbook& b, const httplib::Request& req) {
  httplib::Response res;
  b.handler(req, res);
  web::compressAnswer(req, res);
  if (!res.content_provider_) return res.body.size();
  std::string sent;
  sent.reserve(res.content_length_);
  httplib::DataSink sink;
  sink.write = [&sent](const char* data, std::size_t n) {
    sent.append(data, n);
    return true;
  };
  sink.is_writable = [] { return true; };
  while (sent.size() < res.content_length_) {
    const std::size_t before = sent.size();
    if (!res.content_provider_(sent.size(), res.content_length_ - sent.size(), sink) || sent.size() == before) break;
  }
  return sent.size();
}

// Runs `ours` for the benchmark's iterations and `reference` as many times, and reports both.
template <typename Ours, typename Reference>
void sideBySide(benchmark::State& state, Ours&& ours, Reference&& reference) {
  const auto t0 = Clock::now();
  for (auto _ : state) ours();
  const double oursMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const auto n = static_cast<double>(state.iterations());
  // As many reference runs as ours, or as fit in the time ours took (at least a few).
  const auto t1 = Clock::now();
  const auto budget = std::chrono::duration<double, std::milli>(std::max(oursMs, 300.0));
  std::int64_t runs = 0;
  while (runs < state.iterations() && (runs < 3 || Clock::now() - t1 < budget)) {
    reference();
    ++runs;
  }
  const double refMs = std::chrono::duration<double, std::milli>(Clock::now() - t1).count() / static_cast<double>(runs);
  state.counters["ms"] = oursMs / n;
  state.counters["ref_ms"] = refMs;
  state.counters["ratio"] = refMs > 0 ? oursMs / n / refMs : 0;
  state.counters["rss_MB"] = residentMB();
}

// Steps a reference statement through its rows, unpacking the payload columns [first, last).
std::size_t readRows(sqlite3* db, const char* sql, int first, int last, int limit) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  sqlite3_bind_int(s, 1, limit);
  std::string buffer;
  std::size_t bytes = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, c));
      std::string_view v(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
      if (c >= first && c < last && !v.empty()) {
        auto json = store::codec::payloadJSON(v, buffer);
        if (json) bytes += json->size();
      } else {
        bytes += v.size();
      }
    }
  }
  sqlite3_finalize(s);
  return bytes;
}

constexpr const char* kList50Reference =
    "SELECT f.id, f.date, f.departure_icao, f.arrival_icao, f.aircraft_type, f.aircraft_model, f.aircraft_reg, "
    "f.callsign, f.category, f.engine_type, f.real_total_time, f.sim_total_time, f.pic_time, f.night_time, "
    "f.cross_country, f.actual_instrument, f.sim_instrument, f.taxi_out_time, f.day_landings, f.night_landings, "
    "f.full_stops, f.touch_and_gos, f.go_arounds, f.touchdown_rate, f.touchdown_gforce, f.touchdown_lat, "
    "f.touchdown_lon, f.touchdown_heading, f.touchdown_pitch, f.touchdown_bank, f.centerline_dev_m, f.simulator, "
    "f.flight_rules, f.source, f.max_sim_rate, f.was_compressed, f.was_manipulated, f.paused_time, f.remarks, "
    "f.landing_quality_score, f.landing_runway_ident, f.approach_stability_score, f.takeoff_centerline_dev_m, "
    "f.takeoff_runway_ident, f.navdata_source, f.created_at, f.updated_at, "
    "p.approaches_json, p.phases_json, p.simbrief_ofp, p.analysis_json, p.phases_raw_json, p.landing_trail_json, "
    "p.telemetry_json FROM flights f JOIN flight_payloads p ON p.id = f.id WHERE f.deleted = 0 "
    "ORDER BY f.date DESC LIMIT ?1";

void BM_List50(benchmark::State& state) {
  auto& b = logbook(static_cast<int>(state.range(0)));
  sideBySide(
      state, [&] { benchmark::DoNotOptimize(b.store->List(50, 0)); },
      [&] { benchmark::DoNotOptimize(readRows(b.raw, kList50Reference, 47, 54, 50)); });
}

void BM_LogbookPage(benchmark::State& state) {
  auto& b = logbook(static_cast<int>(state.range(0)));
  auto& small = logbook(1000);
  const auto req = request("/logbook", "gzip, deflate, br, zstd");
  sideBySide(
      state, [&] { benchmark::DoNotOptimize(answer(b, req)); }, [&] { benchmark::DoNotOptimize(answer(small, req)); });
}

// Corrects the newest flight's remarks, so every answer kept from before the change is gone.
void changeAFlight(Logbook& b, int n) {
  auto newest = b.store->Browse({.Limit = 1});
  if (!newest || newest->empty()) std::abort();
  const logbook::Entry& e = newest->front();
  const logbook::FlightEdit edit{e.DepartureICAO, e.ArrivalICAO, e.AircraftType, e.AircraftModel,
                                 e.AircraftReg,   e.Callsign,    e.FlightRules,  "corrected " + std::to_string(n)};
  if (!b.store->UpdateFlight(e.ID, edit)) std::abort();
}

// The page alone, each time after a change.
double pageAfterChangeMs(Logbook& b, const httplib::Request& req, int times) {
  double ms = 0;
  for (int i = 0; i < times; ++i) {
    changeAFlight(b, i);
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(answer(b, req));
    ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  return ms / times;
}

void BM_LogbookPageAfterChange(benchmark::State& state) {
  auto& b = logbook(static_cast<int>(state.range(0)));
  auto& small = logbook(1000);
  const auto req = request("/logbook", "gzip, deflate, br, zstd");
  answer(b, req);  // the first page after the start is not what this measures
  answer(small, req);
  double ms = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    ms += pageAfterChangeMs(b, req, 1);
    ++n;
  }
  const double refMs = pageAfterChangeMs(small, req, static_cast<int>(std::max<std::int64_t>(n, 5)));
  state.counters["ms"] = ms / static_cast<double>(n);
  state.counters["ref_ms"] = refMs;
  state.counters["ratio"] = refMs > 0 ? ms / static_cast<double>(n) / refMs : 0;
  state.counters["rss_MB"] = residentMB();
}

void BM_Totals(benchmark::State& state) {
  auto& b = logbook(static_cast<int>(state.range(0)));
  sideBySide(
      state, [&] { benchmark::DoNotOptimize(b.store->TotalsOf({})); },
      [&] {
        benchmark::DoNotOptimize(readRows(
            b.raw,
            "SELECT COUNT(*), SUM(real_total_time), SUM(sim_total_time), SUM(pic_time), SUM(night_time), "
            "SUM(cross_country), SUM(actual_instrument), SUM(day_landings), SUM(night_landings), SUM(full_stops), "
            "SUM(touch_and_gos), SUM(go_arounds) FROM flights WHERE deleted = 0 AND ?1 > 0",
            0, 0, 1));
      });
}

void BM_OverlayBuilt(benchmark::State& state) {
  auto& b = logbook(static_cast<int>(state.range(0)));
  sideBySide(
      state,
      [&] {
        web::FlightPathsBuilder paths(nullptr, std::size_t{web::kOverlayFlightLimit} * 1024);
        (void)b.store->EachRoute(web::kOverlayFlightLimit, [&paths](const logbook::RouteView& r) { paths.Add(r); });
        benchmark::DoNotOptimize(std::move(paths).Finish());
      },
      [&] {
        benchmark::DoNotOptimize(readRows(b.raw,
                                          "SELECT id, date, departure_icao, arrival_icao, aircraft_type, source, "
                                          "day_landings + night_landings, route_last_phase, route_points "
                                          "FROM flights WHERE deleted = 0 ORDER BY date DESC LIMIT ?1",
                                          0, 0, web::kOverlayFlightLimit));
      });
}

// The kept overlay answer, plain and compressed, each against building it from the logbook.
void BM_OverlayKept(benchmark::State& state) {
  auto& b = logbook(static_cast<int>(state.range(0)));
  const auto plain = request("/api/flights/paths", nullptr);
  answer(b, plain);  // kept from here on
  sideBySide(
      state, [&] { benchmark::DoNotOptimize(answer(b, plain)); },
      [&] {
        web::FlightPathsBuilder paths(nullptr, std::size_t{web::kOverlayFlightLimit} * 1024);
        (void)b.store->EachRoute(web::kOverlayFlightLimit, [&paths](const logbook::RouteView& r) { paths.Add(r); });
        benchmark::DoNotOptimize(std::move(paths).Finish());
      });
}

// A compressed answer against the same answer plain.
void compressedAgainstPlain(benchmark::State& state, const std::string& path) {
  auto& b = logbook(static_cast<int>(state.range(0)));
  const auto packed = request(path, "gzip, deflate, br, zstd");
  const auto plain = request(path, nullptr);
  answer(b, plain);
  std::size_t packedBytes = 0, plainBytes = 0;
  sideBySide(
      state, [&] { packedBytes = answer(b, packed); }, [&] { plainBytes = answer(b, plain); });
  state.counters["bytes"] = static_cast<double>(packedBytes);
  state.counters["plain_bytes"] = static_cast<double>(plainBytes);
}
void BM_OverlayZstd(benchmark::State& state) { compressedAgainstPlain(state, "/api/flights/paths"); }
void BM_LogbookPageZstd(benchmark::State& state) { compressedAgainstPlain(state, "/logbook"); }

// The first logbook page after a start: the logbook opened and the server made over it, then the
// page asked at once (at_once_ms) or after the 150 ms a browser takes to open at the least
// (later_ms), each timed from the ask; against the same page asked again on the same server.
void BM_FirstPageAfterStart(benchmark::State& state) {
  auto& b = logbook(static_cast<int>(state.range(0)));
  const auto req = request("/logbook", "gzip, deflate, br, zstd");
  double atOnceMs = 0, laterMs = 0, againMs = 0;
  for (auto _ : state) {
    for (const auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(150)}) {
      auto db = store::SQLite::Open(b.path);
      if (!db) std::abort();
      std::shared_ptr<store::SQLite> opened = std::move(*db);
      auto s = web::newServer(std::make_shared<web::StoreFlights<store::SQLite>>(opened), nullptr, "1.1.15", nullptr,
                              nullptr, "en", web::ServerConfig{"127.0.0.1:5111 (auto)", 19870, b.path.string()},
                              nullptr);
      if (!s) std::abort();
      const auto handler = (*s)->Handler();
      std::this_thread::sleep_for(wait);
      auto timed = [&] {
        const auto t0 = Clock::now();
        httplib::Response res;
        handler(req, res);
        web::compressAnswer(req, res);
        benchmark::DoNotOptimize(res.body.data());
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      };
      (wait.count() == 0 ? atOnceMs : laterMs) += timed();
      if (wait.count() != 0) againMs += timed();
      opened->Close();
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["at_once_ms"] = atOnceMs / n;
  state.counters["later_ms"] = laterMs / n;
  state.counters["ref_ms"] = againMs / n;
  state.counters["ratio"] = againMs > 0 ? laterMs / againMs : 0;
}

// Until the logbook answers (open and count), as the connector's start waits for it; the page
// check the open starts alongside is reported apart (check_ms: it ends before Close returns).
void BM_Open(benchmark::State& state) {
  auto& b = logbook(static_cast<int>(state.range(0)));
  double openMs = 0, checkMs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto db = store::SQLite::Open(b.path);
    if (!db) std::abort();
    benchmark::DoNotOptimize((*db)->Count());
    const auto t1 = Clock::now();
    (*db)->Close();
    openMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    checkMs += std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  const auto t2 = Clock::now();
  sqlite3* raw = nullptr;
  sqlite3_open_v2(b.path.string().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  benchmark::DoNotOptimize(readRows(raw, "SELECT COUNT(*) FROM flights WHERE deleted = 0 AND ?1 > 0", 0, 0, 1));
  sqlite3_close(raw);
  const double refMs = std::chrono::duration<double, std::milli>(Clock::now() - t2).count();
  state.counters["ms"] = openMs / n;
  state.counters["check_ms"] = checkMs / n;
  state.counters["ref_ms"] = refMs;
  state.counters["ratio"] = refMs > 0 ? openMs / n / refMs : 0;
}

// The columns the CSV download prints, in its order and the download's order.
constexpr const char* kCSVReference =
    "SELECT substr(date, 1, 10), departure_icao, arrival_icao, aircraft_type, aircraft_model, aircraft_reg, "
    "callsign, category, engine_type, real_total_time, sim_total_time, pic_time, night_time, cross_country, "
    "actual_instrument, sim_instrument, day_landings, night_landings, full_stops, touch_and_gos, go_arounds, "
    "touchdown_rate, simulator, max_sim_rate, was_compressed, remarks FROM flights WHERE deleted = 0 "
    "ORDER BY date DESC, id DESC";

// Ours and the reference take turns, so a machine busy with other work slows both alike.
void BM_CSVExport(benchmark::State& state) {
  auto& b = logbook(static_cast<int>(state.range(0)));
  const auto req = request("/export/csv", nullptr);
  const std::string shell = fmt::format("sqlite3 -readonly -csv '{}' '{}' > /dev/null", b.path.string(), kCSVReference);
  long long bytes = 0;
  double oursMs = 0, refMs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    httplib::Response res;
    b.handler(req, res);
    bytes = bench::drainAnswer(res);
    if (bytes < 0) std::abort();
    const auto t1 = Clock::now();
    state.PauseTiming();
    if (std::system(shell.c_str()) != 0) std::abort();
    refMs += std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    state.ResumeTiming();
    oursMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ms"] = oursMs / n;
  state.counters["ref_ms"] = refMs / n;
  state.counters["ratio"] = refMs > 0 ? oursMs / refMs : 0;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["rss_MB"] = residentMB();
}

void BM_Migrate(benchmark::State& state) {
  auto& b = logbook(static_cast<int>(state.range(0)));
  const fs::path old = logbookFolder() / "migrate" / "logbook.db";
  double ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(old.parent_path(), ec);
    fs::create_directories(old.parent_path());
    if (!store::testing::writeOldLayout(b.path, old)) std::abort();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    auto db = store::SQLite::Open(old);
    if (!db) std::abort();
    ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    (*db)->Close();
  }
  std::error_code ec;
  state.counters["ms"] = ms / static_cast<double>(state.iterations());
  state.counters["file_MB"] = static_cast<double>(fs::file_size(old, ec)) / 1e6;
  fs::remove_all(old.parent_path(), ec);
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond); }

BENCHMARK(BM_List50)->Apply(sizes);
BENCHMARK(BM_LogbookPage)->Apply(sizes);
BENCHMARK(BM_LogbookPageAfterChange)->Apply(sizes)->Iterations(20);
BENCHMARK(BM_Totals)->Apply(sizes);
BENCHMARK(BM_OverlayBuilt)->Apply(sizes);
BENCHMARK(BM_OverlayKept)->Apply(sizes);
BENCHMARK(BM_OverlayZstd)->Apply(sizes);
BENCHMARK(BM_LogbookPageZstd)->Apply(sizes);
BENCHMARK(BM_FirstPageAfterStart)->Apply(sizes)->Iterations(5);
BENCHMARK(BM_Open)->Apply(sizes)->Iterations(10);
BENCHMARK(BM_CSVExport)->Apply(sizes);
BENCHMARK(BM_Migrate)->Apply(sizes)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
