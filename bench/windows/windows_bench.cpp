// vorna-connect natively and vorna-connect.exe under wine, side by side:
//   - start-up: from starting the program until its web UI answers a request;
//   - resident memory while recording a circuit flown by the emulator (for wine, the Windows
//     process itself; wine's shared server is not counted).
// Wine's own first start in a new prefix is made before anything is timed.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "support/process.h"
#include "wine.h"

namespace {

using namespace std::chrono_literals;
using namespace vorna::testing;
namespace fs = std::filesystem;

// The benchmarks cast their argument to this type, so the order matters: 0 is the native build, 1
// is wine.
enum class Build { Native, Wine };

// Points the four services at a loopback port picked as free, so the start-up and memory figures
// do not depend on the network.
std::map<std::string, std::optional<std::string>> offline() {
  const std::string closed = "http://127.0.0.1:" + std::to_string(freePort());
  return {{"VORNALOG_CLOUD_URL", closed},
          {"VORNALOG_SIMBRIEF_URL", closed},
          {"VORNALOG_PHOTOS_URL", closed},
          {"VORNALOG_AIRPORTS_URL", closed + "/airports.csv"},
          {"TZ", "UTC"}};
}

std::unique_ptr<Process> startConnector(Build build, const fs::path& dataDir, int webPort,
                                        std::vector<std::string> extra = {}) {
  fs::create_directories(dataDir);
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the program starts.
  std::ofstream(dataDir / "airports.csv")
      << "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n"
         "3682,KSEA,large_airport,Seattle Tacoma International Airport,47.449001,-122.308998,433,US\n";
  if (build == Build::Wine) {
    std::vector<std::string> args = {"-notray", "-no-browser",          "-data", wine::windowsPath(dataDir),
                                     "-port",   std::to_string(webPort)};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(wine::program(VORNA_CONNECT_EXE, args, offline()));
  }
  ProcessOptions o;
  o.args = {VORNA_CONNECT_BINARY, "-notray", "-no-browser",          "-data",
            dataDir.string(),     "-port",   std::to_string(webPort)};
  o.args.insert(o.args.end(), extra.begin(), extra.end());
  o.env = offline();
  // The home folder is the parent of the data folder, the temporary root of the run, so files the
  // program puts there stay out of the user's own home.
  o.env["HOME"] = dataDir.parent_path().string();
  return std::make_unique<Process>(o);
}

// Called ahead of the timed loops. The native build needs no preparation.
void prepare(Build build) {
  if (build != Build::Wine) return;
  wine::startServer();
  run(wine::program("cmd.exe", {"/c", "exit"}), 180s);  // makes the prefix on the first run
}

// From "VmRSS:   51200 kB" the number is read after the six characters of the label: atol skips
// the blanks and stops before the unit, giving 51200. Returns 0 when the process is gone or has no
// such line, which leaves a maximum taken over the readings unchanged.
long rssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void BM_StartupToWebUI(benchmark::State& state) {
  const Build build = static_cast<Build>(state.range(0));
  prepare(build);
  for (auto _ : state) {
    // A new folder per iteration makes each one a first start. It is declared before the connector
    // and so is destroyed after it.
    TempDir root;
    const int port = freePort();
    // The clock starts before the data folder is written and the process is created, so both count
    // as start-up.
    const auto t0 = std::chrono::steady_clock::now();
    auto connector = startConnector(build, root.Path() / "data", port);
    httplib::Client web("127.0.0.1", port);
    web.set_connection_timeout(100ms);
    bool answered = false;
    // Polls until the page answers with 200 or a minute has passed. The 5 ms pause limits the
    // precision: an interface ready just after a failed try is noticed about 5 ms late.
    while (!answered && std::chrono::steady_clock::now() - t0 < 60s) {
      auto r = web.Get("/");
      answered = r && r->status == 200;
      if (!answered) std::this_thread::sleep_for(5ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!answered) {
      state.SkipWithError("the web UI did not answer");
      return;
    }
    // Used with UseManualTime below: only this span is reported, without making the folder or
    // ending the process.
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_StartupToWebUI)
    ->ArgName("wine")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ResidentMemoryWhileRecording(benchmark::State& state) {
  const Build build = static_cast<Build>(state.range(0));
  prepare(build);
  for (auto _ : state) {
    TempDir root;
    const int simPort = freePort();
    ProcessOptions s;
    s.args = {VORNA_FAKESIM_BINARY,
              "-port",
              std::to_string(simPort),
              "-route",
              "pattern",
              "-aircraft",
              "C172",
              "-rate",
              "4",
              "-speedup",
              "2",
              "-parked",
              "5"};
    // The simulator starts first because the connector is given its port, and it is destroyed
    // last, after the connector.
    Process sim(s);
    auto connector = startConnector(build, root.Path() / "data", freePort(),
                                    {"-simconnect", "127.0.0.1:" + std::to_string(simPort)});
    // Sampling waits for the log line that marks the start of a flight, so the start-up phase is
    // not in the maximum.
    if (!connector->WaitForErr("msg=\"flight starting\"", 180s)) {
      state.SkipWithError("the connector did not start recording");
      return;
    }
    long maxKb = 0;
    // Thirty seconds of the recording, sampled twice a second.
    for (int i = 0; i < 60; ++i) {
      maxKb = std::max(maxKb, rssKb(connector->Pid()));
      std::this_thread::sleep_for(500ms);
    }
    state.counters["rss_kb_max"] = static_cast<double>(maxKb);
    // A new reading after the last pause. It is not included in the maximum and can be slightly
    // above it.
    state.counters["rss_kb_end"] = static_cast<double>(rssKb(connector->Pid()));
  }
}
// The counters are the result here; the time mostly reflects the fixed half minute of sampling and
// the wait before it.
BENCHMARK(BM_ResidentMemoryWhileRecording)->ArgName("wine")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
