// Synchronising 1,000 new flights with their landing trails against the cloud service stand-in,
// run as its own process on loopback so this process's memory is the sync client's alone.
//
// Figures: time per full synchronisation, flights and megabytes per second, the largest request
// body sent, and how much the process's peak resident memory grew during the synchronisations
// (the logbook's flights are read one at a time; only the chunk being sent and the answer being
// read are held).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "logbook/entry_json.h"
#include "sample_flights.h"
#include "store/sqlite.h"
#include "support/process.h"
#include "sync/client.h"

namespace {

using namespace vorna;
using namespace std::chrono_literals;

constexpr int kFlights = 1000;
constexpr std::size_t kTrailPoints = 1000;  // about 200 KB of JSON per flight

// CPU seconds the stand-in process has used so far (user and system).
double processCPUSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state … cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long peakRSSKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

class LoggingOff {
 public:
  LoggingOff() { log::setLevel(log::Level::Error); }
};

void BM_SyncThousandNewFlights(benchmark::State& state) {
  LoggingOff quiet;
  testing::TempDir dir;
  testing::ProcessOptions o;
  o.args = {FAKEONLINE_BINARY, "--auto-authorize", "bench@example.com"};
  testing::Process service(o);
  std::string base;
  for (int i = 0; i < 100 && base.empty(); ++i) {
    std::smatch m;
    const std::string out = service.Out();
    if (std::regex_search(out, m, std::regex("cloud (http://[0-9.:]+)"))) base = m[1];
    std::this_thread::sleep_for(50ms);
  }
  if (base.empty()) {
    state.SkipWithError("service stand-in did not start");
    return;
  }

  auto db = store::SQLite::Open(dir.Path() / "logbook.db");
  if (!db) {
    state.SkipWithError("cannot open logbook");
    return;
  }
  std::shared_ptr<store::SQLite> store = std::move(*db);
  std::size_t totalBytes = 0;
  for (int i = 0; i < kFlights; ++i) {
    auto e = testflights::sampleFlight(i, kTrailPoints);
    totalBytes += logbook::entryToJSON(e).size();
    if (!store->Insert(e)) {
      state.SkipWithError("cannot store a flight");
      return;
    }
  }

  sync::Client client(
      sync::ClientConfig{dir.Path(), base, sync::storeLogbook(store), platform::plainSecretStore(), nullptr});
  auto code = client.RequestDeviceCode(base);
  auto polled = code ? client.PollDeviceAuth(base, code->code) : std::unexpected(code.error());
  if (!polled || !*polled || !client.SaveState(**polled)) {
    state.SkipWithError("sign-in failed");
    return;
  }

  const long rssBefore = peakRSSKiB();
  const double serviceCPUBefore = processCPUSeconds(service.Pid());
  std::int64_t uploaded = 0;
  for (auto _ : state) {
    if (!client.ForceResync()) state.SkipWithError("force resync failed");
    auto r = client.DoSync();
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    uploaded = r->Uploaded;
  }
  state.counters["flights"] = static_cast<double>(uploaded);
  state.counters["flights/s"] = benchmark::Counter(
      static_cast<double>(uploaded) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(totalBytes) / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["logbook_MB"] = static_cast<double>(totalBytes) / 1e6;
  state.counters["service_cpu_s"] = (processCPUSeconds(service.Pid()) - serviceCPUBefore) /
                                    static_cast<double>(state.iterations());
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peakRSSKiB() - rssBefore) / 1024.0;
  state.counters["chunk_limit_MB"] = static_cast<double>(sync::kChunkMaxBytes) / 1e6;
}

BENCHMARK(BM_SyncThousandNewFlights)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
