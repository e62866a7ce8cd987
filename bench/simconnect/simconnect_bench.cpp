// SimConnect figures: decoding one telemetry packet, the listener's cost at 1,000 data packets per
// second, and memory over a one-hour replay. The last two run the real fakesim program as the
// simulator so that only the connector's side is measured in this process.
//
//   ninja -C build/release simconnect_bench && build/release/bench/simconnect/simconnect_bench
//   VORNA_BENCH_REPLAY_PACKETS=72000 sets the replay length (one hour at 20 packets a second).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/net.h"
#include "sim/frame.h"
#include "simconnect/adapter.h"
#include "simconnect/telemetry.h"

extern char** environ;

namespace {

using namespace vorna;
using namespace std::chrono_literals;

std::vector<std::uint8_t> telemetryPayload() {
  std::vector<std::uint8_t> p(simconnect::kObjectDataHeaderSize + simconnect::kTelemetryBlockSize, 0);
  std::size_t off = simconnect::kObjectDataHeaderSize;
  for (const auto& v : simconnect::kTelemetryVars) {
    if (v.type == simconnect::datum::kFloat64) {
      double d = 1234.5678;
      std::memcpy(&p[off], &d, 8);
      off += 8;
    } else if (v.type == simconnect::datum::kInt32) {
      p[off] = 1;
      off += 4;
    } else {
      std::string text = v.name == "TITLE" ? "Boeing 737-800 Vornalog Air" : "B738";
      std::memcpy(&p[off], text.data(), text.size());
      off += 256;
    }
  }
  return p;
}

void BM_DecodeTelemetryFrame(benchmark::State& state) {
  auto payload = telemetryPayload();
  for (auto _ : state) {
    sim::Frame f = simconnect::frameFromObjectData(payload);
    sim::sanitizeFrame(f);
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeTelemetryFrame);

// The emulator as a child process, sending `fps` data packets a second.
struct Fakesim {
  pid_t pid = -1;
  int port = 0;
  explicit Fakesim(int fps, double speedup) {
    {
      auto l = net::listen("127.0.0.1", 0);
      port = (*l)->Port();
    }
    std::vector<std::string> args = {VORNA_FAKESIM_BINARY,
                                     "-port",
                                     std::to_string(port),
                                     "-fps",
                                     std::to_string(fps),
                                     "-route",
                                     "cruise",
                                     "-from",
                                     "KSEA",
                                     "-to",
                                     "KPDX",
                                     "-speedup",
                                     std::to_string(speedup),
                                     "-repeat"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Fakesim() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::unique_ptr<simconnect::SimConnectAdapter> connect(const Fakesim& sim, const Context& ctx) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto a = simconnect::newAdapter(sim.Address());
    if (a->Connect(ctx)) return a;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// Capture mode turns every data packet into a frame, so the consumer's count shows whether the
// listener kept up; the CPU time is this whole process (listener, forwarder and the counting
// consumer), first in capture mode, then on the normal paced path.
void BM_ListenerAt1000PacketsPerSecond(benchmark::State& state) {
  log::setLevel(log::Level::Error);
  for (auto _ : state) {
    Fakesim sim(1000, 1);
    Context ctx;
    auto a = connect(sim, ctx);
    if (!a) {
      state.SkipWithError("could not connect to fakesim");
      return;
    }
    a->SetCaptureMode(true);
    auto q = a->Subscribe(ctx);
    std::atomic<long> frames{0};
    std::jthread consumer([&] {
      while ((*q)->Receive(ctx)) ++frames;
    });
    std::this_thread::sleep_for(1s);  // settle
    const long f0 = frames;
    const double c0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["packets_per_s"] = static_cast<double>(frames - f0) / wall;
    state.counters["cpu_percent_capture"] = (cpuSeconds() - c0) / wall * 100;
    // The normal paced path: every packet is decoded, at most ten frames a second leave.
    a->SetCaptureMode(false);
    const double c1 = cpuSeconds();
    const auto t1 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    state.counters["cpu_percent_paced"] = (cpuSeconds() - c1) /
                                          std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count() *
                                          100;
    ctx.Cancel();
    (void)a->Close();
  }
}
BENCHMARK(BM_ListenerAt1000PacketsPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

// A one-hour flight at 20 data packets per simulated second, replayed at 1,000 packets a second
// through the normal (paced) path; resident memory is sampled along the way.
void BM_OneHourReplayMemory(benchmark::State& state) {
  log::setLevel(log::Level::Error);
  const char* env = std::getenv("VORNA_BENCH_REPLAY_PACKETS");
  const long packets = env ? std::atol(env) : 72000;
  for (auto _ : state) {
    Fakesim sim(1000,
                50);  // the profile runs 50 times faster: 1,000 packets per real second are 20 per simulated second
    Context ctx;
    auto a = connect(sim, ctx);
    if (!a) {
      state.SkipWithError("could not connect to fakesim");
      return;
    }
    auto q = a->Subscribe(ctx);
    std::atomic<long> frames{0};
    std::jthread consumer([&] {
      while ((*q)->Receive(ctx)) ++frames;
    });
    std::this_thread::sleep_for(2s);
    const long rssStart = rssKb();
    long rssMax = rssStart;
    const auto seconds = packets / 1000;
    for (long s = 0; s < seconds; ++s) {
      std::this_thread::sleep_for(1s);
      rssMax = std::max(rssMax, rssKb());
    }
    state.counters["rss_start_kb"] = static_cast<double>(rssStart);
    state.counters["rss_end_kb"] = static_cast<double>(rssKb());
    state.counters["rss_max_kb"] = static_cast<double>(rssMax);
    state.counters["frames_forwarded"] = static_cast<double>(frames);
    ctx.Cancel();
    (void)a->Close();
  }
}
BENCHMARK(BM_OneHourReplayMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
