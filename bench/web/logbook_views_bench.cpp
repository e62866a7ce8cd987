// The logbook page over 50,000 flights that each carry recorded payloads (telemetry, a detailed
// landing trail; bench_logbook.h), as a pilot's logbook does after years: the first page, another
// order, a search, filters, and the store's view reads underneath. Pages are built in the process through the
// server's handler (no socket), so the figures are the server's work.
#include <benchmark/benchmark.h>

#include <string>

#include "page_bench.h"
#include "served_logbook.h"

namespace {

using namespace vorna;

constexpr int kFlights = 50000;

// The flights of bench_logbook.h: nine airports, seven types, a night flight in six, VFR in four, a
// remark in fifty, callsign VRN<n>.
struct Fixture : bench::ServedLogbook {
  Fixture() : ServedLogbook("vorna-views-bench", kFlights) { Serve(); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void page(benchmark::State& state, const std::string& target) { bench::servePage(state, fixture().handler, target); }

void BM_LogbookPageNewest(benchmark::State& s) { page(s, "/logbook"); }
void BM_LogbookPageLast(benchmark::State& s) { page(s, "/logbook?page=1000"); }
void BM_LogbookPageByTouchdownRate(benchmark::State& s) { page(s, "/logbook?sort=rate"); }
void BM_LogbookPageSearch(benchmark::State& s) { page(s, "/logbook?q=vrn4711"); }
void BM_LogbookPageSearchRemarks(benchmark::State& s) { page(s, "/logbook?q=crosswind"); }
void BM_LogbookPageFiltered(benchmark::State& s) { page(s, "/logbook?type=C172&light=night&rules=VFR"); }
void BM_TotalsByMonth(benchmark::State& s) { page(s, "/api/logbook/totals?group=month"); }

void BM_StoreBrowseNewest50(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = f.store->Browse({});
    if (!r || r->size() != 50) state.SkipWithError("browse failed");
  }
}

void BM_StoreBrowseSearch(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = f.store->Browse({.Filter = {.Search = "vrn4711"}});
    if (!r || r->size() != 11) state.SkipWithError("search failed");  // VRN4711 and VRN47110 to VRN47119
  }
}

BENCHMARK(BM_LogbookPageNewest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogbookPageLast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogbookPageByTouchdownRate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogbookPageSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogbookPageSearchRemarks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogbookPageFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TotalsByMonth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreBrowseNewest50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreBrowseSearch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
